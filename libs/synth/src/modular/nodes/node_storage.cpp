/*
 * Builds the run-time storage of one node and advances it by a sample. build_node_storage checks a
 * plan against the node, fills the control values, constructs the state from them, then adds
 * smoothers and the modulation overlay. apply_modulation_wide updates those control values, and
 * the tick functions read them to fill the output taps. dispatch_binary32 switches over the
 * binary32 kernels, while tick_node_wide tries the binary64 kernels first and otherwise rounds the
 * inputs to binary32, dispatches, and widens the result. Taps are held within plus or minus 1e6,
 * with non-finite values turned into 0.
 */
#include "tambrelo/synth/modular/nodes/node_storage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/base/invariant.hpp"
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
#include "tambrelo/synth/modular/nodes/slew_node.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"
#include "tambrelo/synth/modular/nodes/trigger_delay_node.hpp"
#include "tambrelo/synth/modular/nodes/unison_node.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {

namespace {

// Zero beyond the taps a kernel wrote; most nodes have no more taps than that.
template <class T>
[[gnu::always_inline]] inline void zero_from(std::span<T> taps, std::size_t written) noexcept {
  // The size test keeps begin + written from passing the end when the span holds fewer taps than
  // the kernel's count.
  if (taps.size() > written) std::fill(taps.begin() + static_cast<std::ptrdiff_t>(written), taps.end(), T(0));
}

// Returns the number of taps written, from tap 0.
template <class In, class Control, class Signals, class Out>
[[gnu::always_inline]] inline std::size_t utility_tick(UtilityNode& node, std::span<const In> inputs,
                                                       std::span<const Control> controls, const Signals& signals,
                                                       std::span<Out> taps) noexcept {
  using T = Out;
  // One bound check per kind for everything its case reads.
  const auto need = [&](std::size_t n_inputs, std::size_t n_controls, std::size_t n_taps) {
    TAMBRELO_INVARIANT(inputs.size() >= n_inputs && controls.size() >= n_controls && taps.size() >= n_taps,
                       "index out of bounds");
  };
  // These three accessors do not check their index, so each case has to call need with the highest
  // counts it uses before it reads or writes through them. A case that gains an input or control
  // must raise its counts as well.
  const auto in = [&](std::size_t i) { return static_cast<T>(inputs[i]); };
  const auto control = [&](std::size_t i) { return static_cast<T>(controls[i]); };
  const auto tap = [&](std::size_t i) -> T& { return taps[i]; };
  switch (node.utility_kind) {
    case UtilityNode::kPerformance: {
      need(0, 0, 8);
      taps[0] = static_cast<T>(signals.frequency_hz);
      taps[1] = static_cast<T>(signals.pitch);
      taps[2] = static_cast<T>(signals.gate);
      taps[3] = static_cast<T>(signals.velocity);
      // The four expression lanes land on taps 4 to 7, behind the four scalar signals, which makes
      // up the 8 taps reported.
      for (std::size_t i = 0; i < 4; ++i) taps[4 + i] = static_cast<T>(signals.expression[i]);
      return 8;
    }
    case UtilityNode::kMixer:
      need(4, 4, 1);
      tap(0) = control(0) * in(0) + control(1) * in(1) + control(2) * in(2) + control(3) * in(3);
      return 1;
    case UtilityNode::kVca: {
      need(2, 3, 1);
      // update_curve returns early while the control holds still, so calling it on each tick stays
      // cheap. The curve amount is rounded to binary32 even when the controls are binary64.
      node.update_curve(static_cast<float>(control(2)));
      const T c = in(1) + control(1);
      T curve;
      // The negated compare sends NaN here together with zero and negative values. The isfinite
      // test adds positive infinity, which would otherwise count as full gain.
      if (!(c > T(0)) || !std::isfinite(c)) {
        curve = T(0);
      } else if (c >= T(1)) {
        // From 1 upwards the curve is pinned, so the exponential below is evaluated only for c
        // between 0 and 1.
        curve = T(1);
      } else if (node.curve_exponent == 0.0f) {
        // update_curve leaves the denominator at 0 for a zero exponent, so the linear case has to
        // be taken before the division below.
        curve = c;
      } else {
        // Dividing by expm1 of the exponent makes the curve meet 1 at c = 1. With exponent 4 and c
        // = 0.5 it gives 6.389 / 53.598, about 0.119. The arithmetic runs in binary64 for either
        // tap type.
        curve = static_cast<T>(std::expm1(static_cast<double>(c) * node.curve_exponent) / node.curve_denominator);
      }
      tap(0) = in(0) * curve * control(0);
      return 1;
    }
    case UtilityNode::kMath: {
      // Absolute is the one operation here that does not read input 1, so it alone may run with a
      // single input. The two controls are the scale and offset applied after the switch.
      need(node.operation == MathOperation::Absolute ? 1 : 2, 2, 1);
      const T a = in(0);
      T r = a;
      switch (node.operation) {
        case MathOperation::Add: r = a + in(1); break;
        case MathOperation::Subtract: r = a - in(1); break;
        case MathOperation::Multiply: r = a * in(1); break;
        case MathOperation::Minimum: r = std::fmin(a, in(1)); break;  // b when a is NaN
        case MathOperation::Maximum: r = std::fmax(a, in(1)); break;
        case MathOperation::Absolute: r = std::abs(a); break;
        case MathOperation::Clamp: {
          // Taking the magnitude keeps the lower bound at or below the upper one whatever the sign
          // of input 1: a bound of -2 clamps a to the range -2 to 2.
          const T b = std::abs(in(1));
          TAMBRELO_INVARIANT(!std::isnan(b), "clamp bound is a number");
          r = clamp_passing_nan(a, -b, b);
          break;
        }
      }
      tap(0) = r * control(0) + control(1);
      return 1;
    }
    case UtilityNode::kConstant:
      need(0, 1, 1);
      tap(0) = control(0);
      return 1;
    case UtilityNode::kOutput: {
      need(2, 2, 2);
      const T balance = control(1);
      // The squares of the two balance gains add up to 2. Balance 0 gives 1 on both sides, and
      // balance 1 gives 0 and about 1.414. The balance has to stay within -1 to 1 for both roots
      // to be real.
      tap(0) = control(0) * in(0) * std::sqrt(T(1) - balance);
      tap(1) = control(0) * in(1) * std::sqrt(T(1) + balance);
      return 2;
    }
    default: stop_program("utility kind");
  }
}

// Within the bounds a tap is its own clean value; one compare for it.
template <class T>
[[gnu::always_inline]] inline T clean_tap(T x) noexcept {
  if (std::abs(x) <= T(1e6)) return x;
  // Reached by values past the bounds and by NaN: 3e6 becomes 1e6, while NaN and either infinity
  // become 0 rather than the nearest bound.
  return std::isfinite(x) ? std::min(std::max(x, T(-1e6)), T(1e6)) : T(0);
}

// A tap within the bounds (-0 included) is not stored again. The kernels
// have just stored the taps one by one: a vector load over them would wait
// on those stores, so the loop stays scalar.
template <class T>
[[gnu::always_inline]] inline void sanitize(std::span<T> taps) noexcept {
  for (T& t : taps) {
    // NaN fails every ordered compare, so the negated form catches it where a plain greater-than
    // test would let it through.
    if (!(std::abs(t) <= T(1e6))) t = clean_tap(t);
  }
}

// A boxed state, made once at construction.
template <class State, class... Args>
std::unique_ptr<BoxedNodeState> boxed(Args&&... args) {
  return std::make_unique<State>(std::forward<Args>(args)...);
}

// The core's frequency, set again only when its bits change.
[[gnu::always_inline]] inline void set_wide_frequency(OscillatorNodeState& s, double hz) noexcept {
  // Comparing bits instead of values lets a repeated NaN with the same bits count as unchanged,
  // where a floating-point compare would set the frequency again on each sample.
  if (std::bit_cast<std::uint64_t>(hz) != s.wide_frequency_bits) {
    s.wide_frequency_bits = std::bit_cast<std::uint64_t>(hz);
    s.wide.set_frequency(hz);
  }
}

// The oscillator in the binary32 domain, every precision; the binary64 ones
// round the core's sample to binary32.
template <class Control>
[[gnu::always_inline]] inline float oscillator_binary32(OscillatorNodeState& s, std::span<const float> inputs,
                                                        std::span<const Control> c) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 5 && inputs.size() >= 4, "index out of bounds");
  float width = static_cast<float>(c[4]) + inputs[3];
  // The finite test has to come first: std::clamp would hand a NaN straight back, and an infinity
  // would end up at a bound instead of at the neutral 0.5.
  width = std::isfinite(width) ? std::clamp(width, 0.05f, 0.95f) : 0.5f;
  const auto level = static_cast<float>(c[3]);
  // The mode decides how far binary64 reaches. Modes 2 and 3 tune and run the wide core in
  // binary64, mode 1 tunes in binary32 but runs the wide core, and mode 0 stays with the binary32
  // core throughout.
  if (s.mode >= 2) {
    set_wide_frequency(s, Binary64Tuning::frequency_hz(s.wide_tuning, inputs, c));
    s.wide.pulse_width = width;
    return static_cast<float>(s.wide.tick()) * level;
  }
  // Modes 0 and 1 tune from binary32 controls. With binary64 controls this block is compiled out,
  // so those modes would fall through to the stop at the end.
  if constexpr (std::is_same_v<Control, float>) {
    const float hz = Tuning::frequency_hz(s.tuning, inputs, c);
    if (s.mode == 1) {
      set_wide_frequency(s, static_cast<double>(hz));
      s.wide.pulse_width = width;
      return static_cast<float>(s.wide.tick()) * level;
    }
    // The binary32 core has its own cached bits, kept apart from the wide core's, and is likewise
    // retuned only when the frequency changes.
    if (std::bit_cast<std::uint32_t>(hz) != s.frequency_bits) {
      s.frequency_bits = std::bit_cast<std::uint32_t>(hz);
      s.core.set_frequency(hz);
    }
    s.core.pulse_width = width;
    return s.core.tick() * level;
  }
  stop_program("oscillator numerics");
}

