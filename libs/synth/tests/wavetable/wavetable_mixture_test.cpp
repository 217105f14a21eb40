// Selecting the (level, frame) terms of a wavetable and their weights, and the
// bound on how far the waveform drifts from a frozen mixture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mixture_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;
using test_tables::bound;
using test_tables::build;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Point position and frequency, as the affine carrier selects.
WavetableMixture at_point(const WavetableGeometry& g, double position, double hz) {
  // The position and both frequency ranges collapse to the point, and the flags of 1 say that a
  // point follows each range.
  return select_wavetable_mixture(g, position, position, hz, hz, hz, hz, 1, position, 1, hz);
}
// Range position and frequency (B = A).
WavetableMixture over_ranges(const WavetableGeometry& g, double a, double b, double c, double d) {
  // Flags of 0 mean that no point is given; the zeros after them are not held against the ranges,
  // which need not contain 0.
  return select_wavetable_mixture(g, a, b, c, d, c, d, 0, 0.0, 0, 0.0);
}

// The tables are declared before the geometries bound to them, because members are initialised in
// declaration order. GoogleTest builds a new fixture for each test, so changes in one do not reach
// another. A mixture keeps a pointer to its geometry, which must outlive it.
struct Tables : ::testing::Test {
  test_tables::BuiltWavetable saw_table = build(test_tables::saw());
  test_tables::BuiltWavetable morph_table = build(test_tables::morph());
  test_tables::BuiltWavetable pair_table = build({tambrelo::test::saw_harmonics(4), tambrelo::test::sine_harmonics()});
  WavetableGeometry saw = bound(saw_table);
  WavetableGeometry morph = bound(morph_table);
  WavetableGeometry pair = bound(pair_table);
};

TEST_F(Tables, PointPositionsPickOneOrTwoFrames) {
  // 0.37 of five frames: x = 1.48, frames 1 and 2, w = x − 1 in binary64.
  const WavetableMixture m = at_point(morph, 0.37, 100.0);
  ASSERT_TRUE(m.available());
  ASSERT_EQ(m.count, 2u);
  // Repeats the selection's arithmetic so that the weights can be compared bit for bit. The
  // rounded product need not equal the literal 0.48, which is why that is checked with a tolerance
  // only.
  const double w = 4.0 * 0.37 - 1.0;
  EXPECT_EQ(m.terms[0].frame, 1u);
  EXPECT_EQ(m.terms[1].frame, 2u);
  // The lower frame's weight is the enclosure difference 1 − w, not a separately rounded number.
  EXPECT_TRUE(same_bits(m.terms[0].frame_weight.intercept, dsp::Enclosure::sub({1, 1}, {w, w})));
  EXPECT_TRUE(same_bits(m.terms[1].frame_weight.intercept, {w, w}));
  EXPECT_NEAR(w, 0.48, 1e-15);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(m.terms[i].frame_weight.slope.is_exact_zero());
    EXPECT_EQ(m.terms[i].frame_weight.present, AffineWeight::kFollowsPosition);
    EXPECT_EQ(m.terms[i].level, 0u);
    // At 100 Hz level 0 stands alone with weight 1, yet the weight is still marked as following
    // the frequency: the mark tells which input a weight belongs to, not whether it varies.
    EXPECT_TRUE(same_bits(m.terms[i].level_weight.intercept, {1, 1}));
    EXPECT_EQ(m.terms[i].level_weight.present, AffineWeight::kFollowsFrequency);
  }
  EXPECT_EQ(m.position_mode, WavetableMixture::kPoint);
  EXPECT_EQ(m.frequency_mode, WavetableMixture::kPoint);
  EXPECT_EQ(m.geometry, &morph);
  // 1.0 and beyond: frame n alone; 0: frame 0 alone.
  struct Case {
    double position;
    std::uint64_t frame;
  };
  // With five frames, 0.5 falls exactly on frame 2. A frame whose weight would be zero is left out
  // instead of being carried as a second term.
  for (const Case c : {Case{1.0, 4}, Case{0.0, 0}, Case{0.5, 2}}) {
    const WavetableMixture one = at_point(morph, c.position, 100.0);
    ASSERT_EQ(one.count, 1u) << c.position;
    EXPECT_EQ(one.terms[0].frame, c.frame) << c.position;
    EXPECT_TRUE(same_bits(one.terms[0].frame_weight.intercept, {1, 1})) << c.position;
  }
}

