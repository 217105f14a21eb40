/*
 * Exercises the performance settings record through its ways of change: one field by index, a
 * typed update of a group or a whole record, and a merge of a staged copy into a live one. Fields
 * are read back as doubles by index, whatever group they belong to. Two rules run through the
 * tests: a refused change returns false and leaves the bits as they were, and a setting that is
 * switched off (a glide law, mono play, the tuning override) is remembered until it is switched on
 * again. The last test mixes the changes at random and checks validity and allocations together.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"

namespace tambrelo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// No tuning override and no memory are passed, so field 19 can only show the reference given here.
PerformanceSettings polyphonic_record(double reference = 440.0) {
  return PerformanceSettings::from_state({}, MonoSettings::polyphonic(), {}, std::nullopt, reference);
}
// A default MonoSettings means mono play; polyphonic play has to be asked for by name.
PerformanceSettings mono_record(MonoSettings mono = {}) {
  return PerformanceSettings::from_state({}, mono, {}, std::nullopt, 440.0);
}

// Bits, not values: the record's padding is explicit and zeroed.
bool bit_identical(const PerformanceSettings& a, const PerformanceSettings& b) {
  // Comparing values would let a zero that changed its sign pass, and would call two equal NaNs
  // different.
  return std::memcmp(&a, &b, sizeof(PerformanceSettings)) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

TEST(PerformanceSettings, DescriptorTable) {
  ASSERT_EQ(PERFORMANCE_SETTING_DESCRIPTORS.size(), 20u);
  // Callers address a field by its position in the table, so position and field_index have to
  // agree.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(PERFORMANCE_SETTING_DESCRIPTORS[i].field_index, i);
  // This is 0.7f widened to double, and the minimum on the next line is 0.01f widened. With exact
  // comparison the plain decimals 0.7 and 0.01 would fail.
  EXPECT_EQ(PERFORMANCE_SETTING_DESCRIPTORS[2].default_value, 0.699999988079071);
  EXPECT_EQ(PERFORMANCE_SETTING_DESCRIPTORS[14].minimum, 0.009999999776482582);
  EXPECT_TRUE(PERFORMANCE_SETTING_DESCRIPTORS[6].fixed_structure);
  EXPECT_TRUE(PERFORMANCE_SETTING_DESCRIPTORS[19].needs_override);
  EXPECT_EQ(PERFORMANCE_SETTING_DESCRIPTORS[11].choices[2].label, "Exponential time constant");
  EXPECT_EQ(PERFORMANCE_SETTING_DESCRIPTORS[13].unit, "st/s");
}

TEST(PerformanceSettings, ANewRecordShowsItsDefaults) {
  const PerformanceSettings s = polyphonic_record();
  // Fields 12 and 13 hold the linear glide times and 14 and 15 the exponential ones; both pairs
  // show their defaults although law 0 in field 11 uses neither.
  const double expected[20] = {5, 150, 0.699999988079071, 250, 0.5, 1, 0, 0, 1, 0, 1, 0, 24, 36, 80, 120, 0, 0, 0, 440};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.field(i), expected[i]) << i;
  EXPECT_TRUE(s.validate());
  EXPECT_EQ(polyphonic_record(432.0).field(19), 432.0);
}

TEST(PerformanceSettings, GlideTimesComeBackWhenTheLawReturns) {
  PerformanceSettings s = mono_record();
  // Linear law, rise 48, exponential law, linear again: the 48 has to survive the detour through
  // law 2, while the untouched times keep 36 and 80.
  for (const auto& [index, value] : {std::pair{11, 1.0}, {12, 48.0}, {11, 2.0}, {11, 1.0}}) {
    ASSERT_TRUE(s.set_field(index, value)) << index << " " << value;
  }
  EXPECT_EQ(s.field(12), 48.0);
  EXPECT_EQ(s.field(13), 36.0);
  EXPECT_EQ(s.field(14), 80.0);
}

TEST(PerformanceSettings, RefusedChangesLeaveTheRecordBitIdentical) {
  PerformanceSettings s = mono_record();
  // Storing a reference with the override off fills the memory, so the comparisons below also
  // catch a refusal that disturbs remembered values.
  ASSERT_TRUE(s.set_field(19, 432.0));  // memory present
  const PerformanceSettings before = s;
  struct Case {
    std::size_t index;
    double value;
  };
  // Covers a fraction for a choice, values under and over a range, NaN, the index 20 just past the
  // last field, and 1e300, which no float can hold.
  for (const Case c : {Case{7, 1.5}, Case{0, 0.4}, Case{0, kNan}, Case{19, 0.0}, Case{19, 2e6}, Case{12, -1.0},
                       Case{14, 0.001}, Case{16, 97}, Case{6, 2}, Case{20, 0}, Case{12, 1e300}}) {
    EXPECT_FALSE(s.set_field(c.index, c.value)) << c.index << " " << c.value;
    EXPECT_TRUE(bit_identical(s, before)) << c.index;
  }
  // The record is mono, so these are refused for their content and not for the play mode: a
  // negative linear time, an exponential time under 0.01, and an unknown law.
  EXPECT_FALSE(s.set_mono_settings({kGlideLawLinear, -1.0f, 10.0f}));
  EXPECT_FALSE(s.set_mono_settings({kGlideLawExponential, 0.001f, 10.0f}));
  EXPECT_FALSE(s.set_mono_settings({7}));
  EXPECT_TRUE(bit_identical(s, before));
}

TEST(PerformanceSettings, Updates) {
  // A tuning reference above the range turns the override on at 1e6; a NaN
  // transpose keeps the transpose.
  PerformanceSettings s = polyphonic_record();
  // Moves the transpose off its default of 0, so that keeping it can be told from resetting it.
  ASSERT_TRUE(s.set_field(16, 12.0));
  ASSERT_TRUE(s.apply_update(PerformanceTuning{2e6, NAN, 50.0f}));
  EXPECT_EQ(s.field(18), 1.0);
  EXPECT_EQ(s.field(19), 1e6);
  EXPECT_EQ(s.field(16), 12.0);
  EXPECT_EQ(s.field(17), 50.0);
  // No reference turns it off, remembering it.
  ASSERT_TRUE(s.apply_update(PerformanceTuning{std::nullopt, 0.0f, 0.0f}));
  EXPECT_EQ(s.field(18), 0.0);
  EXPECT_EQ(s.field(19), 1e6);
  // Field 6 is refused as a one-field update, and a whole record may not switch play modes.
  const PerformanceSettings before = s;
  // set_field accepts the same change of field 6; only the update path refuses it.
  EXPECT_FALSE(s.apply_update(FieldUpdate{6, 1.0}));
  EXPECT_FALSE(s.apply_update(mono_record()));
  // The play mode matches here, but the patch reference is 441 against 440, which is enough to
  // refuse a whole record.
  EXPECT_FALSE(s.apply_update(polyphonic_record(441.0)));
  EXPECT_FALSE(s.apply_update(MonoSettings{}));  // mono settings while polyphonic
  EXPECT_TRUE(bit_identical(s, before));
  // Same play mode and same patch reference: the record is taken, although its tuning memory
  // differs.
  EXPECT_TRUE(s.apply_update(polyphonic_record()));
  EXPECT_TRUE(s.apply_update(FieldUpdate{4, 2.0}));
  EXPECT_EQ(s.field(4), 2.0);
  // Amplitude updates are sanitised.
  ASSERT_TRUE(s.apply_update(AmplitudeSettings{NAN, 0.0f, 2.0f, 250.0f, 1.0f, 0.5f}));
  EXPECT_EQ(s.field(0), 5.0);
  EXPECT_EQ(s.field(1), 1.0);
  EXPECT_EQ(s.field(2), 1.0);
}

TEST(PerformanceSettings, TheReferenceIsRememberedWhileTheOverrideIsOff) {
  PerformanceSettings s = polyphonic_record();
  // Writing the reference does not switch the override on; field 18 alone does that, and then
  // picks up the 432 stored here.
  ASSERT_TRUE(s.set_field(19, 432.0));
  EXPECT_EQ(s.override_reference(), std::nullopt);
  EXPECT_EQ(s.field(19), 432.0);
  ASSERT_TRUE(s.set_field(18, 1.0));
  EXPECT_EQ(s.override_reference(), 432.0);
}

TEST(PerformanceSettings, PlayModeRemembersTheMonoSettings) {
  // The fourth member is field 8 and the last is field 7, which is why the edit below turns only
  // the fourth value from 0 to 1.
  PerformanceSettings s = mono_record({kGlideLawExponential, 10.0f, 20.0f, 0, 1, 0, 2});
  ASSERT_TRUE(s.set_field(6, 0.0));
  EXPECT_TRUE(s.polyphonic());
  EXPECT_EQ(s.field(11), 2.0);  // the remembered law still shows
  EXPECT_EQ(s.field(7), 2.0);
  ASSERT_TRUE(s.set_field(8, 1.0));  // goes to the remembered settings
  ASSERT_TRUE(s.set_field(6, 1.0));
  EXPECT_EQ(s.mono_settings(), (MonoSettings{kGlideLawExponential, 10.0f, 20.0f, 1, 1, 0, 2}));
}

TEST(PerformanceSettings, SanitizeAmplitude) {
  // Infinity is treated like NaN and gives the default 0.5, whereas the finite 1e9 is clamped to
  // 30000.
  const AmplitudeSettings out = sanitize_amplitude_settings({NAN, 0.0f, 2.0f, 1e9f, -1.0f, INFINITY});
  EXPECT_EQ(out, (AmplitudeSettings{5.0f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.5f}));
}

TEST(PerformanceSettings, MergeKeepsStagedAndLiveChanges) {
  const PerformanceSettings base = mono_record({kGlideLawLinear, 24.0f, 36.0f});
  PerformanceSettings live = base;
  PerformanceSettings staged = base;
  // The staged and live copies change different fields of one base, so each change has a single
  // owner and the merge must keep all three.
  ASSERT_TRUE(staged.set_field(12, 30.0));
  ASSERT_TRUE(live.set_field(13, 50.0));
  ASSERT_TRUE(live.set_field(0, 9.0));
  const PerformanceSettings merged = PerformanceSettings::merge_changed(base, live, staged);
  EXPECT_EQ(merged.field(12), 30.0);
  EXPECT_EQ(merged.field(13), 50.0);
  EXPECT_EQ(merged.field(0), 9.0);
  EXPECT_TRUE(merged.validate());
  // A staged change of the law keeps the staged times.
  PerformanceSettings staged_law = base;
  // Only the law is staged, yet the glide times travel with it: the live fall of 50 gives way to
  // the staged 36.
  ASSERT_TRUE(staged_law.set_field(11, 2.0));
  const PerformanceSettings by_law = PerformanceSettings::merge_changed(base, live, staged_law);
  EXPECT_EQ(by_law.field(11), 2.0);
  EXPECT_EQ(by_law.field(13), 36.0);  // the staged copy's remembered times, not the live fall
  EXPECT_EQ(by_law.field(14), 80.0);
}

TEST(GlideSettings, Validity) {
  GlideConfiguration c;
  c.override_reference = true;
  c.reference_hz = 0.0;
  EXPECT_FALSE(glide_settings_valid(c));
  c.reference_hz = 0.000001;
  EXPECT_TRUE(glide_settings_valid(c));
  c.law = 1;
  // Negative zero is not less than zero, so it passes as a linear time.
  c.rise = -0.0f;
  c.fall = 1e9f;
  EXPECT_TRUE(glide_settings_valid(c));
  c.fall = NAN;
  EXPECT_FALSE(glide_settings_valid(c));
  c.law = 2;
  c.rise = 0.01f;
  c.fall = 60000.0f;
  EXPECT_TRUE(glide_settings_valid(c));
  // The remembered linear pair is checked even though the exponential law is the active one, since
  // a later switch of law would bring it back.
  c.has_linear = true;
  c.linear = {-1.0f, 0.0f};
  EXPECT_FALSE(glide_settings_valid(c));
}

// Random change sequences never leave a record that fails its own test, and
// nothing allocates.
TEST(PerformanceSettings, RandomUpdatesKeepTheRecordValidAndAllocateNothing) {
  std::mt19937_64 random(118);
  // Indices 20 and 21 lie past the last field, so refused indices are drawn too.
  std::uniform_int_distribution<int> index(0, 21);
  std::uniform_int_distribution<int> kind(0, 6);
  const double values[] = {0,  1,     2,  3,   0.5, 0.4,  -1,  24,   48,  1e9,  2e9, 0.001, 0.01,
                           80, 60000, 96, -96, 440, 1e-7, 1e6, kNan, 255, 1200, 1.5, 7};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  int whole_taken = 0;
  for (int run = 0; run < 20; ++run) {
    PerformanceSettings s = run % 2 ? mono_record() : polyphonic_record();
    PerformanceSettings base = s;
    // No gtest assertion sits inside the measured lambda, as a failing one would allocate for its
    // message; results are checked after it returns.
    const auto allocations = test::allocations_during([&] {
      for (int step = 0; step < 300; ++step) {
        const double v = values[pick(random)];
        const auto i = static_cast<std::uint8_t>(index(random));
        const auto f = static_cast<float>(values[pick(random)]);
        switch (kind(random)) {
          case 0: s.set_field(i, v); break;
          case 1: s.apply_update(FieldUpdate{i, v}); break;
          case 2: s.apply_update(PerformanceTuning{std::optional<double>(v), f, f}); break;
          case 3: s.apply_update(AmplitudeSettings{f, f, f, f, f, f}); break;
          case 4:
            s.set_mono_settings({static_cast<std::uint32_t>(i % 4), f, static_cast<float>(v), 1, 0, 1,
                                 static_cast<std::uint8_t>(i % 3)});
            break;
          // The staged copy equals the base, so the merge has nothing to bring in and should hand
          // back a valid live record.
          case 5: s = PerformanceSettings::merge_changed(base, s, base); break;
          default: {
            // A whole record, built in place; taken only in the same voice mode.
            const MonoSettings mono = i % 2 ? s.mono_settings() : MonoSettings{static_cast<std::uint32_t>(i % 4), f, f};
            const PerformanceTuning tuning{i % 3 ? std::nullopt : std::optional<double>(v), f, 0.0f};
            // Memory and patch reference are copied from the current record; a different reference
            // would have the whole record refused.
            const PerformanceSettings whole = PerformanceSettings::from_state(
                AmplitudeSettings{f, f, 0.5f, f, 1, 0.5f}, mono, tuning, s.memory(), s.patch_reference());
            if (s.apply_update(whole)) ++whole_taken;
            break;
          }
        }
        // Stops at the first invalid record, so that a later change cannot repair it before the
        // check after the loop.
        if (!s.validate()) break;
      }
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(s.validate()) << run;
  }
  // Guards against a run in which each whole record was refused and the path that accepts one went
  // untested.
  EXPECT_GT(whole_taken, 0) << "no whole record was ever taken";
}

}  // namespace
}  // namespace tambrelo
