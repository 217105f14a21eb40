#include "tambrelo/synth/modular/nodes/node_state.hpp"

#include <bit>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

// The phase of a note start in [0, 1): non-finite 0.
float wrapped_phase(float p) noexcept {
  if (!std::isfinite(p)) return 0.0f;
  p = std::fmod(p, 1.0f);
  if (p < 0.0f) p += 1.0f;
  return p >= 1.0f ? 0.0f : p;
}

// A clamp that lets NaN through.
template <class T>
T clamp_passing_nan(T x, T low, T high) noexcept {
  if (x < low) return low;
  if (x > high) return high;
  return x;
}

enum UtilityKind : std::uint8_t { kPerformance = 0, kMixer = 1, kVca = 2, kMath = 3, kConstant = 4, kOutput = 5 };

template <class In, class Control, class Signals, class Out>
void utility_tick(UtilityNode& node, std::span<const In> inputs, std::span<const Control> controls,
                  const Signals& signals, std::span<Out> taps) noexcept {
  using T = Out;
  const auto in = [&](std::size_t i) { return static_cast<T>(checked_at(inputs, i)); };
  const auto control = [&](std::size_t i) { return static_cast<T>(checked_at(controls, i)); };
  const auto tap = [&](std::size_t i) -> T& { return checked_at(taps, i); };
  switch (node.utility_kind) {
    case kPerformance: {
      TAMBRELO_INVARIANT(taps.size() >= 8, "index out of bounds");
      taps[0] = static_cast<T>(signals.frequency_hz);
      taps[1] = static_cast<T>(signals.pitch);
      taps[2] = static_cast<T>(signals.gate);
      taps[3] = static_cast<T>(signals.velocity);
      for (std::size_t i = 0; i < 4; ++i) taps[4 + i] = static_cast<T>(signals.expression[i]);
      return;
    }
    case kMixer: tap(0) = control(0) * in(0) + control(1) * in(1) + control(2) * in(2) + control(3) * in(3); return;
    case kVca: {
      node.update_curve(static_cast<float>(control(2)));
      const T c = in(1) + control(1);
      T curve;
      if (!(c > T(0)) || !std::isfinite(c)) {
        curve = T(0);
      } else if (c >= T(1)) {
        curve = T(1);
      } else if (node.curve_exponent == 0.0f) {
        curve = c;
      } else {
        curve = static_cast<T>(std::expm1(static_cast<double>(c) * node.curve_exponent) / node.curve_denominator);
      }
      tap(0) = in(0) * curve * control(0);
      return;
    }
    case kMath: {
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
          const T b = std::abs(in(1));
          TAMBRELO_INVARIANT(!std::isnan(b), "clamp bound is a number");
          r = clamp_passing_nan(a, -b, b);
          break;
        }
      }
      tap(0) = r * control(0) + control(1);
      return;
    }
    case kConstant: tap(0) = control(0); return;
    case kOutput: {
      const T balance = control(1);
      tap(0) = control(0) * in(0) * std::sqrt(T(1) - balance);
      tap(1) = control(0) * in(1) * std::sqrt(T(1) + balance);
      return;
    }
    default: stop_program("utility kind");
  }
}

}  // namespace

OscillatorNodeState OscillatorNodeState::make(float sample_rate, Waveform waveform, float start_phase,
                                              std::uint8_t mode) {
  TAMBRELO_INVARIANT(mode == 0, "oscillator numerics");
  OscillatorNodeState s;
  s.mode = mode;
  const float r = std::isnan(sample_rate) ? 8000.0f : std::max(8000.0f, sample_rate);
  s.core = OscillatorCore(r, waveform);
  s.core.increment = std::min(0.45f * r, 440.0f) / r;
  s.core.pulse_width = 0.5f;
  s.core.leak = 1.0f - std::max(1.0f / (0.15f * r), s.core.increment / 4.0f);
  s.core.phase = wrapped_phase(start_phase);
  s.core.triangle = 1.0f - 4.0f * std::abs(s.core.phase - 0.5f);
  return s;
}

