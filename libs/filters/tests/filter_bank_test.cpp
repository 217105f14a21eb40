/*
 * Exercises the filter bank through its accessors and its impulse responses. A bank is built for a
 * rate, given settings by update() and then run; the measured responses are compared with closed
 * forms built from the frequencies and coefficients it reports. Section 0 is the low-pass edge, 13
 * the high-pass edge and 1 to 12 are the bands, so band i sits in section i + 1. Other tests use a
 * second bank as reference, or overwrite a coefficient to see which sections an update touches.
 */
#include "tambrelo/filters/filter_bank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "response.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::Complex;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
constexpr float kDefaultBands[] = {125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600};

// The bank is taken by value, so the run leaves the caller's state alone. It starts from whatever
// state is copied, which is why the callers pass banks that have not processed a sample.
std::vector<std::vector<double>> impulse_responses(FilterBank bank, std::size_t frames) {
  std::vector<std::vector<double>> h(kFilterBankSections, std::vector<double>(frames));
  for (std::size_t n = 0; n < frames; ++n) {
    const FilterBankFrame out = bank.process(n == 0 ? 1.0f : 0.0f);
    for (std::size_t i = 0; i < kFilterBankSections; ++i) h[i][n] = out[i];
  }
  return h;
}

// The edges are fourth-order Butterworth responses, |H|^2 = 1/(1 + W^8) (W^8/(1 + W^8)
// for the high-pass) with W = tan(w/2)/tan(pi f/rate); each band is two cascaded
// band-passes times the band scale, 1 at the centre.
void expect_bank_matches_closed_forms(const FilterBank& bank, std::size_t frames = 48000) {
  const double rate = bank.sample_rate();
  const auto h = impulse_responses(bank, frames);
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    const double f = bank.current_frequencies()[i];
    const FilterBankSection& section = bank.sections()[i];
    std::vector<Complex> measured, expected;
    for (double omega : test::test_frequencies(rate, f)) {
      const Complex m = test::dft_at(h[i], omega);
      if (section.response == 1) {
        const Complex s(0.0, std::tan(omega / 2.0) / section.first.g);
        // At the centre s = j, so one stage gives scale / k: with Q 7 both are 1 / 4.505 and the
        // result is 1. The scale belongs to each of the two stages and is squared with them.
        const Complex band = double(section.band_scale) * s / (s * s + double(section.first.k) * s + 1.0);
        measured.push_back(m);
        expected.push_back(band * band);
      } else {
        // The last test frequency is pi, where tan(pi / 2) in binary64 is about 1.6e16 rather than
        // infinite, so w8 stays finite and the high-pass quotient comes out as 1, not NaN.
        const double w8 = std::pow(std::tan(omega / 2.0) / std::tan(3.14159265358979323846 * f / rate), 8.0);
        measured.push_back(std::abs(m) * std::abs(m));
        expected.push_back(section.response == 0 ? 1.0 / (1.0 + w8) : w8 / (1.0 + w8));
      }
    }
    const double peak = test::peak_of(expected);
    for (std::size_t p = 0; p < measured.size(); ++p) {
      EXPECT_LE(std::abs(measured[p] - expected[p]), 1e-3 * peak) << "section " << i << " point " << p;
    }
    if (section.response == 1) {
      const double centre = 2.0 * std::atan(static_cast<double>(section.first.g));
      EXPECT_NEAR(std::abs(test::dft_at(h[i], centre)), 1.0, 1e-3) << "section " << i;
    }
  }
}

TEST(FilterBank, DefaultsAt48kHz) {
  const FilterBank bank(48000.0f);
  EXPECT_EQ(bank.sample_rate(), 48000.0f);
  const auto& f = bank.current_frequencies();
  EXPECT_EQ(f[0], 100.0f);
  EXPECT_EQ(f[13], 7500.0f);
  for (std::size_t i = 0; i < kFilterBankBands; ++i) EXPECT_EQ(f[i + 1], kDefaultBands[i]);
  const auto& sections = bank.sections();
  EXPECT_EQ(sections[0].response, 0);
  EXPECT_EQ(sections[13].response, 2);
  // k is 1 / Q; the two stages of an edge need these different Qs for their product to be a
  // fourth-order Butterworth, while a band uses the same k twice.
  EXPECT_FLOAT_EQ(sections[0].first.k, 1.0f / 0.5411961f);
  EXPECT_FLOAT_EQ(sections[0].second.k, 1.0f / 1.306563f);
  EXPECT_EQ(sections[0].band_scale, 1.0f);
  for (std::size_t i = 1; i <= kFilterBankBands; ++i) {
    EXPECT_EQ(sections[i].response, 1);
    EXPECT_NEAR(1.0f / sections[i].first.k, 4.505f, 1e-3f);
    EXPECT_EQ(sections[i].first.k, sections[i].second.k);
    EXPECT_FLOAT_EQ(sections[i].band_scale, 1.0f / (0.64359426f * 7.0f));
    EXPECT_EQ(sections[i].first.cutoff, kDefaultBands[i - 1]);
  }
  expect_bank_matches_closed_forms(bank);
  // A rate that is not a number falls back to 48000; finite ones are clamped to 8000 and 1536000.
  EXPECT_EQ(FilterBank(kNan).sample_rate(), 48000.0f);
  EXPECT_EQ(FilterBank(1000.0f).sample_rate(), 8000.0f);
  EXPECT_EQ(FilterBank(1e9f).sample_rate(), 1536000.0f);
}

