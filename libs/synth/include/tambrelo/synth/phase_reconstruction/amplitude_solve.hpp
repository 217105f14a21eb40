#pragma once
// A mixture component's effective amplitude over one panel (the amplitude
// channel times up to two affine weights, in the panel's normalised time) and
// a proven bound of the integrand beyond its degree-23 Taylor term: a Cauchy
// estimate first, else a majorant over the whole panel. Fixed arrays only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/dsp/bounds/cauchy_bound.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_taylor.hpp"

namespace tambrelo::reconstruction {

using AmplitudeSeries = std::array<Enclosure, 25>;

struct AmplitudeTerm {
  Enclosure scale{0.0, 0.0};
  Enclosure offset{0.0, 0.0};
  std::uint8_t channel = 0;  // 0 amplitude, 1 position, other frequency
};

struct AmplitudeRows {
  std::array<ChannelCoefficients, 3> rows{};  // [0, 0] from `count` on
  std::array<std::uint64_t, 3> degrees{};
  std::uint64_t count = 0;
};

struct AmplitudeSolution {
  const PanelTaylor* panel = nullptr;
  const WavetableFrame* frame = nullptr;
  AmplitudeSeries coefficients{};
  std::array<double, 8> error_shares{};
  double remainder = 0.0;
};

enum class AmplitudeFailure : std::uint8_t {
  Mismatch = 1,  // controls, panel and phase plan do not belong together
  Unproven = 2,  // a value is not finite or a bound could not be proved
};

tl::expected<AmplitudeSolution, AmplitudeFailure> solve_panel_amplitude(
    const ValidatedControls& controls, const PanelTaylor& panel, const WavetableFrame& frame,
    std::span<const AmplitudeTerm> terms, std::size_t term_count, dsp::RatioPowerCache* cache,
    dsp::PhasePlanCache& phase_plan) noexcept;

// a0, a1, a2 are the amplitude, position and frequency blocks.
std::optional<AmplitudeRows> build_amplitude_rows(const ChannelCoefficients& a0, const ChannelCoefficients& a1,
                                                  const ChannelCoefficients& a2, std::span<const AmplitudeTerm> terms,
                                                  std::size_t term_count) noexcept;
ChannelCoefficients scale_series_exact_zero(const ChannelCoefficients& series, Enclosure x) noexcept;
// The rows' product truncated after degree 24; none unless finite.
std::optional<AmplitudeSeries> multiply_amplitude_rows(const AmplitudeRows& rows) noexcept;
// (proved, bound).
std::pair<bool, double> amplitude_remainder_bound(const PanelTaylor& panel, const WavetableFrame& frame,
                                                  const AmplitudeRows& rows, std::span<const AmplitudeTerm> terms,
                                                  std::size_t term_count, dsp::RatioPowerCache* cache,
                                                  dsp::PhasePlanCache& phase_plan) noexcept;
AmplitudeSeries frame_bound_series(const WavetableFrame& frame) noexcept;
// The 25 lowest coefficients of outer(inner(v)).
AmplitudeSeries compose_bound_series(const AmplitudeSeries& outer, const ChannelCoefficients& inner) noexcept;
AmplitudeSeries truncated_series_product(const AmplitudeSeries& a, const ChannelCoefficients& b) noexcept;
std::array<double, 8> scale_error_shares(const PanelWeights& weights, double e) noexcept;

}  // namespace tambrelo::reconstruction
