// The exact delay count against GMP's rationals: random binary32 triples and
// the edges where a binary64 shortcut rounds the ceiling the wrong way.

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/trigger_delay/trigger_delay.hpp"

namespace tambrelo {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

// ceil(clamp((ms + offset) x rate, 0, rate x 15,360,000) / 1000) in exact
// rationals, with the offset sanitised as the delay does it; ms finite.
std::uint64_t exact_samples(float ms, float offset, float rate) {
  const float off = std::isfinite(offset) ? std::clamp(offset, -60000.0f, 60000.0f) : 0.0f;
  mpq_t t, x, cap;
  mpq_inits(t, x, cap, nullptr);
  mpq_set_d(t, static_cast<double>(ms));
  mpq_set_d(x, static_cast<double>(off));
  mpq_add(t, t, x);
  mpq_set_d(x, static_cast<double>(rate));
  mpq_mul(t, t, x);
  mpq_set_ui(cap, 15'360'000, 1);
  mpq_mul(cap, cap, x);
  if (mpq_sgn(t) < 0) mpq_set_ui(t, 0, 1);
  if (mpq_cmp(t, cap) > 0) mpq_set(t, cap);
  mpq_set_ui(x, 1000, 1);
  mpq_div(t, t, x);
  mpz_t q;
  mpz_init(q);
  mpz_cdiv_q(q, mpq_numref(t), mpq_denref(t));
  const std::uint64_t result = mpz_get_ui(q);
  mpz_clear(q);
  mpq_clears(t, x, cap, nullptr);
  return result;
}

// The same in binary64, which is what the exact count replaces.
std::uint64_t double_samples(float ms, float offset, float rate) {
  const double off = std::isfinite(offset) ? std::clamp(static_cast<double>(offset), -60000.0, 60000.0) : 0.0;
  const double r = rate;
  const double t = std::clamp((static_cast<double>(ms) + off) * r, 0.0, r * 15'360'000.0);
  return static_cast<std::uint64_t>(std::ceil(t / 1000.0));
}

float from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct Triple {
  float ms;
  float offset;
  float rate;
};

TEST(TriggerDelaySamples, EqualsTheExactCountOnAMillionRandomTriples) {
  std::mt19937 random(84);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> ms_range(0.0f, 60000.0f);
  std::uniform_real_distribution<float> offset_range(-60000.0f, 60000.0f);
  std::uniform_real_distribution<float> rate_range(8000.0f, 1536000.0f);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < 1'000'000; ++i) {
    // Half from the ranges the controls and inputs keep to, half any bits.
    float ms = i % 2 == 0 ? ms_range(random) : from_bits(bits(random));
    const float offset = i % 4 < 2 ? offset_range(random) : from_bits(bits(random));
    const float rate = i % 3 == 0 ? from_bits(bits(random) & 0x7FFFFFFFu) : rate_range(random);
    if (!std::isfinite(ms)) ms = 0.0f;
    const TriggerDelayClock clock = TriggerDelayClock::make(rate);
    const std::uint64_t got = trigger_delay_samples(clock, ms, offset);
    const std::uint64_t want = exact_samples(ms, offset, clock.rate);
    if (got != want && ++mismatches <= 5) {
      ADD_FAILURE() << "ms " << ms << " offset " << offset << " rate " << clock.rate << ": " << got << " not " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(TriggerDelaySamples, EqualsTheExactCountOnTheEdgesWhereBinary64Fails) {
  const float above_ten = std::nextafter(10.0f, kInf);
  const float below_ten = std::nextafter(10.0f, 0.0f);
  const float max = std::numeric_limits<float>::max();
  const std::vector<Triple> edges = {
      // Exactly a multiple of 1000, and one ulp either side.
      {10.0f, 0.0f, 48000.0f},
      {above_ten, 0.0f, 48000.0f},
      {below_ten, 0.0f, 48000.0f},
      {0.125f, 0.0f, 8000.0f},
      {std::nextafter(0.125f, 1.0f), 0.0f, 8000.0f},
      {std::nextafter(0.125f, 0.0f), 0.0f, 8000.0f},
      // Subnormal and huge times.
      {kTiny, 0.0f, 48000.0f},
      {std::numeric_limits<float>::min(), 0.0f, 1536000.0f},
      {max, 0.0f, 48000.0f},
      {-max, 60000.0f, 48000.0f},
      {1e30f, -60000.0f, 8000.0f},
      // Offsets cancelling the delay, or leaving one subnormal ulp.
      {50.0f, -50.0f, 48000.0f},
      {50.0f, std::nextafter(-50.0f, 0.0f), 48000.0f},
      {1000.0f, kTiny, 48000.0f},
      {10.0f, kTiny, 48000.0f},
      {0.125f, kTiny, 8000.0f},
      {1000.0f, -kTiny, 48000.0f},
      {60000.0f, kTiny, 1536000.0f},
      {kTiny, -kTiny, 48000.0f},
      {50.0f, -100.0f, 48000.0f},
      // Non-finite offsets count as 0; offsets beyond the range are clamped.
      {10.0f, kNaN, 48000.0f},
      {10.0f, kInf, 48000.0f},
      {10.0f, -kInf, 48000.0f},
      {10.0f, 1e9f, 48000.0f},
      // At and beyond the cap.
      {15'360'000.0f, 0.0f, 48000.0f},
      {15'300'000.0f, 60000.0f, 8000.0f},
      {15'300'000.0f, 60001.0f, 1536000.0f},
      {std::nextafter(15'360'000.0f, kInf), 0.0f, 48000.0f},
      {3e7f, 0.0f, 1536000.0f},
  };
  std::size_t binary64_wrong = 0;
  for (const Triple& e : edges) {
    const TriggerDelayClock clock = TriggerDelayClock::make(e.rate);
    const std::uint64_t want = exact_samples(e.ms, e.offset, clock.rate);
    EXPECT_EQ(trigger_delay_samples(clock, e.ms, e.offset), want)
        << "ms " << e.ms << " offset " << e.offset << " rate " << e.rate;
    if (double_samples(e.ms, e.offset, clock.rate) != want) ++binary64_wrong;
  }
  // 1000 ms plus one subnormal ulp: the binary64 sum drops the ulp and lands
  // on 48000 exactly, while the true time is just past it.
  const TriggerDelayClock clock = TriggerDelayClock::make(48000.0f);
  EXPECT_EQ(trigger_delay_samples(clock, 1000.0f, kTiny), 48001u);
  EXPECT_EQ(double_samples(1000.0f, kTiny, 48000.0f), 48000u);
  EXPECT_GE(binary64_wrong, 4u);
}

TEST(TriggerDelaySamples, KnownCountsAndTheClockSanitisesItsRate) {
  const TriggerDelayClock at48k = TriggerDelayClock::make(48000.0f);
  EXPECT_EQ(trigger_delay_samples(at48k, 10.0f, 0.0f), 480u);
  EXPECT_EQ(trigger_delay_samples(at48k, 0.0f, 0.0f), 0u);
  EXPECT_EQ(trigger_delay_samples(at48k, 50.0f, -100.0f), 0u);
  EXPECT_EQ(trigger_delay_samples(at48k, kNaN, 0.0f), 0u);
  EXPECT_EQ(trigger_delay_samples(at48k, kInf, 0.0f), 48000u * 15360u);
  EXPECT_EQ(TriggerDelayClock::make(kNaN).rate, 48000.0f);
  EXPECT_EQ(TriggerDelayClock::make(100.0f).rate, 8000.0f);
  EXPECT_EQ(TriggerDelayClock::make(1e9f).rate, 1536000.0f);
  EXPECT_EQ(trigger_delay_samples(TriggerDelayClock::make(1e9f), 1.0f, 0.0f), 1536u);
}

}  // namespace
}  // namespace tambrelo
