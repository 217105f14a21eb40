/*
 * Runs single nodes through the binary32 and the wide dispatch and compares their taps. A program
 * node is turned into storage, its control columns are written directly, and a tick takes inputs
 * and signals and returns taps. The early tests pin rules of individual kernels, such as clamps,
 * triggers and retuning; later ones walk a program of many kinds for unwritten taps, for checked
 * against unchecked calls, and for long random runs that must stay bounded without allocating.
 * Storage carries state from tick to tick, so an exact comparison needs two storages with the same
 * history.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::signals32;
using test::storage_of;
using test::tick32;
using test::tick64;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The same node run through both dispatches gives the same taps.
struct Twins {
  // Both storages are built alike; the names refer to the dispatch each one goes through. A test
  // that sets a control has to set it on both, or the comparison in tick can fail.
  NodeStorage narrow;
  NodeStorage wide;

  explicit Twins(const ProgramNode& node) : narrow(storage_of(node)), wide(storage_of(node)) {}
  float tick(const std::vector<float>& inputs, const PerformanceSignals& signals = signals32()) {
    const std::vector<float> a = tick32(narrow, inputs, 1, signals);
    const std::vector<double> b = tick64(wide, inputs, 1, signals);
    EXPECT_EQ(static_cast<double>(a[0]), b[0]);
    return a[0];
  }
};

TEST(NodeDispatch, NoiseIsTheXorshiftStep) {
  ProgramNode node = node_of(K::Noise{});
  NodeStorage narrow = storage_of(node, ControlPrecision::Binary32, 48000.0, 1);
  NodeStorage wide = storage_of(node, ControlPrecision::Binary32, 48000.0, 1);
  narrow.controls.values32[0] = 0.5f;
  wide.controls.values32[0] = 0.5f;
  // From seed 1 the shifts by 13, 17 and 5 give 8193, 8193 and 270369. The top 24 bits are 270369
  // >> 8 = 1056, which the factor 2^-23 and the -1 map into [-1, 1); 0.5 is the level.
  const float expected = (1056.0f * 0x1p-23f - 1.0f) * 0.5f;
  EXPECT_EQ(tick32(narrow, {}, 1)[0], expected);
  EXPECT_EQ(narrow.state.noise().x, 270369u);
  EXPECT_EQ(tick64(wide, {}, 1)[0], static_cast<double>(expected));
  EXPECT_EQ(wide.state.noise().x, 270369u);
}

TEST(NodeDispatch, SampleHoldCapturesOnTheRisingTrigger) {
  Twins node(node_of(K::SampleHold{}));
  // Signal, trigger, expected hold. A trigger of 0.5 counts as high and 0.2 as low. The third step
  // stays high and captures nothing, the fourth goes low and re-arms, so the fifth takes -0.4, and
  // the sixth is still high.
  const struct {
    float signal;
    float trigger;
    float held;
  } steps[] = {{0.3f, 0.0f, 0.0f}, {0.7f, 0.7f, 0.7f},   {0.9f, 0.7f, 0.7f},
               {0.1f, 0.2f, 0.7f}, {-0.4f, 0.5f, -0.4f}, {0.8f, 1.0f, -0.4f}};
  for (const auto& s : steps) EXPECT_EQ(node.tick({s.signal, s.trigger}), s.held) << s.signal;
}

TEST(NodeDispatch, LfoRateIsSanitisedAndClamped) {
  const struct {
    float rate;
    float hz;
  } cases[] = {{kNaN, 1.0f}, {100.0f, 40.0f}, {50.0f, 40.0f}, {-3.0f, 0.0f}, {7.0f, 7.0f}};
  // NaN falls back to 1 Hz and the rest is clamped to 0..40 Hz. The increment is in cycles per
  // sample, so 7 Hz gives 7 / 48000.
  for (const auto& c : cases) {
    Twins node(node_of(K::Lfo{}));
    node.narrow.controls.values32[0] = c.rate;
    node.wide.controls.values32[0] = c.rate;
    node.tick({});
    EXPECT_EQ(std::get<LfoBinary32Law>(node.narrow.state.lfo().lfo.law).increment, c.hz / 48000.0f) << c.rate;
    EXPECT_EQ(std::get<LfoBinary32Law>(node.wide.state.lfo().lfo.law).increment, c.hz / 48000.0f) << c.rate;
  }
  // Built at 4000 Hz, the node steps as if at 8000: 4 / 8000 = 0.0005 and not 4 / 4000 = 0.001, so
  // the rate has a floor.
  NodeStorage slow = storage_of(node_of(K::Lfo{}), ControlPrecision::Binary32, 4000.0);
  slow.controls.values32[0] = 4.0f;
  tick32(slow, {}, 1);
  EXPECT_EQ(std::get<LfoBinary32Law>(slow.state.lfo().lfo.law).increment, 4.0f / 8000.0f);
}

TEST(NodeDispatch, OscillatorPulseWidthIsControlPlusInput) {
  const struct {
    float modulation;
    float width;
  } cases[] = {{0.6f, 0.95f}, {kNaN, 0.5f}, {-0.7f, 0.05f}, {0.1f, 0.6f}};
  // The sum is limited to 0.05..0.95: 0.5 + 0.6 = 1.1 becomes 0.95 and 0.5 - 0.7 = -0.2 becomes
  // 0.05. With a NaN input the width ends at 0.5.
  for (const auto& c : cases) {
    Twins node(node_of(K::Oscillator{Waveform::Pulse}));
    node.narrow.controls.values32[4] = 0.5f;
    node.wide.controls.values32[4] = 0.5f;
    node.tick({440.0f, 0.0f, 0.0f, c.modulation});
    EXPECT_EQ(node.narrow.state.oscillator().core.pulse_width, c.width) << c.modulation;
    EXPECT_EQ(node.wide.state.oscillator().core.pulse_width, c.width) << c.modulation;
  }
}

// The core's increment is set again only when the frequency's bits change.
TEST(NodeDispatch, OscillatorRetunesOnlyOnANewFrequency) {
  NodeStorage storage = storage_of(node_of(K::Oscillator{Waveform::Saw}));
  OscillatorCore& core = storage.state.oscillator().core;
  const struct {
    float hz;
    bool retuned;
  } steps[] = {{440.0f, true}, {440.0f, false}, {220.0f, true}, {220.0f, false}, {0.0f, true}, {0.0f, false}};
  // The first 440 Hz counts as new although the core was built at 440, because the node compares
  // with the last frequency it was given and starts from a mark. Even 0 Hz is a frequency like the
  // others and sets the core once.
  for (const auto& step : steps) {
    core.leak = -1.0f;  // a saw never reads it; a retune overwrites it
    tick32(storage, {step.hz, 0.0f, 0.0f, 0.0f}, 1);
    EXPECT_EQ(core.leak != -1.0f, step.retuned) << step.hz;
    EXPECT_EQ(core.increment, step.hz / 48000.0f) << step.hz;
  }
  // A first frequency of the mark's own NaN bits plays the 440 Hz the core
  // was built at, as a NaN would.
  NodeStorage fresh = storage_of(node_of(K::Oscillator{Waveform::Saw}));
  tick32(fresh, {std::bit_cast<float>(0xFFFFFFFFu), 0.0f, 0.0f, 0.0f}, 1);
  EXPECT_EQ(fresh.state.oscillator().core.increment, 440.0f / 48000.0f);
}

TEST(OscillatorCore, SetFrequencySanitisesAndLimits) {
  const struct {
    float hz;
    float played;
  } cases[] = {{kNaN, 440.0f}, {kInf, 440.0f}, {30000.0f, 21600.0f}, {-5.0f, 0.0f}, {1000.0f, 1000.0f}};
  // Infinity falls back to 440 Hz like NaN and is not clamped. The upper limit is 0.45 * 48000 =
  // 21600 Hz, and a negative frequency becomes 0.
  for (const auto& c : cases) {
    OscillatorCore core(48000.0f);
    core.set_frequency(c.hz);
    EXPECT_EQ(core.increment, c.played / 48000.0f) << c.hz;
    // 1000 Hz takes the first term, 0.02083 / 4 = 0.0052. Below about 26.7 Hz the second, 1 /
    // 7200, is the larger, which keeps the leak under 1 even at 0 Hz.
    EXPECT_EQ(core.leak, 1.0f - std::fmax(core.increment / 4.0f, 1.0f / (0.15f * 48000.0f)));
  }
}

TEST(NodeDispatch, TapsAreSanitisedInBothDomains) {
  const float raw[] = {kNaN, kInf, -kInf, 2e6f, -3e6f, 0.25f, 1e6f, -1e6f, 5.0f};
  const float clean[] = {0.0f, 0.0f, 0.0f, 1e6f, -1e6f, 0.25f, 1e6f, -1e6f, 5.0f};
  // Infinities become 0 and not the limit, while finite values are clamped to +-1e6 and the limits
  // themselves pass. Lengths 1 to 9 would let a sanitiser that works in blocks meet tails of
  // different sizes.
  for (std::size_t n = 1; n <= 9; ++n) {
    std::vector<float> narrow(raw, raw + n);
    std::vector<double> wide(raw, raw + n);
    sanitize_taps(narrow);
    sanitize_taps(wide);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(narrow[i], clean[i]) << n << " " << i;
      EXPECT_EQ(wide[i], static_cast<double>(clean[i])) << n << " " << i;
    }
  }
  // Through the kernels: the performance node passes its signals on.
  PerformanceSignals signals = signals32();
  signals.frequency_hz = kNaN;
  signals.pitch = kInf;
  signals.gate = -kInf;
  signals.velocity = 2e6f;
  signals.expression = {-3e6f, 0.5f, 0.0f, 1.0f};
  NodeStorage narrow = storage_of(node_of(K::Performance{}));
  NodeStorage wide = storage_of(node_of(K::Performance{}, ControlPrecision::Binary64), ControlPrecision::Binary64);
  const std::vector<float> a = tick32(narrow, {}, 8, signals);
  const std::vector<double> b = tick64(wide, {}, 8, signals);
  const float expected[] = {0.0f, 0.0f, 0.0f, 1e6f, -1e6f, 0.5f, 0.0f, 1.0f};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(a[i], expected[i]) << i;
    EXPECT_EQ(b[i], static_cast<double>(expected[i])) << i;
  }
}

TEST(NodeDispatch, PerformanceExpressionOrder) {
  // Input 0 moves to slot 2, inputs 1 and 2 each move one place forward, and 3 stays.
  EXPECT_EQ(performance_expression(std::array<float, 4>{0.0f, 1.0f, 2.0f, 3.0f}),
            (std::array<float, 4>{1.0f, 2.0f, 0.0f, 3.0f}));
}

TEST(NodeDispatch, UnitDelayLeavesItsTapsAtZero) {
  Twins node(node_of(K::UnitDelay{}));
  EXPECT_EQ(node.tick({3.0f}), 0.0f);
}

// Taps a kernel does not write read 0, whatever the span held.
TEST(NodeDispatch, TapsBeyondTheKernelsReadZero) {
  for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
    const ModularProgram zoo = test::kind_zoo_program(precision);
    for (const ProgramNode& node : zoo.nodes) {
      if (node.kind.get_if<K::Unison>() != nullptr) continue;  // its taps are exactly its count + 2
      NodeStorage storage = storage_of(node, precision, 48000.0, 1, test::sample_of(zoo, node));
      const std::vector<float> inputs(node.inputs.size(), 0.25f);
      const std::size_t taps = node.output_count + 2;
      // The binary64-only kinds have no binary32 dispatch.
      const NodeStorageKind kind = storage.state.kind();
      const bool wide_only = kind == NodeStorageKind::PreciseLadderFilter ||
                             kind == NodeStorageKind::PreciseStateVariableFilter ||
                             kind == NodeStorageKind::WideFunctionGenerator ||
                             kind == NodeStorageKind::WideValueState || kind == NodeStorageKind::NativeFm;
      // Zeros fill in for the skipped narrow run. Otherwise both dispatches advance the same
      // storage one after the other, which does not matter here as only the surplus taps are
      // checked.
      const std::vector<float> a = wide_only ? std::vector<float>(taps, 0.0f) : tick32(storage, inputs, taps);
      const std::vector<double> b = tick64(storage, inputs, taps);
      for (std::size_t i = node.output_count; i < taps; ++i) {
        EXPECT_EQ(a[i], 0.0f) << debug(node.kind) << " tap " << i;
        EXPECT_EQ(b[i], 0.0) << debug(node.kind) << " tap " << i;
      }
    }
  }
}

TEST(NodeDispatch, CheckedAdapterMatchesTheUnchecked) {
  const ModularProgram zoo = test::kind_zoo_program(ControlPrecision::Binary32);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (const ProgramNode& node : zoo.nodes) {
    // The two storages are built from the same arguments but kept separate, so neither run
    // advances the other's state.
    NodeStorage checked = storage_of(node, ControlPrecision::Binary32, 48000.0, 1, test::sample_of(zoo, node));
    NodeStorage unchecked = storage_of(node, ControlPrecision::Binary32, 48000.0, 1, test::sample_of(zoo, node));
    for (int i = 0; i < 64; ++i) {
      std::vector<float> inputs(node.inputs.size());
      for (float& x : inputs) x = value(rng);
      const std::vector<double> a = tick64(checked, inputs, node.output_count, signals32(), true);
      const std::vector<double> b = tick64(unchecked, inputs, node.output_count, signals32(), false);
      ASSERT_EQ(a, b) << debug(node.kind);
    }
  }
}

// Random inputs and moving controls: every tap stays finite and within
// +-1e6, and nothing allocates.
TEST(NodeDispatch, KindZooStaysBoundedWithoutAllocating) {
  for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
    const ModularProgram zoo = test::kind_zoo_program(precision);
    std::vector<NodeStorage> rows;
    for (const ProgramNode& node : zoo.nodes) {
      rows.push_back(storage_of(node, precision, 48000.0, 1, test::sample_of(zoo, node)));
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1e7f, 1e7f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The buffers hold 32 values, so a node in the zoo may have at most 32 inputs and 32 taps.
    // They are made before the guard, as the loop must not allocate.
    std::vector<float> in32(32);
    std::vector<float> out32(32);
    std::vector<float> inputs(32);
    std::vector<double> wide_inputs(32);
    std::vector<float> taps(32);
    std::vector<double> wide_taps(32);
    RenderWork work;
    test::RealtimeGuard guard;
    for (int sample = 0; sample < 100000; ++sample) {
      PerformanceSignals signals = signals32(unit(rng) * 127.0f);
      signals.gate = unit(rng) < 0.5f ? 1.0f : 0.0f;
      const WidePerformanceSignals wide_signals = test::widened(signals);
      for (std::size_t n = 0; n < rows.size(); ++n) {
        const ProgramNode& node = zoo.nodes[n];
        NodeStorage& row = rows[n];
        // About one input in ten is drawn from +-1e7, beyond the tap limit; the rest lie in -1..1.
        for (std::size_t i = 0; i < node.inputs.size(); ++i) {
          inputs[i] = unit(rng) < 0.1f ? value(rng) : 2.0f * unit(rng) - 1.0f;
          wide_inputs[i] = inputs[i];
        }
        // Every 997 samples the targets get a new draw within +-10. Settled smoothers have dropped
        // their bits, so they must be marked again for the new targets to be followed.
        if (sample % 997 == 0) {
          std::visit(
              [&](auto& smoothers) {
                for (auto& s : smoothers) s.target = static_cast<decltype(s.target)>(value(rng) * 1e-6f);
              },
              row.controls.smoothers);
          row.controls.mark_all_active();
        }
        const std::span<const float> in(inputs.data(), node.inputs.size());
        if (precision == ControlPrecision::Binary32) {
          // Read before the step, which can clear bits; afterwards the flag could miss a smoother
          // that was active for this sample.
          const bool changed = row.controls.any_active();
          row.controls.advance_smoothers();
          const std::span<float> out(taps.data(), node.output_count);
          ASSERT_TRUE(tick_node_binary32(row, in, changed, signals, false, 48000.0f, out, work).has_value());
          for (float t : out) ASSERT_TRUE(std::isfinite(t) && std::abs(t) <= 1e6f) << debug(node.kind);
        } else {
          const bool changed = apply_modulation_wide(row, node.modulation, {});
          const std::span<const double> win(wide_inputs.data(), node.inputs.size());
          const std::span<double> out(wide_taps.data(), node.output_count);
          ASSERT_TRUE(tick_node_wide(row, win, changed, wide_signals, false, 48000.0f, out, in32, out32, work, false)
                          .has_value());
          for (double t : out) ASSERT_TRUE(std::isfinite(t) && std::abs(t) <= 1e6) << debug(node.kind);
        }
      }
    }
    // Disarmed before the checks, since a failing EXPECT builds its message on the heap.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
}

}  // namespace
}  // namespace tambrelo