float FilterNode::tick(std::span<const float> controls, std::span<const float> inputs, float pitch) noexcept {
  TAMBRELO_INVARIANT(controls.size() >= 3 && inputs.size() >= 3, "index out of bounds");
  // 1. Key tracking plus modulation; NaN passes the clamp.
  const float s = clamp_passing_nan((pitch - 60.0f) * controls[2] + inputs[1], -192.0f, 192.0f);
  // 2. exp2 only when the bits change.
  if (std::bit_cast<std::uint32_t>(s) != std::bit_cast<std::uint32_t>(semitones)) {
    semitones = s;
    factor = std::exp2(s / 12.0f);
  }
  // 3. The core sanitises the cutoff.
  svf.set_cutoff_resonance(controls[0] * factor, controls[1] + inputs[2]);
  const SvfOutputs out = svf_step(svf, inputs[0]);
  switch (mode) {
    case FilterMode::Lowpass: return out.low;
    case FilterMode::Bandpass: return out.band;
    case FilterMode::Highpass: return out.high;
  }
  return out.high;
}

UtilityNode UtilityNode::make(const NodeKind& kind, std::span<const float> controls) noexcept {
  UtilityNode node;
  switch (kind.code()) {
    case 0: node.utility_kind = kPerformance; break;
    case 16: node.utility_kind = kMixer; break;
    case 17: node.utility_kind = kVca; break;
    case 18: node.utility_kind = kMath; break;
    case 31: node.utility_kind = kConstant; break;
    case 32: node.utility_kind = kOutput; break;
    default: stop_program("construction bound an ordinary utility node");
  }
  if (const auto* math = kind.get_if<NodeKind::Math>()) node.operation = math->operation;
  if (node.utility_kind == kVca) node.update_curve(checked_at(controls, 2));
  return node;
}

void UtilityNode::update_curve(float k) noexcept {
  if (!std::isfinite(k)) {
    curve_exponent = 0.0f;
    curve_denominator = 0.0;
    return;
  }
  k = std::clamp(k, 0.0f, 8.0f);
  if (std::bit_cast<std::uint32_t>(k) == std::bit_cast<std::uint32_t>(curve_exponent)) return;
  curve_exponent = k;
  curve_denominator = k == 0.0f ? 0.0 : std::expm1(static_cast<double>(k));
}

void UtilityNode::tick(std::span<const float> inputs, std::span<const float> controls,
                       const PerformanceSignals& signals, std::span<float> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

void UtilityNode::tick_wide(std::span<const double> inputs, std::span<const double> controls,
                            const WidePerformanceSignals& signals, std::span<double> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

void UtilityNode::tick_wide_f32_controls(std::span<const double> inputs, std::span<const float> controls,
                                         const WidePerformanceSignals& signals, std::span<double> taps) noexcept {
  utility_tick(*this, inputs, controls, signals, taps);
}

void UtilityNode::copy_state_from(const UtilityNode& twin) noexcept {
  TAMBRELO_INVARIANT(twin.utility_kind == utility_kind, "checkpoint utility kind");
  if (utility_kind == kVca) {
    curve_exponent = twin.curve_exponent;
    curve_denominator = twin.curve_denominator;
  } else if (utility_kind == kMath) {
    operation = twin.operation;
  }
}

NodeState::NodeState(NodeState&& other) noexcept
    : kind_(other.kind_), inline_(other.inline_), boxed_(std::move(other.boxed_)) {}

NodeState& NodeState::operator=(NodeState&& other) noexcept {
  kind_ = other.kind_;
  inline_ = other.inline_;
  boxed_ = std::move(other.boxed_);
  return *this;
}

void NodeState::stop_node_state_kind() noexcept { stop_program("node state kind"); }

}  // namespace tambrelo
