/*
 * Computes how many bytes and allocations a program's voices need, without building the voices.
 * plan_voice_storage settles the rate and topology first, adds up one voice from its signal
 * arrays, output stage and node rows, then scales that to the live bank and to the staged twin.
 * Later steps read fields filled by earlier ones, so the order matters. Additions run through Sum,
 * which latches an overflow, so long chains are checked once at the end with result().
 */
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

#include <cmath>

#include "tambrelo/effects/oversampler.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/voice/held_note_stack.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {
namespace {

// The mono bank's record, laid out as the mono voice set lays out its fields
// around the voice: the voice, its settings, the sounding note, the held-note
// stack and two bytes.
struct MonoBankRecord {
  ModularVoice voice;
  MonoSettings settings;
  NoteSelector current;
  HeldNoteStack stack;
  bool pedal;
  std::uint8_t last_key;
};

// A running total that remembers an overflow.
class Sum {
 public:
  // On overflow the total keeps its last good value and only the flag records the failure.
  // Returning the object lets calls be chained without a test after each one.
  Sum& add(StorageSize more) noexcept {
    if (const auto sum = checked_add(total_, more)) {
      total_ = *sum;
    } else {
      overflow_ = true;
    }
    return *this;
  }
  // An array of n elements of that size: one allocation unless empty.
  Sum& array(std::uint64_t n, std::uint64_t element_bytes) noexcept {
    // Dividing the largest value by n tests the product without computing it, and the n != 0 test
    // must come first to avoid dividing by zero.
    if (n != 0 && element_bytes > ~std::uint64_t{0} / n) {
      overflow_ = true;
      return *this;
    }
    return add({n * element_bytes, n != 0 ? 1u : 0u});
  }
  // n times the size, or an overflow.
  static tl::expected<StorageSize, StorageLayoutError> times(StorageSize size, std::uint64_t n) noexcept {
    const std::uint64_t top = ~std::uint64_t{0};
    // Bytes and allocations are scaled separately, so either one can overflow alone. A zero n
    // passes and gives a zero size.
    if (n != 0 && (size.bytes > top / n || size.allocations > top / n)) {
      return tl::unexpected(StorageLayoutError::CapacityOverflow);
    }
    return StorageSize{size.bytes * n, size.allocations * n};
  }
  tl::expected<StorageSize, StorageLayoutError> result() const noexcept {
    if (overflow_) return tl::unexpected(StorageLayoutError::CapacityOverflow);
    return total_;
  }

 private:
  StorageSize total_;
  bool overflow_ = false;
};

// The timing history of a program, when it records any slot.
std::optional<HistoryPlan> timing_history(const ModularProgram& program) noexcept {
  // A program with timing but no recorded slots gives nullopt too, so callers reserve no history
  // array for it.
  if (!program.timing || program.timing->history_size == 0) return std::nullopt;
  return HistoryPlan{program.timing->history_size, program.timing->ring_length};
}

}  // namespace

