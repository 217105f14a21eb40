/*
 * Checks how a node's input slots get their values. A connected slot sums source times gain plus
 * offset over its connections, and an unconnected one takes its default, such as the voice pitch,
 * the gate or another input. The same slots are gathered in binary32, in plain binary64 and with a
 * compensated double-double sum, and the timed variants read delayed sources and gates from a
 * signal history. MPFR supplies exact sums for random connections. The last test covers Tuning,
 * which turns gathered inputs and controls into a frequency and caches its power of two.
 */
#include "tambrelo/synth/modular/input_gathering.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/mpfr_value.hpp"
#include "tambrelo/synth/modular/tuning.hpp"

namespace tambrelo {
namespace {

// delay counts steps back in the signal history, and base is where the source's region starts in
// it. With delay 0 the present signal is read instead.
InputConnection wide_term(double gain, double offset, std::size_t source, std::uint16_t delay = 0,
                          std::size_t base = 0) {
  return {MappingValue::binary64(gain), MappingValue::binary64(offset), source, delay, base};
}

InputSlot connected(std::vector<InputConnection> connections) {
  InputSlot slot;
  slot.connections = std::move(connections);
  return slot;
}

// A slot with no connections falls back to its default. The argument names the slot that
// OtherInput copies, and gate_delay matters only to the timed gathering of a Gate default.
InputSlot defaulted(InputDefault source, std::uint8_t argument = 0, std::uint16_t gate_delay = 0) {
  InputSlot slot;
  slot.default_source = source;
  slot.default_argument = argument;
  slot.gate_delay = gate_delay;
  return slot;
}

// One slot's value in every domain: binary32, binary64 plain, compensated.
struct Gathered {
  float narrow;
  double plain, compensated;
};

// Gathers the slot alone through the three paths, so a case states its wanted results side by
// side. The binary32 path gets signals narrowed beforehand.
Gathered gather_one(const InputSlot& slot, const std::vector<double>& signals) {
  const std::vector<InputSlot> slots{slot};
  const std::vector<float> narrow_signals(signals.begin(), signals.end());
  std::array<float, 1> narrow{};
  std::array<double, 1> plain{}, compensated{};
  gather_inputs(slots, narrow_signals, InputContext{}, narrow);
  gather_inputs_wide(slots, signals, WideInputContext{}, plain, false);
  gather_inputs_wide(slots, signals, WideInputContext{}, compensated, true);
  return {narrow[0], plain[0], compensated[0]};
}

// Finite sums are limited to +-1e6 and non-finite ones become 0. In the third case -5e5 - 1e6 -
// 5e5 = -2e6 is limited to -1e6. In the cancellation case an offset of 1 is lost beside 1e16 in
// the plain sums, which end at 0, while the compensated sum keeps it.
TEST(GatherInputs, SumsAreSanitised) {
  struct Case {
    const char* name;
    InputSlot slot;
    std::vector<double> signals;
    Gathered want;
  } cases[] = {
      {"an overflowing sum", connected({wide_term(1e300, 0, 0), wide_term(1e300, 0, 0)}), {1e300}, {0, 0, 0}},
      {"2e6", connected({wide_term(2, 0, 0)}), {1e6}, {1e6f, 1e6, 1e6}},
      {"-2e6", connected({wide_term(1, -1e6, 0), wide_term(1, 0, 0)}), {-5e5}, {-1e6f, -1e6, -1e6}},
      {"a NaN source", connected({wide_term(1, 0, 0)}), {std::nan("")}, {0, 0, 0}},
      {"cancellation", connected({wide_term(1e16, 1, 0), wide_term(-1e16, 0, 0)}), {1}, {0, 0, 1}},
      {"gain then offset", connected({wide_term(0.5, 0.25, 1)}), {0, 3}, {1.75f, 1.75, 1.75}},
  };
  for (const Case& c : cases) {
    const Gathered got = gather_one(c.slot, c.signals);
    EXPECT_EQ(got.narrow, c.want.narrow) << c.name;
    EXPECT_EQ(got.plain, c.want.plain) << c.name;
    EXPECT_EQ(got.compensated, c.want.compensated) << c.name;
  }
}

TEST(GatherInputs, PlainBinary64RoundsGainsAndOffsetsToBinary32) {
  // 0.1 as binary64 and as binary32 differ; the plain path uses the latter.
  const Gathered got = gather_one(connected({wide_term(0.1, 0.1, 0)}), {1.0});
  EXPECT_EQ(got.plain, static_cast<double>(0.1f) + static_cast<double>(0.1f));
  EXPECT_EQ(got.compensated, 0.2);
}

// The double-double sum over a plain array of values, the reader binary64
// modulation passes: each product's rounding error and each offset survive.
TEST(CompensatedInputSum, KeepsProductErrorsAndOffsets) {
  // The pair holds the rounded sum in hi and what rounding lost in lo. At 1e16 neighbouring
  // doubles are 2 apart, so the offset 1 fits only in lo. 3 x 0.1 falls halfway between two
  // doubles and rounds up to the even one, which leaves an error of -2^-55. The next case
  // subtracts that hi and adds 2^-55, so a zero result needs the error to have been kept.
  struct Case {
    const char* name;
    std::vector<InputConnection> connections;
    std::vector<double> values;
    DoubleDouble want;
  } cases[] = {
      {"nothing connected", {}, {}, {0.0, 0.0}},
      {"an offset below the product", {wide_term(1e16, 1, 0)}, {1}, {1e16, 1}},
      {"cancellation leaves the offset", {wide_term(1e16, 1, 0), wide_term(-1e16, 0, 0)}, {1}, {1, 0}},
      {"the product's error", {wide_term(3, 0, 0)}, {0.1}, {0x1.3333333333334p-2, -0x1p-55}},
      {"the error cancels the next term",
       {wide_term(3, 0, 0), wide_term(-1, 0x1p-55, 1)},
       {0.1, 0x1.3333333333334p-2},
       {0, 0}},
      {"a binary32 gain widened exactly",
       {{MappingValue::binary32(0.1f), MappingValue::binary32(0.0f), 0, 0, 0}},
       {1},
       {static_cast<double>(0.1f), 0}},
  };
  for (const Case& c : cases) {
    // The caller supplies the reader, so the sum itself does not depend on where the source values
    // are stored.
    const DoubleDouble got =
        compensated_input_sum(c.connections, [&](const InputConnection& k) { return c.values.at(k.source); });
    EXPECT_EQ(got.hi, c.want.hi) << c.name;
    EXPECT_EQ(got.lo, c.want.lo) << c.name;
  }
}

// Random connections against MPFR: the pair is normalised and within 2^-100
// of the sum of the terms' magnitudes from the exact sum.
TEST(CompensatedInputSum, MatchesTheExactSum) {
  std::mt19937_64 random(121);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_int_distribution<int> count(1, 8);
  const auto draw = [&] { return std::ldexp(mantissa(random), exponent(random)); };
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<InputConnection> connections;
    std::vector<double> values;
    test::Mpfr exact;
    test::Mpfr magnitude;
    for (int i = count(random); i > 0; --i) {
      // Separate statements fix the order of the draws. As arguments of one call they could be
      // evaluated in any order, and the seeded values would vary between compilers.
      const double x = draw();
      const double gain = draw();
      const double offset = draw();
      // values.size() is taken before the push, so it is the index of the value added on the next
      // line.
      connections.push_back(wide_term(gain, offset, values.size()));
      values.push_back(x);
      const test::Mpfr product = test::Mpfr(x) * test::Mpfr(gain);
      exact = exact + product + test::Mpfr(offset);
      magnitude = magnitude + product.abs() + test::Mpfr(offset).abs();
    }
    const DoubleDouble got =
        compensated_input_sum(connections, [&](const InputConnection& k) { return values.at(k.source); });
    // A normalised pair has lo too small to change hi when the two are added.
    ASSERT_EQ(got.hi, got.hi + got.lo) << "not normalised, trial " << trial;
    const test::Mpfr error = (test::exact_sum(got.hi, got.lo) - exact).abs();
    // The bound scales with the terms' magnitudes because cancellation can leave a sum close to
    // zero, where a bound relative to the sum itself would be too strict.
    ASSERT_FALSE(magnitude.scaled(-100) < error) << "trial " << trial;
  }
}

TEST(GatherInputs, DefaultsWhenNothingIsConnected) {
  const std::vector<InputSlot> slots = {
      connected({wide_term(2, 1, 0)}), defaulted(InputDefault::Zero), defaulted(InputDefault::VoicePitch),
      defaulted(InputDefault::Gate),   defaulted(InputDefault::One),  defaulted(InputDefault::OtherInput, 0),
  };
  const std::vector<float> signals{3.0f};
  // The 9s are a filler that no slot should produce, so a slot left unwritten would show up.
  std::array<float, 6> narrow{9, 9, 9, 9, 9, 9};
  // Slot 0 gathers 3 x 2 + 1 = 7 and the last slot copies that result, not the raw signal, so
  // slots have to be gathered in order.
  gather_inputs(slots, signals, InputContext{261.5f, 1.0f}, narrow);
  EXPECT_EQ(narrow, (std::array<float, 6>{7, 0, 261.5f, 1, 1, 7}));
  const std::vector<double> wide_signals{3.0};
  std::array<double, 6> wide{};
  gather_inputs_wide(slots, wide_signals, WideInputContext{261.5, 0.0}, wide, true);
  EXPECT_EQ(wide, (std::array<double, 6>{7, 0, 261.5, 0, 1, 7}));
}

TEST(GatherInputs, TimedReadsComeFromTheHistory) {
  // Two regions of a ring of 4: region 0 a source, region 4 the gate.
  const TimingPlan plan{8, 4, 4};
  WideSignalHistory history(plan, 8, 4);
  SignalHistory narrow_history(plan, 8, 4);
  // The gate region receives 1, 0, 1, 0, while the contexts below carry a gate of 0.5. A stored
  // gate can therefore not be mistaken for the present one.
  for (std::size_t t = 0; t < 4; ++t) {
    history.write(t, 10.0 + static_cast<double>(t));
    narrow_history.write(t, 10.0f + static_cast<float>(t));
    history.write(4 + t, t % 2 == 0 ? 1.0 : 0.0);
    narrow_history.write(4 + t, t % 2 == 0 ? 1.0f : 0.0f);
  }
  for (int i = 0; i < 3; ++i) {
    history.advance();
    narrow_history.advance();
  }
  ASSERT_EQ(history.position(), 3u);
  const std::vector<InputSlot> slots = {
      connected({wide_term(1, 0, 0, 2, 0)}),  // two back from position 3: written at 1
      connected({wide_term(1, 0, 0)}),        // no delay: the present signal
      defaulted(InputDefault::Gate, 0, 3),    // three back: written at 0
      defaulted(InputDefault::Gate),
  };
  const std::vector<double> signals{5.0};
  std::array<double, 4> wide{};
  // From position 3, two steps back is entry 1 of the source region, holding 11, and three steps
  // back is entry 0 of the gate region, holding 1. The undelayed slots give the present signal 5
  // and the context's gate 0.5.
  gather_inputs_wide_timed(slots, signals, &history, WideInputContext{440, 0.5}, wide, true);
  EXPECT_EQ(wide, (std::array<double, 4>{11, 5, 1, 0.5}));
  const std::vector<float> narrow_signals{5.0f};
  std::array<float, 4> narrow{};
  gather_inputs_timed(slots, narrow_signals, narrow_history, InputContext{440, 0.5f}, narrow);
  EXPECT_EQ(narrow, (std::array<float, 4>{11, 5, 1, 0.5f}));
  EXPECT_EQ(read_delayed_source(history, std::span<const double>(signals), slots[0].connections[0]), 11.0);
}

TEST(GatherInputsDeathTest, BrokenRecordsStop) {
  const std::vector<InputSlot> out_of_range = {connected({wide_term(1, 0, 5)})};
  const std::vector<float> signals{1.0f};
  std::array<float, 1> narrow{};
  EXPECT_DEATH(gather_inputs(out_of_range, signals, {}, narrow), "index out of bounds");
  // Slot 0 refers to slot 1, which exists but has not been gathered yet. Only earlier slots may be
  // copied, so this stops even though the output has room for both.
  const std::vector<InputSlot> forward = {defaulted(InputDefault::OtherInput, 1), defaulted(InputDefault::One)};
  std::array<float, 2> two{};
  EXPECT_DEATH(gather_inputs(forward, signals, {}, two), "index out of bounds");
  const std::vector<InputSlot> gated = {defaulted(InputDefault::Gate, 0, 1)};
  // A plan with no gate region cannot serve a delayed gate, and the wide path also stops when it
  // is given no history at all.
  const SignalHistory no_gate(TimingPlan{4, 4, std::nullopt}, 4, 4);
  EXPECT_DEATH(gather_inputs_timed(gated, signals, no_gate, {}, narrow), "compiler bound gate history");
  const WideSignalHistory wide_no_gate(TimingPlan{4, 4, std::nullopt}, 4, 4);
  const std::vector<double> wide_signals{1.0};
  std::array<double, 1> wide{};
  EXPECT_DEATH(gather_inputs_wide_timed(gated, wide_signals, &wide_no_gate, {}, wide, true), "gate history");
  EXPECT_DEATH(gather_inputs_wide_timed(gated, wide_signals, nullptr, {}, wide, true), "compiled wide transport");
  EXPECT_DEATH(SignalHistory(TimingPlan{8, 4, std::nullopt}, 16, 4), "signal history sizes must agree: 8 != 16");
}

TEST(Tuning, FrequencyAndItsCache) {
  TuningCache cache;
  // The starting bits are a NaN pattern, which a clamped semitone sum cannot produce, so the first
  // call has to compute the factor.
  EXPECT_EQ(cache.semitone_bits, 0xFFFFFFFFu);
  // Frequency input 220 Hz, ratio 2, +12 semitones, offset 5 Hz.
  const std::array<float, 3> inputs{220.0f, 12.0f, 5.0f};
  const std::array<float, 3> controls{2.0f, 0.0f, 0.0f};
  // 220 x 2 = 440 Hz, raised an octave by 12 semitones to 880, plus an offset of 5 Hz that is not
  // transposed, gives 885.
  EXPECT_EQ(Tuning::frequency_hz(cache, inputs, controls), 5.0f + 440.0f * 2.0f);
  EXPECT_EQ(cache.factor, 2.0f);
  // Transpose 96, fine 1200 and pitch 100 clamp s to 192.
  const std::array<float, 3> high{1.0f, 100.0f, 0.0f};
  const std::array<float, 3> far{1.0f, 96.0f, 1200.0f};
  // 100 + 96 + 1200 cents, which are 12 semitones, make 208. The limit of 192 semitones is 16
  // octaves, hence 2^16 = 65536.
  EXPECT_EQ(Tuning::frequency_hz(cache, high, far), 65536.0f);
  EXPECT_EQ(cache.semitone_bits, std::bit_cast<std::uint32_t>(192.0f));
  // The same semitones again: the cached factor, not a new power.
  cache.factor = 3.0f;
  EXPECT_EQ(Tuning::frequency_hz(cache, high, far), 3.0f);
  const std::array<float, 3> moved{1.0f, -100.0f, 0.0f};
  // -100 + 96 + 12 = 8 semitones, so the stored bits differ and the planted factor is replaced.
  EXPECT_EQ(Tuning::frequency_hz(cache, moved, far), std::exp2(8.0f / 12.0f)) << "new bits, computed again";
}

}  // namespace
}  // namespace tambrelo
