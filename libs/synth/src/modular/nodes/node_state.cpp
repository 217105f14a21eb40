/*
 * Builds, restarts and moves the state that a node keeps between samples. An oscillator fills
 * either its binary32 core or its wide binary64 core according to the mode, and both routes end in
 * restart, which sets the phase and derives the triangle from it. A utility node maps its kind
 * code to a case of the shared kernel and, for a VCA, prepares the cached curve. NodeState carries
 * a kind tag beside an inline state and a box, and the moves keep the three together.
 */
#include "tambrelo/synth/modular/nodes/node_state.hpp"

#include <bit>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

float wrapped_start_phase(float p) noexcept {
  if (!std::isfinite(p)) return 0.0f;
  p = std::fmod(p, 1.0f);
  // fmod keeps the sign, so -0.25 becomes 0.75 here. A tiny negative such as -1e-9 rounds up to
  // exactly 1.0, which the next line folds back to 0.
  if (p < 0.0f) p += 1.0f;
  return p >= 1.0f ? 0.0f : p;
}

OscillatorNodeState OscillatorNodeState::make(float sample_rate, Waveform waveform, float start_phase,
                                              std::uint8_t mode) {
  TAMBRELO_INVARIANT(mode <= 3, "oscillator numerics");
  if (mode == 3) return make_wide(sample_rate, waveform, static_cast<double>(start_phase));
  OscillatorNodeState s;
  s.mode = mode;
  const float r = std::isnan(sample_rate) ? 8000.0f : std::max(8000.0f, sample_rate);
  if (mode != 0) {
    s = make_wide(r, waveform, static_cast<double>(start_phase));
    // make_wide stamps mode 3, so the requested 1 or 2 is put back afterwards.
    s.mode = mode;
    return s;
  }
  s.core = OscillatorCore(r, waveform);
  s.core.increment = std::min(0.45f * r, 440.0f) / r;
  s.core.pulse_width = 0.5f;
  // At 48000 Hz the increment is about 0.00917, a quarter of it wins over 1/7200, and the leak is
  // about 0.9977.
  s.core.leak = 1.0f - std::max(1.0f / (0.15f * r), s.core.increment / 4.0f);
  s.restart(start_phase);
  return s;
}

OscillatorNodeState OscillatorNodeState::make_wide(float sample_rate, Waveform waveform, double start_phase) {
  OscillatorNodeState s;
  s.mode = 3;
  const double r = std::isnan(sample_rate) ? 8000.0 : std::max(8000.0, static_cast<double>(sample_rate));
  WideOscillatorCore& w = s.wide;
  w.sample_rate = r;
  w.phase = CompensatedPhase{0.0, 0.0, r};
  w.frequency = std::min(static_cast<double>(0.45f * static_cast<float>(r)), 440.0);
  w.increment = w.frequency / r;
  w.pulse_width = 0.5;
  w.triangle = -1.0;
  w.compensation = 0.0;
  // Holds the loss itself, where the binary32 core holds one minus it.
  w.leak = std::fmax(1.0 / (0.15 * r), w.increment / 4.0);
  w.waveform = waveform;
  s.restart(start_phase);
  return s;
}

void OscillatorNodeState::restart(double start_phase) noexcept {
  if (wide_core()) {
    wide.set_start_phase(start_phase);
    wide.seed_triangle();
    return;
  }
  core.phase = wrapped_start_phase(static_cast<float>(start_phase));
  // Phase 0 gives -1 and phase 0.5 gives 1.
  core.triangle = 1.0f - 4.0f * std::abs(core.phase - 0.5f);
}

UtilityNode UtilityNode::make(const NodeKind& kind, std::span<const float> controls) noexcept {
  UtilityNode node;
  switch (kind.code()) {
    case 0: node.utility_kind = UtilityNode::kPerformance; break;
    case 16: node.utility_kind = UtilityNode::kMixer; break;
    case 17: node.utility_kind = UtilityNode::kVca; break;
    case 18: node.utility_kind = UtilityNode::kMath; break;
    case 31: node.utility_kind = UtilityNode::kConstant; break;
    case 32: node.utility_kind = UtilityNode::kOutput; break;
    default: stop_program("construction bound an ordinary utility node");
  }
  if (const auto* math = kind.get_if<NodeKind::Math>()) node.operation = math->operation;
  // Caches the divisor now, so a first tick with the same control skips expm1.
  if (node.utility_kind == UtilityNode::kVca) node.update_curve(checked_at(controls, 2));
  return node;
}

void UtilityNode::copy_state_from(const UtilityNode& twin) noexcept {
  TAMBRELO_INVARIANT(twin.utility_kind == utility_kind, "checkpoint utility kind");
  if (utility_kind == UtilityNode::kVca) {
    curve_exponent = twin.curve_exponent;
    curve_denominator = twin.curve_denominator;
  } else if (utility_kind == UtilityNode::kMath) {
    operation = twin.operation;
  }
}

NodeState::NodeState(NodeState&& other) noexcept
    : kind_(other.kind_), inline_(other.inline_), boxed_(std::move(other.boxed_)) {}

NodeState& NodeState::operator=(NodeState&& other) noexcept {
  // The source keeps its kind and inline state; only the box changes hands.
  kind_ = other.kind_;
  inline_ = other.inline_;
  boxed_ = std::move(other.boxed_);
  return *this;
}

void NodeState::stop_node_state_kind() noexcept { stop_program("node state kind"); }

}  // namespace tambrelo
