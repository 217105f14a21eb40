/*
 * Works out how many bytes and separate allocations a program node needs, without allocating
 * anything itself. plan_node_storage drives it: construction_of picks a construction type or
 * refuses the node, plan_node_controls sizes the parameter arrays, state_storage and
 * modulation_storage size the node's state and modulation, and sum_storage_sizes adds the parts.
 * The order matters, because state sizes rely on counts that construction_of has already
 * range-checked, and the modulation layout depends on the parameter law found while sizing the
 * controls. Refusals and overflows come back as error values. grain_scheduling_sizes is a separate
 * calculation for grain tables.
 */
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

#include <bit>
#include <cmath>

#include "tambrelo/synth/modular/function_generator_node.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/nodes/comb_resonator_node.hpp"
#include "tambrelo/synth/modular/nodes/contour_envelope_node.hpp"
#include "tambrelo/synth/modular/nodes/control_sequencer_node.hpp"
#include "tambrelo/synth/modular/nodes/filter_nodes.hpp"
#include "tambrelo/synth/modular/nodes/granular_node.hpp"
#include "tambrelo/synth/modular/nodes/moment_source.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_hold_bank_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_player_node.hpp"
#include "tambrelo/synth/modular/nodes/sequential_switch_node.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"
#include "tambrelo/synth/modular/nodes/trigger_delay_node.hpp"
#include "tambrelo/synth/modular/nodes/unison_node.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {

namespace {

using Planned = tl::expected<NodeStoragePlan, StorageLayoutError>;

// Sums and products that report an overflow instead of wrapping.
struct Checked {
  std::uint64_t value = 0;
  bool overflow = false;

