/*
 * Tests the waveguide string on its own, from its delay line to its audible pitch and decay.
 * Structural tests read the slots, write index and coefficients, and compare outputs bit for bit
 * between strings that should behave alike. Acoustic tests tick a string into a buffer and measure
 * it with a windowed spectrum probe, on which a peak search is built. Ticking advances the string,
 * so comparisons use separate instances or a copy made beforehand.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {
namespace {

constexpr double kPi = 3.141592653589793;

std::vector<float> ticks(WaveguideString& string, std::size_t n) {
  std::vector<float> out(n);
  for (float& s : out) s = string.tick();
  return out;
}

// Magnitude of the Hann-windowed spectrum of `x` at `hz`.
double magnitude_at(const std::vector<float>& x, std::size_t first, std::size_t count, double hz, double rate) {
  std::complex<double> sum = 0.0;
  // Evaluates the spectrum at one freely chosen frequency, not tied to the bins of a transform.
  // Each sample turns the rotor by this fixed angle, which saves a sine and cosine per sample.
  const std::complex<double> step = std::polar(1.0, -2.0 * kPi * hz / rate);
  std::complex<double> rotor = 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    // The window rises from 0 at the first sample to 1 in the middle, which keeps neighbouring
    // partials from leaking into the result.
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
    sum += w * static_cast<double>(x[first + i]) * rotor;
    rotor *= step;
    // Repeated multiplication lets rounding move the rotor's length away from 1, so it is brought
    // back every 1024 samples.
    if ((i & 1023) == 0) rotor /= std::abs(rotor);
  }
  return std::abs(sum);
}

// The spectral peak near `expected`, by golden-section search over +-40 cents.
double peak_near(const std::vector<float>& x, std::size_t first, std::size_t count, double expected, double rate) {
  double lo = expected * std::exp2(-40.0 / 1200.0), hi = expected * std::exp2(40.0 / 1200.0);
  // With this ratio, one inner point of the old interval is also an inner point of the shrunken
  // one, so a step needs one new spectrum evaluation instead of two. The search assumes a single
  // peak in the range.
  const double g = 0.6180339887498949;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
  double fa = magnitude_at(x, first, count, a, rate), fb = magnitude_at(x, first, count, b, rate);
  // The interval shrinks by 0.618 per step; after 40 steps the 80 cents are down to well under a
  // millionth of a cent.
  for (int i = 0; i < 40; ++i) {
    if (fa > fb) {
      // The order of these assignments matters: the old `a` and its value must move to `b` before
      // `a` is computed anew from the moved end.
      hi = b, b = a, fb = fa, a = hi - g * (hi - lo), fa = magnitude_at(x, first, count, a, rate);
    } else {
      lo = a, a = b, fa = fb, b = lo + g * (hi - lo), fb = magnitude_at(x, first, count, b, rate);
    }
  }
  return 0.5 * (lo + hi);
}

// Runs of uneven lengths give the single ticks bit for bit, across the line's
// wrap and on into silence, with the count of frames that left it sounding.
TEST(WaveguideString, RunsMatchSingleTicks) {
  // 20 and 6000 Hz are the ends of the playable range for this string, giving its longest and
  // shortest periods.
  const float frequencies[] = {20.0f, 110.0f, 440.0f, 2500.0f, 6000.0f};
  const std::size_t runs[] = {1, 7, 256, 255, 100, 3, 256, 64};
  for (float hz : frequencies) {
    SCOPED_TRACE(hz);
    WaveguideString run(48000.0f, 20.0f, 7), single(48000.0f, 20.0f, 7);
    for (WaveguideString* s : {&run, &single}) {
      s->set_decay_seconds(0.2f);
      s->excite(hz, 0.8f, 0.7f, 0.2f);
    }
    std::size_t frames = 0;
    // `after` counts the rounds that finish with a silent string, so the loop covers the round
    // that reaches silence and two more. The limit of 1000 rounds stops a string that never dies;
    // the silence check after the loop then fails.
    for (int round = 0, after = 0; round < 1000 && after < 3; ++round, after += run.silent() ? 1 : 0) {
      const std::size_t n = runs[round % std::size(runs)];
      // Filled with ones, so a frame that tick_run leaves unwritten after silence would differ
      // from the expected zero.
      std::vector<float> out(n, 1.0f);
      const std::size_t sounding = run.tick_run(out.data(), n);
      std::size_t expected_sounding = 0;
      bool still = true;
      for (std::size_t k = 0; k < n; ++k) {
        // A silent string is not ticked further. The write index check below thus also demands
        // that a run stops advancing its line at silence.
        const float expected = single.silent() ? 0.0f : single.tick();
        ASSERT_EQ(out[k], expected) << "frame " << frames + k;
        still = still && !single.silent();
        // Counts the leading ticks that left the string sounding. If the fifth tick of a run of
        // seven silences it, the count is 4, although that fifth sample is still the string's own
        // and the zeros start at the sixth.
        if (still) ++expected_sounding;
      }
      ASSERT_EQ(sounding, expected_sounding) << "run from frame " << frames;
      ASSERT_EQ(run.write_index(), single.write_index());
      ASSERT_EQ(run.energy(), single.energy());
      frames += n;
    }
    EXPECT_TRUE(run.silent()) << "the runs reach silence";
  }
}

TEST(WaveguideString, LineLengthAndConstructionRules) {
  struct Case {
    float rate, lowest;
    std::uint32_t seed;
    std::size_t slots;
    float clean_rate, clean_lowest;
    std::uint32_t clean_seed;
  };
  // The slot counts follow ceil(1.01 x rate / lowest) + 8 with the cleaned values: 48000 / 20
  // gives 2424 + 8 = 2432, and 384000 / 48000 gives 9 + 8 = 17. The lowest frequency is itself
  // held between 5 Hz and an eighth of the rate.
  const Case cases[] = {
      {48000.0f, 20.0f, 7, 2432, 48000.0f, 20.0f, 7},
      {NAN, NAN, 0, 2432, 48000.0f, 20.0f, 0x2F6E2B1D},
      {1000.0f, 1.0f, 3, 1624, 8000.0f, 5.0f, 3},
      {1e6f, 1e6f, 3, 17, 384000.0f, 48000.0f, 3},
  };
  for (const Case& c : cases) {
    const WaveguideString string(c.rate, c.lowest, c.seed);
    EXPECT_EQ(string.size(), c.slots) << c.rate;
    EXPECT_EQ(string.sample_rate(), c.clean_rate);
    EXPECT_EQ(string.lowest_frequency(), c.clean_lowest);
    EXPECT_EQ(string.seed(), c.clean_seed);
    EXPECT_EQ(string.noise_state(), c.clean_seed);
    EXPECT_TRUE(string.silent());
  }
  const WaveguideString string(48000.0f, 20.0f, 1);
  EXPECT_EQ(string.frequency(), 220.0f);
  EXPECT_EQ(string.decay_seconds(), 2.5f);
  EXPECT_EQ(string.damping(), 0.21f);
  // A common one-pole DC blocker has a gain of 2 / (1 + pole) at Nyquist, and this factor brings
  // that to 1.
  EXPECT_EQ(string.dc_gain(), (1.0f + string.dc_pole()) / 2.0f);
}

TEST(WaveguideString, RequestsOutsideTheRangePlayAtItsEnds) {
  struct Case {
    float request, played;
  };
  // Finite requests move to the nearer end of the range, while NaN falls back to the default of
  // 220 Hz.
  const Case cases[] = {{10000.0f, 6000.0f}, {5.0f, 20.0f}, {NAN, 220.0f}, {440.0f, 440.0f}};
  for (const Case& c : cases) {
    WaveguideString string(48000.0f, 20.0f, 1);
    string.excite(c.request, 1.0f, 0.8f, 0.2f);
    EXPECT_EQ(string.frequency(), c.played) << c.request;
    EXPECT_FALSE(string.silent());
  }
}

// At 6000 Hz a period is just 8 samples, and the loop filters use up part of it. The line must
// still keep a whole delay of at least two, with the all-pass taking a remainder between 0.05 and
// 1.95.
TEST(WaveguideString, ShortPeriodsKeepTheDelayAtTwoAndTheFractionInRange) {
  for (const float damping : {0.0f, 0.21f, 0.6f, 0.9f, 0.99f}) {
    for (const float frequency : {20.0f, 440.0f, 3000.0f, 6000.0f}) {
      WaveguideString string(48000.0f, 20.0f, 1);
      string.set_damping(damping);
      string.excite(frequency, 1.0f, 0.8f, 0.2f);
      EXPECT_GE(string.delay(), 2.0f);
      EXPECT_EQ(string.delay(), std::floor(string.delay()));
      EXPECT_GE(string.allpass_fraction(), 0.05f);
      EXPECT_LE(string.allpass_fraction(), 1.95f);
      EXPECT_LE(std::fabs(string.allpass_coefficient()), 1.0f);
    }
  }
}

TEST(WaveguideString, WithoutDampingThePeakIsAtNyquistAndTheLowPassPassesTheSignal) {
  WaveguideString open(48000.0f, 20.0f, 1);
  open.set_damping(0.0f);
  open.excite(440.0f, 1.0f, 0.8f, 0.2f);
  EXPECT_EQ(open.stability_peak(), 1.0f);
  // The first output is the first burst sample through DC blocker and all-pass only.
  const float first_slot = open.slot(open.write_index() + open.size() - static_cast<std::size_t>(open.delay()));
  // The filters start with empty memories, so the first output is a plain product. Float rounding
  // depends on the order of the factors, and exact equality needs this grouping.
  const float expected = open.allpass_coefficient() * (open.dc_gain() * first_slot) * open.loop_gain();
  EXPECT_EQ(open.tick(), expected);
}

TEST(WaveguideString, SeedZeroBehavesAsTheDefaultSeedAndClearRestartsTheNoise) {
  WaveguideString zero(48000.0f, 20.0f, 0), fixed(48000.0f, 20.0f, kWaveguideDefaultSeed);
  zero.excite(330.0f, 0.7f, 0.5f, 0.3f);
  fixed.excite(330.0f, 0.7f, 0.5f, 0.3f);
  EXPECT_EQ(ticks(zero, 2000), ticks(fixed, 2000));

  // Moves the string on, so that clear() has a used line and an advanced noise state to undo.
  const std::vector<float> first = ticks(fixed, 500);
  fixed.clear();
  EXPECT_TRUE(fixed.silent());
  EXPECT_EQ(fixed.noise_state(), kWaveguideDefaultSeed);
  EXPECT_EQ(fixed.write_index(), 0u);
  WaveguideString fresh(48000.0f, 20.0f, 0);
  fixed.excite(330.0f, 0.7f, 0.5f, 0.3f);
  fresh.excite(330.0f, 0.7f, 0.5f, 0.3f);
  EXPECT_EQ(ticks(fixed, 500), ticks(fresh, 500));
}

TEST(WaveguideString, APluckOnARingingStringAddsToItsVibration) {
  WaveguideString ringing(48000.0f, 20.0f, 1);
  ringing.excite(220.0f, 1.0f, 0.8f, 0.2f);
  (void)ticks(ringing, 1000);
  // The copy forks the ringing string, so any slot that differs afterwards was altered by the
  // second pluck.
  WaveguideString plucked = ringing;
  plucked.excite(220.0f, 0.5f, 0.8f, 0.2f);
  const std::size_t n = ringing.size(), d = static_cast<std::size_t>(ringing.delay());
  const std::size_t w = ringing.write_index();
  std::size_t changed = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // With w = 5, n = 10 and d = 3, slots 4, 3 and 2 give 0, 1 and 2 and belong to the burst,
    // while slot 5 gives 9 and does not.
    const bool in_burst = (w + n - j - 1) % n < d;  // the d slots just behind the write index
    if (in_burst) {
      changed += plucked.slot(j) != ringing.slot(j) ? 1 : 0;
      EXPECT_NE(ringing.slot(j), 0.0f);
    } else {
      EXPECT_EQ(plucked.slot(j), ringing.slot(j)) << j;
    }
  }
  // Allows one burst slot to stay unchanged, as a noise sample may be too small to alter the sum.
  EXPECT_GT(changed, d - 2);
  EXPECT_GE(plucked.energy(), ringing.energy());
}

// The loop delays by one period, so the fundamental lies on the request.
TEST(WaveguideString, PitchWithinTwoCentsOverTheKeyboard) {
  for (const double rate : {44100.0, 48000.0}) {
    for (int key = 40; key <= 96; key += 4) {
      const double hz = 440.0 * std::exp2((key - 69) / 12.0);
      WaveguideString string(static_cast<float>(rate), 20.0f, 1);
      string.excite(static_cast<float>(hz), 1.0f, 0.8f, 0.2f);
      // Skips the first 50 ms, then measures one full second, long enough to separate pitches
      // finely even at the low keys.
      const std::size_t skip = static_cast<std::size_t>(0.05 * rate), count = static_cast<std::size_t>(rate);
      const std::vector<float> out = ticks(string, skip + count);
      const double found = peak_near(out, skip, count, hz, rate);
      EXPECT_NEAR(1200.0 * std::log2(found / hz), 0.0, 2.0) << "key " << key << " at " << rate;
    }
  }
}

// The decay gain is the smallest candidate: the fundamental falls 60 dB in decay_seconds.
TEST(WaveguideString, HeldPluckFallsSixtyDecibelsInTheDecayTime) {
  struct Case {
    float hz, decay_seconds;
  };
  for (const Case c : {Case{130.8f, 1.0f}, Case{261.6f, 0.5f}, Case{523.3f, 2.0f}}) {
    WaveguideString string(48000.0f, 20.0f, 1);
    string.set_decay_seconds(c.decay_seconds);
    string.excite(c.hz, 1.0f, 0.8f, 0.2f);
    // At this ceiling the loop gain would no longer follow decay_seconds, and the measured time
    // would say nothing about the setting.
    const double cap = 0.999999 * std::sqrt(1.0 + 0.01 * 2.0 * kPi);
    ASSERT_LT(string.loop_gain(), cap);
    const double rate = 48000.0;
    const std::size_t window = 4800;
    // Half the decay time should bring a fall of 30 dB. For 1 s that is 30 dB over 0.5 s, or 60 dB
    // per second, which gives back 1 s. The windows are equally long, so the decay inside them
    // cancels in the ratio.
    const double span = 0.5 * c.decay_seconds;
    const std::size_t t0 = 4800, t1 = t0 + static_cast<std::size_t>(span * rate);
    const std::vector<float> out = ticks(string, t1 + window);
    const double m0 = magnitude_at(out, t0, window, string.frequency(), rate);
    const double m1 = magnitude_at(out, t1, window, string.frequency(), rate);
    const double db_per_second = 20.0 * std::log10(m0 / m1) / span;
    EXPECT_NEAR(60.0 / db_per_second, c.decay_seconds, 0.05 * c.decay_seconds) << c.hz;
  }
}

}  // namespace
}  // namespace tambrelo
