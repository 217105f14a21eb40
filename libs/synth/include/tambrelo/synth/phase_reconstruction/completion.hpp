#pragma once
// Completing a candidate panel: the eight cell contributions of its mixture,
// read from each frame's periodic Taylor series. Series shifted from anchors
// prepared once per output interval are tried first and kept only when every
// contribution meets its allowance; else the series are prepared at the
// panel's own phase.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_failure.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"

namespace tambrelo::reconstruction {

// C(24, i), i = 0 … 24.
inline constexpr std::array<std::uint32_t, 25> kBinomial24 = [] {
  std::array<std::uint32_t, 25> row{};
  row[0] = 1;
  for (std::size_t i = 1; i < 25; ++i) row[i] = static_cast<std::uint32_t>(std::uint64_t{row[i - 1]} * (25 - i) / i);
  return row;
}();

struct DerivativeAnchor {
  const WavetableFrame* frame = nullptr;  // none: an empty slot
  double origin = 0.0;
  PeriodicTaylorSeries series{};
};

struct DerivativeAnchorCache {
  std::array<DerivativeAnchor, 4> slots{};
  std::uint64_t cursor = 0;
};

// What one output interval's completions share.
struct CompletionScratch {
  std::uint64_t anchors_enabled = 0;
  Enclosure anchor_phase{0.0, 0.0};
  ReaderCache reader_cache{};
  DerivativeAnchorCache anchor_cache{};
  // Only the panel [0, 1] of a sub-interval hands it to its bounds.
  dsp::RatioPowerCache enclosure_slots{};
};

struct CandidateOutcome {
  enum class Tag : std::uint8_t { Unavailable = 0, Completed = 1, Failed = 2 };
  Tag tag = Tag::Unavailable;
  std::array<Enclosure, kReaderMoments> contributions{};
  PhaseMixtureFailure failure = PhaseMixtureFailure::WorkBudgetExceeded;
};

CandidateOutcome complete_panel_candidate(const ValidatedControls& controls, const PanelTaylor* panel,
                                          std::span<const AmplitudeSolution> solutions,
                                          std::span<const WavetableFrame* const> frames, std::size_t count,
                                          const std::array<double, 8>& error_bounds,
                                          const std::array<double, 8>& allowances, CompletionScratch& scratch,
                                          PhaseMixtureWork& work) noexcept;

bool store_derivative_anchor(DerivativeAnchorCache& cache, const WavetableFrame& frame, double lo, double hi,
                             const PeriodicTaylorSeries& series) noexcept;
std::optional<PeriodicTaylorSeries> shift_derivative_anchor(const DerivativeAnchorCache& cache,
                                                            const WavetableFrame& frame, double lo, double hi) noexcept;
std::optional<std::array<Enclosure, 8>> widen_panel_moments(const std::array<Enclosure, 8>& moments,
                                                            const std::array<double, 8>& bounds) noexcept;
bool moments_within_tolerance(const std::array<Enclosure, 8>& moments,
                              const std::array<double, 8>& allowances) noexcept;

}  // namespace tambrelo::reconstruction