// Precisions 2 and 3 natively in the binary64 domain; 2 rounds the core's
// sample to binary32 and widens it again.
template <class Control>
[[gnu::always_inline]] inline double oscillator_wide(OscillatorNodeState& s, std::span<const double> inputs,
                                                     std::span<const Control> c) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 5 && inputs.size() >= 4, "index out of bounds");
  // Binary64 tuning needs no mode test because tick_node_wide sends only modes 2 and 3 here.
  set_wide_frequency(s, Binary64Tuning::frequency_hz(s.wide_tuning, inputs, c));
  double width = static_cast<double>(c[4]) + inputs[3];
  // The binary32 bounds widened.
  width = std::isfinite(width) ? std::clamp(width, static_cast<double>(0.05f), static_cast<double>(0.95f)) : 0.5;
  s.wide.pulse_width = width;
  double y = s.wide.tick();
  // The rounding comes before the level is applied, so in mode 2 the sample has binary32 precision
  // but the multiplication by the level still runs in binary64.
  if (s.mode == 2) y = static_cast<double>(static_cast<float>(y));
  return y * static_cast<double>(c[3]);
}

// Uses the same rate rule as the Lfo case of dispatch_binary32: 1 for a non-finite rate, then a
// clamp to 0 to 40. Keep the two in step, or the increment built here will differ from the one set
// on the first tick.
LfoNodeState build_lfo(float sample_rate, std::span<const float> values, const NodeConstruction& c) noexcept {
  float rate = checked_at(values, 0);
  if (!std::isfinite(rate)) rate = 1.0f;
  const float r = std::clamp(rate, 0.0f, 40.0f);
  const auto shape = static_cast<LfoShape>(c.size);
  LfoNodeState s;
  if (c.flag == 0) {
    s.sample_rate = std::fmax(sample_rate, 8000.0f);  // 8000 when NaN
    s.lfo.law = LfoBinary32Law{0.0f, r / s.sample_rate, shape};
  } else {
    // The binary64 law carries its sample rate inside the phase. dispatch_binary32 divides by this
    // field only for the binary32 law, so the zero does not become a divisor there.
    s.sample_rate = 0.0f;
    // The finite test sends an infinite sample rate to 8000 as well as NaN, where the fmax of the
    // other branch would keep positive infinity.
    const double wide = std::isfinite(sample_rate) ? std::max(static_cast<double>(sample_rate), 8000.0) : 8000.0;
    s.lfo.law = LfoBinary64Law{CompensatedPhase{0.0, 0.0, wide}, r, shape};
  }
  return s;
}