TEST_F(Tables, PositionRangesGiveAffineWeights) {
  // [0.2, 0.3] on two frames: weights 1 − p and p.
  const WavetableMixture m = over_ranges(pair, 0.2, 0.3, 50.0, 50.0);
  // Two frames make one gap as wide as the whole position range, so the scaled position is p
  // itself and the weights have slopes of exactly −1 and 1.
  ASSERT_TRUE(m.available());
  ASSERT_EQ(m.count, 2u);
  EXPECT_EQ(m.position_mode, WavetableMixture::kRange);
  EXPECT_TRUE(same_bits(m.terms[0].frame_weight.slope, {-1, -1}));
  EXPECT_TRUE(same_bits(m.terms[0].frame_weight.intercept, {1, 1}));
  EXPECT_TRUE(same_bits(m.terms[1].frame_weight.slope, {1, 1}));
  EXPECT_TRUE(m.terms[1].frame_weight.intercept.is_exact_zero());
  struct Case {
    const char* what;
    double a, b;
    bool available;
    std::size_t count;
    std::uint64_t first;
  };
  // Five frames put the frame points at 0, 0.25, 0.5, 0.75 and 1. A range is usable when one
  // affine weight describes all of it: [0.2, 0.6] crosses two frame points, and [−0.1, 0.1]
  // crosses the bend that clamping makes at 0. Ranges wholly at or beyond an end are constant and
  // take one frame.
  const Case cases[] = {
      {"a range over two frame gaps", 0.2, 0.6, false, 0, 0},
      {"inside one gap of five frames", 0.3, 0.45, true, 2, 1},
      {"at or below 0", -0.5, 0.0, true, 1, 0},
      {"from 1 on", 1.0, 1.5, true, 1, 4},
      {"starting below 0", -0.1, 0.1, false, 0, 0},
      {"ending above 1", 0.9, 1.1, false, 0, 0},
  };
  for (const Case& c : cases) {
    const WavetableMixture r = over_ranges(morph, c.a, c.b, 50.0, 50.0);
    EXPECT_EQ(r.available(), c.available) << c.what;
    // The terms of an unavailable mixture are not read.
    if (!c.available) continue;
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.terms[0].frame, c.first) << c.what;
  }
  // A single-frame table takes frame 0 for any range.
  EXPECT_EQ(over_ranges(saw, 0.2, 0.7, 50.0, 50.0).count, 1u);
}

TEST_F(Tables, BandsFollowTheRateBinding) {
  // 48 kHz: band limit 21600; the saw's levels of 64 and 32 harmonics.
  EXPECT_EQ(saw.band_limit, 21600.0);
  // 21600 / 64 is 337.5 and level 0 starts fading at half of that. Band 1 starts where band 0's
  // crossfade ends. These values are exact in binary64, so plain equality is enough.
  EXPECT_EQ(saw.bands[0].crossfade_start, 168.75);
  EXPECT_EQ(saw.bands[0].crossfade_width, 168.75);
  EXPECT_EQ(saw.bands[1].crossfade_start, 337.5);
  // 100 harmonics after 200: start 108 Hz, width 108 Hz.
  const auto big = build({tambrelo::test::saw_harmonics(200)});
  const WavetableGeometry g = bound(big);
  EXPECT_EQ(g.bands[1].harmonics, 100u);
  // 21600 / 200 is 108 Hz, the end of band 0's crossfade; band 1 is alias-free to 216 Hz, which
  // leaves a width of 108.
  EXPECT_EQ(g.bands[1].crossfade_start, 108.0);
  EXPECT_EQ(g.bands[1].crossfade_width, 108.0);
}

