/*
 * Answers queries on a modular program: parameter columns, nodes by id, macro start values,
 * latency, tuning and the sums of modulation expressions. Parameter values sit in either a float
 * or a double vector, and the conversions read them through at(), which tags each with its
 * precision. Modulation sums take each term from term_value and then accumulate it plainly or with
 * compensation.
 */
#include "tambrelo/synth/modular/modular_program.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

std::size_t ParameterValues::size() const noexcept {
  return std::visit([](const auto& list) { return list.size(); }, values);
}

ParameterValue ParameterValues::at(std::size_t column) const noexcept {
  TAMBRELO_INVARIANT(column < size(), "parameter column within the node's values");
  if (const auto* narrow = std::get_if<std::vector<float>>(&values)) return ParameterValue::binary32((*narrow)[column]);
  return ParameterValue::binary64(std::get<std::vector<double>>(values)[column]);
}

std::vector<float> ParameterValues::to_f32() const {
  std::vector<float> out(size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = at(i).narrow();
  return out;
}

std::vector<double> ParameterValues::to_f64() const {
  std::vector<double> out(size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = at(i).wide();
  return out;
}

const ProgramNode* ModularProgram::find(NodeId id) const noexcept {
  // A binary search, so nodes must be sorted by ascending id. lower_bound stops at the first id
  // not below the wanted one, which is why equality is tested afterwards.
  const auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                                   [](const ProgramNode& node, NodeId wanted) { return node.id < wanted; });
  return it != nodes.end() && it->id == id ? &*it : nullptr;
}

MacroValues ModularProgram::initial_macro_values() const noexcept {
  MacroValues values;
  values.precision = precision;
  for (const MacroSetting& macro : macros) values.set(macro.index, macro.value);
  return values;
}

float ModularProgram::latency_frames() const noexcept {
  constexpr float kBase[] = {0.0f, 19.0f, 24.5f};
  constexpr float kFactor[] = {1.0f, 2.0f, 4.0f};
  // Indexes above 2 share the last entry of both tables.
  const std::size_t rate_class = std::min<std::size_t>(oversampling_index, 2);
  float latency = kBase[rate_class];
  if (output_delay_mode != kNoOutputDelay) {
    // A tick is 1/32 of an oversampled frame, and the factor converts it to output frames. Class 1
    // with 64 ticks gives 19 + 64 x 0.03125 / 2 = 20.
    latency += static_cast<float>(output_delay_ticks) * 0.03125f / kFactor[rate_class];
  }
  return latency;
}

std::array<double, kTuningKeys> equal_temperament(double reference_hz) noexcept {
  std::array<double, kTuningKeys> table{};
  for (std::size_t key = 0; key < kTuningKeys; ++key) {
    // Key 69 gets the reference itself and 12 keys span an octave: with 440 Hz, key 57 has the
    // exponent -1 and gets 220 Hz.
    table[key] = reference_hz * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
  }
  return table;
}

std::span<const ModulationTerm> ModulationExpression::term_list() const noexcept {
  // A lone term is viewed in place as a span of one. Either span points into this expression and
  // must not outlive it or a change to its terms.
  if (const auto* one = std::get_if<ModulationTerm>(&terms)) return {one, 1};
  return std::get<std::vector<ModulationTerm>>(terms);
}

namespace {

// offset + scale x signal with both coefficients rounded to binary32.
template <class T>
double term_value(const ModulationTerm& term, std::span<const T> signals) noexcept {
  const double scale = term.scale.narrow();
  const double offset = term.offset.narrow();
  return offset + scale * static_cast<double>(checked_at(signals, term.signal));
}

template <class T>
double plain_sum(std::span<const ModulationTerm> terms, std::span<const T> signals) noexcept {
  double sum = -0.0;
  for (const ModulationTerm& t : terms) sum = sum + term_value(t, signals);
  return sum;
}

}  // namespace

double ModulationExpression::evaluate(std::span<const float> signals) const noexcept {
  return plain_sum(term_list(), signals);
}

double ModulationExpression::evaluate(std::span<const double> signals) const noexcept {
  return plain_sum(term_list(), signals);
}

double ModulationExpression::evaluate_compensated(std::span<const double> signals) const noexcept {
  const std::span<const ModulationTerm> list = term_list();
  // An empty list gives +0 here, whereas plain_sum gives -0.
  if (list.empty()) return 0.0;
  double hi = term_value(list[0], signals);
  double lo = 0.0;
  for (const ModulationTerm& term : list.subspan(1)) {
    const double t = term_value(term, signals);
    if (hi == 0.0 && lo == 0.0 && t == 0.0) {
      // Keeps the sign rule of a plain sum of zeros.
      hi = hi + t;
      lo = 0.0;
      continue;
    }
    // The rounding error of hi + t is gathered in lo, then folded back into hi as far as it fits.
    // For 1e16, 1, -1e16 the 1 is lost from hi but kept in lo, so the result is 1 where a plain
    // sum gives 0.
    const DoubleDouble m = two_sum(hi, t);
    const DoubleDouble r = two_sum(lo, m.lo);
    const DoubleDouble h = two_sum(m.hi, r.hi);
    hi = h.hi;
    lo = h.lo + r.lo;
  }
  return lo == 0.0 ? hi : hi + lo;
}

}  // namespace tambrelo

namespace tambrelo {

std::size_t ModulationPlan::target_count() const noexcept {
  // Counts the single targets and every expression inside the dense runs.
  std::size_t n = targets.size();
  for (const DenseTargetRun& run : dense_runs) n += run.expressions.size();
  return n;
}

}  // namespace tambrelo
