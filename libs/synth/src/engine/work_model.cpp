/*
 * Arithmetic on arrays of work counters that clamp at the maximum instead of wrapping. The render
 * total also carries a sticky overflow flag, so a clamped sum can be told from an exact one. A
 * phase record is first widened into a total of its own, then goes through the same addition.
 */
#include "tambrelo/synth/engine/work_model.hpp"

#include <limits>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

WorkModel WorkModel::times(std::uint64_t n) const noexcept {
  WorkModel out;
  for (std::size_t i = 0; i < kWorkCounters; ++i) out.counters[i] = saturating_mul(counters[i], n);
  return out;
}

WorkModel& WorkModel::operator+=(const WorkModel& other) noexcept {
  for (std::size_t i = 0; i < kWorkCounters; ++i) counters[i] = saturating_add(counters[i], other.counters[i]);
  return *this;
}

void RenderWork::accumulate(RenderWork& total, const RenderWork& other) noexcept {
  bool saturated = false;
  for (std::size_t i = 0; i < kRenderWorkCounters; ++i) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total.counters[i], other.counters[i], &sum)) {
      sum = std::numeric_limits<std::uint64_t>::max();
      saturated = true;
    }
    total.counters[i] = sum;
  }
  total.overflow = (total.overflow != 0 || other.overflow != 0 || saturated) ? 1 : 0;
}

void RenderWork::add_phase_work(RenderWork& total, const PhaseMixtureWork& record) noexcept {
  RenderWork one;
  // Counter 0 counts the records added; the record's own fields follow from index 1.
  one.counters[0] = 1;
  const auto fields = record.widened();
  for (std::size_t i = 0; i < fields.size(); ++i) one.counters[i + 1] = fields[i];
  accumulate(total, one);
}

}  // namespace tambrelo
