/*
 * Checks sanitize_grain_settings, which gives a non-finite float its field's fallback and clamps
 * other floats to the field's range. A table of member pointers, fallbacks and bounds drives a
 * scalar reference, and random records go through both so that their results can be compared bit
 * by bit. Hand-written cases pin the zero record, single values and the fields that are copied as
 * they are. The random test also checks that a second pass changes nothing and that the calls
 * allocate nothing.
 */
#include "tambrelo/synth/sample/grain_settings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One row for each float field; the member pointer lets one loop read and write whichever field
// the row names. The array has a fixed size, so a surplus row fails to compile, but a left-out row
// would become a null member pointer.
struct FieldRule {
  float GrainSettings::*field;
  float fallback, lower, upper;
};
// The table of the record, written out field by field.
const FieldRule kRules[kGrainFloatFields] = {
    {&GrainSettings::region_start, 0.0f, 0.0f, 1.0f},        {&GrainSettings::region_end, 1.0f, 0.0f, 1.0f},
    {&GrainSettings::scan_position, 0.5f, 0.0f, 1.0f},       {&GrainSettings::scan_rate, 0.0f, -4.0f, 4.0f},
    {&GrainSettings::density, 40.0f, 0.0f, 1000.0f},         {&GrainSettings::launch_spread, 0.0f, 0.0f, 1.0f},
    {&GrainSettings::duration_ms, 100.0f, 1.0f, 2000.0f},    {&GrainSettings::duration_spread, 0.0f, 0.0f, 1.0f},
    {&GrainSettings::position_spread, 0.0f, 0.0f, 1.0f},     {&GrainSettings::pitch_spread_cents, 0.0f, 0.0f, 2400.0f},
    {&GrainSettings::reverse_probability, 0.0f, 0.0f, 1.0f}, {&GrainSettings::balance, 0.0f, -1.0f, 1.0f},
    {&GrainSettings::pan_spread, 0.0f, 0.0f, 1.0f},          {&GrainSettings::gain_spread_db, 0.0f, 0.0f, 24.0f},
    {&GrainSettings::window_width, 0.5f, 0.05f, 1.0f},       {&GrainSettings::window_peak, 0.5f, 0.05f, 0.95f},
};

// The rule one field at a time, as a plain reference.
GrainSettings reference(const GrainSettings& in) {
  GrainSettings out = in;
  for (const FieldRule& r : kRules) {
    float v = in.*r.field;
    // All exponent bits set means NaN or infinity, whatever the sign or payload, so one test on
    // the bits covers them. 1e-40 has a zero exponent and goes on to the clamp.
    if ((std::bit_cast<std::uint32_t>(v) & 0x7f800000u) == 0x7f800000u) v = r.fallback;
    // The strict comparison leaves a value equal to its bound alone: -0.0 is not below 0.0, so it
    // keeps its sign bit, and same_bits makes that part of the rule.
    if (v < r.lower) v = r.lower;
    if (v > r.upper) v = r.upper;
    out.*r.field = v;
  }
  return out;
}

// Floats are compared as integers: 0.0 and -0.0 then differ, and identical NaN patterns match,
// neither of which == would give.
bool same_bits(const GrainSettings& a, const GrainSettings& b) {
  for (const FieldRule& r : kRules) {
    if (std::bit_cast<std::uint32_t>(a.*r.field) != std::bit_cast<std::uint32_t>(b.*r.field)) return false;
  }
  return a.birth_seed == b.birth_seed && a.window_shape == b.window_shape && a.boundary_mode == b.boundary_mode &&
         a.restart_on_note == b.restart_on_note && a.freeze == b.freeze;
}

// Zero is finite, so no fallback applies and density stays 0 instead of becoming 40. Only the
// three fields with a lower bound above 0 move, such as duration_ms from 0 to 1.
TEST(GrainSettings, AllZeroRecord) {
  const GrainSettings out = sanitize_grain_settings(GrainSettings{});
  EXPECT_EQ(out.duration_ms, 1.0f);
  EXPECT_EQ(out.window_width, 0.05f);
  EXPECT_EQ(out.window_peak, 0.05f);
  for (const FieldRule& r : kRules) {
    if (r.field == &GrainSettings::duration_ms || r.field == &GrainSettings::window_width ||
        r.field == &GrainSettings::window_peak) {
      continue;
    }
    EXPECT_EQ(out.*r.field, 0.0f);
  }
}

