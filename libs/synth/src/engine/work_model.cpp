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
  one.counters[0] = 1;
  const auto fields = record.widened();
  for (std::size_t i = 0; i < fields.size(); ++i) one.counters[i + 1] = fields[i];
  accumulate(total, one);
}

std::array<std::uint64_t, 32> PhaseMixtureWork::widened() const noexcept {
  return {candidate_panels,
          stable_panels,
          boundary_panels,
          component_attempts,
          taylor_preparation_failures,
          taylor_preflight_refinements,
          taylor_completion_attempts,
          taylor_completion_failures,
          reader_hull_calls,
          boundary_admitted_panels,
          zero_components,
          affine_attempts,
          affine_component_attempts,
          affine_admitted_intervals,
          affine_harmonics,
          affine_series_terms,
          reader_affine_attempts,
          reader_cell_pieces,
          reader_cell_boundaries,
          reader_affine_admitted_intervals,
          reader_polynomial_attempts,
          reader_polynomial_component_evaluations,
          reader_polynomial_radius_evaluations,
          reader_polynomial_admitted_panels,
          reader_polynomial_fallbacks,
          derivative_anchor_builds,
          derivative_anchor_shifts,
          derivative_anchor_completion_attempts,
          derivative_anchor_fallbacks,
          reader_moment_blocks,
          reader_moment_cells,
          reader_moment_fallbacks};
}

}  // namespace tambrelo
