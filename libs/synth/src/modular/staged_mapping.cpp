/*
 * Helps replace a running program: it hands out slices of the mapped voice plans, turns a mapping
 * outcome into a replacement result, and decides whether two programs or nodes are built alike.
 * The two comparisons complement each other, since same_program_layout compares the node lists by
 * length alone and same_node_construction looks inside one pair of nodes. mapping_handle passes a
 * finished mapping on together with its deleter.
 */
#include "tambrelo/synth/modular/staged_mapping.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

std::span<MappedVoicePlan> MappingContinuation::copy_plans(std::size_t copy) noexcept {
  const std::size_t first = copy * voices_per_copy;
  // The size test comes before the subtraction, which would otherwise wrap for a short list. With
  // 8 plans and 4 voices per copy, copy 1 starts at 4 and passes because 4 <= 8 - 4.
  TAMBRELO_INVARIANT(
      copy <= 1 && voices_per_copy <= voice_plans.size() && first <= voice_plans.size() - voices_per_copy,
      "mapping plans cover the copy");
  return std::span<MappedVoicePlan>(voice_plans).subspan(first, voices_per_copy);
}

std::span<const MappedVoicePlan> MappingContinuation::copy_plans(std::size_t copy) const noexcept {
  // Casting const away is sound because the other overload writes nothing, and the span goes back
  // out as read-only.
  return const_cast<MappingContinuation*>(this)->copy_plans(copy);
}

tl::expected<void, ReplacementError> to_replacement_result(const MappingOutcome& outcome) noexcept {
  using Kind = ReplacementError::Kind;
  switch (outcome.value) {
    case MappingOutcome::kAccepted: return {};
    case MappingOutcome::kWrongSource: return tl::unexpected(ReplacementError::of(Kind::WrongSource));
    case MappingOutcome::kIncompatible: return tl::unexpected(ReplacementError::of(Kind::IncompatibleRuntime));
    case MappingOutcome::kInvalidControls: return tl::unexpected(ReplacementError::of(Kind::InvalidControls));
    default: break;
  }
  // The named outcomes are handled above, so a remaining code below kUnsupported stands for a
  // failed resource, whose details travel in outcome.resource. kUnsupported and larger codes fall
  // through to the last return.
  if (outcome.value < MappingOutcome::kUnsupported) {
    return tl::unexpected(ReplacementError::from_resource(outcome.resource));
  }
  return tl::unexpected(ReplacementError::of(Kind::UnsupportedInstrument));
}

namespace {

bool same_history(const std::vector<HistoryRecord>& a, const std::vector<HistoryRecord>& b) noexcept {
  // Passing both end iterators makes lists of different length unequal instead of reading past the
  // shorter one. Order counts too.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HistoryRecord& x, const HistoryRecord& y) {
    return x.slot == y.slot && x.base == y.base;
  });
}

bool same_tuning(const std::array<double, kTuningKeys>& a, const std::array<double, kTuningKeys>& b) noexcept {
  // Plain == would treat 0.0 and -0.0 as equal and a NaN as different from itself.
  return std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return same_bits(x, y); });
}

bool same_timing(const std::optional<TimingPlan>& a, const std::optional<TimingPlan>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  // Two absent plans are equal. Past the !a test both are present, because the line above rejected
  // a mismatch, so the dereferences are valid.
  return !a || (a->history_size == b->history_size && a->ring_length == b->ring_length && a->gate_base == b->gate_base);
}

}  // namespace

// Parameter values and inputs are compared by count, not content, so two nodes that differ only in
// a knob setting or in where an input comes from still match.
bool same_node_construction(const ProgramNode& a, const ProgramNode& b) noexcept {
  return a.id == b.id && a.kind == b.kind && a.laws == b.laws && a.values.precision() == b.values.precision() &&
         a.values.size() == b.values.size() && a.first_output == b.first_output && a.output_count == b.output_count &&
         a.inputs.size() == b.inputs.size() && a.seed == b.seed && a.clock_source == b.clock_source &&
         same_history(a.history_records, b.history_records);
}

bool same_program_layout(const ModularProgram& a, const ModularProgram& b) noexcept {
  return a.nodes.size() == b.nodes.size() && a.signal_count == b.signal_count &&
         a.input_scratch_length == b.input_scratch_length && a.precision == b.precision &&
         a.oversampling_index == b.oversampling_index && a.equal_temperament == b.equal_temperament &&
         same_tuning(a.tuning, b.tuning) && a.plays_mono() == b.plays_mono() &&
         a.binary64_envelope == b.binary64_envelope && a.output_node == b.output_node &&
         a.output_layout.shared_kernel == b.output_layout.shared_kernel &&
         a.output_layout.gain_delay_length == b.output_layout.gain_delay_length && same_timing(a.timing, b.timing) &&
         a.unit_delays == b.unit_delays && a.output_delay_mode == b.output_delay_mode &&
         a.output_delay_ticks == b.output_delay_ticks && a.wavetables == b.wavetables;
}

MappingContinuationHandle mapping_handle(std::unique_ptr<StagedMapping> mapping) noexcept {
  // release() gives up ownership without deleting, so from here the handle's deleter is what frees
  // the record.
  return MappingContinuationHandle(mapping.release(), {[](MappingContinuation* record) noexcept { delete record; }});
}

}  // namespace tambrelo
