/*
 * Builds graph descriptions by hand, turns them into running graphs and measures what they do to a
 * signal. The usual path is slots() into node(), node() into one_node(), then build(), and run()
 * with an impulse() or noise() input; dft_at() reads a response at one of test_omegas(), and
 * kernel_of() reaches the state inside a node. Failures that leave nothing to go on with are
 * reported through gtest and then abort.
 */
#pragma once
// Small effect graph descriptions for the tests: one node of a kind behind an
// input node, its slots declared wide so that the kernel's own clamps decide.

#include <cmath>
#include <complex>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/effects/effect_graph_builder.hpp"

namespace tambrelo::test {

inline constexpr double kRate = 48000.0;

inline ParameterDescription slot(std::uint8_t id, double configured, double smoothing_ms = 0.0) {
  ParameterDescription p;
  p.id = id;
  p.name = "p" + std::to_string(id);
  p.minimum = -1e9;
  p.maximum = 1e9;
  p.configured = configured;
  p.smoothing_ms = smoothing_ms;
  return p;
}

// Parameter i has id i and the configured value values[i]; no smoothing.
inline std::vector<ParameterDescription> slots(std::initializer_list<double> values, double smoothing_ms = 0.0) {
  // Ids are eight bits wide, so more than 256 values would wrap and repeat ids from 0.
  std::vector<ParameterDescription> out;
  std::uint8_t id = 0;
  for (double v : values) out.push_back(slot(id++, v, smoothing_ms));
  return out;
}

inline NodeDescription input_node(std::uint32_t node_id = 100) {
  NodeDescription n;
  n.kind = static_cast<std::uint8_t>(EffectKind::Input);
  n.node_id = node_id;
  return n;
}

inline NodeDescription node(EffectKind kind, std::uint32_t node_id, std::vector<ParameterDescription> parameters,
                            std::uint8_t shape = 0, std::uint32_t size_value = 0) {
  NodeDescription n;
  n.kind = static_cast<std::uint8_t>(kind);
  n.node_id = node_id;
  n.shape = shape;
  n.size_value = size_value;
  n.parameters = std::move(parameters);
  n.inputs = {{0, 1.0}};
  return n;
}

// Input node, then the node fed by it, which is the output.
inline EffectGraphDescription one_node(NodeDescription n) {
  EffectGraphDescription d;
  d.nodes = {input_node(), std::move(n)};
  d.order = {0, 1};
  d.output = 1;
  d.family = 1;
  d.layout_identity = 77;
  return d;
}

inline BuiltEffectGraph build(const EffectGraphDescription& d, double rate = kRate) {
  // ADD_FAILURE only records the failure and goes on, so the abort is what keeps an empty result
  // from being dereferenced below.
  auto built = build_effect_graph(d, rate);
  if (!built) {
    ADD_FAILURE() << debug(built.error());
    std::abort();
  }
  return std::move(*built);
}

struct StereoSignal {
  std::vector<float> left;
  std::vector<float> right;
};

// Processing works in place, so the input is copied and the caller can compare both. Both channels
// must have the same intended length.
inline StereoSignal run(EffectGraph& g, const StereoSignal& in) {
  StereoSignal out = in;
  EXPECT_TRUE(g.process_block(out.left, out.right).has_value());
  return out;
}

// A channel that is switched on needs at least one frame, since sample 0 is written
// unconditionally.
inline StereoSignal impulse(std::size_t frames, bool left = true, bool right = true) {
  StereoSignal s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
  if (left) s.left[0] = 1.0f;
  if (right) s.right[0] = 1.0f;
  return s;
}

// Deterministic noise in -amplitude .. amplitude.
inline std::vector<float> noise(std::size_t frames, float amplitude, unsigned seed = 1) {
  std::vector<float> v(frames);
  unsigned state = seed * 2654435761u + 1u;
  for (float& x : v) {
    // The sequence relies on unsigned wraparound. The top 24 bits fit a float exactly: 0 gives
    // -amplitude, 8388608 gives 0, and 16777215 ends just below +amplitude.
    state = state * 1664525u + 1013904223u;
    x = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

// Omega is in radians per sample; at 0 the result is the plain sum of h.
inline std::complex<double> dft_at(const std::vector<float>& h, double omega) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n)
    sum += static_cast<double>(h[n]) * std::polar(1.0, -omega * static_cast<double>(n));
  return sum;
}

// The angles are tied to kRate: 12000 Hz becomes π/2. A graph built at another rate needs its own.
inline std::vector<double> test_omegas() {
  std::vector<double> w;
  for (double hz : {0.0, 31.0, 200.0, 440.0, 1000.0, 1100.0, 2500.0, 6000.0, 12000.0, 20000.0}) {
    w.push_back(2.0 * 3.14159265358979323846 * hz / kRate);
  }
  return w;
}

// The default index 1 is where one_node() puts the node under test.
template <class Kernel>
const Kernel& kernel_of(const EffectGraph& g, std::size_t index = 1) {
  const Kernel* k = g.nodes()[index].kernel_state<Kernel>();
  if (k == nullptr) {
    ADD_FAILURE() << "node " << index << " is of another kind";
    std::abort();
  }
  return *k;
}

}  // namespace tambrelo::test
