// The comb resonator: its planned memory, the loop design's tuning and
// decay, the feedback limit, the frequency bounds, the clear trigger and the
// prepared layout it requires.

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "tambrelo/synth/modular/nodes/comb_resonator_node.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
constexpr double kRate = 48000.0;

// Builds a complete node for the planner, with the default of each parameter row as its value and
// nine inputs, as many as Comb::tick feeds.
ProgramNode comb_node(std::uint16_t minimum, CombMode mode) {
  ProgramNode node;
  node.kind = K::CombResonator{minimum, mode};
  std::vector<float> values;
  for (const ParameterDescriptor& row : parameter_descriptors(node.kind)) values.push_back(row.default_value);
  node.values.values = values;
  node.inputs.resize(9);
  node.output_count = kCombResonatorTaps;
  return node;
}

// The capacities are the longest period in samples plus four: 48000 / 20 + 4 = 2404 and 8000 /
// 1000 + 4 = 12. The rows also mark the accepted ranges. Rates of 8000 and 1536000 pass while 7999
// and 1536001 fail, and minimum frequencies of 20 and 1000 pass while 19 and 1001 fail. A NaN rate
// is refused like one out of range.
TEST(CombResonatorPlan, HistoryCapacityAndShape) {
  const struct {
    float rate;
    std::uint16_t minimum;
    std::optional<std::uint64_t> capacity;
  } cases[] = {
      {48000.0f, 20, 2404},           {48000.0f, 25, 1924},
      {192000.0f, 20, 9604},          {8000.0f, 1000, 12},
      {1536000.0f, 1000, 1540},       {7999.0f, 20, std::nullopt},
      {1536001.0f, 20, std::nullopt}, {48000.0f, 19, std::nullopt},
      {48000.0f, 1001, std::nullopt}, {std::numeric_limits<float>::quiet_NaN(), 20, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto plan = plan_node_storage(comb_node(c.minimum, CombMode::Feedback), c.rate, ControlPrecision::Binary32);
    if (!c.capacity) {
      ASSERT_FALSE(plan.has_value()) << c.rate << " " << c.minimum;
      EXPECT_EQ(plan.error(), LayoutError::InvalidShape);
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << c.rate << " " << c.minimum;
    EXPECT_EQ(plan->construction.resource, *c.capacity);
    // The history costs 8 bytes a sample on top of the node object, so 2404 samples add 19232
    // bytes.
    EXPECT_EQ(plan->state, (StorageSize{sizeof(CombResonatorNode) + 8 * *c.capacity, 2}));
  }
}

// A comb node at 48 kHz with inputs (excitation, base Hz, and the rest 0)
// and controls set directly.
struct Comb {
  ProgramNode node;
  // Must stay declared after node, because members are initialised in declaration order and the
  // storage is built from the node.
  NodeStorage storage;
  explicit Comb(CombMode mode, std::uint16_t minimum = 20)
      : node(test::node_of(K::CombResonator{minimum, mode})), storage(test::storage_of(node)) {}
  Comb& set(std::size_t column, float value) {
    storage.controls.values32.at(column) = value;
    return *this;
  }
  // Runs one sample and returns its taps. The tests read tap 0 as the mixed output, 1 as the
  // resonator alone, 6 as the feedback in use, 8 as the limit flag and 9 as the design frequency.
  std::vector<float> tick(float x, float hz = 440.0f, float clear = 0.0f) {
    return test::tick32(storage, {x, hz, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, clear}, kCombResonatorTaps);
  }
  // Starts from whatever the loop already holds, so the result is an impulse response only on a
  // Comb that has not been ticked yet.
  std::vector<double> impulse(std::size_t frames, float hz) {
    std::vector<double> h;
    for (std::size_t n = 0; n < frames; ++n) h.push_back(tick(n == 0 ? 1.0f : 0.0f, hz)[0]);
    return h;
  }
  CombResonatorNode& node_state() { return storage.state.boxed_as<CombResonatorNode>(); }
};

// |H| at hz of the impulse response h (a rotor, renormalised now and then).
double magnitude_at(const std::vector<double>& h, double hz) {
  std::complex<double> sum = 0.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
  std::complex<double> rotor = 1.0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    sum += h[n] * rotor;
    rotor *= step;
    // Repeated multiplication lets rounding move the rotor's length away from 1, which would
    // weight late samples wrongly. Dividing by the length every 1024 samples corrects that and
    // leaves the phase alone.
    if (n % 1024 == 1023) rotor /= std::abs(rotor);
  }
  return std::abs(sum);
}

// The cents from `hz` of the largest |H| within +-60 cents of it (a 1 cent
// grid refined by a parabola).
double peak_cents(const std::vector<double>& h, double hz) {
  std::vector<double> m;
  std::size_t k = 0;
  for (int cents = -60; cents <= 60; ++cents) {
    m.push_back(magnitude_at(h, hz * std::exp2(cents / 1200.0)));
    // The strict comparison keeps the first of equal maxima. The index k counts from -60 cents,
    // hence the 60 taken off below.
    if (m.back() > m[k]) k = m.size() - 1;
  }
  const double at = static_cast<double>(k) - 60.0;
  // A maximum at either end has only one neighbour, so no parabola can be fitted and the grid
  // value is returned as it is.
  if (k == 0 || k + 1 == m.size()) return at;
  // The vertex of the parabola through three neighbouring points. Magnitudes of 1, 3 and 2 give
  // 0.5 * (1 - 2) / (1 - 6 + 2), about 0.17 cents above the middle point.
  return at + 0.5 * (m[k - 1] - m[k + 1]) / (m[k - 1] - 2.0 * m[k] + m[k + 1]);
}

TEST(CombResonatorNode, FeedbackModeResonatesAtTheRequestedFrequency) {
  const struct {
    float feedback, damping, hz;
    std::vector<double> harmonics;  // where it resonates, in multiples of hz
  } cases[] = {
      {-0.5f, 0.25f, 440.0f, {1.0, 3.0}},
      {0.8f, 0.25f, 440.0f, {1.0, 2.0, 3.0}},
      {0.8f, 0.6f, 97.0f, {1.0}},
      {-0.9f, 0.1f, 1234.5f, {1.0}},
  };
  for (const auto& c : cases) {
    Comb comb(CombMode::Feedback);
    comb.set(3, c.feedback).set(4, c.damping);
    // 16384 frames are about 0.34 s at 48 kHz, and the magnitudes below are taken over that whole
    // stretch.
    const std::vector<double> h = comb.impulse(16384, c.hz);
    EXPECT_EQ(comb.tick(0.0f, c.hz)[8], 0.0f) << "feedback mode is never limited";
    EXPECT_NEAR(peak_cents(h, c.hz), 0.0, 1.0) << c.feedback << " at " << c.hz;
    for (const double k : c.harmonics) {
      // A resonance near each harmonic, against the trough after it (a
      // negative loop's troughs are its even harmonics).
      const double top = magnitude_at(h, k * c.hz * std::exp2(peak_cents(h, k * c.hz) / 1200.0));
      // For 440 Hz and k = 1 the trough is read at 660 Hz in a positive loop and at 880 Hz in a
      // negative one.
      const double trough = magnitude_at(h, (k + (c.feedback < 0.0f ? 1.0 : 0.5)) * c.hz);
      EXPECT_GT(top, 2.0 * trough) << c.feedback << " harmonic " << k;
    }
    if (c.feedback < 0.0f) {
      EXPECT_LT(magnitude_at(h, 2.0 * c.hz), 0.5 * magnitude_at(h, c.hz)) << "no even harmonic";
    }
  }
}

// The fundamental's level 0.1 s and 0.5 s after the impulse gives its
// decay rate, hence the time to fall 60 dB.
TEST(CombResonatorNode, DecayModesFallSixtyDecibelsInTheTarget) {
  const struct {
    CombMode mode;
    float target_ms, damping, hz;
  } cases[] = {
      {CombMode::DecayPositive, 1000.0f, 0.25f, 440.0f},
      {CombMode::DecayNegative, 600.0f, 0.5f, 220.0f},
      {CombMode::DecayPositive, 3000.0f, 0.7f, 110.0f},
  };
  for (const auto& c : cases) {
    Comb comb(c.mode);
    comb.set(3, c.target_ms).set(4, c.damping);
    // The later window starts at 0.5 s and runs for 4800 samples, so it ends at 0.6 s. The 0.62 s
    // recorded must stay longer than that, or the iterators in level would pass the end.
    const std::vector<double> h = comb.impulse(static_cast<std::size_t>(0.62 * kRate), c.hz);
    const auto level = [&](double at) {
      const auto first = h.begin() + static_cast<std::ptrdiff_t>(at * kRate);
      // Each window is 0.1 s, which holds a whole number of periods of the three test frequencies
      // (44, 22 and 11). Both levels use the same length, so its effect cancels in their ratio.
      return magnitude_at(std::vector<double>(first, first + 4800), c.hz);
    };
    const double drop_db = 20.0 * std::log10(level(0.1) / level(0.5));
    // The windows start 400 ms apart, so the drop scales to 60 dB by proportion. A target of 1000
    // ms should drop 24 dB between them, and 60 / 24 * 400 gives back 1000.
    const double t60_ms = 60.0 / drop_db * 400.0;
    EXPECT_NEAR(t60_ms / c.target_ms, 1.0, 0.05) << c.target_ms;
  }
}

TEST(CombResonatorNode, ALongDecayIsLimitedAndSaysSo) {
  for (const CombMode mode : {CombMode::DecayPositive, CombMode::DecayNegative}) {
    Comb comb(mode);
    // A one minute decay needs almost no loss per pass, and heavy damping takes some away, so the
    // feedback that would meet the target lies beyond the limit.
    comb.set(3, 60000.0f).set(4, 0.9f);
    const std::vector<float> t = comb.tick(0.0f, 500.0f);
    EXPECT_EQ(t[8], 1.0f);
    EXPECT_EQ(t[6], static_cast<float>(mode == CombMode::DecayPositive ? 0.999999 : -0.999999));
    // The design keeps the feedback it asked for next to the limited one that tap 6 reports, so
    // the size of the excess stays visible.
    EXPECT_GT(std::fabs(comb.node_state().design.raw_feedback), 0.999999);
    // With no damping, 60 dB in 200 ms takes a feedback of only about 0.93 for a 2 ms loop, so the
    // flag must drop again on the next sample.
    comb.set(4, 0.0f).set(3, 200.0f);
    EXPECT_EQ(comb.tick(0.0f, 500.0f)[8], 0.0f);
  }
}

TEST(CombResonatorNode, FrequenciesStayWithinTheirBounds) {
  const struct {
    float hz;
    std::uint16_t minimum;
    float design;
  } cases[] = {{10.0f, 20, 20.0f}, {50.0f, 100, 100.0f}, {9000.0f, 20, 6000.0f}, {300.0f, 20, 300.0f}};
  for (const auto& c : cases) {
    Comb comb(CombMode::Feedback, c.minimum);
    // A frequency below the node's own minimum is raised to it, and 9000 Hz comes down to 6000.
    // The values are compared exactly, so a bound must not be rounded on its way to the tap.
    EXPECT_EQ(comb.tick(0.0f, c.hz)[9], c.design) << c.hz;
  }
  // Ratio, transpose and fine tune scale the base frequency, and the
  // linear offset adds to it.
  Comb tuned(CombMode::Feedback);
  tuned.set(0, 2.0f).set(1, 12.0f).set(2, -1200.0f);
  // 220 * 2 is 440, twelve semitones up double it and 1200 cents down halve it again, which leaves
  // 440.
  EXPECT_EQ(tuned.tick(0.0f, 220.0f)[9], 440.0f);
}

TEST(CombResonatorNode, AfterAClearTheResonatorWaitsForItsDelay) {
  Comb comb(CombMode::Feedback);
  // Fills the loop first, so that the silence after the clear comes from the clear and not from an
  // empty history.
  for (int n = 0; n < 3000; ++n) comb.tick(n % 50 == 0 ? 1.0f : 0.3f, 300.0f);
  const std::uint64_t delay = comb.node_state().design.delay;
  ASSERT_GT(delay, 100u);
  // The clear input stays at 1 throughout. Only its rise may clear: if a held level cleared on
  // each sample, the resonator would still be silent after the delay.
  for (std::uint64_t i = 0; i < delay; ++i) {
    const std::vector<float> t = comb.tick(0.5f, 300.0f, 1.0f);
    ASSERT_EQ(t[1], 0.0f) << i;
    ASSERT_EQ(t[0], 0.0f) << "the default mix is all resonator";
  }
  EXPECT_NE(comb.tick(0.5f, 300.0f, 1.0f)[1], 0.0f);
  // With the mix at a quarter, the dry part passes meanwhile.
  comb.set(7, 0.25f);
  // One sample with the input back at 0 lets the next 1 count as a new rise.
  comb.tick(0.0f, 300.0f, 0.0f);
  const std::vector<float> t = comb.tick(0.5f, 300.0f, 1.0f);
  EXPECT_EQ(t[1], 0.0f);
  EXPECT_FLOAT_EQ(t[0], 0.75f * 0.5f);
}

TEST(CombResonatorNode, NoteStartAndResetClearTheLoop) {
  for (const float on : {1.0f, 0.0f}) {
    Comb comb(CombMode::DecayPositive);
    comb.set(8, on);
    // Control 8 decides whether a note start clears the loop. The smoother's target is set along
    // with the control so that the two agree when the note starts.
    std::visit([&](auto& rows) { rows.at(8).target = on; }, comb.storage.controls.smoothers);
    for (int n = 0; n < 500; ++n) comb.tick(n == 0 ? 1.0f : 0.0f);
    start_node(comb.storage, comb.node);
    // After 500 samples the history is not empty, so it reads as empty here only if the note start
    // cleared it. The reset below clears it whatever the control says.
    EXPECT_EQ(comb.node_state().filled == 0, on != 0.0f);
    reset_node(comb.storage);
    EXPECT_EQ(comb.node_state().filled, 0u);
    EXPECT_EQ(comb.node_state().damping_memory, 0.0);
  }
}

TEST(CombResonatorNode, ATwinCopyTakesTheHistory) {
  Comb live(CombMode::Feedback);
  Comb twin(CombMode::Feedback);
  for (int n = 0; n < 700; ++n) live.tick(n % 90 == 0 ? 1.0f : 0.0f, 250.0f);
  twin.node_state().copy_state_from(live.node_state());
  // At 250 Hz a period is 192 samples, so 500 samples go round the loop more than twice and would
  // show any part of the history that was not copied. The comparison covers every tap.
  for (int n = 0; n < 500; ++n) ASSERT_EQ(live.tick(0.1f, 250.0f), twin.tick(0.1f, 250.0f)) << n;
}

// The design is kept while its inputs keep their bits; one made to check
// every sample must agree bit for bit through changes of a control, of an
// input, to a NaN and back, and after a twin copy from another tuning.
TEST(CombResonatorNode, ChangesTakeEffectAtTheirSample) {
  for (const CombMode mode : {CombMode::Feedback, CombMode::DecayPositive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Comb kept(mode);
    Comb checked(mode);
    Comb other(mode);
    // Ticked at 300 Hz, so the copy made later brings state from a tuning that differs from the
    // one kept and checked are using.
    for (int n = 0; n < 50; ++n) other.tick(n == 0 ? 1.0f : 0.0f, 300.0f);
    const auto set_both = [&](std::size_t column, float value) {
      kept.set(column, value);
      checked.set(column, value);
    };
    float hz = 250.0f;
    for (int n = 0; n < 400; ++n) {
      SCOPED_TRACE(n);
      if (n == 40) hz = 251.0f;
      if (n == 80) hz = std::numeric_limits<float>::quiet_NaN();
      if (n == 90) hz = 251.0f;
      // Column 3 is a feedback gain in one mode and a decay time in milliseconds in the other, so
      // the same 0.5 makes a different change in each.
      if (n == 120) set_both(3, 0.5f);
      if (n == 160) set_both(4, 0.75f);
      if (n == 200) set_both(1, 12.0f);
      if (n == 300) {
        kept.node_state().copy_state_from(other.node_state());
        checked.node_state().copy_state_from(other.node_state());
      }
      // Dropping the key before each sample makes this comb design afresh, while kept may reuse
      // its design. A change that kept missed would show as a difference.
      checked.node_state().design_key_valid = false;
      // A NaN is unequal to itself, so this also fails if the NaN frequency of samples 80 to 89
      // reaches a tap.
      ASSERT_EQ(kept.tick(n % 37 == 0 ? 1.0f : 0.0f, hz), checked.tick(n % 37 == 0 ? 1.0f : 0.0f, hz));
    }
  }
}

using CombResonatorDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(CombResonatorDeathTest, APreparedLayoutMustMatchThePlan) {
  const ProgramNode node = test::node_of(K::CombResonator{40, CombMode::Feedback});
  const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
  ASSERT_TRUE(plan.has_value());
  const CombLayout good = *test::comb_layout_of(node, 48000.0f);
  const auto build = [&](std::optional<CombLayout> layout) {
    NodeResources resources;
    // Points at the lambda's own copy of the layout, which lives until the build returns. With no
    // layout the pointer keeps its default.
    if (layout) resources.comb = &*layout;
    return build_node_storage(node, 48000.0, 1, node.values, resources, *plan);
  };
  // The unchanged layout must build, so each death below comes from the one field that was altered
  // or from the layout being absent.
  EXPECT_NO_FATAL_FAILURE(build(good));
  CombLayout rate = good, minimum = good, capacity = good, bytes = good;
  rate.sample_rate = 44100.0;
  minimum.minimum_frequency_hz = 41;
  capacity.capacity += 1;
  bytes.bytes += 8;
  for (const std::optional<CombLayout>& wrong : {std::optional(rate), std::optional(minimum), std::optional(capacity),
                                                 std::optional(bytes), std::optional<CombLayout>()}) {
    EXPECT_DEATH(build(wrong), "prepared comb layout");
  }
  // Minimums of 40 and 20 Hz give histories of 1204 and 2404 samples, and a copy between unequal
  // lengths must stop.
  Comb a(CombMode::Feedback, 40);
  Comb b(CombMode::Feedback, 20);
  EXPECT_DEATH(a.node_state().copy_state_from(b.node_state()), "checkpoint comb history length");
}

}  // namespace
}  // namespace tambrelo