  Checked& add(std::uint64_t x) noexcept {
    // The flag is sticky: after one overflow the short circuit skips later additions and value
    // keeps a wrapped sum. Callers can therefore chain several adds and test the flag once, but
    // must test it before using value.
    overflow = overflow || __builtin_add_overflow(value, x, &value);
    return *this;
  }
  static Checked product(std::uint64_t a, std::uint64_t b) noexcept {
    Checked c;
    c.overflow = __builtin_mul_overflow(a, b, &c.value);
    return c;
  }
};

tl::unexpected<StorageLayoutError> invalid() { return tl::unexpected(LayoutError::InvalidShape); }
tl::unexpected<StorageLayoutError> overflow() { return tl::unexpected(LayoutError::CapacityOverflow); }

// The construction of the kinds this runtime builds; none for the rest, which
// planning refuses, so the dispatch never meets a kind without its kernel.
std::optional<NodeConstruction> construction_of(const ProgramNode& node, float internal_rate) noexcept {
  // The meaning of size, flag and resource depends on construction_type. size, for instance, holds
  // a waveform for an oscillator and a partial count for an additive node, so read them only
  // together with the type.
  NodeConstruction c;
  c.kind = node.kind;
  c.laws = node.laws;
  const NodeLaws& laws = node.laws;
  const bool binary32_signals = laws.signal_law == ControlPrecision::Binary32;
  const NodeKind& kind = node.kind;
  if (const auto* osc = kind.get_if<NodeKind::Oscillator>()) {
    // Precisions 0 to 3 are accepted; 3 also lets plan_node_controls drop the 4-byte value array.
    if (laws.oscillator_precision > 3) return std::nullopt;
    c.construction_type = 0;
    c.size = static_cast<std::uint8_t>(osc->waveform);
    c.flag = laws.oscillator_precision;
    return c;
  }
  if (const auto* sync = kind.get_if<NodeKind::SyncOscillator>()) {
    if (laws.mode > 1) return std::nullopt;
    c.construction_type = 1;
    c.size = static_cast<std::uint8_t>(sync->waveform);
    c.flag = laws.mode;  // 1: the segment law
    return c;
  }
  if (kind.get_if<NodeKind::MultiWaveOscillator>() != nullptr) {
    if (laws.mode > 1) return std::nullopt;
    c.construction_type = 2;
    c.flag = laws.mode;
    return c;
  }
  if (const auto* unison = kind.get_if<NodeKind::Unison>()) {
    if (unison->oscillators < 1 || unison->oscillators > kMaxUnisonOscillators) return std::nullopt;
    c.construction_type = 36;
    c.size = static_cast<std::uint8_t>(unison->waveform);
    // The oscillator count goes into resource because size already holds the waveform;
    // state_storage reads it back from there.
    c.resource = unison->oscillators;
    return c;
  }
  if (const auto* lfo = kind.get_if<NodeKind::Lfo>()) {
    if (laws.mode > 1) return std::nullopt;
    c.construction_type = 9;
    c.size = static_cast<std::uint8_t>(lfo->shape);
    c.flag = laws.mode;
    return c;
  }
  if (kind.get_if<NodeKind::Wavefolder>() != nullptr) {
    c.construction_type = 3;
    return c;
  }
  if (const auto* comb = kind.get_if<NodeKind::CombResonator>()) {
    const double rate = internal_rate;
    const std::uint16_t minimum = comb->minimum_frequency_hz;
    // The finite test is needed because a NaN rate would make both range comparisons false and
    // slip through. The bounds also keep the division and the integer cast below in range.
    if (!std::isfinite(rate) || rate < 8000.0 || rate > 1'536'000.0 || minimum < 20 || minimum > 1000) {
      return std::nullopt;
    }
    c.construction_type = 4;
    c.size = static_cast<std::uint8_t>(comb->mode);
    c.rate = rate;
    // One period of the lowest frequency, rounded up, plus 4 extra samples. At 48000 Hz and a 20
    // Hz minimum this is 2400 + 4 = 2404; at 44100 Hz and 1000 Hz it is 45 + 4 = 49.
    c.resource = static_cast<std::uint64_t>(std::ceil(rate / minimum)) + 4;
    return c;
  }
  if (kind.get_if<NodeKind::Envelope>() != nullptr) {
    c.construction_type = 10;
    c.size = laws.mode;
    return c;
  }
  if (const auto* filter = kind.get_if<NodeKind::Filter>()) {
    c.construction_type = 11;
    c.size = static_cast<std::uint8_t>(filter->mode);
    return c;
  }
  if (kind.get_if<NodeKind::StateVariableFilter>() != nullptr) {
    // Zero selects the first type and any other precision the second; the ladder filter below
    // follows the same pattern.
    c.construction_type = laws.filter_precision == 0 ? 12 : 15;
    return c;
  }
  if (const auto* ladder = kind.get_if<NodeKind::LadderFilter>()) {
    c.construction_type = laws.filter_precision == 0 ? 13 : 14;
    c.size = static_cast<std::uint8_t>(ladder->mode);
    return c;
  }
  if (kind.get_if<NodeKind::FilterBank>() != nullptr) {
    c.construction_type = 16;
    return c;
  }
  if (kind.get_if<NodeKind::Noise>() != nullptr) {
    c.construction_type = 17;
    return c;
  }
  // With binary64 signals this test fails and the node falls through to the shared type 28 further
  // down. UnitDelay is split the same way.
  if (kind.get_if<NodeKind::SampleHold>() != nullptr && binary32_signals) {
    c.construction_type = 19;
    return c;
  }
  if (const auto* slew = kind.get_if<NodeKind::Slew>()) {
    c.construction_type = 21;
    c.size = static_cast<std::uint8_t>(slew->mode);
    return c;
  }
  if (kind.get_if<NodeKind::MusicalClock>() != nullptr) {
    c.construction_type = 23;
    c.flag = laws.mode;
    return c;
  }
  if (kind.get_if<NodeKind::ContourEnvelope>() != nullptr) {
    c.construction_type = 30;
    return c;
  }
  if (const auto* function = kind.get_if<NodeKind::FunctionGenerator>()) {
    if (function->segments < 1 || function->segments > 64 || laws.function_precision > 1) return std::nullopt;
    c.construction_type = laws.function_precision == 0 ? 31 : 32;
    c.size = function->segments;
    c.flag = static_cast<std::uint8_t>(function->mode);
    return c;
  }
  if (kind.get_if<NodeKind::UnitDelay>() != nullptr && binary32_signals) {
    c.construction_type = 27;
    return c;
  }
  if (const auto* player = kind.get_if<NodeKind::SamplePlayer>()) {
    c.construction_type = 34;
    c.resource = player->sample.value;
    return c;
  }
  if (const auto* granular = kind.get_if<NodeKind::Granular>()) {
    if (granular->grains < 1 || granular->grains > 64) return std::nullopt;
    c.construction_type = 35;
    // The range check above limits the count to 64, so narrowing to 8 bits loses nothing.
    c.size = static_cast<std::uint8_t>(granular->grains);
    c.resource = granular->sample.value;
    return c;
  }
  if (const auto* bank = kind.get_if<NodeKind::SampleHoldBank>()) {
    if (bank->channels < 1 || bank->channels > kMaxHoldChannels) return std::nullopt;
    // Type 28 is shared by several binary64 signal kinds, so state_storage has to look at c.kind
    // again to tell a hold bank from the others.
    c.construction_type = binary32_signals ? 20 : 28;
    c.size = bank->channels;
    return c;
  }
  if (const auto* delay = kind.get_if<NodeKind::TriggerDelay>()) {
    if (delay->channels < 1 || delay->channels > kMaxTriggerDelayChannels) return std::nullopt;
    c.construction_type = 26;
    c.size = delay->channels;
    return c;
  }
  if (const auto* stages = kind.get_if<NodeKind::SequentialSwitch>()) {
    if (stages->channels < 1 || stages->channels > kMaxSwitchStages) return std::nullopt;
    c.construction_type = binary32_signals ? 24 : 28;
    c.size = stages->channels;
    return c;
  }
  if (const auto* sequencer = kind.get_if<NodeKind::ControlSequencer>()) {
    if (sequencer->steps < 1 || sequencer->steps > kMaxSequencerSteps) return std::nullopt;
    c.construction_type = 25;
    c.size = sequencer->steps;
    return c;
  }
  if (kind.get_if<NodeKind::StepSequencer>() != nullptr) {
    c.construction_type = 22;
    return c;
  }
  // Picks up the two kinds whose binary32 branches above were skipped. Removing it would make
  // binary64 programs that use them fail to plan.
  if (!binary32_signals &&
      (kind.get_if<NodeKind::SampleHold>() != nullptr || kind.get_if<NodeKind::UnitDelay>() != nullptr)) {
    c.construction_type = 28;
    return c;
  }
  if (const auto* coloured = kind.get_if<NodeKind::ColoredNoise>()) {
    c.construction_type = 18;
    c.size = coloured->sections;
    // Coloured and physical noise share type 18, and the flag is what tells their spectrum laws
    // apart.
    c.flag = static_cast<std::uint8_t>(NoiseSpectrumLaw::Bilinear);
    return c;
  }
  if (const auto* physical = kind.get_if<NodeKind::PhysicalNoise>()) {
    c.construction_type = 18;
    c.size = physical->sections;
    c.flag = static_cast<std::uint8_t>(NoiseSpectrumLaw::Physical);
    return c;
  }
  if (const auto* additive = kind.get_if<NodeKind::Additive>()) {
    if (additive->partials < 1 || additive->partials > 64) return std::nullopt;
    c.construction_type = 7;
    c.size = additive->partials;
    // The flag is set once the partial count reaches kSharedCurvePartials; the spectral morph
    // below uses the same threshold.
    c.flag = additive->partials >= kSharedCurvePartials ? 1 : 0;
    return c;
  }
  if (const auto* morph = kind.get_if<NodeKind::SpectralMorph>()) {
    if (morph->partials < 1 || morph->partials > 64) return std::nullopt;
    c.construction_type = 33;
    c.size = morph->partials;
    c.flag = morph->partials >= kSharedCurvePartials ? 1 : 0;
    c.resource = morph->bank.value;
    return c;
  }
  if (kind.get_if<NodeKind::FmOperator>() != nullptr) {
    // FM operators refuse Moment20, while wavetables below refuse Reconstructed20.
    if (laws.source_law == SourceLaw::Moment20) return std::nullopt;
    c.construction_type = laws.fm_arithmetic == FmArithmetic::Original ? 5 : 6;
    return c;
  }
  if (kind.get_if<NodeKind::Wavetable>() != nullptr) {
    if (laws.source_law == SourceLaw::Reconstructed20) return std::nullopt;
    c.construction_type = 8;
    return c;
  }
  // These kinds share type 29, for which state_storage reports no extra storage. The kind code
  // goes into size so that they can still be told apart, and Math adds its operation in flag.
  switch (kind.code()) {
    case 0:   // Performance
    case 16:  // Mixer
    case 17:  // Vca
    case 18:  // Math
    case 31:  // Constant
    case 32:  // Output
      c.construction_type = 29;
      c.size = kind.code();
      if (const auto* math = kind.get_if<NodeKind::Math>()) c.flag = static_cast<std::uint8_t>(math->operation);
      return c;
    default: return std::nullopt;
  }
}

// What a state needs beyond the row: its box, when it has one.
StorageSize state_storage(const NodeConstruction& c) noexcept {
  const auto box = [](std::size_t bytes) { return StorageSize{bytes, 1}; };
  switch (c.construction_type) {
    case 1: return SyncOscillatorNode::storage();
    case 2: return MultiWaveOscillatorNode::storage();
    case 36: return UnisonNode::storage(c.resource);
    // Each history sample takes 8 bytes, so 2404 samples add 19232 bytes to the box. The limits in
    // construction_of cap resource at 76804, so this product cannot overflow.
    case 4: return StorageSize{sizeof(CombResonatorNode) + 8 * c.resource, 2};  // the box and its history
    case 12: return box(sizeof(StateVariableFilterNode));
    case 15: return box(sizeof(PreciseStateVariableFilterNode));
    case 16: return box(sizeof(FilterBankNode));
    case 30: return ContourEnvelopeNode::storage();
    case 31: return NarrowFunctionGeneratorNode::storage(c.size);
    case 32: return FunctionGeneratorNode::storage(c.size);
    case 34: return box(sizeof(SamplePlayerNode));
    case 35: return GranularNode::storage(c.size);
    case 20: return box(sizeof(SampleHoldBankNode));
    case 26: return box(sizeof(TriggerDelayNode));
    case 25: return box(sizeof(ControlSequencerNode));
    case 28:
      // Of the kinds that share type 28, only the hold bank needs a box.
      return c.kind.get_if<NodeKind::SampleHoldBank>() != nullptr ? box(sizeof(WideHoldBankBlock)) : StorageSize{};
    case 18: return NoiseNode::storage();
    case 7: return AdditiveNode::storage(c.size);
    case 33: return SpectralMorphNode::storage(c.size);
    // The extra state depends on the source law, so the same construction type may need none. Type
    // 8 below works alike.
    case 5: return c.laws.source_law == SourceLaw::Reconstructed20 ? ReconstructedSourceNode::storage() : StorageSize{};
    case 6: return NativeFmSource::storage(c.laws.source_law);
    case 8: return c.laws.source_law == SourceLaw::Moment20 ? MomentWavetableNode::storage() : StorageSize{};
    // Types not listed, such as 0 or 29, need nothing beyond the row.
    default: return {};
  }
}

}  // namespace

