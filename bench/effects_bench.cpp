// Effect graphs per frame, over 256-frame blocks at 48 kHz: each kernel kind
// in a one-node graph (behind the input node) with its parameters at rest and
// while they glide, its decaying tail long after the input stopped (where
// feedback states would sink into the slow subnormal range), and a reference
// graph of eight nodes (input, EQ band, compressor, drive, two-voice chorus,
// delay, plate reverb, width). Aims: the reference graph within 2 % of a
// block (about 417 ns per frame), no kernel above 100 ns per frame, and no
// tail above 1.25 times its steady figure.

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/effects/effect_graph_builder.hpp"

namespace {

using namespace tambrelo;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;

ParameterDescription slot(std::uint8_t id, double value) {
  ParameterDescription p;
  p.id = id;
  p.name = "p";
  p.minimum = -1e9;
  p.maximum = 1e9;
  p.configured = value;
  p.smoothing_ms = 50.0;
  return p;
}

NodeDescription make_node(EffectKind kind, std::uint32_t id, std::vector<double> values, std::uint8_t shape = 0,
                          std::uint32_t size = 0) {
  NodeDescription n;
  n.kind = static_cast<std::uint8_t>(kind);
  n.node_id = id;
  n.shape = shape;
  n.size_value = size;
  for (std::size_t i = 0; i < values.size(); ++i) n.parameters.push_back(slot(static_cast<std::uint8_t>(i), values[i]));
  return n;
}

// Typical settings of each kind; the gliding runs move slot `glide_slot`
// between two values.
struct KindCase {
  NodeDescription node;
  std::uint8_t glide_slot;
  double low, high;
};

KindCase kind_case(EffectKind kind) {
  switch (kind) {
    case EffectKind::GainBalance: return {make_node(kind, 1, {0.9, -0.3}), 1, -0.5, 0.5};
    case EffectKind::Gain: return {make_node(kind, 1, {0.8}), 0, 0.5, 1.0};
    case EffectKind::EqBand: return {make_node(kind, 1, {900.0, 6.0, 1.0}, 0), 0, 600.0, 1200.0};
    case EffectKind::Delay:
      return {make_node(kind, 1, {350.0, 0.45, 0.3, 4500.0, 80.0, 0.0}, 0, delay_size_value(1000.0f)), 1, 0.3, 0.6};
    case EffectKind::PlateReverb: return {make_node(kind, 1, {0.85, 0.3, 0.3, 10.0}), 0, 0.8, 0.9};
    case EffectKind::StereoWidth: return {make_node(kind, 1, {1.4}), 0, 1.2, 1.6};
    case EffectKind::Compressor:
      return {make_node(kind, 1, {1.0, -24.0, 4.0, 10.0, 120.0, 6.0, 3.0, 0.95, 60.0}), 1, -30.0, -20.0};
    case EffectKind::MixCompressor:
      return {make_node(kind, 1, {-24.0, 4.0, 10.0, 120.0, 6.0, 3.0, 0.5}), 0, -30.0, -20.0};
    case EffectKind::Drive: return {make_node(kind, 1, {9.0, 0.5}, 1), 0, 6.0, 12.0};
    case EffectKind::Chorus: return {make_node(kind, 1, {2.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0}), 2, 0.3, 0.7};
    case EffectKind::Phaser: return {make_node(kind, 1, {0.5, 1.0, 0.2, 0.5}, 0, 6), 1, 0.5, 1.0};
    case EffectKind::Input: break;
  }
  return {make_node(EffectKind::Input, 1, {}), 0, 0.0, 0.0};
}

NodeDescription input_node() {
  NodeDescription n;
  n.kind = static_cast<std::uint8_t>(EffectKind::Input);
  n.node_id = 100;
  return n;
}

EffectGraphDescription chain(std::vector<NodeDescription> nodes) {
  EffectGraphDescription d;
  d.nodes = std::move(nodes);
  for (std::size_t g = 0; g < d.nodes.size(); ++g) {
    d.order.push_back(g);
    if (g > 0) d.nodes[g].inputs = {{g - 1, 1.0}};
  }
  d.output = d.nodes.size() - 1;
  return d;
}

EffectGraphDescription reference_graph() {
  return chain({input_node(), make_node(EffectKind::EqBand, 2, {900.0, 4.0, 1.0}, 0),
                make_node(EffectKind::Compressor, 3, {1.0, -24.0, 4.0, 10.0, 120.0, 6.0, 3.0, 0.95, 60.0}),
                make_node(EffectKind::Drive, 4, {6.0, 0.7}, 1),
                make_node(EffectKind::Chorus, 5, {2.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0}),
                make_node(EffectKind::Delay, 6, {350.0, 0.45, 0.3, 4500.0, 80.0, 0.0}, 0, delay_size_value(1000.0f)),
                make_node(EffectKind::PlateReverb, 7, {0.85, 0.3, 0.3, 10.0}),
                make_node(EffectKind::StereoWidth, 8, {1.2})});
}

std::vector<float> noise(std::size_t frames, unsigned seed) {
  std::vector<float> v(frames);
  unsigned s = seed * 2654435761u + 1u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = 0.5f * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

void per_frame(benchmark::State& state) {
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

enum class Mode { Rest, Gliding, Tail };

void run_graph(benchmark::State& state, const EffectGraphDescription& d, Mode mode, const KindCase* glide) {
  auto built = build_effect_graph(d, kRate);
  if (!built) {
    state.SkipWithError("graph refused");
    return;
  }
  EffectGraph& g = built->graph;
  const std::vector<float> left_in = noise(kBlock * 16, 1), right_in = noise(kBlock * 16, 2);
  std::vector<float> left(kBlock), right(kBlock);
  auto block = [&](std::size_t i, bool silent) {
    for (std::size_t n = 0; n < kBlock; ++n) {
      left[n] = silent ? 0.0f : left_in[(i % 16) * kBlock + n];
      right[n] = silent ? 0.0f : right_in[(i % 16) * kBlock + n];
    }
    (void)g.process_block(left, right);
  };
  // Warm: a second of sound; a tail then waits a minute of silence, long
  // enough for any feedback state to sink toward the subnormal range.
  std::size_t i = 0;
  for (; i < 188; ++i) block(i, false);
  if (mode == Mode::Tail) {
    for (std::size_t k = 0; k < 11250; ++k) block(i++, true);
  }
  for (auto _ : state) {
    if (mode == Mode::Gliding) {
      // Reversed every 8 blocks (43 ms), within the 50 ms smoothing.
      g.set_parameter(glide->node.node_id, glide->glide_slot, (i / 8) % 2 == 0 ? glide->low : glide->high);
    }
    block(i++, mode == Mode::Tail);
    benchmark::DoNotOptimize(left.data());
  }
  per_frame(state);
}

void BM_Kernel(benchmark::State& state) {
  const auto kind = static_cast<EffectKind>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  const KindCase c = kind_case(kind);
  run_graph(state, chain({input_node(), c.node}), mode, &c);
}

void kernel_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "mode"});
  for (int kind = 1; kind < kEffectKindCount; ++kind) {
    for (int mode = 0; mode < 3; ++mode) b->Args({kind, mode});
  }
}
BENCHMARK(BM_Kernel)->Apply(kernel_arguments);

void BM_ReferenceGraph(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const KindCase glide{make_node(EffectKind::Delay, 6, {}), 1, 0.3, 0.6};
  run_graph(state, reference_graph(), mode, &glide);
}
BENCHMARK(BM_ReferenceGraph)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