// The kernels of the binary32 domain, selected by one dense switch.
[[gnu::always_inline]] inline void dispatch_binary32(NodeStorage& storage, std::span<const float> inputs,
                                                     bool controls_changed, const PerformanceSignals& signals,
                                                     bool clock_source, float sample_rate,
                                                     std::span<float> outputs) noexcept {
  // A case has to leave the whole output span written and bounded, whether the kernel does so
  // itself or zero_from and sanitize finish the job. tick_node_wide copies the whole scratch span
  // back without clearing it first, so a missed tap would carry an old value.
  NodeState& state = storage.state;
  const std::span<const float> c = storage.controls.values32;
  // A kernel of one tap: tap 0 sanitised, the taps after it zero.
  const auto single = [&](float value) {
    TAMBRELO_INVARIANT(!outputs.empty(), "index out of bounds");
    outputs[0] = clean_tap(value);
    zero_from(outputs, 1);
  };
  switch (state.kind()) {
    case NodeStorageKind::Oscillator: {
      OscillatorNodeState& s = state.as<OscillatorNodeState>();
      // Modes 0 and 1 are kept out of this branch because oscillator_binary32 stops when it is
      // given binary64 controls for them.
      if (s.mode >= 2 && c.empty() && storage.controls.values64) {
        // Binary64 tuning and output keep no binary32 values.
        single(oscillator_binary32(s, inputs, std::span<const double>(*storage.controls.values64)));
      } else {
        single(oscillator_binary32(s, inputs, c));
      }
      return;
    }
    case NodeStorageKind::Wavefolder:
      state.as<WavefolderNode>().tick(inputs, c, outputs);
      zero_from(outputs, kWavefolderTaps);
      sanitize(outputs);
      return;
    case NodeStorageKind::CombResonator:
      state.boxed_as<CombResonatorNode>().tick(inputs, c, outputs);
      zero_from(outputs, kCombResonatorTaps);
      sanitize(outputs);
      return;
    case NodeStorageKind::SyncOscillator:
      zero_from(outputs, kSyncOscillatorTaps);
      state.boxed_as<SyncOscillatorNode>().tick(inputs, c, outputs);
      // Only the kernel's own taps need bounding, since the ones after them were just zeroed.
      // first requires the span to hold at least kSyncOscillatorTaps taps.
      sanitize(outputs.first(kSyncOscillatorTaps));
      return;
    case NodeStorageKind::MultiWaveOscillator:
      zero_from(outputs, kMultiWaveTaps);
      state.boxed_as<MultiWaveOscillatorNode>().tick(inputs, c, outputs);
      sanitize(outputs.first(kMultiWaveTaps));
      return;
    case NodeStorageKind::Unison:
      state.boxed_as<UnisonNode>().tick(inputs, c, outputs);
      sanitize(outputs);
      return;
    case NodeStorageKind::Lfo: {
      TAMBRELO_INVARIANT(c.size() >= 3, "index out of bounds");
      LfoNodeState& s = state.as<LfoNodeState>();
      float rate = c[0];
      if (!std::isfinite(rate)) rate = 1.0f;
      rate = std::clamp(rate, 0.0f, 40.0f);
      // build_lfo chose the law at construction and stored one of two, so if it is not the
      // binary32 law it must be the binary64 one, and the second get_if can be dereferenced
      // without a test.
      if (auto* narrow = std::get_if<LfoBinary32Law>(&s.lfo.law)) {
        // The binary32 law wants cycles per sample: a rate of 6 at 48000 Hz gives 0.000125. The
        // binary64 law takes the rate as it is.
        narrow->increment = rate / s.sample_rate;
      } else {
        std::get_if<LfoBinary64Law>(&s.lfo.law)->rate = rate;
      }
      // Control 1 scales the waveform and control 2 shifts it, so 0.5 and 0.5 would map a swing of
      // -1 to 1 onto 0 to 1.
      single(s.lfo.tick() * c[1] + c[2]);
      return;
    }
    case NodeStorageKind::Envelope:
      TAMBRELO_INVARIANT(!inputs.empty(), "index out of bounds");
      single(state.as<EnvelopeNode>().tick(inputs[0], c, storage.overlay != nullptr));
      return;
    // The filter kernels take controls before inputs, the reverse of the other kernels here that
    // take both. Both are spans of const float, so swapped arguments would still compile.
    case NodeStorageKind::Filter: single(state.as<FilterNode>().tick(c, inputs, signals.pitch)); return;
    case NodeStorageKind::StateVariableFilter: {
      const std::size_t written = state.boxed_as<StateVariableFilterNode>().tick(c, inputs, signals.pitch, outputs);
      zero_from(outputs, written);
      sanitize(outputs.first(written));
      return;
    }
    case NodeStorageKind::LadderFilter:
      state.as<LadderFilterNode>().tick(c, inputs, signals.pitch, outputs);
      zero_from(outputs, kLadderNodeTaps);
      sanitize(outputs);
      return;
    case NodeStorageKind::FilterBank:
      state.boxed_as<FilterBankNode>().tick(c, inputs, signals.pitch, outputs);
      zero_from(outputs, kFilterBankNodeTaps);
      sanitize(outputs);
      return;
    case NodeStorageKind::Noise: {
      TAMBRELO_INVARIANT(!c.empty(), "index out of bounds");
      // A xorshift step maps zero to zero, so the seed given at construction has to be nonzero for
      // this to produce noise.
      std::uint32_t& x = state.as<NoiseState>().x;
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The top 24 bits fit a binary32 significand exactly. Scaling by 2 to the power -23 gives 0
      // up to just under 2, and subtracting 1 centres it: 12582912 becomes 1.5 and then 0.5.
      single((static_cast<float>(x >> 8) * 0x1p-23f - 1.0f) * c[0]);
      return;
    }
    case NodeStorageKind::SampleHold: {
      TAMBRELO_INVARIANT(inputs.size() >= 2, "index out of bounds");
      SampleHoldState& s = state.as<SampleHoldState>();
      const bool high = inputs[1] >= 0.5f;
      // Samples only on a rising edge. With triggers 0, 1, 1 the input is taken on the second
      // sample and held on the third. The previous level must be tested before the next line
      // overwrites it.
      if (high && !s.trigger_high) s.held = inputs[0];
      s.trigger_high = high;
      single(s.held);
      return;
    }
    case NodeStorageKind::Slew:
      SlewNode::tick(state.as<SlewLimiter>(), inputs, c, outputs);
      zero_from(outputs, kSlewTaps);
      sanitize(outputs.first(kSlewTaps));
      return;
    case NodeStorageKind::ContourEnvelope:
      TAMBRELO_INVARIANT(!inputs.empty(), "index out of bounds");
      single(state.boxed_as<ContourEnvelopeNode>().tick(inputs[0], c, controls_changed));
      return;
    case NodeStorageKind::FunctionGenerator:
      state.boxed_as<NarrowFunctionGeneratorNode>().tick(inputs, c, outputs);
      zero_from(outputs, kFunctionGeneratorTaps);
      sanitize(outputs.first(kFunctionGeneratorTaps));
      return;
    case NodeStorageKind::MusicalClock:  // leaves some taps unwritten
      zero_from(outputs, 0);
      // The transport is dereferenced without a test, so the signals must carry one whenever a
      // clock node is rendered.
      state.as<MusicalClockNode>().tick(*signals.transport, c, outputs);
      sanitize(outputs);
      return;
    case NodeStorageKind::UnitDelay: zero_from(outputs, 0); return;  // the voice render writes the delayed value
    case NodeStorageKind::Utility: {
      // The tap count depends on the utility kind, from 1 for a mixer to 8 for the performance
      // signals, so the kernel reports it instead of using a constant as its neighbours do.
      const std::size_t written = utility_tick(state.as<UtilityNode>(), inputs, c, signals, outputs);
      zero_from(outputs, written);
      sanitize(outputs.first(written));
      return;
    }
    case NodeStorageKind::SamplePlayer:
      state.boxed_as<SamplePlayerNode>().tick(inputs, c, outputs);
      zero_from(outputs, kSamplePlayerTaps);
      sanitize(outputs.first(kSamplePlayerTaps));
      return;
    case NodeStorageKind::Granular:
      state.boxed_as<GranularNode>().tick(inputs, c, outputs);
      zero_from(outputs, kGranularTaps);
      sanitize(outputs.first(kGranularTaps));
      return;
    case NodeStorageKind::SampleHoldBank:  // writes every tap, each within bounds
      state.boxed_as<SampleHoldBankNode>().tick(inputs, c, outputs);
      return;
    case NodeStorageKind::TriggerDelay:  // writes every tap, each within bounds
      state.boxed_as<TriggerDelayNode>().tick(inputs, c, outputs);
      return;
    case NodeStorageKind::SequentialSwitch:  // only the output tap can leave the bounds
      zero_from(outputs, 0);
      SequentialSwitchNode::tick(state.as<SequentialSwitch>(), inputs, c, outputs);
      outputs[0] = clean_tap(outputs[0]);
      return;
    case NodeStorageKind::ControlSequencer:
      zero_from(outputs, 0);
      state.boxed_as<ControlSequencerNode>().tick(inputs, c, outputs);
      sanitize(outputs);
      return;
    case NodeStorageKind::StepSequencer: {
      TAMBRELO_INVARIANT(outputs.size() >= kStepSequencerTaps, "index out of bounds");
      const StepSequencerValue value = state.as<StepSequencerNode>().tick(inputs, c, clock_source, sample_rate);
      outputs[0] = clean_tap(value.pitch_offset);
      // The gate is stored as the kernel gives it; only the pitch offset goes through clean_tap.
      outputs[1] = value.gate;
      zero_from(outputs, kStepSequencerTaps);
      return;
    }
    case NodeStorageKind::ColoredNoise:
      state.boxed_as<NoiseNode>().tick(inputs, c, outputs);
      zero_from(outputs, kNoiseTaps);
      sanitize(outputs.first(kNoiseTaps));
      return;
    case NodeStorageKind::Additive: single(state.boxed_as<AdditiveNode>().tick(inputs, c, controls_changed)); return;
    case NodeStorageKind::SpectralMorph:
      single(state.boxed_as<SpectralMorphNode>().tick(inputs, c, controls_changed));
      return;
    case NodeStorageKind::FmSource:
      // build_node_state keeps the Reconstructed20 law in a box and the LegacyPoint law inline, so
      // the box pointer is what tells the two apart under one kind. Casting without this test
      // would read the wrong state.
      if (state.boxed() != nullptr) {
        single(state.boxed_as<ReconstructedSourceNode>().tick(inputs, c, sample_rate));
      } else {
        single(state.as<SourceNode>().tick(inputs, c, sample_rate));
      }
      return;
    case NodeStorageKind::Wavetable:
      // tick_node_binary32 diverts boxed wavetables to moment_step before dispatching, because
      // that source can fail and this function has no way to report an error. A boxed one gets
      // here only through the unchecked routes.
      if (state.boxed() != nullptr) stop_program("Moment20 uses checked graph rendering");
      single(state.as<WavetableSourceNode>().tick(inputs, c, sample_rate));
      return;
    // The kinds from here to the default have their kernels in precise_filter_tick and
    // tick_node_wide. They arrive here through a binary32 entry or, for those other than
    // WideValueState, from the wide adapter when the node has no binary64 controls.
    case NodeStorageKind::NativeFm: stop_program("native FM requires the validated wide entry");
    case NodeStorageKind::PreciseLadderFilter:
    case NodeStorageKind::PreciseStateVariableFilter:
      stop_program("native wide filter cannot enter binary32 dispatcher");
    case NodeStorageKind::WideValueState: stop_program("wide value state requires precise signal dispatch");
    case NodeStorageKind::WideFunctionGenerator: stop_program("native function cannot enter binary32 dispatcher");
    default: stop_program("node storage kind");
  }
}

