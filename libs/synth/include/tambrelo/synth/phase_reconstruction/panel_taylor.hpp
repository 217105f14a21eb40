#pragma once
// What the partition needs of one panel [b, e] of a sub-interval: its eight
// Bernstein moment weights, exact blossoms summed in enclosure arithmetic; the
// channels' ranges over its time; and the channels re-expanded about its
// midpoint in its normalised time, made at most once per panel.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/synth/phase_reconstruction/validated_controls.hpp"

namespace tambrelo::reconstruction {

using PanelWeights = std::array<Enclosure, 8>;

// w_k = ∫_b^e B_k(u) du, each in [0, 1/8].
PanelWeights bernstein_panel_weights(double b, double e) noexcept;
// clamp(σ_k · scale, 0, 1/8), [0, 0] where an upper end is exactly 0.
PanelWeights scale_panel_weights(const PanelWeights& sums, Enclosure scale) noexcept;

// Ranges over the panel's centred time; none for a bad panel or a non-finite range.
std::optional<std::pair<Enclosure, Enclosure>> panel_frequency_position_ranges(const ValidatedControls& controls,
                                                                               std::size_t i, double b,
                                                                               double e) noexcept;
std::optional<Enclosure> panel_amplitude_range(const ValidatedControls& controls, std::size_t i, double b,
                                               double e) noexcept;
// (phase, amplitude); also none unless the rate is positive and finite.
std::optional<std::pair<Enclosure, Enclosure>> panel_channel_pair(const ValidatedControls& controls, std::size_t i,
                                                                  double b, double e, double rate) noexcept;

enum class PanelTaylorFailure : std::uint8_t {
  IntervalIndex = 0,  // not below 32
  Panel = 1,          // not a sub-interval of [0, 1]
  Series = 2,         // the channel series could not be formed
  Geometry = 3,       // midpoint, half-width or normalised ends unusable
};

struct PanelTaylor {
  // The controls it was prepared from.
  const ValidatedControls* controls = nullptr;
  FullIntervalCell* full_interval = nullptr;
  std::array<ChannelView, 4> views;
  std::array<Enclosure, 4> allowances{};
  std::uint64_t interval_index = 0;
  double begin = 0.0;
  double end = 0.0;
  double midpoint = 0.0;
  double half_width = 0.0;
  // Phase, amplitude, frequency, position in v = (u − midpoint) / half_width.
  PanelChannelSeries series{};
  Enclosure normalised_begin{0.0, 0.0};
  Enclosure normalised_end{0.0, 0.0};
  PanelWeights cell_weights{};
  bool packed = false;
};

tl::expected<PanelTaylor, PanelTaylorFailure> prepare_panel_taylor(const ValidatedControls& controls, std::size_t i,
                                                                   double b, double e,
                                                                   const PanelWeights& weights) noexcept;

// A panel's preparation, made at most once.
struct PanelTaylorCell {
  std::optional<tl::expected<PanelTaylor, PanelTaylorFailure>> content;
};

const tl::expected<PanelTaylor, PanelTaylorFailure>& lazy_panel_solution(PanelTaylorCell& cell,
                                                                         const ValidatedControls& controls,
                                                                         std::size_t i, double b, double e,
                                                                         const PanelWeights& weights) noexcept;

}  // namespace tambrelo::reconstruction
