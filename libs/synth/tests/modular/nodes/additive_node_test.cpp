// The additive node and the partials it shares with the spectral morph node:
// the default sine, the fade near the Nyquist frequency, the shared curve
// cache, envelopes under a connected gate, a non-finite frequency for one
// sample, the note-start phases and the layout stops.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kRate = 48000.0;

// Inputs: 0 frequency, 1 pitch offset, 2 linear offset, 3 phase modulation,
// 4 envelope gate.
std::vector<float> in(float hz, float gate = 0.0f) { return {hz, 0.0f, 0.0f, 0.0f, gate}; }

// Column c of partial k.
std::size_t column(std::size_t k, std::size_t c) { return kAdditiveControls + kPartialControls * k + c; }

// Ticks one sample at a time and keeps the first output. The state stays in the storage, so a
// second call continues the sound where the first stopped.
std::vector<float> run(NodeStorage& s, const std::vector<float>& inputs, std::size_t n) {
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(tick32(s, inputs, 1)[0]);
  return out;
}

// The catalogue defaults of the kind.
std::vector<float> default_values(const NodeKind& kind) {
  std::vector<float> values;
  // The values follow the catalogue's row order, which lets the tests address them by parameter
  // index.
  for (const ParameterDescriptor& row : parameter_descriptors(kind)) values.push_back(row.default_value);
  return values;
}

// Expects at least one sample; an empty list would divide zero by zero.
double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(AdditiveNode, DefaultsGiveOneSineAtTheLevel) {
  NodeStorage s = storage_of(node_of(K::Additive{8}));
  s.controls.values32[3] = 0.5f;  // "Level"
  const std::vector<float> x = run(s, in(440.0f), 48000);
  const auto pitch = estimate_pitch(x, 48000, {300.0, 600.0, 1e-4, 0.0, 16384});
  ASSERT_TRUE(pitch.has_value());
  // The log ratio times 1200 is the error in cents, allowed up to 2. The next check compares
  // loudness in decibels with a sine of peak 0.5, whose RMS is 0.5 / sqrt(2), about 0.354.
  EXPECT_NEAR(1200.0 * std::log2(pitch->frequency_hz / 440.0), 0.0, 2.0);
  EXPECT_NEAR(20.0 * std::log10(rms(x) / (0.5 / std::sqrt(2.0))), 0.0, 0.1);
  // The waveform itself must fit from the first sample on, so the sine has to start at phase 0 and
  // at full level, without a ramp.
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_NEAR(x[i], 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / kRate), 1e-6) << i;
  }
}

TEST(AdditiveNode, PartialsFadeOutBetweenPointFourAndPointFourFiveCyclesPerSample) {
  std::vector<float> controls(kAdditiveControls + kPartialControls, 0.0f);
  PartialSet set(1, std::span(controls).subspan(kAdditiveControls), 48000.0f, false);
  // With t = (0.45 - |increment|) / 0.05 held to 0 and 1, the weight is t * t * (3 - 2t). For
  // 0.41, t is 0.8 and the weight 0.64 * 1.4 = 0.896. The negative rows show that only the size of
  // the increment counts.
  const struct {
    double increment;
    double weight;
  } cases[] = {
      {0.1, 1.0},  {0.4, 1.0}, {0.41, 0.896}, {0.425, 0.5}, {0.44, 0.104},
      {0.45, 0.0}, {0.6, 0.0}, {-0.425, 0.5}, {-0.5, 0.0},
  };
  for (const auto& c : cases) {
    PartialContext context;
    context.f0 = c.increment * kRate;
    context.sample_rate = kRate;
    const PartialTurn turn = set.step(0, std::span(controls).subspan(kAdditiveControls), 1.0, false, 0.0, context);
    EXPECT_NEAR(turn.weight, c.weight, 1e-12) << c.increment;
  }
  // A partial swept from 19.2 kHz to 21.6 kHz falls smoothly to silence: its
  // amplitude at each step is the fade's.
  NodeStorage s = storage_of(node_of(K::Additive{1}));
  // At 48 kHz, 480 samples last 10 ms, so each multiple of 100 Hz completes whole cycles: 19200 Hz
  // makes 192. The correlation below then measures the amplitude without leakage, and its
  // magnitude ignores the phase left over from the previous step.
  for (float hz = 19200.0f; hz <= 21700.0f; hz += 100.0f) {
    const std::vector<float> x = run(s, in(hz), 480);
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sum +=
          static_cast<double>(x[i]) * std::polar(1.0, -2.0 * 3.141592653589793 * hz * static_cast<double>(i) / kRate);
    }
    // At 20400 Hz the increment is 0.425, so t is 0.5 and the expected amplitude is 0.5. From
    // 21600 Hz on, t is 0.
    const double t = std::clamp((0.45 - hz / kRate) / 0.05, 0.0, 1.0);
    EXPECT_NEAR(2.0 * std::abs(sum) / static_cast<double>(x.size()), t * t * (3.0 - 2.0 * t), 0.01) << hz;
  }
}