TEST_F(Tables, PointFrequenciesCrossfadeBetweenTwoBands) {
  struct Case {
    const char* what;
    double hz;
    std::size_t count;
    std::uint64_t first_level;
  };
  // The saw's seven levels hold 64, 32, 16, 8, 4, 2 and 1 harmonics, so the last is index 6 and
  // its limit is 21600 Hz. At either end of a crossfade one of the two weights is zero, and only
  // the other level's term is kept.
  const Case cases[] = {
      {"below level 0's crossfade start", 100.0, 1, 0},
      {"at the start", 168.75, 1, 0},
      {"inside the crossfade", 200.0, 2, 0},
      {"at the alias-free limit L/h: the next band alone", 337.5, 1, 1},
      {"negative: its magnitude", -200.0, 2, 0},
      {"above every limit: the last band", 30000.0, 1, 6},
  };
  for (const Case& c : cases) {
    const WavetableMixture m = at_point(saw, 0.0, c.hz);
    ASSERT_TRUE(m.available()) << c.what;
    EXPECT_EQ(m.count, c.count) << c.what;
    EXPECT_EQ(m.terms[0].level, c.first_level) << c.what;
  }
  const WavetableMixture m = at_point(saw, 0.0, 200.0);
  // About 0.185 of the way through the crossfade, computed with the same operations as the
  // selection so that the bits agree.
  const double o = (200.0 - 168.75) / 168.75;
  EXPECT_TRUE(same_bits(m.terms[0].level_weight.intercept, dsp::Enclosure::sub({1, 1}, {o, o})));
  EXPECT_TRUE(same_bits(m.terms[1].level_weight.intercept, {o, o}));
  // All four terms in order: (R, F), (R, G), (R + 1, F), (R + 1, G).
  const WavetableMixture four = at_point(morph, 0.6, 1000.0);
  ASSERT_EQ(four.count, 4u);
  const std::pair<std::uint64_t, std::uint64_t> order[] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four.terms[i].level, order[i].first) << i;
    EXPECT_EQ(four.terms[i].frame, order[i].second) << i;
  }
  EXPECT_EQ(four.band, 0u);
}

TEST_F(Tables, FrequencyRangesInOneBand) {
  // A negative range inside the crossfade: sign −1, the weight (|f| − s)/wd.
  const WavetableMixture neg = over_ranges(saw, 0.0, 0.0, -250.0, -200.0);
  ASSERT_TRUE(neg.available());
  ASSERT_EQ(neg.count, 2u);
  // For negative f the magnitude is −f, so the slope is −1 / 168.75 and the intercept −1. At −225
  // Hz this gives −1 + 225 / 168.75, about 0.333, the same as (225 − 168.75) / 168.75.
  const AffineWeight up = neg.terms[1].level_weight;
  EXPECT_TRUE(same_bits(up.slope, dsp::Enclosure::div({-1, -1}, {168.75, 168.75})));
  EXPECT_TRUE(same_bits(up.intercept, dsp::Enclosure::neg(dsp::Enclosure::div({168.75, 168.75}, {168.75, 168.75}))));
  const AffineWeight down = neg.terms[0].level_weight;
  // The falling weight is the complement of the rising one: slope negated, intercept 1 − (−1) = 2.
  // At −225 Hz it is about 0.667, and the two add up to 1.
  EXPECT_TRUE(same_bits(down.slope, dsp::Enclosure::neg(up.slope)));
  EXPECT_TRUE(same_bits(down.intercept, dsp::Enclosure::sub({1, 1}, up.intercept)));
  const double f = -225.0;
  const double w = up.intercept.lower + up.slope.lower * f;
  EXPECT_NEAR(w, (225.0 - 168.75) / 168.75, 1e-14);
  // The mixture stores the range of magnitudes, in increasing order, while its weights take the
  // signed frequency.
  EXPECT_TRUE(same_bits(neg.frequency, {200.0, 250.0}));
  EXPECT_EQ(neg.frequency_mode, WavetableMixture::kRange);
  struct Case {
    const char* what;
    double c, d;
    bool available;
    std::size_t count;
    std::uint64_t first_level;
  };
  // Band 0's crossfade runs from 168.75 to 337.5 Hz. A range that meets either end is refused,
  // because the weight bends there and one affine form cannot follow it. Passing through zero is
  // harmless below the crossfade, where the weight is constant; [−200, 180] reaches a magnitude of
  // 200 and crosses the start.
  const Case cases[] = {
      {"two bands", 300.0, 400.0, false, 0, 0},
      {"straddling the crossfade's start", 150.0, 200.0, false, 0, 0},
      {"inside, near its end", 300.0, 337.0, true, 2, 0},
      {"reaching its end, which the outward step passes", 300.0, 337.5, false, 0, 0},
      {"straddling 0", -200.0, 180.0, false, 0, 0},
      {"below the crossfade", 10.0, 150.0, true, 1, 0},
      {"through zero, below the crossfade", -20.0, 20.0, true, 1, 0},
      {"in the last band", 20000.0, 21000.0, true, 1, 6},
  };
  for (const Case& c : cases) {
    const WavetableMixture m = over_ranges(saw, 0.0, 0.0, c.c, c.d);
    EXPECT_EQ(m.available(), c.available) << c.what;
    if (!c.available) continue;
    EXPECT_EQ(m.count, c.count) << c.what;
    EXPECT_EQ(m.terms[0].level, c.first_level) << c.what;
  }
}

