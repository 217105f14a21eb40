#pragma once
// What every tier of the overlay's offset kernels shares: the walk over a
// plan's targets (scattered first, then the runs, slots counted across both)
// and the one-target rule the scalar paths and the vector tails apply. The
// tier files include this with their own instruction sets, so everything
// here has internal linkage: the linker must not pick a wider copy for the
// scalar path.

#include <algorithm>
#include <cstddef>
#include <span>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"

namespace tambrelo::overlay_detail {
namespace {

static_assert(sizeof(ModulationBound) == 2 * sizeof(float), "bounds are read as interleaved floats");

// x clamped to the bound in binary64; NaN passes.
[[gnu::always_inline]] inline double clamp_to_bound(double x, ModulationBound bound) noexcept {
  const double lo = bound.first;
  const double hi = bound.second;
  TAMBRELO_INVARIANT(lo <= hi, "modulation bounds are ordered");
  return x < lo ? lo : (x > hi ? hi : x);
}

// base + v clamped, rounded to the control's type; a NaN sum stays NaN.
// Exactly zero values are the caller's to skip.
template <class T>
[[gnu::always_inline]] inline T clamped_sum(T base, double v, ModulationBound bound) noexcept {
  return static_cast<T>(clamp_to_bound(static_cast<double>(base) + v, bound));
}

// Saves the control into its base, then modulates it by v.
template <class T>
[[gnu::always_inline]] inline void modulate(T& control, T& base, double v, ModulationBound bound) noexcept {
  base = control;
  if (v == 0.0) return;
  control = clamped_sum(base, v, bound);
}

// f(slot, parameter, expression) for the scattered targets (at most
// `scattered_limit`), then every run's, slot by slot.
template <class F>
inline void for_each_target(const ModulationPlan& plan, std::size_t scattered_limit, F&& f) {
  const std::size_t scattered = std::min(plan.targets.size(), scattered_limit);
  for (std::size_t j = 0; j < scattered; ++j) f(j, plan.targets[j].parameter, plan.targets[j].expression);
  std::size_t slot = plan.targets.size();
  for (const DenseTargetRun& run : plan.dense_runs) {
    for (std::size_t k = 0; k < run.expressions.size(); ++k) f(slot++, run.first_parameter + k, run.expressions[k]);
  }
}

// One dense run's arrays, checked to lie inside the overlay's and the controls.
struct RunView {
  float* bases;
  const ModulationBound* bounds;
  float* controls;
  const std::uint64_t* expressions;
  std::size_t length;
};

// The dense kernels are chosen only for plans with runs.
inline void require_runs(const ModulationPlan& plan) noexcept {
  TAMBRELO_INVARIANT(!plan.dense_runs.empty(), "cold-selected dense targets");
}

template <class F>
inline void for_each_run(std::span<float> bases, std::span<const ModulationBound> bounds, const ModulationPlan& plan,
                         std::span<float> controls, F&& f) {
  require_runs(plan);
  std::size_t slot = plan.targets.size();
  for (const DenseTargetRun& run : plan.dense_runs) {
    const std::size_t n = run.expressions.size();
    TAMBRELO_INVARIANT(slot <= bases.size() && n <= bases.size() - slot, "index out of bounds");
    TAMBRELO_INVARIANT(slot <= bounds.size() && n <= bounds.size() - slot, "index out of bounds");
    TAMBRELO_INVARIANT(run.first_parameter <= controls.size() && n <= controls.size() - run.first_parameter,
                       "index out of bounds");
    f(RunView{bases.data() + slot, bounds.data() + slot, controls.data() + run.first_parameter, run.expressions.data(),
              n});
    slot += n;
  }
}

// The scattered targets from the offset table, one at a time.
inline void apply_scattered_offsets(std::span<float> bases, std::span<const ModulationBound> bounds,
                                    const ModulationPlan& plan, std::span<float> controls,
                                    std::span<const double> offsets) noexcept {
  const std::size_t n = std::min({plan.targets.size(), bases.size(), bounds.size()});
  for (std::size_t j = 0; j < n; ++j) {
    const ModulationTarget& t = plan.targets[j];
    modulate(checked_at(controls, t.parameter), bases[j], checked_at(offsets, t.expression), bounds[j]);
  }
}

// Targets `from`.. of a run, one at a time.
inline void apply_run_tail(const RunView& run, std::size_t from, std::span<const double> offsets) noexcept {
  for (std::size_t k = from; k < run.length; ++k) {
    modulate(run.controls[k], run.bases[k], checked_at(offsets, run.expressions[k]), run.bounds[k]);
  }
}

// The dense kernels' frame: the scattered targets one at a time, then each
// run through `lanes(run)`, which returns how many leading targets it did,
// then the run's tail one at a time.
template <class Lanes>
[[gnu::always_inline]] inline void apply_dense(std::span<float> bases, std::span<const ModulationBound> bounds,
                                               const ModulationPlan& plan, std::span<float> controls,
                                               std::span<const double> offsets, Lanes&& lanes) noexcept {
  require_runs(plan);
  apply_scattered_offsets(bases, bounds, plan, controls, offsets);
  for_each_run(bases, bounds, plan, controls, [&](const RunView& run) { apply_run_tail(run, lanes(run), offsets); });
}

}  // namespace
}  // namespace tambrelo::overlay_detail