// Six partials, every one under its envelope, with equal settings.
std::vector<float> enveloped_controls(std::uint8_t partials = 6) {
  // Columns that are not set below keep their catalogue defaults.
  std::vector<float> c = default_values(K::Additive{partials});
  for (std::size_t k = 0; k < partials; ++k) {
    c[column(k, 1)] = 0.3f;
    c[column(k, 3)] = 1.0f;
    c[column(k, 5)] = 2.0f;   // attack
    c[column(k, 7)] = 20.0f;  // decay
    c[column(k, 9)] = 5.0f;   // release
    c[column(k, 10)] = -3.0f;
  }
  return c;
}

TEST(AdditiveNode, TheSharedCurveCacheGivesTheSameBits) {
  const std::vector<float> c = enveloped_controls();
  // The two nodes differ only in the last argument, which gives the first one a curve cache.
  AdditiveNode shared(6, c, 48000.0f, true);
  AdditiveNode alone(6, c, 48000.0f, false);
  ASSERT_NE(shared.partials.cache, nullptr);
  for (int i = 0; i < 4000; ++i) {
    // The gate flips every 700 samples, starting high, so the 4000 samples hold three attacks and
    // three releases, and the cache is compared in both directions.
    const std::vector<float> inputs = in(220.0f, (i / 700) % 2 == 0 ? 1.0f : 0.0f);
    const float a = shared.tick(inputs, c, i == 0);
    const float b = alone.tick(inputs, c, i == 0);
    ASSERT_TRUE(same_bits(a, b)) << i;
  }
  // Without this check the test would also pass if the cache were present but left unused.
  EXPECT_NE(shared.partials.cache->recent().steps, 0u) << "the envelopes used the cache";
}

TEST(AdditiveNode, AConnectedGateLeavesTheEnvelopesToItsEdges) {
  for (const bool connected : {false, true}) {
    ProgramNode node = node_of(K::Additive{2});
    node.values.values = enveloped_controls(2);
    node.inputs.resize(kAdditiveInputs);
    // One default connection on input 4 is enough for the gate to count as connected.
    if (connected) node.inputs[4].connections.push_back(InputConnection{});
    NodeStorage s = storage_of(node);
    AdditiveNode& additive = s.state.boxed_as<AdditiveNode>();
    start_node(s, node);
    // A reference into the node's state, so the checks after each later tick read the current
    // stage. Partial 1 is watched to show that the gate reaches more than the first partial.
    const ContourEnvelopeState& e = additive.partials.states[1].envelope;
    // Without a connection the note start itself raises the gate and begins the contour at its
    // delay stage; with one, the envelope waits for an edge.
    EXPECT_EQ(e.stage, connected ? ContourStage::Idle : ContourStage::Delay) << connected;
    EXPECT_EQ(e.gate, !connected);
    if (!connected) continue;
    tick32(s, in(220.0f, 1.0f), 1);
    EXPECT_EQ(e.stage, ContourStage::Attack) << "a rising gate starts it";
    run(s, in(220.0f, 1.0f), 2000);
    EXPECT_EQ(e.stage, ContourStage::Sustain);
    tick32(s, in(220.0f, 0.0f), 1);
    EXPECT_EQ(e.stage, ContourStage::Release) << "a falling gate releases it";
  }
}