GrainLayout grain_scheduling_sizes(std::uint64_t grains) noexcept {
  GrainLayout g;
  // Below 4 grains there is no window table, and the early return leaves the remaining fields at
  // their defaults.
  g.window_entries = grains >= 4 ? grains : 0;
  g.window_bytes = 32 * g.window_entries;
  if (g.window_entries == 0) return g;
  // For 5 grains, 320 rounds up to 512, so r is 20480 - 160 = 20320. That gives 1270 cells of 16
  // bytes. Since p is at least 64 * grains, the subtraction cannot go negative.
  const std::uint64_t p = std::bit_ceil(64 * grains);
  const std::uint64_t r = 40 * p - 32 * g.window_entries;
  g.cell_count = r / 16;
  g.cell_bytes = 16 * g.cell_count;
  // Rounding down to a power of two lets mask wrap an index with a bitwise and. 1270 cells give
  // capacity 1024 and mask 1023, so some cells lie beyond the capacity.
  if (r >= 32) g.capacity = std::bit_floor(g.cell_count);
  g.mask = g.capacity > 0 ? g.capacity - 1 : 0;
  return g;
}

ModulationTopology modulation_topology(const ModulationPlan& plan, bool parameter_law) noexcept {
  ModulationTopology t;
  // An empty plan keeps the default topology, for which modulation_storage is expected to find the
  // None tag and report zero.
  if (plan.empty()) return t;
  const std::uint64_t targets = plan.target_count();
  const std::uint64_t expressions = plan.sources.size();
  t.tag = parameter_law ? ModulationTag::Binary64Targets : ModulationTag::Binary32Targets;
  t.target_count = targets;
  // The base values exist in one width only: 8 bytes per target under the binary64 law, otherwise
  // 4 bytes in the base array, with the other array left empty.
  t.wide_base_bytes = parameter_law ? 8 * targets : 0;
  t.base_count = parameter_law ? 0 : targets;
  t.base_bytes = 4 * t.base_count;
  t.bound_count = targets;
  t.bound_bytes = 8 * targets;
  t.offset_law = plan.native_mapping ? OffsetLaw::Native : OffsetLaw::Legacy;
  // Offsets are stored only when there are fewer sources than targets. 2 sources for 3 targets
  // give 2 offsets, taking 32 bytes natively or 16 otherwise; 3 sources for 3 targets give none.
  t.offset_count = expressions < targets ? expressions : 0;
  t.offset_bytes = t.offset_count * (plan.native_mapping ? 16 : 8);
  return t;
}