TEST_F(Tables, RefusedInputsAndAStop) {
  struct Case {
    const char* what;
    WavetableMixture m;
  };
  // Each case breaks one condition. In the last, the point 2 lies in the first frequency range [1,
  // 3] but not in the second, [1, 1.5], and a point must lie in both.
  const Case cases[] = {
      {"NaN position end", select_wavetable_mixture(saw, nan, 0.5, 1, 1, 1, 1, 1, 0.5, 1, 1)},
      {"infinite frequency end", select_wavetable_mixture(saw, 0, 0, 1, inf, 1, 1, 1, 0, 1, 1)},
      {"point outside its position range", select_wavetable_mixture(saw, 0.1, 0.2, 1, 1, 1, 1, 1, 0.3, 1, 1)},
      {"NaN point", select_wavetable_mixture(saw, 0, 1, 1, 1, 1, 1, 1, nan, 1, 1)},
      {"frequency point outside range B", select_wavetable_mixture(saw, 0, 0, 1, 3, 1, 1.5, 1, 0, 1, 2)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.m.available()) << c.what;
    EXPECT_EQ(c.m.frequency_mode, WavetableMixture::kUnavailable) << c.what;
  }
  const WavetableMixture none = at_point(saw, nan, 100.0);
  // An unavailable mixture has no bound either, even with every drift zero.
  EXPECT_FALSE(WavetableMixture::variation_bound(saw, none, 0, 0, 0));
  // A complement of a non-finite slope stops.
  EXPECT_DEATH(AffineWeight::complement({{0, inf}, {0, 0}, 1}), "negation of a non-finite or inverted enclosure");
}

// Geometries that no binding makes reach the selection's stops. A fifth term
// has no way in: a selection takes at most two frames of at most two bands.
TEST_F(Tables, MalformedGeometriesStop) {
  // Each malformed geometry is a separately bound copy, which leaves the fixture's saw well formed
  // for the comparison further down.
  WavetableGeometry no_levels = bound(saw_table);
  no_levels.table = SharedBlock<MipTable>::new_reserved(std::nullopt, MipTable{});
  EXPECT_DEATH(at_point(no_levels, 0.5, 100.0), "wavetable geometry without mip levels");

  WavetableGeometry no_bands = bound(saw_table);
  // The table keeps its levels here, so it is the lookup among the bands that stops.
  no_bands.bands.clear();
  EXPECT_DEATH(at_point(no_bands, 0.5, 100.0), "wavetable frequency point without bands");

  // A band past the table's last level, which a note above every band selects.
  WavetableGeometry extra_band = bound(saw_table);
  // The table has seven levels and the geometry now eight bands. 30000 Hz is above every band's
  // limit and picks the last band, index 7, which has no level behind it.
  extra_band.bands.push_back(extra_band.bands.back());
  const WavetableMixture last = at_point(saw, 0.0, 30000.0);  // the same note, well formed: the last level
  ASSERT_TRUE(last.available());
  EXPECT_EQ(last.terms[0].level, saw.table->levels.size() - 1);
  EXPECT_DEATH(at_point(extra_band, 0.0, 30000.0), "selected wavetable frame missing from its level");
}