TEST(AdditiveNode, ANanFrequencySilencesOneSampleOnly) {
  NodeStorage s = storage_of(node_of(K::Additive{2}));
  // The reference runs the same samples but is not given the NaN.
  NodeStorage reference = storage_of(node_of(K::Additive{2}));
  const std::vector<float> before = run(s, in(330.0f), 10);
  EXPECT_EQ(before, run(reference, in(330.0f), 10));
  EXPECT_EQ(tick32(s, in(kNaN), 1)[0], 0.0f);
  // The held phase goes on where it stopped.
  const std::vector<float> after = run(s, in(330.0f), 200);
  // s has been ticked once more than the reference, so equal output means that the NaN sample did
  // not advance the phases. The RMS check then rules out that both are merely silent.
  EXPECT_EQ(after, run(reference, in(330.0f), 200));
  EXPECT_GT(rms(after), 0.5);
}

TEST(AdditiveNode, NoteStartPhasesFollowTheRatios) {
  ProgramNode node = node_of(K::Additive{3});
  // Set before the storage is built, because the first checks read the phases that construction
  // leaves, with no note started yet.
  std::get<std::vector<float>>(node.values.values)[5] = 0.25f;  // "Note start phase"
  NodeStorage s = storage_of(node);
  const PartialSet& set = s.state.boxed_as<AdditiveNode>().partials;
  // Each partial starts at the base phase times its ratio: 0.25 times 1, 2 and 3.
  EXPECT_EQ(set.states[0].phase, 0.25);
  EXPECT_EQ(set.states[1].phase, 0.5);
  EXPECT_EQ(set.states[2].phase, 0.75);
  // Moves the phases away from their start, so that the next note start has something to restore.
  run(s, in(100.0f), 10);
  s.controls.values32[5] = 0.5f;
  std::visit([](auto& rows) { rows[6].target = 1.0f; }, s.controls.smoothers);
  // The program node still holds 0.25, so the new phases show that a note start reads the
  // storage's controls. With 0.5 the products are 0.5, 1.0 and 1.5, which wrap to 0.5, 0 and 0.5.
  start_node(s, node);
  EXPECT_EQ(set.states[0].phase, 0.5);
  EXPECT_EQ(set.states[1].phase, 0.0);
  EXPECT_EQ(set.states[2].phase, 0.5);
  reset_node(s);
  EXPECT_EQ(set.states[2].envelope.stage, ContourStage::Idle);
  EXPECT_FALSE(set.states[2].envelope.gate);
}

TEST(AdditiveNodeDeathTest, LayoutsThatDoNotMatchStop) {
  // A control list long enough for three partials, handed to a node of four.
  const std::vector<float> short_list(kAdditiveControls + 3 * kPartialControls, 0.0f);
  EXPECT_DEATH(AdditiveNode(4, short_list, 48000.0f, true), "compiled partial controls match storage layout");
  const std::vector<float> c = default_values(K::Additive{4});
  AdditiveNode four(4, c, 48000.0f, true);
  const AdditiveNode three(3, c, 48000.0f, false);
  EXPECT_DEATH(four.partials.copy_state_from(three.partials), "checkpoint construction shape");
  // The partial count matches here, but only one side has a curve cache; that too is part of the
  // shape a checkpoint must share.
  AdditiveNode four_alone(4, c, 48000.0f, false);
  const AdditiveNode four_shared(4, c, 48000.0f, true);
  EXPECT_DEATH(four_alone.partials.copy_state_from(four_shared.partials), "checkpoint construction shape");
}

}  // namespace
}  // namespace tambrelo