tl::expected<StorageSize, StorageLayoutError> modulation_storage(const ModulationTopology& t) noexcept {
  if (t.tag == ModulationTag::None) return StorageSize{};
  // The sum starts from the fixed record, which is also the leading 1 in the allocation count.
  Checked bytes{kEffectiveOverlayRecordBytes};
  bytes.add(t.wide_base_bytes).add(t.base_bytes).add(t.bound_bytes).add(t.offset_bytes);
  if (bytes.overflow) return overflow();
  // Each non-empty array counts as one allocation. Three binary64 targets with two sources need
  // the record, wide bases, bounds and offsets, which makes 4.
  const std::uint64_t allocations =
      1 + (t.wide_base_bytes > 0) + (t.base_bytes > 0) + (t.bound_bytes > 0) + (t.offset_bytes > 0);
  return StorageSize{bytes.value, allocations};
}

tl::expected<StorageSize, StorageLayoutError> sum_storage_sizes(std::span<const StorageSize, 4> sizes) noexcept {
  Checked bytes;
  Checked allocations;
  for (const StorageSize& s : sizes) {
    bytes.add(s.bytes);
    allocations.add(s.allocations);
  }
  // Testing after the loop is enough because both flags stay set once raised.
  if (bytes.overflow || allocations.overflow) return overflow();
  return StorageSize{bytes.value, allocations.value};
}

