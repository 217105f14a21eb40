#pragma once
// A wavetable frame as a Taylor series in the phase, 25 coefficients valid
// about every expansion point of a phase interval, for a batch of one to four
// frames that share one phase rotor: one covering and one rotor advance per
// harmonic for the whole batch, then each series clamped to its frame's
// a-priori bounds. Fixed-size records; nothing allocates (audio thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/wavetable/mip_table.hpp"

namespace tambrelo::reconstruction {

inline constexpr std::size_t kPeriodicTaylorTerms = 25;

struct PeriodicTaylorSeries {
  std::array<Enclosure, kPeriodicTaylorTerms> coefficients{};  // degrees 0 … 24
};

struct PeriodicTaylorSlot {
  enum : std::uint64_t { kNone = 0, kPresent = 1 };
  std::uint64_t tag = kNone;
  PeriodicTaylorSeries series;

  bool present() const noexcept { return tag == kPresent; }
};

// What a batch finish reads: the N frames, one exactly-zero enclosure and the
// N accumulated series.
template <std::size_t N>
struct PeriodicTaylorView {
  const std::array<const WavetableFrame*, N>& frames;
  const Enclosure& zero;
  const std::array<PeriodicTaylorSeries, N>& accumulators;
};

// Count 1 … 4 prepares the first `count` frames, the remaining slots none; any
// other count gives four none slots. A missing frame among them stops.
// `packed` is the integration's AVX2 flag (IntegrationSettings::packed, never
// set without AVX2): a batch of two or more then runs its frames' degree terms
// in four lanes at once, with the same bits.
std::array<PeriodicTaylorSlot, 4> prepare_periodic_taylor_batch(std::span<const WavetableFrame* const> components,
                                                                std::size_t count, double lo, double hi,
                                                                bool packed = false) noexcept;

std::array<PeriodicTaylorSlot, 1> prepare_periodic_taylor1(const WavetableFrame& component, double lo,
                                                           double hi) noexcept;
std::array<PeriodicTaylorSlot, 2> prepare_periodic_taylor2(const std::array<const WavetableFrame*, 2>& components,
                                                           double lo, double hi, bool packed = false) noexcept;
std::array<PeriodicTaylorSlot, 3> prepare_periodic_taylor3(const std::array<const WavetableFrame*, 3>& components,
                                                           double lo, double hi, bool packed = false) noexcept;
std::array<PeriodicTaylorSlot, 4> prepare_periodic_taylor4(const std::array<const WavetableFrame*, 4>& components,
                                                           double lo, double hi, bool packed = false) noexcept;

// The batch finish of component `index` (an index of N or more stops).
PeriodicTaylorSlot finish_periodic_taylor1(const PeriodicTaylorView<1>& view, std::size_t index) noexcept;
PeriodicTaylorSlot finish_periodic_taylor2(const PeriodicTaylorView<2>& view, std::size_t index) noexcept;
PeriodicTaylorSlot finish_periodic_taylor3(const PeriodicTaylorView<3>& view, std::size_t index) noexcept;
PeriodicTaylorSlot finish_periodic_taylor4(const PeriodicTaylorView<4>& view, std::size_t index) noexcept;

// 25 copies of `zero` for a silent component, else none.
PeriodicTaylorSlot silent_or_none_series(const Enclosure& zero, const WavetableFrame& component) noexcept;

}  // namespace tambrelo::reconstruction