float sanitized_voice_rate(float sample_rate) noexcept {
  // fmax and fmin would turn a NaN into a limit, so non-finite rates are replaced before clamping.
  if (!std::isfinite(sample_rate)) return 48'000.0f;
  // Both limits are whole numbers, so rounding last cannot leave the range: 44100.4 becomes 44100
  // and 500 becomes 8000.
  return std::round(std::fmin(std::fmax(sample_rate, 8'000.0f), 384'000.0f));
}

VoiceTopology voice_topology(const MonoSettings& glide, std::uint64_t voice_count) noexcept {
  // Without the polyphonic law, voice_count is ignored and the plan holds exactly one voice.
  if (glide.glide_law != kGlideLawPolyphonic) return {false, 1, glide};
  // A request for zero voices still gets one, and larger requests stop at kMaxBankVoices.
  const std::uint64_t n = voice_count == 0 ? 1 : voice_count > kMaxBankVoices ? kMaxBankVoices : voice_count;
  return {true, n, glide};
}

// Bad shapes are reported as InvalidShape and sums that don't fit as CapacityOverflow, while
// errors from planning a node are passed on unchanged. On failure the partly filled plan is
// dropped.
tl::expected<VoiceStoragePlan, StorageLayoutError> plan_voice_storage(const ModularProgram& program, float sample_rate,
                                                                      std::uint64_t voice_count,
                                                                      const MonoSettings& voice_mode) {
  const auto invalid = tl::unexpected(StorageLayoutError::InvalidShape);
  const auto overflow = tl::unexpected(StorageLayoutError::CapacityOverflow);
  VoiceStoragePlan plan;
  // 1. Rate, 2. topology
  plan.sample_rate = sanitized_voice_rate(sample_rate);
  plan.topology = voice_topology(voice_mode, voice_count);
  // 3. Node count
  if (program.nodes.size() > kMaxProgramNodes) return invalid;
  plan.node_count = program.nodes.size();
  plan.resource_slots = resource_shape(program);
  // 4. Slot counts: the binary32 arrays, or the carrier's
  const std::optional<HistoryPlan> history = timing_history(program);
  // Gathers the cost of a single voice. The bank multiplies it later, so nothing shared between
  // voices belongs here.
  Sum voice;
  if (program.precision == ControlPrecision::Binary64) {
    constexpr std::uint64_t kWideLimit = std::uint64_t{1} << 60;
    // Counts below 2^60 keep an array of 8-byte doubles below 2^63 bytes.
    if (program.signal_count >= kWideLimit || program.input_scratch_length >= kWideLimit) return overflow;
    CarrierPlan carrier{program.signal_count, program.input_scratch_length, program.input_scratch_length, 0, history};
    // One output scratch array is sized for the node with the most outputs: nodes with 1, 4 and 2
    // outputs give a length of 4.
    for (const ProgramNode& node : program.nodes) {
      if (node.output_count > carrier.outputs32) carrier.outputs32 = node.output_count;
    }
    voice.add({sizeof(WideCarrier), 1})
        .array(carrier.signals, sizeof(double))
        .array(carrier.inputs, sizeof(double))
        .array(carrier.inputs32, sizeof(float))
        .array(carrier.outputs32, sizeof(float));
    if (history) voice.array(history->total, sizeof(double));
    plan.carrier = carrier;
  } else {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 61;
    // The limit is twice the wide one because floats take 4 bytes, which again keeps each array
    // below 2^63 bytes.
    if (program.signal_count >= kLimit || program.input_scratch_length >= kLimit) return overflow;
    plan.signal_count = program.signal_count;
    plan.input_count = program.input_scratch_length;
    plan.timing32 = history;
    voice.array(plan.signal_count, sizeof(float)).array(plan.input_count, sizeof(float));
    if (history) voice.array(history->total, sizeof(float));
    // The binary32 glide of a mono voice.
    if (program.voice_mode.glide_law != kGlideLawPolyphonic) voice.add({sizeof(Binary32GlideState), 1});
  }
  // The output stage: the legacy decimators' kernels, or the gain delay.
  plan.output.shared_kernel = program.output_layout.shared_kernel;
  plan.output.gain_delay_length = program.output_layout.gain_delay_length;
  Sum output;
  if (plan.output.shared_kernel) {
    output.array(plan.output.gain_delay_length, sizeof(float));
  } else {
    // Two separate calls count two allocations of one decimator each; a single array of two would
    // count only one.
    output.array(1, Oversampler::decimator_layout().bytes).array(1, Oversampler::decimator_layout().bytes);
  }
  const auto output_size = output.result();
  if (!output_size) return overflow;
  plan.output.storage = *output_size;
  voice.add(plan.output.storage);
  // 5. The node rows
  const float internal_rate = plan.sample_rate * static_cast<float>(program.oversampling_factor());
  plan.rows.reserve(plan.node_count);
  voice.array(plan.node_count, sizeof(NodeStorage));
  for (const ProgramNode& node : program.nodes) {
    // A node must carry one value for each parameter its kind describes, otherwise the whole plan
    // is refused.
    if (node.values.size() != parameter_descriptors(node.kind).size()) return invalid;
    auto row = plan_node_storage(node, internal_rate, program.precision);
    if (!row) return tl::unexpected(row.error());
    // A single node with this source law is enough to make the entire plan count the staged twin.
    if (row->construction.laws.source_law == SourceLaw::Moment20) plan.requires_staging = true;
    voice.add(row->total);
    plan.rows.push_back(*row);
  }
  // 6. One voice, the bank and the staged twin
  const auto one = voice.result();
  if (!one) return overflow;
  plan.voice = *one;
  Sum live;
  if (plan.topology.polyphonic) {
    // The voices and the pool that manages them are sized apart, and either one can overflow.
    const auto voices = Sum::times(plan.voice, plan.topology.voices);
    const auto pool = voice_pool_storage_size(voice_pool_layout(plan.topology.voices, sizeof(ModularVoice)));
    if (!voices || !pool) return overflow;
    live.add(*voices).add(*pool);
  } else {
    // A mono bank needs no pool. Its one record is added on top of the storage the voice itself
    // owns.
    live.add(plan.voice).add({sizeof(MonoBankRecord), 1});
  }
  const auto bank = live.result();
  if (!bank) return overflow;
  plan.live = *bank;
  // The staged twin is a second copy of the live bank plus one checkpoint record, and its size is
  // filled in even when staging isn't required.
  const auto staged = Sum().add(plan.live).add(kCheckpointRecord).result();
  if (!staged) return overflow;
  plan.staged = *staged;
  // With staging the total is twice the live size plus the checkpoint record; without it, just the
  // live size.
  const auto total = Sum().add(plan.live).add(plan.requires_staging ? plan.staged : StorageSize{}).result();
  if (!total) return overflow;
  plan.total = *total;
  return plan;
}

}  // namespace tambrelo