// Sizes the smoother, value and mask arrays from the number of parameters the node kind declares.
// Binary64 values are accepted only when both the node's parameter law and the program are
// binary64; otherwise the node is refused.
Planned plan_node_controls(const ProgramNode& node, ControlPrecision program_precision) {
  NodeStoragePlan plan;
  const std::uint64_t n = parameter_descriptors(node.kind).size();
  const bool wide_values = node.values.precision() == ControlPrecision::Binary64;
  plan.parameter_law = node.laws.parameter_law == ParameterLaw::Binary64;
  plan.parameter_count = n;
  // 1.
  if (wide_values && !plan.parameter_law) return invalid();
  // 2.
  if (wide_values) {
    if (program_precision != ControlPrecision::Binary64) return invalid();
    // Binary64 values take the scaled smoother, while narrower values in a binary64 program take
    // the plain binary64 one. In the remaining case the plan's default stays.
    plan.smoother = SmootherPrecision::Scaled;
  } else if (program_precision == ControlPrecision::Binary64) {
    plan.smoother = SmootherPrecision::Binary64;
  }
  plan.smoother_count = n;
  const Checked smoother_bytes = Checked::product(n, kSmootherRowBytes[static_cast<std::size_t>(plan.smoother)]);
  const Checked wide_bytes = Checked::product(n, 8);
  // Checking n * 8 here also covers the unchecked 4 * value_count further down, as value_count is
  // never more than n.
  if (smoother_bytes.overflow || wide_bytes.overflow) return overflow();
  plan.smoother_bytes = smoother_bytes.value;
  // Filled in even when the parameter law is not binary64, so it must not be added to a total
  // without testing the law, as plan_node_storage does.
  plan.wide_value_bytes = wide_bytes.value;
  // 3. Binary64 tuning and binary64 output read binary64 controls only.
  const auto* osc = node.kind.get_if<NodeKind::Oscillator>();
  const bool wide_only = osc != nullptr && node.laws.oscillator_precision == 3 && plan.parameter_law;
  plan.value_count = wide_only ? 0 : n;
  plan.value_bytes = 4 * plan.value_count;
  // 4.
  plan.wide_value_count = plan.parameter_law ? n : 0;
  // 5.
  plan.mask_words = n > 64 ? (n + 63) / 64 - 1 : 0;
  // The word count leaves out the first word: 64 parameters give 0 extra words, 65 give 1 and 129
  // give 2, so 65 parameters add 8 bytes here.
  plan.mask_bytes = 8 * plan.mask_words;
  return plan;
}