TEST(FilterBank, TuningSpreadAndQMoveTheSections) {
  FilterBank bank(48000.0f);
  FilterBankSettings s = default_filter_bank_settings();
  s.band_hz[11] = 15000.0f;
  s.tuning = 12.0f;
  bank.update(s);
  // A reference into the bank, so the checks further down read the frequencies of the latest
  // update.
  const auto& f = bank.current_frequencies();
  // Twelve semitones double the frequency, and the edges move with the bands: 100 to 200, 7500 to
  // 15000.
  EXPECT_EQ(f[0], 200.0f);
  EXPECT_EQ(f[13], 15000.0f);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(f[i + 1], 2.0f * kDefaultBands[i]);
  EXPECT_EQ(f[12], 21600.0f);  // 30000 clamped to 0.45 x rate
  expect_bank_matches_closed_forms(bank);

  // Spread widens the distances from 1 kHz in octaves: 500 -> 353.6, 2000 -> 2828.4.
  s = default_filter_bank_settings();
  s.spread = 1.5f;
  s.q = 10.0f;
  bank.update(s);
  EXPECT_FLOAT_EQ(f[5], 1000.0f * std::pow(0.5f, 1.5f));
  EXPECT_FLOAT_EQ(f[7], 1000.0f);
  EXPECT_FLOAT_EQ(f[9], 1000.0f * std::pow(2.0f, 1.5f));
  EXPECT_FLOAT_EQ(bank.sections()[9].band_scale, 1.0f / (0.64359426f * 10.0f));
  s.spread = 4.0f;
  bank.update(s);
  EXPECT_EQ(f[1], 20.0f);  // 1000 x 0.125^4 lies below the 20 Hz floor
  // The wide spread and higher Q ring longer: the 125 Hz band now sits at 1000 x 0.125^1.5 = 44
  // Hz, hence 100000 frames instead of 48000.
  s.spread = 1.5f;
  bank.update(s);
  expect_bank_matches_closed_forms(bank, 100000);
}

TEST(FilterBank, SettingsAreSanitised) {
  FilterBank bank(48000.0f);
  FilterBankSettings s = default_filter_bank_settings();
  s.band_hz[0] = kNan;
  s.band_hz[1] = 5.0f;
  s.band_hz[2] = 1e6f;
  s.tuning = kInf;
  s.q = 1000.0f;
  s.spread = kNan;
  // Non-finite values take the default, not the nearer limit: -inf becomes 100 Hz, not 20 Hz.
  s.low_hz = -kInf;
  s.high_hz = 90000.0f;
  bank.update(s);
  const FilterBankSettings& last = bank.last_settings();
  EXPECT_EQ(last.band_hz[0], 125.0f);
  EXPECT_EQ(last.band_hz[1], 20.0f);
  EXPECT_EQ(last.band_hz[2], 21600.0f);
  EXPECT_EQ(last.tuning, 0.0f);
  EXPECT_EQ(last.q, 32.0f);
  EXPECT_EQ(last.spread, 1.0f);
  EXPECT_EQ(last.low_hz, 100.0f);
  EXPECT_EQ(last.high_hz, 21600.0f);
  s.tuning = -500.0f;
  s.q = 0.0f;
  s.spread = 100.0f;
  bank.update(s);
  EXPECT_EQ(bank.last_settings().tuning, -192.0f);
  EXPECT_EQ(bank.last_settings().q, 0.5f);
  EXPECT_EQ(bank.last_settings().spread, 4.0f);
}

