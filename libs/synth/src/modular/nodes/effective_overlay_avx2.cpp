/*
 * Runs the dense overlay four targets at a time; the lambda returns how many leading targets it
 * covered, so a run of 10 returns 8 and leaves 2.
 */
#include "modular/nodes/overlay_lanes_avx2.hpp"

namespace tambrelo {

void apply_dense_offsets_avx2(std::span<float> bases, std::span<const ModulationBound> bounds,
                              const ModulationPlan& plan, std::span<float> controls,
                              std::span<const double> offsets) noexcept {
  overlay_detail::apply_dense(bases, bounds, plan, controls, offsets, [&](const overlay_detail::RunView& run) {
    std::size_t k = 0;
    for (; k + 4 <= run.length; k += 4) overlay_detail::apply_four(run, k, offsets);
    return k;
  });
}

}  // namespace tambrelo
