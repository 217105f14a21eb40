/*
 * Works out the value a node parameter takes once the macros have acted on it. The authored value
 * is clamped to its descriptor row, each matching macro assignment adds amount times macro value,
 * and the sum is clamped again. The patch's precision picks the summing law: a double-double sum
 * over sorted runs for Binary64, or a plain double sum over narrowed factors for Binary32. Macro
 * values carry their own precision tag, which must equal the patch's.
 */
#include "tambrelo/synth/modular/control_law.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

MacroValues MacroValues::binary32(const std::array<float, kMacroCount>& values) noexcept {
  MacroValues out;
  out.precision = ControlPrecision::Binary32;
  for (std::size_t i = 0; i < kMacroCount; ++i) out.values[i] = values[i];
  return out;
}

MacroValues MacroValues::binary64(const std::array<double, kMacroCount>& values) noexcept {
  MacroValues out;
  out.precision = ControlPrecision::Binary64;
  out.values = values;
  return out;
}

void MacroValues::set(std::size_t index, MappingValue value) noexcept {
  TAMBRELO_INVARIANT(index < kMacroCount, "macro index below 8");
  // In Binary32 the value is rounded to float before it is widened for storage, so the narrowing
  // in get() loses nothing. A wide 0.1 is therefore kept as about 0.10000000149.
  values[index] = precision == ControlPrecision::Binary32 ? static_cast<double>(value.narrow()) : value.wide();
}

MappingValue MacroValues::get(std::size_t index) const noexcept {
  TAMBRELO_INVARIANT(index < kMacroCount, "macro index below 8");
  return precision == ControlPrecision::Binary32 ? MappingValue::binary32(static_cast<float>(values[index]))
                                                 : MappingValue::binary64(values[index]);
}

// Adds the term p + e to the running pair high + low. Each two_sum keeps the rounding error of its
// addition, and those errors are folded into low instead of being dropped.
void CompensatedSum::add(double p, double e) noexcept {
  // 1. Renormalise the term.
  if (e != 0.0) {
    const DoubleDouble r = two_sum(p, e);
    p = r.hi;
    e = r.lo;
  }
  // 2. The term's leading part.
  if (high == 0.0 && low == 0.0 && p == 0.0) {
    // All-zero case, kept apart for the sign of zero: -0 + -0 stays -0 here, while the two_sum
    // chain below would mix in a +0 and return +0.
    high = p + high;
    low = 0.0;
  } else {
    const DoubleDouble st = two_sum(p, high);
    const DoubleDouble ut = two_sum(low, st.lo);
    const DoubleDouble hs = two_sum(st.hi, ut.hi);
    high = hs.hi;
    low = ut.lo + hs.lo;
  }
  // 3. Its error, the same way.
  if (e != 0.0) {
    const DoubleDouble s2 = two_sum(e, high);
    const DoubleDouble s3 = two_sum(low, s2.lo);
    const DoubleDouble hs = two_sum(s2.hi, s3.hi);
    high = hs.hi;
    low = hs.lo + s3.lo;
  }
}

namespace {

const ParameterDescriptor& descriptor_row(const ModularProgram& patch, std::size_t node, std::size_t column) noexcept {
  TAMBRELO_INVARIANT(node < patch.nodes.size(), "control target node within the program");
  const std::span<const ParameterDescriptor> rows = parameter_descriptors(patch.nodes[node].kind);
  TAMBRELO_INVARIANT(column < rows.size(), "control target column within the node's parameters");
  return rows[column];
}

// Orders by node, then column, so (1, 7) comes before (2, 0). The binary search in compensated_law
// needs each run sorted this way.
bool before(const MacroAssignment& a, std::size_t node, std::size_t column) noexcept {
  return a.node < node || (a.node == node && a.column < column);
}

// Binary64 patch: every contribution exactly, rounded once.
double compensated_law(const ModularProgram& patch, double base, const MacroValues& macros, std::size_t node,
                       std::size_t column) noexcept {
  CompensatedSum sum{base, 0.0};
  for (const MacroAssignmentList& list : patch.assignments) {
    TAMBRELO_INVARIANT(list.macro < kMacroCount, "macro assignment list index below 8");
    const double m = macros.values[list.macro];
    const auto& run = list.assignments;
    // The search key is the captured node and column; the 0 is a dummy argument. Duplicate
    // assignments to one target sit side by side, and the loop adds each of them.
    auto it = std::lower_bound(run.begin(), run.end(), 0,
                               [&](const MacroAssignment& a, int) { return before(a, node, column); });
    for (; it != run.end() && it->node == node && it->column == column; ++it) {
      const double a = it->amount.wide();
      const double p = m * a;
      double e = 0.0;
      double q = p;
      // The fused multiply-add recovers the rounding error of p. Zero factors skip it because
      // two_sum would turn a -0 product into +0.
      if (m != 0.0 && a != 0.0) {
        const DoubleDouble r = two_sum(p, std::fma(m, a, -p));
        q = r.hi;
        e = r.lo;
      }
      sum.add(q, e);
    }
  }
  return sum.value();
}

// Binary32 patch: a full scan, factors narrowed first, sum in binary64.
double plain_law(const ModularProgram& patch, double base, const MacroValues& macros, std::size_t node,
                 std::size_t column) noexcept {
  double sum = base;
  for (const MacroAssignmentList& list : patch.assignments) {
    TAMBRELO_INVARIANT(list.macro < kMacroCount, "macro assignment list index below 8");
    // Two float factors have at most 48 significant bits in their product, which fits a double's
    // 53, so only the additions round.
    const double m = static_cast<float>(macros.values[list.macro]);
    for (const MacroAssignment& a : list.assignments) {
      if (a.node == node && a.column == column) sum += static_cast<double>(a.amount.narrow()) * m;
    }
  }
  return sum;
}

}  // namespace

ParameterValue resolve_control_value(const ModularProgram& patch, ParameterValue base, const MacroValues& macros,
                                     float sample_rate, std::size_t node, std::size_t column) noexcept {
  if (macros.precision != patch.precision) {
    stop_program_fmt("control precisions must agree: {} != {}", debug(macros.precision), debug(patch.precision));
  }
  const ParameterDescriptor& row = descriptor_row(patch, node, column);
  const double sum = patch.precision == ControlPrecision::Binary64
                         ? compensated_law(patch, base.wide(), macros, node, column)
                         : plain_law(patch, base.wide(), macros, node, column);
  // The result takes the width of the base value, not that of the patch.
  const ParameterValue value =
      base.is_binary64() ? ParameterValue::binary64(sum) : ParameterValue::binary32(static_cast<float>(sum));
  return row.clamp(value, sample_rate);
}

float effective_parameter_value(const ModularProgram& patch, float sample_rate, const MacroValues& macros,
                                std::size_t node, std::size_t column) noexcept {
  const ParameterDescriptor& row = descriptor_row(patch, node, column);
  const ParameterValue authored = patch.nodes[node].values.at(column);
  // Clamping before the macros act matters: with a range of 0 to 1, an authored 1.5 and a
  // contribution of -0.25 give 0.75, whereas clamping only the sum 1.25 would give 1.
  const ParameterValue base = row.clamp(authored, sample_rate);
  return resolve_control_value(patch, base, macros, sample_rate, node, column).narrow();
}

}  // namespace tambrelo