// Only the sections whose frequency changed are designed again; a change of Q
// redesigns the bands but not the edges.
TEST(FilterBank, RedesignsOnlyWhatChanged) {
  FilterBank bank(48000.0f);
  FilterBankSettings s = default_filter_bank_settings();
  FilterBank marked = bank;
  // Takes a non-const bank: writing through the const_cast is defined because the bank itself is
  // not const.
  auto mark = [](FilterBank& b) {
    // An overwritten coefficient survives exactly when the section is not redesigned.
    auto& sections = const_cast<std::array<FilterBankSection, kFilterBankSections>&>(b.sections());
    for (auto& section : sections) section.first.a1 = 99.0f;
  };
  mark(marked);
  s.band_hz[3] = 400.0f;
  marked.update(s);
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    EXPECT_EQ(marked.sections()[i].first.a1 == 99.0f, i != 4) << i;
  }
  mark(marked);
  s.q = 9.0f;
  marked.update(s);
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    EXPECT_EQ(marked.sections()[i].first.a1 == 99.0f, i == 0 || i == 13) << i;
  }
  mark(marked);
  marked.update(s);     // the same settings again
  s.band_hz[0] = kNan;  // sanitises to the applied 125 Hz
  marked.update(s);
  for (std::size_t i = 0; i < kFilterBankSections; ++i) EXPECT_EQ(marked.sections()[i].first.a1, 99.0f) << i;
}

TEST(FilterBank, ProcessSanitisesInputAndOutputs) {
  FilterBank bank(48000.0f);
  // The twin gets 0 wherever the bank gets a bad sample; equal frames over three ticks show that
  // the state was not disturbed either.
  FilterBank twin(48000.0f);
  for (float x : {kNan, kInf, -kInf}) {
    const FilterBankFrame out = bank.process(x);
    const FilterBankFrame expected = twin.process(0.0f);
    EXPECT_EQ(out, expected);
  }
  for (int n = 0; n < 200; ++n) {
    const FilterBankFrame out = bank.process(n % 2 == 0 ? 3e38f : -3e38f);
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 1'000'000.0f);
    }
  }
}

TEST(FilterBank, GainsSumResetAndCopy) {
  FilterBankFrame outputs{}, gains{};
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    outputs[i] = 1.0f + static_cast<float>(i);
    gains[i] = 1.0f;
  }
  gains[0] = 10.0f;
  gains[1] = kNan;
  gains[2] = -kInf;
  gains[3] = -7.0f;
  gains[4] = 0.5f;
  // Finite gains are limited to +-4 and non-finite ones count as 0: 1 x 10 gives 4, 4 x -7 gives
  // -16, 5 x 0.5 gives 2.5.
  const FilterBankFrame weighted = FilterBank::apply_gains(outputs, gains);
  EXPECT_EQ(weighted[0], 4.0f);
  EXPECT_EQ(weighted[1], 0.0f);
  EXPECT_EQ(weighted[2], 0.0f);
  EXPECT_EQ(weighted[3], -16.0f);
  EXPECT_EQ(weighted[4], 2.5f);
  FilterBankFrame ordered{};
  ordered[0] = 1e8f;
  ordered[1] = 1.0f;
  ordered[2] = -1e8f;
  EXPECT_EQ(FilterBank::sum(ordered), 0.0f);  // section 0 first: (1e8 + 1) - 1e8 loses the 1

  FilterBank bank(44100.0f);
  FilterBankSettings s = default_filter_bank_settings();
  s.tuning = 3.0f;
  bank.update(s);
  for (int n = 0; n < 100; ++n) bank.process(n == 0 ? 1.0f : 0.0f);
  FilterBank copy(96000.0f);
  {
    test::RealtimeGuard guard;
    // The copy starts at another rate, so equal output requires it to take over the rate and
    // coefficients as well as the state.
    copy.copy_state_from(bank);
    for (int n = 0; n < 100; ++n) ASSERT_EQ(copy.process(0.1f), bank.process(0.1f));
    bank.reset();
    for (const FilterBankSection& section : bank.sections()) {
      EXPECT_EQ(section.first.ic1eq, 0.0f);
      EXPECT_EQ(section.second.ic2eq, 0.0f);
    }
    // A new tuning makes this update redesign sections inside the guard, and the cleared state
    // must still yield exact zeros for zero input.
    s.tuning = -5.0f;
    bank.update(s);
    for (float v : bank.process(0.0f)) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(guard.allocations(), 0u);
  }
  EXPECT_EQ(copy.sample_rate(), 44100.0f);
}

}  // namespace
}  // namespace tambrelo