// The binary64 filters with binary64 controls; says whether the node was
// one. Without binary64 controls they go to the adapter, which stops.
bool precise_filter_tick(NodeStorage& storage, std::span<const double> inputs, double pitch,
                         std::span<double> outputs) noexcept {
  if (!storage.controls.values64) return false;
  const std::span<const double> c(*storage.controls.values64);
  std::size_t written = 0;
  switch (storage.state.kind()) {
    case NodeStorageKind::PreciseLadderFilter:
      written = storage.state.as<PreciseLadderFilterNode>().tick(c, inputs, pitch, outputs);
      break;
    case NodeStorageKind::PreciseStateVariableFilter:
      written = storage.state.boxed_as<PreciseStateVariableFilterNode>().tick(c, inputs, pitch, outputs);
      break;
    // Nothing has been written to the outputs at this point, so the caller can go on to try its
    // other kernels with the same spans.
    default: return false;
  }
  zero_from(outputs, written);
  sanitize(outputs.first(written));
  return true;
}

// Input 8 of a sync node is its external trigger.
bool external_sync_connected(const ProgramNode& node) noexcept {
  // checked_at needs a ninth input slot to exist, so a node built through this must declare it
  // even when nothing is connected.
  return !checked_at(node.inputs, 8).connections.empty();
}

// A state in its box, made when the voice is built.
template <class Boxed, class... Args>
NodeState boxed_state(NodeStorageKind kind, Args&&... args) {
  return NodeState(kind, std::unique_ptr<BoxedNodeState>(std::make_unique<Boxed>(std::forward<Args>(args)...)));
}

PerformanceSignals narrowed(const WidePerformanceSignals& s) noexcept {
  PerformanceSignals n;
  // The transport is passed on unchanged; only the numeric signals are rounded.
  n.transport = s.transport;
  n.frequency_hz = static_cast<float>(s.frequency_hz);
  n.pitch = static_cast<float>(s.pitch);
  n.gate = static_cast<float>(s.gate);
  n.velocity = static_cast<float>(s.velocity);
  for (std::size_t i = 0; i < 4; ++i) n.expression[i] = static_cast<float>(s.expression[i]);
  return n;
}

// The work a failed moment sample had counted.
PhaseMixtureWork work_of(const reconstruction::PhaseReconstructionError& error) noexcept {
  using E = reconstruction::PhaseReconstructionError;
  // Integration nests its count one level deeper, inside its own error. An alternative not listed
  // here counts as empty work.
  if (const auto* e = std::get_if<E::Integration>(&error.value)) return e->error.work;
  if (const auto* e = std::get_if<E::Prefilter>(&error.value)) return e->work;
  if (const auto* e = std::get_if<E::Return>(&error.value)) return e->work;
  if (const auto* e = std::get_if<E::Bounds>(&error.value)) return e->work;
  return {};
}

