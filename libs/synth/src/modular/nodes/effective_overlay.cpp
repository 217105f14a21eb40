/*
 * Adds modulation to a node's controls and can take it off again. build sizes the storage once
 * from the plan; an apply call then saves each targeted control as its base and writes the
 * modulated value, and write_bases or write_wide_bases puts the bases back. Bases and bounds share
 * one slot order, scattered targets first and then the dense runs, so a slot number means the same
 * target in both. pending_bases records that a restore is due.
 */
#include "tambrelo/synth/modular/nodes/effective_overlay.hpp"

#include <algorithm>
#include <array>

#include "modular/nodes/overlay_offsets.hpp"
#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/input_gathering.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

namespace tambrelo {

using overlay_detail::for_each_target;
using overlay_detail::modulate;

// Returns null when there is nothing to modulate, so a caller must test for it. Sizes in the
// topology are checked against the plan here because the apply calls write into this storage
// without resizing it.
std::unique_ptr<EffectiveOverlay> EffectiveOverlay::build(const ModulationPlan& plan,
                                                          std::span<const ParameterDescriptor> descriptors,
                                                          float sample_rate, const ModulationTopology& topology,
                                                          const CpuFeatures& features) {
  // 1.
  const bool none = topology.tag == ModulationTag::None;
  TAMBRELO_INVARIANT(none == plan.empty(), "modulation storage topology");
  if (none) return nullptr;
  // 2.
  const bool wide = topology.tag == ModulationTag::Binary64Targets;
  const std::size_t targets = plan.target_count();
  // Wide bases are planned in bytes, 8 for each double, so 80 bytes must match 10 targets.
  const std::uint64_t planned_targets = wide ? topology.wide_base_bytes / 8 : topology.base_count;
  TAMBRELO_INVARIANT(planned_targets == targets, "modulation target count");
  // 3.
  const std::size_t expressions = plan.sources.size();
  // A table pays only when expressions are fewer than targets: 3 expressions on 10 targets are
  // evaluated 3 times, while 10 on 10 get no table and are evaluated at each target.
  const std::size_t offset_count = expressions < targets ? expressions : 0;
  TAMBRELO_INVARIANT(topology.offset_count == offset_count, "modulation expression count");
  // 4.
  const bool indices_in_range =
      std::all_of(plan.targets.begin(), plan.targets.end(),
                  [&](const ModulationTarget& t) { return t.expression < expressions; }) &&
      std::all_of(plan.dense_runs.begin(), plan.dense_runs.end(), [&](const DenseTargetRun& run) {
        return std::all_of(run.expressions.begin(), run.expressions.end(),
                           [&](std::uint64_t e) { return e < expressions; });
      });
  // The apply calls use the expression number to index the sources or the offset table.
  TAMBRELO_INVARIANT(indices_in_range, "every modulation target's expression is below the number of sources");

  auto overlay = std::make_unique<EffectiveOverlay>();
  // 5.
  overlay->bases.assign(topology.base_count, 0.0f);
  if (wide) overlay->wide_bases.emplace(targets, 0.0);
  // 6. Scattered targets first, then the runs.
  overlay->bounds.reserve(topology.bound_count);
  for_each_target(plan, plan.targets.size(), [&](std::size_t slot, std::uint64_t parameter, std::uint64_t) {
    if (slot >= topology.bound_count) return;
    // The upper bound depends on the sample rate passed in, and the apply calls don't recompute
    // it.
    const ParameterDescriptor& d = checked_at(descriptors, parameter);
    overlay->bounds.emplace_back(d.minimum, d.upper_bound(sample_rate));
  });
  // The callback drops slots beyond the planned count; this check catches a shortfall.
  TAMBRELO_INVARIANT(overlay->bounds.size() == topology.bound_count, "planned modulation target");
  // 7.
  overlay->offset_law = topology.offset_law;
  if (topology.offset_count > 0) {
    // The native law stores each expression as a high and a low double, so 5 expressions need 10
    // entries.
    const std::size_t per_expression = topology.offset_law == OffsetLaw::Native ? 2 : 1;
    overlay->offsets.emplace(per_expression * topology.offset_count, 0.0);
  }
  // 8. Only the longest run decides.
  std::size_t longest = 0;
  for (const DenseTargetRun& run : plan.dense_runs) longest = std::max(longest, run.expressions.size());
  const std::array<std::size_t, 1> lengths{longest};
  overlay->kernel =
      plan.dense_runs.empty() ? ModulationKernelTier::Scalar : choose_modulation_kernel(lengths, features);
  // 9.
  overlay->pending_bases = false;
  return overlay;
}

namespace {

// Base j back onto target j's control, scattered targets first.
template <class T>
void restore(std::span<const T> bases, std::span<T> controls, const ModulationPlan& plan) noexcept {
  const std::size_t scattered = std::min(plan.targets.size(), bases.size());
  for (std::size_t j = 0; j < scattered; ++j) checked_at(controls, plan.targets[j].parameter) = bases[j];
  // Each run's bases onto its span in one copy.
  std::size_t slot = plan.targets.size();
  for (const DenseTargetRun& run : plan.dense_runs) {
    const std::size_t n = run.expressions.size();
    // Comparing n with the space left, rather than slot + n with the size, can't wrap around for
    // large values; slot <= size is tested first so that the subtraction doesn't go below zero.
    TAMBRELO_INVARIANT(slot <= bases.size() && n <= bases.size() - slot, "index out of bounds");
    TAMBRELO_INVARIANT(run.first_parameter <= controls.size() && n <= controls.size() - run.first_parameter,
                       "index out of bounds");
    std::copy_n(bases.begin() + static_cast<std::ptrdiff_t>(slot), n,
                controls.begin() + static_cast<std::ptrdiff_t>(run.first_parameter));
    slot += n;
  }
}

// Every target of a plan without an offset table, each evaluating its own
// expression with `value(expression)`.
template <class T, class Value>
void apply_inline(std::span<T> bases, std::span<const ModulationBound> bounds, std::span<T> controls,
                  const ModulationPlan& plan, Value&& value) noexcept {
  const std::size_t scattered = std::min(bases.size(), bounds.size());
  for_each_target(plan, scattered, [&](std::size_t slot, std::uint64_t parameter, std::uint64_t expression) {
    // Without a table, an expression shared by two targets is evaluated twice.
    const double v = value(checked_at(plan.sources, expression));
    modulate(checked_at(controls, parameter), checked_at(bases, slot), v, checked_at(bounds, slot));
  });
}

}  // namespace

// Does nothing unless an apply has run since the last restore, so control values set in between
// aren't overwritten by old bases.
void EffectiveOverlay::write_bases(std::span<float> controls, const ModulationPlan& plan) noexcept {
  if (!pending_bases) return;
  restore<float>(bases, controls, plan);
  pending_bases = false;
}

// Shares pending_bases with write_bases, so either one marks the restore as done; this one needs
// an overlay built with wide bases.
void EffectiveOverlay::write_wide_bases(std::span<double> controls, const ModulationPlan& plan) noexcept {
  if (!pending_bases) return;
  TAMBRELO_INVARIANT(wide_bases.has_value(), "compiled wide modulation bases");
  restore<double>(*wide_bases, controls, plan);
  pending_bases = false;
}

namespace {

// Serves both 32-bit overloads, which differ in signal type and message. With a table, the
// expressions are all evaluated before a control is changed, and for plans with dense runs the
// kernel chosen by build then spreads them over the targets.
template <class Signal>
void apply_binary32(EffectiveOverlay& o, std::span<float> controls, const ModulationPlan& plan,
                    std::span<const Signal> signals, const char* table_message) noexcept {
  // 1.
  TAMBRELO_INVARIANT(o.offset_law == OffsetLaw::Legacy, "compiled legacy offset owner");
  if (o.offsets) {
    // 2.
    std::vector<double>& table = *o.offsets;
    TAMBRELO_INVARIANT(table.size() == plan.sources.size(), table_message);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = plan.sources[i].evaluate(signals);
    if (plan.dense_runs.empty()) {
      apply_offsets(o.bases, o.bounds, plan, controls, table);
    } else {
      switch (o.kernel) {
        case ModulationKernelTier::Scalar: apply_dense_offsets_scalar(o.bases, o.bounds, plan, controls, table); break;
        case ModulationKernelTier::Avx2: apply_dense_offsets_avx2(o.bases, o.bounds, plan, controls, table); break;
        case ModulationKernelTier::Avx512: apply_dense_offsets_avx512(o.bases, o.bounds, plan, controls, table); break;
      }
    }
  } else {
    // 3.
    apply_inline<float>(o.bases, o.bounds, controls, plan,
                        [&](const ModulationExpression& e) { return e.evaluate(signals); });
  }
  // 6.
  o.pending_bases = true;
}

// The pair (hi, lo) of an expression summed in double-double from the terms'
// full coefficients.
DoubleDouble native_value(const ModulationExpression& e, std::span<const double> signals) noexcept {
  return compensated_input_sum(e.term_list(), [&](const ModulationTerm& t) { return checked_at(signals, t.signal); });
}

// base + (hi + lo) as a double-double sum collapsed to one binary64, then
// clamped; an exactly zero pair leaves the control.
void modulate_native(double& control, double& base, DoubleDouble value, ModulationBound bound) noexcept {
  // Saved ahead of the early return, because the restore copies bases back even for targets that
  // were not moved.
  base = control;
  value = renormalized(value);
  // A zero offset also skips the clamp, so a control already outside its bound stays as it is.
  if (value.hi == 0.0 && value.lo == 0.0) return;
  // Adding the parts one by one keeps what a single double would lose: base -1 with the pair (1,
  // 1e-20) gives 1e-20, whereas 1 + 1e-20 rounds to 1 and the result would be 0.
  DoubleDouble sum{base, 0.0};
  sum.add_double(value.hi);
  sum.add_double(value.lo);
  const double x = sum.lo == 0.0 ? sum.hi : sum.hi + sum.lo;
  control = overlay_detail::clamp_to_bound(x, bound);
}

}  // namespace

void EffectiveOverlay::apply(std::span<float> controls, const ModulationPlan& plan,
                             std::span<const float> signals) noexcept {
  apply_binary32(*this, controls, plan, signals, "voice expression table must match its plan");
}

void EffectiveOverlay::apply(std::span<float> controls, const ModulationPlan& plan,
                             std::span<const double> signals) noexcept {
  apply_binary32(*this, controls, plan, signals, "compiled expression table");
}

// native_mapping picks the arithmetic: the native path carries each offset as a pair until it is
// added to the base, the other reduces it to one double first. The offset_law set by build must
// agree, because it fixed the size of the table.
void EffectiveOverlay::apply_wide(std::span<double> controls, const ModulationPlan& plan,
                                  std::span<const double> signals) noexcept {
  // 1.
  TAMBRELO_INVARIANT(wide_bases.has_value(), "compiled wide modulation bases");
  std::vector<double>& wide = *wide_bases;
  if (plan.native_mapping) {
    // 2.
    TAMBRELO_INVARIANT(offset_law == OffsetLaw::Native, "compiled native mapping scratch");
    const std::size_t limit = std::min(bounds.size(), wide.size());
    if (offsets) {
      std::vector<double>& table = *offsets;
      const std::size_t n = std::min(plan.sources.size(), table.size() / 2);
      for (std::size_t i = 0; i < n; ++i) {
        const DoubleDouble v = native_value(plan.sources[i], signals);
        // Expression 3 occupies entries 6 and 7, the layout read back below.
        table[2 * i] = v.hi;
        table[2 * i + 1] = v.lo;
      }
    }
    for_each_target(plan, limit, [&](std::size_t slot, std::uint64_t parameter, std::uint64_t expression) {
      // wide and bounds are indexed unchecked further down, so a slot past the shorter one must
      // leave here.
      if (slot >= limit) return;
      const DoubleDouble v =
          offsets ? DoubleDouble{checked_at(*offsets, 2 * expression), checked_at(*offsets, 2 * expression + 1)}
                  : native_value(checked_at(plan.sources, expression), signals);
      modulate_native(checked_at(controls, parameter), wide[slot], v, bounds[slot]);
    });
  } else {
    // 3.
    TAMBRELO_INVARIANT(offset_law == OffsetLaw::Legacy, "compiled legacy offset owner");
    if (offsets) {
      std::vector<double>& table = *offsets;
      TAMBRELO_INVARIANT(table.size() == plan.sources.size(), "compiled expression table");
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = plan.sources[i].evaluate_compensated(signals);
      const std::size_t scattered = std::min(wide.size(), bounds.size());
      for_each_target(plan, scattered, [&](std::size_t slot, std::uint64_t parameter, std::uint64_t expression) {
        modulate(checked_at(controls, parameter), checked_at(wide, slot), checked_at(table, expression),
                 checked_at(bounds, slot));
      });
    } else {
      apply_inline<double>(wide, bounds, controls, plan,
                           [&](const ModulationExpression& e) { return e.evaluate_compensated(signals); });
    }
  }
  // 4.
  pending_bases = true;
}

// Overwrites state in place without allocating, so both overlays must have the same shape and
// lengths. pending_bases comes along with the bases, so the copy can still restore the controls
// they were saved from.
void EffectiveOverlay::copy_checkpoint(const EffectiveOverlay& source) noexcept {
  // The shape first, then the lengths.
  TAMBRELO_INVARIANT(wide_bases.has_value() == source.wide_bases.has_value(), "checkpoint modulation parameter domain");
  TAMBRELO_INVARIANT(offset_law == source.offset_law, "checkpoint offset law");
  TAMBRELO_INVARIANT(offsets.has_value() == source.offsets.has_value(), "checkpoint construction shape");
  const auto copy = [](const auto& from, auto& into) {
    TAMBRELO_INVARIANT(from.size() == into.size(), "checkpoint copy lengths");
    std::copy(from.begin(), from.end(), into.begin());
  };
  copy(source.bases, bases);
  if (wide_bases) copy(*source.wide_bases, *wide_bases);
  copy(source.bounds, bounds);
  pending_bases = source.pending_bases;
  if (offsets) copy(*source.offsets, *offsets);
  kernel = source.kernel;
}

// Tests whether this storage fits a plan, without changing anything. wants_table repeats the rule
// build uses, fewer expressions than targets, and no expressions means no table in both places.
bool EffectiveOverlay::matches_node(const ModulationPlan& plan) const noexcept {
  const std::size_t targets = plan.target_count();
  const std::size_t own_targets = wide_bases ? wide_bases->size() : bases.size();
  const std::size_t expressions = plan.sources.size();
  const bool wants_table = expressions > 0 && expressions < targets;
  if (own_targets != targets || bounds.size() != targets) return false;
  if ((offset_law == OffsetLaw::Native) != plan.native_mapping) return false;
  if (offsets.has_value() != wants_table) return false;
  const std::size_t per_expression = offset_law == OffsetLaw::Native ? 2 : 1;
  return !offsets || offsets->size() == per_expression * expressions;
}

// Takes either kind of plan: without runs it uses the scattered path, otherwise the scalar dense
// one, whatever kernel an overlay chose.
void apply_offsets(std::span<float> bases, std::span<const ModulationBound> bounds, const ModulationPlan& plan,
                   std::span<float> controls, std::span<const double> offsets) noexcept {
  if (plan.dense_runs.empty()) {
    overlay_detail::apply_scattered_offsets(bases, bounds, plan, controls, offsets);
    return;
  }
  apply_dense_offsets_scalar(bases, bounds, plan, controls, offsets);
}

// Scalar tier of the dense kernels; its callback does no work on a run and returns 0.
void apply_dense_offsets_scalar(std::span<float> bases, std::span<const ModulationBound> bounds,
                                const ModulationPlan& plan, std::span<float> controls,
                                std::span<const double> offsets) noexcept {
  overlay_detail::apply_dense(bases, bounds, plan, controls, offsets,
                              [](const overlay_detail::RunView&) { return std::size_t{0}; });
}

}  // namespace tambrelo