Planned plan_node_storage(const ProgramNode& node, float internal_rate, ControlPrecision program_precision) {
  const std::optional<NodeConstruction> construction = construction_of(node, internal_rate);
  // Refusing here keeps unchecked counts away from state_storage, which multiplies them without an
  // overflow test.
  if (!construction) return invalid();
  Planned planned = plan_node_controls(node, program_precision);
  if (!planned) return planned;
  // A reference into planned, so the fields below are added to the plan that already holds the
  // control sizes.
  NodeStoragePlan& plan = *planned;
  plan.construction = *construction;
  plan.state = state_storage(plan.construction);
  plan.modulation = modulation_topology(node.modulation, plan.parameter_law);
  const auto modulation = modulation_storage(plan.modulation);
  if (!modulation) return tl::unexpected(modulation.error());

  Checked control_bytes;
  control_bytes.add(plan.smoother_bytes).add(plan.value_bytes).add(plan.parameter_law ? plan.wide_value_bytes : 0);
  control_bytes.add(plan.mask_bytes);
  if (control_bytes.overflow) return overflow();
  // One allocation per non-empty array, at most 4. With 70 parameters, binary32 values and the
  // binary64 law in a binary64 program, all four exist: smoothers, 280 bytes of values, 560 of
  // wide values and 8 of mask.
  const std::uint64_t control_allocations =
      static_cast<std::uint64_t>(plan.smoother_count > 0) + static_cast<std::uint64_t>(plan.value_count > 0) +
      static_cast<std::uint64_t>(plan.wide_value_count > 0) + static_cast<std::uint64_t>(plan.mask_words > 0);
  // The sum takes exactly four parts, so an empty one fills the last place.
  const std::array<StorageSize, 4> parts = {plan.state, StorageSize{control_bytes.value, control_allocations},
                                            *modulation, StorageSize{}};
  const auto total = sum_storage_sizes(parts);
  // Parts that fit on their own can still overflow when added together, so the total needs its own
  // check.
  if (!total) return tl::unexpected(total.error());
  plan.total = *total;
  return plan;
}

}  // namespace tambrelo