tl::unexpected<SourceRenderError> phase_error(const reconstruction::PhaseReconstructionError& error) noexcept {
  return tl::unexpected(SourceRenderError{SourceRenderError::Phase{error}});
}

// The checked Moment20 step: every early error before anything moves, the
// sample on working copies, the work counted either way.
tl::expected<void, SourceRenderError> moment_step(MomentSource& source, std::span<const float> inputs,
                                                  std::span<const float> c, float sample_rate, std::span<float> outputs,
                                                  RenderWork& work) noexcept {
  using E = reconstruction::PhaseReconstructionError;
  // 1.
  if (const auto* refused = std::get_if<RefusedWavetable>(&source.bank())) {
    // A refused bank returns before any phase work is recorded, while the rate and arithmetic
    // errors further down each add an empty entry.
    return tl::unexpected(SourceRenderError{SourceRenderError::WavetablePreparation{
        static_cast<reconstruction::WavetablePreparationFailure>(refused->code)}});
  }
  const auto* bound = std::get_if<SharedBlock<reconstruction::WavetableGeometry>>(&source.bank());
  TAMBRELO_INVARIANT(bound != nullptr, "compiled moment bank");
  // 2. and 3.
  TAMBRELO_INVARIANT(inputs.size() >= 5 && c.size() >= 8 && !outputs.empty(), "index out of bounds");
  const float limit = 0.45f * sample_rate;
  // A NaN sample rate fails this test too, because NaN >= 0 is false. Passing it also guarantees
  // that the lower clamp bound is not above the upper one.
  TAMBRELO_INVARIANT(limit >= 0.0f, "source frequency limit");
  // At 48000 Hz the frequency is held within plus or minus 21600 Hz. Negative frequencies are
  // allowed.
  const float f = clamp_passing_nan(Tuning::frequency_hz(source.tuning(), inputs, c), -limit, limit);
  // The product of input 3 and control 7 is formed in binary64, where two binary32 factors
  // multiply without rounding.
  const ReconstructedRequest request{static_cast<double>(inputs[3]) * static_cast<double>(c[7]), f, c[3],
                                     c[4] + inputs[4]};
  // 4.
  const double expected = 32.0 * static_cast<double>(source.sample_rate());
  const double actual = (*bound)->sample_rate;
  // An exact compare works because multiplying by 32 changes only the exponent. A source at 48000
  // Hz needs a bank prepared for exactly 1536000.
  if (actual != expected) {
    RenderWork::add_phase_work(work, PhaseMixtureWork{});
    return phase_error(E{E::LookupRateMismatch{expected, actual}});
  }
  // 5.
  if (!fp_state_is_default()) {
    RenderWork::add_phase_work(work, PhaseMixtureWork{});
    return phase_error(E{E::UnsupportedArithmetic{}});
  }
  // 6.
  const reconstruction::MomentOutcome outcome = source.render(**bound, request);
  // A failed sample still costs work, so it is recorded before the error goes out. The outputs are
  // left unwritten.
  if (const auto* failed = std::get_if<E>(&outcome)) {
    RenderWork::add_phase_work(work, work_of(*failed));
    return phase_error(*failed);
  }
  const auto& sample = std::get<reconstruction::MomentSample>(outcome);
  RenderWork::add_phase_work(work, sample.work);
  // 7.
  const auto value = static_cast<float>(sample.value);
  // Tested after narrowing, because a finite binary64 sample beyond the binary32 range turns
  // infinite in the cast. clean_tap alone would hide that as silence instead of reporting an
  // error. The work has been counted by now.
  if (!std::isfinite(value)) return tl::unexpected(SourceRenderError{SourceRenderError::NonfiniteSample{}});
  outputs[0] = clean_tap(value);
  zero_from(outputs, 1);
  return {};
}

}  // namespace

// Multiplies the cutoff control by a cached factor derived from pitch, control 2 and input 1,
// advances the filter once with input 0, and returns the response that mode selects. Input 2 is
// added to the resonance control. The cached semitones and factor live in the node, so each voice
// needs its own.
float FilterNode::tick(std::span<const float> controls, std::span<const float> inputs, float pitch) noexcept {
  TAMBRELO_INVARIANT(controls.size() >= 3 && inputs.size() >= 3, "index out of bounds");
  // 1. and 2. Key tracking plus modulation; exp2 only when the bits change.
  tracked_cutoff_factor(semitones, factor, pitch, controls[2], inputs[1]);
  // 3. The core sanitises the cutoff.
  svf.set_cutoff_resonance(controls[0] * factor, controls[1] + inputs[2]);
  const SvfOutputs out = svf_step(svf, inputs[0]);
  switch (mode) {
    case FilterMode::Lowpass: return out.low;
    case FilterMode::Bandpass: return out.band;
    case FilterMode::Highpass: return out.high;
  }
  // Only a mode outside the three enumerators gets here, and it is treated as highpass.
  return out.high;
}

// Caches the curve exponent together with expm1 of it, the divisor that utility_tick uses on each
// sample. The two fields must change together. A non-finite amount falls back to the linear curve,
// marked by an exponent of 0.
void UtilityNode::update_curve(float k) noexcept {
  if (!std::isfinite(k)) {
    curve_exponent = 0.0f;
    curve_denominator = 0.0;
    return;
  }
  // The clamp has to come before the bit compare: a control resting at 12 is stored as 8, and only
  // the clamped value matches it and returns early.
  k = std::clamp(k, 0.0f, 8.0f);
  if (std::bit_cast<std::uint32_t>(k) == std::bit_cast<std::uint32_t>(curve_exponent)) return;
  curve_exponent = k;
  curve_denominator = k == 0.0f ? 0.0 : std::expm1(static_cast<double>(k));
}