TEST(GrainSettings, DefaultsAndClampsOfSingleFields) {
  // Infinity takes the fallback, not the nearer bound: duration_ms at +infinity gives 100, not
  // 2000. The finite 1e30 is clamped, so density gives 1000.
  struct Case {
    float GrainSettings::*field;
    float value, expected;
  } cases[] = {
      {&GrainSettings::density, kNan, 40.0f},
      {&GrainSettings::duration_ms, kInf, 100.0f},
      {&GrainSettings::region_end, -kInf, 1.0f},
      {&GrainSettings::scan_position, -kNan, 0.5f},
      {&GrainSettings::window_width, kInf, 0.5f},
      {&GrainSettings::pitch_spread_cents, 3000.0f, 2400.0f},
      {&GrainSettings::scan_rate, -10.0f, -4.0f},
      {&GrainSettings::window_peak, 1.0f, 0.95f},
      {&GrainSettings::gain_spread_db, 30.0f, 24.0f},
      {&GrainSettings::balance, 2.0f, 1.0f},
      {&GrainSettings::balance, -0.25f, -0.25f},
      {&GrainSettings::density, 1e30f, 1000.0f},
      {&GrainSettings::duration_ms, 1500.0f, 1500.0f},
      // Subnormals are finite: clamped like any other value.
      {&GrainSettings::scan_rate, 1e-40f, 1e-40f},
      {&GrainSettings::region_start, -1e-40f, 0.0f},
      {&GrainSettings::duration_ms, 1e-40f, 1.0f},
  };
  for (const Case& c : cases) {
    // Starting from a sanitised record keeps the other fields in range, so the case's value is the
    // only one out of place.
    GrainSettings in = sanitize_grain_settings(GrainSettings{});
    in.*c.field = c.value;
    const GrainSettings out = sanitize_grain_settings(in);
    EXPECT_EQ(out.*c.field, c.expected) << c.value;
  }
}

TEST(GrainSettings, CopiedFieldsComeBackUnchanged) {
  GrainSettings in{};
  in.birth_seed = 0xdeadbeefu;
  in.window_shape = 7;
  in.boundary_mode = 9;
  in.restart_on_note = true;
  in.freeze = true;
  // Gives the call a field to replace, so the copying is checked on a record that does change.
  in.density = kNan;
  const GrainSettings out = sanitize_grain_settings(in);
  EXPECT_EQ(out.birth_seed, 0xdeadbeefu);
  EXPECT_EQ(out.window_shape, 7);
  EXPECT_EQ(out.boundary_mode, 9);
  EXPECT_TRUE(out.restart_on_note);
  EXPECT_TRUE(out.freeze);
  EXPECT_TRUE(std::isnan(in.density));  // the argument is not changed
}

// Random records, with NaN, infinity, subnormal, signed-zero and out-of-range
// patterns: the four-lane rule equals the reference bit for bit, is idempotent,
// and allocates nothing.
TEST(GrainSettings, FourLanesEqualTheReferenceAndAreIdempotent) {
  std::mt19937 rng(12345);
  const float specials[] = {kNan,
                            -kNan,
                            kInf,
                            -kInf,
                            0.0f,
                            -0.0f,
                            1e-40f,
                            -1e-40f,
                            1e30f,
                            -1e30f,
                            std::bit_cast<float>(0x7fc12345u),
                            std::bit_cast<float>(0xff800001u)};
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_real_distribution<float> wide(-3000.0f, 3000.0f);
  std::uniform_real_distribution<float> narrow(-2.0f, 2.0f);
  std::uniform_int_distribution<std::uint32_t> bits;
  test::RealtimeGuard guard;
  // Failures are counted and checked after the guard is disarmed, because a failing EXPECT inside
  // the loop could itself allocate while building its message.
  int mismatches = 0, unstable = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    GrainSettings in{};
    for (const FieldRule& r : kRules) {
      // Four equally likely sources: special patterns, a wide range reaching past every bound in
      // the table, a narrow one around the unit ranges, and raw bits.
      switch (pick(rng)) {
        case 0: in.*r.field = specials[bits(rng) % std::size(specials)]; break;
        case 1: in.*r.field = wide(rng); break;
        case 2: in.*r.field = narrow(rng); break;
        default: in.*r.field = std::bit_cast<float>(bits(rng)); break;
      }
    }
    in.birth_seed = bits(rng);
    in.window_shape = static_cast<std::uint8_t>(bits(rng));
    in.boundary_mode = static_cast<std::uint8_t>(bits(rng));
    in.restart_on_note = bits(rng) % 2 == 0;
    in.freeze = bits(rng) % 2 == 0;
    const GrainSettings out = sanitize_grain_settings(in);
    if (!same_bits(out, reference(in))) ++mismatches;
    if (!same_bits(sanitize_grain_settings(out), out)) ++unstable;
  }
  guard.disarm();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(unstable, 0);
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo
