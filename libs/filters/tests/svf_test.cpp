/*
 * Tests the state variable filter in its binary32 form, Svf, and its binary64 form, PreciseSvf. A
 * setter clamps its inputs and derives g, k and a1; each tick() then advances the filter by one
 * sample and returns the low, band and high outputs together. The responses are measured from an
 * impulse and compared with closed forms for the filter's own g and k, so the setter tests check
 * separately that these follow from the inputs.
 */
#include "tambrelo/filters/svf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "response.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::Complex;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Works for both filter types. The filter is a copy and must not have been ticked, or its states
// would add a tail to the impulse response.
template <class Filter>
void expect_matches_closed_form(Filter filter, double rate, double cutoff, std::size_t frames, double tolerance) {
  std::vector<double> low(frames), band(frames), high(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const auto out = filter.tick(n == 0 ? 1.0f : 0.0f);
    low[n] = out.low;
    band[n] = out.band;
    high[n] = out.high;
  }
  std::vector<Complex> measured, expected;
  for (double omega : test::test_frequencies(rate, cutoff)) {
    const test::SvfClosedForm c = test::svf_closed_form(filter.g, filter.k, omega);
    // Low, band, high for each frequency in both lists: the check pairs them by index, so in a
    // failure message i / 3 is the frequency and i % 3 the output.
    measured.insert(measured.end(), {test::dft_at(low, omega), test::dft_at(band, omega), test::dft_at(high, omega)});
    expected.insert(expected.end(), {c.low, c.band, c.high});
  }
  // The tolerance follows the largest response: at Q 32 the outputs reach 1 / k = 32 at the
  // cutoff, so 1e-3 allows an error of about 0.032.
  const double peak = test::peak_of(expected);
  for (std::size_t i = 0; i < measured.size(); ++i) {
    EXPECT_LE(std::abs(measured[i] - expected[i]), tolerance * peak)
        << "rate " << rate << " cutoff " << cutoff << " k " << filter.k << " point " << i;
  }
}

struct ResponseCase {
  float rate, cutoff, q;
  std::size_t frames;
};
// Long enough that the truncated tail stays far below the tolerance; the
// 50 Hz, Q 32 case rings for about 3 s.
const ResponseCase kResponseCases[] = {
    {48000.0f, 1000.0f, 0.7071f, 20000}, {48000.0f, 50.0f, 32.0f, 400000}, {44100.0f, 10000.0f, 4.0f, 20000},
    {8000.0f, 3000.0f, 0.25f, 4000},     {96000.0f, 20.0f, 1.0f, 60000},   {48000.0f, 21600.0f, 2.0f, 4000},
};

TEST(Svf, FrequencyResponsesMatchTheBilinearImages) {
  for (const ResponseCase& c : kResponseCases) {
    Svf svf(c.rate);
    svf.set_cutoff_q(c.cutoff, c.q);
    expect_matches_closed_form(svf, c.rate, c.cutoff, c.frames, 1e-3);
  }
}

TEST(PreciseSvf, FrequencyResponsesMatchTheBilinearImages) {
  for (const ResponseCase& c : kResponseCases) {
    PreciseSvf svf(c.rate);
    svf.set_cutoff_q(c.cutoff, c.q);
    expect_matches_closed_form(svf, c.rate, c.cutoff, c.frames, 1e-9);
  }
}

TEST(Svf, NewClampsTheRateAndStartsAt1000Hz) {
  struct Case {
    float rate, stored_rate;
  } cases[] = {{48000.0f, 48000.0f}, {8000.0f, 8000.0f}, {4000.0f, 8000.0f},
               {kNan, 48000.0f},     {kInf, 48000.0f},   {1536000.0f, 1536000.0f}};
  // Non-finite rates, +inf included, become 48000 rather than the upper limit; finite ones below
  // 8000 are raised to it.
  for (const Case& c : cases) {
    const Svf svf(c.rate);
    EXPECT_EQ(svf.sample_rate, c.stored_rate) << c.rate;
    EXPECT_EQ(svf.cutoff, 1000.0f) << c.rate;
    EXPECT_EQ(svf.k, 2.0f);
    EXPECT_FLOAT_EQ(svf.g, std::tan(std::numbers::pi_v<float> * 1000.0f / c.stored_rate));
    EXPECT_EQ(svf.ic1eq, 0.0f);
    EXPECT_EQ(svf.ic2eq, 0.0f);
    EXPECT_EQ(svf.response, 0);
  }
  EXPECT_FLOAT_EQ(Svf(48000.0f).g, std::tan(std::numbers::pi_v<float> / 48.0f));
  const PreciseSvf precise(4000.0f);
  EXPECT_EQ(precise.sample_rate, 8000.0);
  EXPECT_EQ(precise.cutoff, 1000.0);
  EXPECT_EQ(precise.k, 1.0);
}

TEST(Svf, SettersDefaultAndClampTheirInputs) {
  struct Case {
    const char* what;
    // True takes value as a resonance from 0 to 1, with k = 2 - 1.9 x resonance; false takes it as
    // Q from 0.25 to 32, with k = 1 / Q. Q 100 is thus limited to 32 and gives 0.03125, and a NaN
    // becomes resonance 0 or Q 1.
    bool resonance_form;
    float cutoff, value;
    float expected_cutoff, expected_k;
  } cases[] = {
      {"resonance 1", true, 500.0f, 1.0f, 500.0f, 2.0f - 1.9f},
      {"resonance 0", true, 500.0f, 0.0f, 500.0f, 2.0f},
      {"resonance NaN", true, 500.0f, kNan, 500.0f, 2.0f},
      {"resonance above 1", true, 500.0f, 7.0f, 500.0f, 2.0f - 1.9f},
      {"cutoff above 0.45 x rate", true, 30000.0f, 0.5f, 21600.0f, 2.0f - 1.9f * 0.5f},
      {"cutoff below 20", true, 5.0f, 0.5f, 20.0f, 2.0f - 1.9f * 0.5f},
      {"cutoff NaN", true, kNan, 0.5f, 1000.0f, 2.0f - 1.9f * 0.5f},
      {"cutoff -inf", false, -kInf, 2.0f, 1000.0f, 0.5f},
      {"Q NaN", false, 300.0f, kNan, 300.0f, 1.0f},
      {"Q 100", false, 300.0f, 100.0f, 300.0f, 1.0f / 32.0f},
      {"Q 0.1", false, 300.0f, 0.1f, 300.0f, 4.0f},
  };
  for (const Case& c : cases) {
    Svf svf(48000.0f);
    if (c.resonance_form) {
      svf.set_cutoff_resonance(c.cutoff, c.value);
    } else {
      svf.set_cutoff_q(c.cutoff, c.value);
    }
    EXPECT_EQ(svf.cutoff, c.expected_cutoff) << c.what;
    EXPECT_EQ(svf.k, c.expected_k) << c.what;
    EXPECT_FLOAT_EQ(svf.g, std::tan(c.expected_cutoff * std::numbers::pi_v<float> / 48000.0f)) << c.what;
    EXPECT_FLOAT_EQ(svf.a1, 1.0f / (1.0f + svf.g * (svf.g + svf.k))) << c.what;
  }
  Svf full(48000.0f);
  full.set_cutoff_resonance(1000.0f, 1.0f);
  EXPECT_NEAR(full.k, 0.1f, 1e-6f);
}

TEST(PreciseSvf, SettersDefaultAndClampTheirInputs) {
  struct Case {
    double cutoff, q;
    double expected_cutoff, expected_k;
  } cases[] = {{300.0, 100.0, 300.0, 1.0 / 32.0}, {300.0, 0.1, 300.0, 4.0},  {300.0, 32.0, 300.0, 1.0 / 32.0},
               {30000.0, 2.0, 21600.0, 0.5},      {kNan, kInf, 1000.0, 1.0}, {1.0, 0.25, 20.0, 4.0}};
  for (const Case& c : cases) {
    PreciseSvf wide(48000.0f);
    wide.set_cutoff_q(c.cutoff, c.q);
    EXPECT_EQ(wide.cutoff, c.expected_cutoff);
    EXPECT_EQ(wide.k, c.expected_k);
    EXPECT_DOUBLE_EQ(wide.g, std::tan(c.expected_cutoff * std::numbers::pi / 48000.0));
    PreciseSvf narrow(48000.0f);
    // The table holds values that survive the conversion to binary32, or that are clamped anyway,
    // like Q 0.1 to 0.25, so both setters share one expectation.
    narrow.set_cutoff_q_f32(static_cast<float>(c.cutoff), static_cast<float>(c.q));
    EXPECT_EQ(narrow.cutoff, c.expected_cutoff);
    EXPECT_EQ(narrow.k, c.expected_k);
  }
  // binary32 inputs, k in binary64: 1/3 to binary64 precision, not 1/3f.
  PreciseSvf narrow(48000.0f);
  narrow.set_cutoff_q_f32(500.0f, 3.0f);
  EXPECT_EQ(narrow.k, 1.0 / 3.0);
}

// A setter called again with equal (clamped) values computes nothing: a
// coefficient overwritten in between survives the second call.
TEST(Svf, EqualSettingsComputeCoefficientsOnce) {
  Svf svf(48000.0f);
  svf.set_cutoff_q(440.0f, 2.0f);
  // a1 = 1 / (1 + g(g + k)) stays below 1 for positive g and k, so 99 can only be the mark left
  // here.
  svf.a1 = 99.0f;
  svf.set_cutoff_q(440.0f, 2.0f);
  svf.set_cutoff_q(440.0f, 2.0f);
  EXPECT_EQ(svf.a1, 99.0f);
  svf.set_cutoff_q(50000.0f, 2.0f);  // clamps to 21600
  svf.a1 = 99.0f;
  // The comparison is made after clamping; comparing the raw 50000 and 60000 would recompute.
  svf.set_cutoff_q(60000.0f, 2.0f);  // clamps to the same value
  EXPECT_EQ(svf.a1, 99.0f);
  svf.set_cutoff_q(60000.0f, 3.0f);
  EXPECT_NE(svf.a1, 99.0f);

  // k alone changing keeps g.
  svf.g = 7.0f;
  // The clamped cutoff is still 21600, so the tangent is not needed again and the planted g stays.
  svf.set_cutoff_q(60000.0f, 4.0f);
  EXPECT_EQ(svf.g, 7.0f);

  PreciseSvf precise(48000.0f);
  precise.set_cutoff_q(440.0, 2.0);
  precise.a1 = 99.0;
  precise.set_cutoff_q(440.0, 2.0);
  // 440 and 2 are exact in binary32, so this setter sees the values the binary64 one stored and
  // also computes nothing.
  precise.set_cutoff_q_f32(440.0f, 2.0f);
  EXPECT_EQ(precise.a1, 99.0);
}

TEST(Svf, TickSelectsTheResponseByte) {
  // Values other than 0 and 1 select the high-pass output, 200 as well as 2.
  for (std::uint8_t response : {0, 1, 2, 200}) {
    Svf chosen(48000.0f);
    Svf all(48000.0f);
    chosen.response = response;
    for (int n = 0; n < 50; ++n) {
      const float x = n == 0 ? 1.0f : 0.25f;
      const SvfOutputs out = all.tick(x);
      const float expected = response == 0 ? out.low : response == 1 ? out.band : out.high;
      ASSERT_EQ(chosen.tick_response(x), expected) << int(response);
    }
  }
}

TEST(Svf, TicksAndSettersDoNotAllocate) {
  Svf svf(48000.0f);
  PreciseSvf precise(48000.0f);
  test::RealtimeGuard guard;
  float sum = 0.0f;
  for (int n = 0; n < 1000; ++n) {
    // A new cutoff at each step makes both setters recompute inside the guard.
    svf.set_cutoff_resonance(200.0f + static_cast<float>(n), 0.5f);
    precise.set_cutoff_q_f32(200.0f + static_cast<float>(n), 0.5f);
    sum += svf.tick(1.0f).low + static_cast<float>(precise.tick(1.0).band);
  }
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace tambrelo