// Gives the kernel's raw taps. Unlike the node dispatchers it neither clears the taps after the
// written ones nor bounds the values, and the tap count is dropped, so a caller has to deal with
// both.
void UtilityNode::tick(std::span<const float> inputs, std::span<const float> controls,
                       const PerformanceSignals& signals, std::span<float> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

// Runs the same kernel with binary64 taps, so the arithmetic is binary64 while the VCA exponent
// stays binary32. Taps are left raw here too.
void UtilityNode::tick_wide(std::span<const double> inputs, std::span<const double> controls,
                            const WidePerformanceSignals& signals, std::span<double> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

// Serves a node whose signals are binary64 while its controls are still binary32; the kernel
// widens each control as it reads it.
void UtilityNode::tick_wide_f32_controls(std::span<const double> inputs, std::span<const float> controls,
                                         const WidePerformanceSignals& signals, std::span<double> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

void sanitize_taps(std::span<float> taps) noexcept { sanitize(taps); }
void sanitize_taps(std::span<double> taps) noexcept { sanitize(taps); }

NodeState build_node_state(const ProgramNode& node, double sample_rate, std::span<const float> values32,
                           const ParameterValues& values, std::uint32_t seed, const NodeResources& resources,
                           const NodeConstruction& construction) {
  const auto rate = static_cast<float>(sample_rate);
  // Construction type t is stored as kind t + 2, so the two numberings have to move together. Type
  // 17 builds a NoiseState and becomes kind 19, which dispatch_binary32 must then read as Noise.
  // Inserting an enumerator in one place alone would pair states with the wrong kernels.
  const auto kind = static_cast<NodeStorageKind>(construction.construction_type + 2u);
  switch (construction.construction_type) {
    case 0: {
      const auto waveform = static_cast<Waveform>(construction.size);
      // Mode 3 takes its start phase directly from the binary64 value; make would receive it
      // already rounded to binary32.
      if (construction.flag == 3) return {kind, OscillatorNodeState::make_wide(rate, waveform, values.at(5).wide())};
      return {kind, OscillatorNodeState::make(rate, waveform, checked_at(values32, 5), construction.flag)};
    }
    case 1:
      return {kind, boxed<SyncOscillatorNode>(SyncOscillatorNode::make(rate, static_cast<Waveform>(construction.size),
                                                                       construction.flag != 0, values32,
                                                                       external_sync_connected(node)))};
    case 2:
      return {kind, boxed<MultiWaveOscillatorNode>(MultiWaveOscillatorNode::make(rate, construction.flag != 0, values32,
                                                                                 external_sync_connected(node)))};
    case 36:
      return {kind, boxed<UnisonNode>(UnisonNode::make(rate, construction.resource,
                                                       static_cast<Waveform>(construction.size), values32))};
    case 3: return {kind, WavefolderNode::make(values32)};
    case 4: {
      const auto* comb = node.kind.get_if<NodeKind::CombResonator>();
      TAMBRELO_INVARIANT(comb != nullptr, "node storage kind");
      // Rebuilt from the construction and the node only to be compared with the prepared layout,
      // so that a resource prepared for other settings is refused. A resource of 2048 gives 16384
      // in the last field.
      const CombLayout planned{construction.rate, comb->minimum_frequency_hz,
                               static_cast<std::size_t>(construction.resource),
                               static_cast<std::size_t>(8 * construction.resource)};
      TAMBRELO_INVARIANT(resources.comb != nullptr && *resources.comb == planned, "prepared comb layout");
      return {kind, boxed<CombResonatorNode>(planned, static_cast<CombMode>(construction.size), values32)};
    }
    case 9: return {kind, build_lfo(rate, values32, construction)};
    case 10:
      return {kind, EnvelopeNode(rate, values32,
                                 construction.size == 0 ? ControlPrecision::Binary32 : ControlPrecision::Binary64)};
    case 11: return {kind, FilterNode(rate, static_cast<FilterMode>(construction.size))};
    case 12: return {kind, boxed<StateVariableFilterNode>(rate)};
    case 13: return {kind, LadderFilterNode(rate, static_cast<LadderMode>(construction.size))};
    case 14: return {kind, PreciseLadderFilterNode(rate, static_cast<LadderMode>(construction.size))};
    case 15: return {kind, boxed<PreciseStateVariableFilterNode>(rate)};
    case 16: return {kind, boxed<FilterBankNode>(rate)};
    case 17: return {kind, NoiseState{seed, seed}};
    case 19: return {kind, SampleHoldState{}};
    case 21: {
      const SlewSettings settings{checked_at(values32, 0), checked_at(values32, 1), checked_at(values32, 2)};
      return {kind, SlewLimiter(rate, static_cast<SlewMode>(construction.size), settings)};
    }
    case 23: return {kind, MusicalClockNode(construction.flag != 0)};
    case 27: return {kind, UnitDelayState{}};
    case 29: return {kind, UtilityNode::make(node.kind, values32)};
    case 30: return boxed_state<ContourEnvelopeNode>(kind, rate, values32);
    case 31:
    case 32: {
      const auto mode = static_cast<FunctionGeneratorMode>(construction.flag);
      // Type 31 is built from the binary32 list, while type 32 gets the full parameter values so
      // that its binary64 state starts without rounding.
      if (construction.construction_type == 31) {
        return boxed_state<NarrowFunctionGeneratorNode>(kind, construction.size, rate, mode, values32);
      }
      return boxed_state<FunctionGeneratorNode>(kind, construction.size, rate, mode, values);
    }
    case 34:
      TAMBRELO_INVARIANT(resources.sample != nullptr, "program sample");
      return boxed_state<SamplePlayerNode>(kind, *resources.sample, sample_rate);
    case 35: {
      TAMBRELO_INVARIANT(resources.sample != nullptr, "program sample");
      std::optional<SharedBlock<PreparedGrainWindow>> window;
      // A missing grain window is accepted and passed on as an empty optional, unlike the sample,
      // which must be present.
      if (resources.grain_window != nullptr) window = resources.grain_window->clone();
      return boxed_state<GranularNode>(kind, *resources.sample, rate, construction.size, seed, std::move(window));
    }
    case 20: return boxed_state<SampleHoldBankNode>(kind, construction.size, std::span<const InputSlot>(node.inputs));
    case 24: return {kind, SequentialSwitch::make(SequentialSwitchControls::from_binary32(values32), node.inputs)};
    case 26:
      return boxed_state<TriggerDelayNode>(kind, rate, construction.size, std::span<const InputSlot>(node.inputs));
    case 22: return {kind, StepSequencerNode{}};
    case 25:
      return boxed_state<ControlSequencerNode>(kind, rate, construction.size, values32,
                                               std::span<const InputSlot>(node.inputs));
    case 28: {
      std::unique_ptr<BoxedNodeState> box;
      // make takes the box by reference and may fill it, so it has to run before the box is moved
      // into the state on the next line.
      const WideValueState value = WideValueState::make(node.kind, values32, node.inputs, box);
      return {kind, value, std::move(box)};
    }
    case 7: return boxed_state<AdditiveNode>(kind, construction.size, values32, rate, construction.flag != 0);
    case 33: {
      const auto* morph = node.kind.get_if<NodeKind::SpectralMorph>();
      TAMBRELO_INVARIANT(morph != nullptr && resources.spectrum != nullptr, "compiled spectral bank");
      return boxed_state<SpectralMorphNode>(kind, construction.size, values32, rate, construction.flag != 0,
                                            resources.spectrum->clone(), morph->interpolation);
    }
    case 18:
      return {kind,
              boxed<NoiseNode>(NoiseNode::make(sample_rate, construction.size,
                                               static_cast<NoiseSpectrumLaw>(construction.flag), seed, values32))};
    case 5:
      switch (construction.laws.source_law) {
        // The LegacyPoint source is stored inline and the Reconstructed20 one in a box. The
        // FmSource case of dispatch_binary32 relies on exactly this difference.
        case SourceLaw::LegacyPoint: return {kind, SourceNode::make(checked_at(values32, kSourceStartPhase))};
        case SourceLaw::Reconstructed20:
          TAMBRELO_INVARIANT(resources.reconstruction != nullptr, "prepared reconstructed phase source plan");
          return boxed_state<ReconstructedSourceNode>(
              kind, rate, static_cast<double>(checked_at(values32, kSourceStartPhase)), *resources.reconstruction);
        case SourceLaw::Moment20: stop_program("compiler restricts Moment20 to wavetables");
      }
      // Each law listed above returns or stops, so only a value outside the enumerators gets here.
      stop_program("compiler restricts Moment20 to wavetables");
    case 8:
      switch (construction.laws.source_law) {
        case SourceLaw::LegacyPoint:
          TAMBRELO_INVARIANT(resources.wavetable_asset != nullptr, "prepared wavetable bank");
          return {kind,
                  WavetableSourceNode::make(*resources.wavetable_asset->bank, checked_at(values32, kSourceStartPhase))};
        case SourceLaw::Reconstructed20: stop_program("compiler restricts Reconstructed20 to FM");
        case SourceLaw::Moment20:
          // All three resources are dereferenced below, so each is checked first. Storing this
          // source in a box is also what makes tick_node_binary32 route it to moment_step.
          TAMBRELO_INVARIANT(resources.reconstruction != nullptr, "prepared source reconstruction");
          TAMBRELO_INVARIANT(resources.prefilter != nullptr, "prepared moment prefilter");
          TAMBRELO_INVARIANT(resources.wavetable != nullptr, "compiled moment bank");
          return boxed_state<MomentWavetableNode>(
              kind, rate, static_cast<double>(checked_at(values32, kSourceStartPhase)), *resources.reconstruction,
              *resources.prefilter, *resources.wavetable);
      }
      stop_program("compiler restricts Reconstructed20 to FM");
    case 6:
      // The reconstruction is handed over as a pointer without a null check, unlike in the two
      // cases above, which require it for their reconstructing laws.
      return boxed_state<NativeFmSource>(kind, rate, values.at(kSourceStartPhase).wide(), construction.laws.source_law,
                                         resources.reconstruction);
    default: stop_program("node storage kind");
  }
}

// Checks that the plan was made for this node, in shape and in each law, before it builds
// anything. A plan for another node would select a state and control lists that the tick functions
// could not read correctly. The control values are then filled ahead of the state, whose
// construction reads them.
NodeStorage build_node_storage(const ProgramNode& node, double sample_rate, std::uint32_t seed,
                               const ParameterValues& values, const NodeResources& resources,
                               const NodeStoragePlan& plan) {
  // 2.
  const NodeLaws& planned = plan.construction.laws;
  TAMBRELO_INVARIANT(plan.construction.same_shape(node.kind), "node storage kind");
  TAMBRELO_INVARIANT(planned.source_law == node.laws.source_law, "node storage source law");
  TAMBRELO_INVARIANT(planned.fm_arithmetic == node.laws.fm_arithmetic, "node storage FM arithmetic law");
  TAMBRELO_INVARIANT(planned.signal_law == node.laws.signal_law, "node storage signal law");
  TAMBRELO_INVARIANT(planned.parameter_law == node.laws.parameter_law, "node storage parameter law");
  // 4. and 5.
  const std::uint64_t count = plan.parameter_law ? plan.wide_value_count : plan.value_count;
  TAMBRELO_INVARIANT(values.size() == count, "complete control catalog");
  const std::span<const ParameterDescriptor> rows = parameter_descriptors(node.kind);
  TAMBRELO_INVARIANT(rows.size() == count, "complete smoother catalog");

  NodeStorage storage;
  NodeControls& controls = storage.controls;
  // 7. The binary32 values double as the construction's list of step 1.
  controls.values32.resize(plan.value_count);
  for (std::size_t i = 0; i < plan.value_count; ++i) controls.values32[i] = values.at(i).narrow();
  if (plan.parameter_law) {
    controls.values64.emplace(plan.wide_value_count);
    for (std::size_t i = 0; i < plan.wide_value_count; ++i) (*controls.values64)[i] = values.at(i).wide();
  }
  // 3.
  storage.state = build_node_state(node, sample_rate, controls.values32, values, seed, resources, plan.construction);
  // 6.
  switch (plan.smoother) {
    case SmootherPrecision::Binary32:
      controls.smoothers = build_smoothers_f32(values, rows, static_cast<float>(sample_rate));
      break;
    case SmootherPrecision::Binary64: controls.smoothers = build_smoothers_f64(values, rows, sample_rate); break;
    case SmootherPrecision::Scaled: controls.smoothers = build_smoothers_wide(values, rows, sample_rate); break;
  }
  // 8.
  controls.active_words = lane_mask_words(plan.mask_words, rows.size());
  // For a node with parameters this makes any_active hold at the start, so the first
  // apply_modulation_wide runs the smoothers and reports changed controls.
  controls.mark_all_active();
  // 9.
  storage.overlay = EffectiveOverlay::build(node.modulation, rows, static_cast<float>(sample_rate), plan.modulation);
  return storage;
}

void snap_to_targets(NodeStorage& storage) noexcept {
  if (storage.overlay) storage.overlay->pending_bases = false;
  storage.controls.snap_to_targets();
}

// Writes the overlay's bases into the control list of the node's own precision. A node without an
// overlay is left alone.
void write_overlay_bases(NodeStorage& storage, const ModulationPlan& plan) noexcept {
  if (!storage.overlay) return;
  NodeControls& c = storage.controls;
  if (c.values64) {
    storage.overlay->write_wide_bases(*c.values64, plan);
    // The binary32 kernels read values32, so it is brought back in line after the binary64 list
    // was written.
    c.refresh_values32();
  } else {
    storage.overlay->write_bases(c.values32, plan);
  }
}

// Writes the bases back first, lets the smoothers advance, and applies the signals last. In
// another order the smoothers would start from values that still held the previous sample's
// modulation. The result says whether the controls may have changed.
bool apply_modulation_wide(NodeStorage& storage, const ModulationPlan& plan, std::span<const double> signals) noexcept {
  NodeControls& c = storage.controls;
  EffectiveOverlay* overlay = storage.overlay.get();
  // Read before the smoothers advance, so a sample on which the last active lane settles still
  // counts as changed.
  const bool active = c.any_active();
  // 1. and 3.
  if (!c.values64) {
    if (overlay != nullptr) overlay->write_bases(c.values32, plan);
    if (active) c.advance_smoothers();
    if (overlay != nullptr) overlay->apply(c.values32, plan, signals);
    return overlay != nullptr || active;
  }
  // 2., 4. to 7.
  if (overlay != nullptr) overlay->write_wide_bases(*c.values64, plan);
  if (active) c.advance_smoothers_wide();
  if (overlay != nullptr) overlay->apply_wide(*c.values64, plan, signals);
  const bool changed = overlay != nullptr || active;
  // Rounding the whole list again is skipped when neither an overlay nor a smoother could have
  // touched the binary64 values.
  if (changed) c.refresh_values32();
  return changed;
}

tl::expected<void, SourceRenderError> tick_node_binary32(NodeStorage& storage, std::span<const float> inputs,
                                                         bool controls_changed, const PerformanceSignals& signals,
                                                         bool clock_source, float sample_rate, std::span<float> outputs,
                                                         RenderWork& work) noexcept {
  // The checked render: the moment source is the kernel that can fail.
  if (storage.state.kind() == NodeStorageKind::Wavetable && storage.state.boxed() != nullptr) {
    return moment_step(storage.state.boxed_as<MomentWavetableNode>().source, inputs, storage.controls.values32,
                       sample_rate, outputs, work);
  }
  // The remaining kernels either fill the outputs or stop the program, so there is no error to
  // pass on.
  dispatch_binary32(storage, inputs, controls_changed, signals, clock_source, sample_rate, outputs);
  return {};
}

// Has no error result and counts no work, so it cannot render a boxed wavetable; such a node must
// go through tick_node_binary32.
void tick_node_binary32_unchecked(NodeStorage& storage, std::span<const float> inputs, bool controls_changed,
                                  const PerformanceSignals& signals, bool clock_source, float sample_rate,
                                  std::span<float> outputs) noexcept {
  dispatch_binary32(storage, inputs, controls_changed, signals, clock_source, sample_rate, outputs);
}

// Tries the kernels that run in binary64 and returns from the first that fits the node. What is
// left goes through the caller's scratch spans inputs32 and outputs32 in binary32. Only that last
// route, with checked set, can return an error.
tl::expected<void, SourceRenderError> tick_node_wide(NodeStorage& storage, std::span<const double> inputs,
                                                     bool controls_changed, const WidePerformanceSignals& signals,
                                                     bool clock_source, float sample_rate, std::span<double> outputs,
                                                     std::span<float> inputs32, std::span<float> outputs32,
                                                     RenderWork& work, bool checked) noexcept {
  if (precise_filter_tick(storage, inputs, signals.pitch, outputs)) return {};
  // The kind is tested before as reads the state, which holds an oscillator only for that kind.
  // Modes 0 and 1 tune in binary32 and therefore carry on to the adapter.
  if (storage.state.kind() == NodeStorageKind::Oscillator && storage.state.as<OscillatorNodeState>().mode >= 2) {
    OscillatorNodeState& s = storage.state.as<OscillatorNodeState>();
    TAMBRELO_INVARIANT(!outputs.empty(), "index out of bounds");
    outputs[0] = clean_tap(storage.controls.values64
                               ? oscillator_wide(s, inputs, std::span<const double>(*storage.controls.values64))
                               : oscillator_wide(s, inputs, std::span<const float>(storage.controls.values32)));
    zero_from(outputs, 1);
    return {};
  }
  if (storage.state.kind() == NodeStorageKind::Utility) {
    UtilityNode& utility = storage.state.as<UtilityNode>();
    // The controls keep the precision they are stored in, while the inputs and taps are binary64
    // either way. Both calls instantiate the same kernel.
    const std::size_t written =
        storage.controls.values64
            ? utility_tick(utility, inputs, std::span<const double>(*storage.controls.values64), signals, outputs)
            : utility_tick(utility, inputs, std::span<const float>(storage.controls.values32), signals, outputs);
    zero_from(outputs, written);
    sanitize(outputs.first(written));
    return {};
  }
  if (storage.state.kind() == NodeStorageKind::Slew) {
    SlewLimiter& slew = storage.state.as<SlewLimiter>();
    if (storage.controls.values64) {
      SlewNode::tick_wide(slew, inputs, std::span<const double>(*storage.controls.values64), outputs);
    } else {
      SlewNode::tick_wide(slew, inputs, std::span<const float>(storage.controls.values32), outputs);
    }
    zero_from(outputs, kSlewTaps);
    sanitize(outputs.first(kSlewTaps));
    return {};
  }
  // Without binary64 controls the node falls through to the adapter, where dispatch_binary32 stops
  // the program. The function generator below behaves the same way.
  if (storage.state.kind() == NodeStorageKind::NativeFm && storage.controls.values64) {
    TAMBRELO_INVARIANT(!outputs.empty(), "index out of bounds");
    outputs[0] = clean_tap(storage.state.boxed_as<NativeFmSource>().tick(inputs, *storage.controls.values64));
    zero_from(outputs, 1);
    return {};
  }
  if (storage.state.kind() == NodeStorageKind::WideFunctionGenerator && storage.controls.values64) {
    storage.state.boxed_as<FunctionGeneratorNode>().tick(inputs, *storage.controls.values64, outputs);
    zero_from(outputs, kFunctionGeneratorTaps);
    sanitize(outputs.first(kFunctionGeneratorTaps));
    return {};
  }
  if (storage.state.kind() == NodeStorageKind::WideValueState) {
    WideValueState& value = storage.state.as<WideValueState>();
    // Variants other than the bank start from cleared taps, since a tap they left unwritten would
    // otherwise keep the previous sample's value.
    if (value.variant != WideValueState::Variant::SampleHoldBank) std::fill(outputs.begin(), outputs.end(), 0.0);
    if (storage.controls.values64) {
      value.tick_wide(inputs, *storage.controls.values64, outputs);
    } else {
      value.tick(inputs, storage.controls.values32, outputs);
    }
    // The bank writes its taps within bounds.
    if (value.variant != WideValueState::Variant::SampleHoldBank) sanitize(outputs);
    return {};
  }
  // The adapter.
  TAMBRELO_INVARIANT(inputs.size() <= inputs32.size(), "compiled adapter input span");
  TAMBRELO_INVARIANT(outputs.size() <= outputs32.size(), "compiled adapter output span");
  const std::span<float> in32 = inputs32.first(inputs.size());
  // Cut to the node's own tap count, because zero_from and sanitize work on the whole span they
  // are given and kernels check its size.
  const std::span<float> out32 = outputs32.first(outputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) in32[i] = static_cast<float>(inputs[i]);
  const PerformanceSignals signals32 = narrowed(signals);
  // Only the checked route can render a boxed wavetable; the direct dispatch stops on one.
  if (checked) {
    auto result =
        tick_node_binary32(storage, in32, controls_changed, signals32, clock_source, sample_rate, out32, work);
    // On an error the scratch taps are not copied, so the binary64 outputs keep what they held
    // before the call.
    if (!result) return result;
  } else {
    dispatch_binary32(storage, in32, controls_changed, signals32, clock_source, sample_rate, out32);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = static_cast<double>(out32[i]);
  // 1e6 is exact in both widths, so a tap already bounded in binary32 passes through unchanged.
  sanitize(outputs);
  return {};
}

}  // namespace tambrelo
