#pragma once
// The partition's first reader of a panel whose phase range stays strictly
// inside one table cell of every component's frame: each component is then
// one degree-7 piece read along the phase, expanded about the panel midpoint
// as a truncated series in the panel's normalised time, turned into the eight
// moments with the panel's reader table and bounded by a proved remainder.
// It answers Read, Declined (the partition falls back to the completion) or
// Failed. Fixed arrays only, in the caller's frame: nothing allocates.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"
#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_failure.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {

struct IntegrationContext;

// One mixture term and the table cell that holds the panel's phase range.
struct ReaderSlot {
  std::int64_t cell = 0;
  const FrameView* view = nullptr;  // null: an empty slot
  MixtureTerm term{};
};

// The powers δ^0 … δ^7 of the panel's phase deviation, truncated after degree 23.
using DeviationPowers = std::array<ReaderRow, 8>;

// What the components of one panel share; the powers and an own table live
// in the caller's scratch.
struct ReaderCompletionScratch {
  DeviationPowers powers{};
  BernsteinReaderTable table{};
};

struct ReaderCompletion {
  const PanelTaylor* panel = nullptr;
  const DeviationPowers* powers = nullptr;
  const BernsteinReaderTable* table = nullptr;
};

struct ReaderComponent {
  const PanelTaylor* panel = nullptr;
  const dsp::CellPolynomial* cell = nullptr;
  Enclosure position{0.0, 0.0};  // the midpoint's cell coordinate, clamped into [0, 1]
  Enclosure scale{0.0, 0.0};     // [N, N]
  ChannelCoefficients deviation{};
  AmplitudeRows rows{};
  AmplitudeSeries amplitude{};
};

struct ReaderEvaluation {
  bool ok = false;
  std::array<Enclosure, kReaderMoments> moments{};
  std::uint32_t evaluations = 0;  // radii the cell Taylor bound tried
};

struct PolynomialRead {
  std::array<Enclosure, kReaderMoments> moments{};
};
struct PolynomialDeclined {
  friend bool operator==(PolynomialDeclined, PolynomialDeclined) = default;
};
using PolynomialReadOutcome = std::variant<PolynomialRead, PolynomialDeclined, PhaseMixtureFailure>;

// tail: the mixture's tail bound; [lowest, highest]: the panel's amplitude range.
PolynomialReadOutcome read_panel_polynomial(const IntegrationContext& context, const PanelTaylor& panel,
                                            const WavetableMixture& mixture,
                                            const std::array<double, kReaderMoments>& allowances, double tail,
                                            double lowest, double highest, PhaseMixtureWork& work,
                                            dsp::RatioPowerCache* cache) noexcept;

tl::expected<ReaderCompletion, std::uint8_t> prepare_reader_completion(const PanelTaylor& panel,
                                                                       ReaderCompletionScratch& scratch) noexcept;

std::optional<ReaderComponent> prepare_reader_component(const PanelTaylor& panel, const dsp::CellPolynomial& cell,
                                                        std::uint64_t cells, std::int64_t m,
                                                        std::span<const AmplitudeTerm> terms,
                                                        std::size_t term_count) noexcept;

ReaderEvaluation evaluate_reader_component(const PanelTaylor& panel, const ReaderComponent& component,
                                           const ReaderCompletion& completion, dsp::RatioPowerCache* cache) noexcept;

// m modulo n in 0 … |n| − 1; n = 0, and the smallest m with n = −1, stop.
std::int64_t euclidean_remainder(std::int64_t m, std::int64_t n) noexcept;

}  // namespace tambrelo::reconstruction