TEST_F(Tables, VariationBoundTerms) {
  const MipTable& table = *saw.table;
  const WavetableMixture point = at_point(saw, 0.0, 200.0);
  // Points: the phase term and the residual only.
  EXPECT_EQ(*WavetableMixture::variation_bound(saw, point, 0.0, 1.0, 1000.0), table.residual_bound);
  const double alpha = 1e-3;
  const dsp::Enclosure phase = dsp::Enclosure::add({alpha * table.slope_bound, alpha * table.slope_bound}, {0, 0});
  // Two checks bracket the bound: at least the phase term alpha·slope_bound, and at most the upper
  // end of the enclosure sum of that term and the residual.
  EXPECT_GE(*WavetableMixture::variation_bound(saw, point, alpha, 0, 0), alpha * table.slope_bound);
  EXPECT_LE(*WavetableMixture::variation_bound(saw, point, alpha, 0, 0),
            dsp::Enclosure::add(phase, {table.residual_bound, table.residual_bound}).upper);
  struct Refusal {
    const char* what;
    double a, b, c;
  };
  const Refusal refusals[] = {{"negative phase drift", -1e-9, 0, 0},
                              {"NaN position drift", 0, nan, 0},
                              {"infinite frequency drift", 0, 0, inf}};
  for (const Refusal& r : refusals)
    EXPECT_FALSE(WavetableMixture::variation_bound(saw, point, r.a, r.b, r.c)) << r.what;
  // Negative zero is not below zero and passes the sign check that refuses −1e-9.
  EXPECT_TRUE(WavetableMixture::variation_bound(saw, point, -0.0, -0.0, -0.0));
  // Another geometry's mixture.
  EXPECT_FALSE(WavetableMixture::variation_bound(morph, point, 0, 0, 0));
  // A single frame skips the frame term; five frames add it.
  // (The band term of a zero frequency drift adds a step or two.)
  const WavetableMixture ranged = over_ranges(saw, 0.1, 0.2, 50.0, 60.0);
  // A drift of half the position range leaves the bound at the residual, apart from a relative
  // 1e-15, since a table with one frame has no neighbour to move toward.
  EXPECT_GE(*WavetableMixture::variation_bound(saw, ranged, 0, 0.5, 0), table.residual_bound);
  EXPECT_LE(*WavetableMixture::variation_bound(saw, ranged, 0, 0.5, 0), table.residual_bound * (1 + 1e-15));
  const WavetableMixture frames = over_ranges(morph, 0.3, 0.45, 50.0, 60.0);
  // Five frames make four gaps, so a position drift of 0.15 is 0.6 of a frame step, and the bound
  // must contain at least that share of frame_step_bound.
  EXPECT_GE(*WavetableMixture::variation_bound(morph, frames, 0, 0.15, 0), 4 * 0.15 * morph.table->frame_step_bound);
}

// The waveform at any drift within the arguments stays within the bound of
// the frozen mixture, at 256 bits.
TEST_F(Tables, VariationBoundCoversTheDriftedWaveform) {
  // The fixed seed keeps the 60 trials of 6 samples repeatable. The morph is used because
  // check_variation needs at least one frame gap, which the single-frame saw does not have.
  std::mt19937_64 rng(0x71);
  test_tables::check_variation(morph, rng, 60, 6);
}

TEST_F(Tables, SelectionAndBoundsAllocateNothing) {
  tambrelo::test::RealtimeGuard guard;
  // The results are summed and checked so that the calls demonstrably did something: 200 to 299 Hz
  // lies in level 0's crossfade, so the point selections alone contribute 2 terms in each of the
  // 100 rounds.
  double sum = 0;
  for (int i = 0; i < 100; ++i) {
    const WavetableMixture m = over_ranges(morph, 0.3, 0.45, 700.0, 800.0 + i);
    sum += m.available() ? *WavetableMixture::variation_bound(morph, m, 1e-5, 0.1, 3.0) : 0.0;
    sum += at_point(saw, 0.2, 200.0 + i).count;
    sum += WavetableGeometry::frame_view(saw, 0, 0) != nullptr;
  }
  // The guard is disarmed before the expectations, whose own allocations would otherwise be
  // counted.
  guard.disarm();
  EXPECT_GT(sum, 0);
  EXPECT_EQ(guard.allocations(), 0u);
}

TEST_F(Tables, FrameViews) {
  // The arguments are the level, then the frame. Index 4 is the last of five frames, and an index
  // past the end gives a null pointer instead of a stop.
  EXPECT_EQ(WavetableGeometry::frame_view(morph, 0, 4)->count(), 256u);
  EXPECT_EQ(WavetableGeometry::frame_view(morph, 0, 5), nullptr);
  EXPECT_EQ(WavetableGeometry::frame_view(morph, 5, 0), nullptr);
  WavetableGeometry stopped = bound(morph_table);
  for (double rate : {0.0, -1.0, nan, inf}) {
    // Level 0 and frame 0 exist, so the null result comes from the unusable rate alone.
    stopped.sample_rate = rate;
    EXPECT_EQ(WavetableGeometry::frame_view(stopped, 0, 0), nullptr) << rate;
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
