#pragma once
// An output interval whose controls stay constant: the phase advances
// affinely and the waveform is one fixed wavetable mixture. The carrier
// integrates its 32 sub-intervals in closed form, from the table cells by the
// affine reader first, else one harmonic at a time with a rotating complex
// carrier and series moments of the complex exponential. It answers
// Integrated, Failed or Declined (no error: the partition takes over with the
// counters as they stand). Fixed arrays only: nothing allocates (audio thread).

#include <array>
#include <cstddef>
#include <optional>
#include <variant>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"

namespace tambrelo::reconstruction {

struct AffineCarrier {
  dsp::Enclosure phase{0.0, 0.0};  // the starting phase, turns
  double advance = 0.0;            // turns over the whole output interval
  double amplitude = 0.0;
  double position = 0.0;
  double frequency = 0.0;  // Hz
};

struct IntegrationContext;
struct PhaseTrajectory;
struct TrajectoryAnchors;
struct WavetableFrame;
struct WavetableGeometry;
struct WavetableMixture;

// One sounding mixture term: its frame and amplitude × frame × level weight.
struct CarrierComponent {
  const WavetableFrame* frame = nullptr;
  dsp::Enclosure weight{0.0, 0.0};
};

struct CarrierComponents {
  std::array<CarrierComponent, 4> items{};
  std::size_t count = 0;
};

using CarrierMoments = std::array<Enclosures8, 32>;
using ComponentsOutcome = std::variant<CarrierComponents, PhaseMixtureIntegrationError, MixtureDeclined>;
using HarmonicsOutcome = std::variant<CarrierMoments, PhaseMixtureIntegrationError, MixtureDeclined>;

// Sub-intervals first … end − 1; the integration entry passes 0 and 32. The
// context must hold the anchors and the amplitude slots.
MixtureOutcome integrate_affine_carrier(const IntegrationContext& context, const PhaseTrajectory& trajectory,
                                        std::size_t first, std::size_t end, PhaseMixtureWork& work) noexcept;

ComponentsOutcome collect_carrier_components(const WavetableGeometry& geometry, std::uint32_t component_budget,
                                             double amplitude, const WavetableMixture& mixture, std::size_t first,
                                             PhaseMixtureWork& work) noexcept;

// K >= 0: how far the frozen mixture's moments may move under the drifts.
std::optional<double> carrier_tail_bound(const IntegrationContext& context, const WavetableMixture& mixture) noexcept;

// The amplitude channel over [b, c] of sub-interval i, filling the slots it needs.
std::optional<dsp::Enclosure> evaluate_channel_span(const TrajectoryAnchors& anchors, ValueProducts& slots,
                                                    std::size_t i, double b, double c) noexcept;

std::optional<double> mixture_tail_bound(double a, double b, double c, double d, double e, double f, double g, double h,
                                         double l) noexcept;

HarmonicsOutcome accumulate_carrier_harmonics(const WavetableGeometry& geometry, double tolerance,
                                              const AffineCarrier& carrier, const CarrierComponents& components,
                                              std::size_t first, std::size_t end, PhaseMixtureWork& work) noexcept;

MixtureOutcome admit_carrier_intervals(double tolerance, const CarrierMoments& moments, std::size_t first,
                                       std::size_t end, double allowance, PhaseMixtureWork& work) noexcept;

}  // namespace tambrelo::reconstruction
