// Panel weights, channel ranges and panel Taylor records against exact
// rational integrals and re-expansions.
#include "tambrelo/synth/phase_reconstruction/panel_taylor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "panel_oracle.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::contains;
using dsp::test::Rational;
using dsp::test::same_bits;
using test::TrajectoryShape;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test_panel::expect_weights_hold;

// Each of the eight degree-7 Bernstein polynomials integrates to 1/8 over [0, 1], and an empty
// panel integrates to zero. Comparing bits demands enclosures of zero width, with no outward
// rounding left in them.
TEST(PanelWeights, WholeAndEmptyPanelsAreExact) {
  for (const Enclosure w : bernstein_panel_weights(0.0, 1.0)) EXPECT_TRUE(same_bits(w, Enclosure{0.125, 0.125}));
  for (const double x : {0.0, 0.3, 0.5, 1.0}) {
    for (const Enclosure w : bernstein_panel_weights(x, x)) EXPECT_TRUE(same_bits(w, Enclosure{0.0, 0.0}));
  }
}

TEST(PanelWeights, HalvesHoldTheKnownIntegrals) {
  // Entry k is the sum of the binomials C(8, j) for j > k, and the integral is that over 8 × 256 =
  // 2048. For k = 1 it is 256 − 1 − 8 = 247.
  constexpr long kHalf[8] = {255, 247, 219, 163, 93, 37, 9, 1};
  const PanelWeights left = bernstein_panel_weights(0.0, 0.5);
  const PanelWeights right = bernstein_panel_weights(0.5, 1.0);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_TRUE(contains(left[k], Rational(kHalf[k], 2048))) << k;
    // Replacing t by 1 − t turns B_k into B_(7−k), so the right half reads the table backwards.
    // The two halves add up to 256/2048 = 1/8, as for k = 0 with 255 + 1.
    EXPECT_TRUE(contains(right[k], Rational(kHalf[7 - k], 2048))) << k;
  }
}

TEST(PanelWeights, RandomPanelsHoldTheExactIntegrals) {
  std::mt19937_64 rng(79);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 40; ++n) {
    double b = unit(rng);
    double e = unit(rng);
    if (b > e) std::swap(b, e);
    expect_weights_hold(b, e);                                                                   // non-dyadic
    // Rounds b down and e up to multiples of 1/64, so the order is kept and the panel stays inside
    // [0, 1]. For example 0.3 becomes 19/64 and 0.7 becomes 45/64.
    expect_weights_hold(std::ldexp(std::floor(b * 64), -6), std::ldexp(std::ceil(e * 64), -6));  // dyadic
    expect_weights_hold(b, b + 0x1p-50);                                                         // 2^-50 wide
    expect_weights_hold(0.0, e);                                                                 // touching 0
    expect_weights_hold(b, 1.0);                                                                 // touching 1
  }
}

// Feeds made-up sums straight into the scaling step to reach its special cases, which real panels
// seldom combine.
TEST(PanelWeights, ZeroProductsTestTheUpperEnd) {
  // A zero sum gives a zero weight whatever the scale; a zero scale zeroes every sum.
  PanelWeights sums{};
  sums.fill(Enclosure{0.5, 0.75});
  sums[3] = Enclosure{0.0, 0.0};
  // The product 0.75 × 0.0625 = 0.046875 stays below 1/8, so the clamp plays no part here and only
  // entry 3 may be zero.
  const PanelWeights w = scale_panel_weights(sums, Enclosure{0.0625, 0.0625});
  EXPECT_TRUE(same_bits(w[3], Enclosure{0.0, 0.0}));
  EXPECT_GT(w[0].upper, 0.0);
  // The lower end of this scale is −0.0, but the weights must come out with +0.0 at both ends.
  for (const Enclosure x : scale_panel_weights(sums, Enclosure{-0.0, 0.0})) {
    EXPECT_TRUE(same_bits(x, Enclosure{0.0, 0.0}));
  }
  // Clamped to [0, 1/8].
  sums.fill(Enclosure{4.0, 4.0});
  // The product 4 × 0.0625 = 0.25 lies above 1/8, so both ends are brought down to exactly 0.125.
  for (const Enclosure x : scale_panel_weights(sums, Enclosure{0.0625, 0.0625})) {
    EXPECT_TRUE(same_bits(x, Enclosure{0.125, 0.125}));
  }
}

// Holds everything the controls are built from. As controls is initialised from the three members
// above it, it must stay declared after them.
struct Controls {
  TrajectoryAnchors anchors;
  ControlTables tables{};
  WavetableFrame frame;
  ValidatedControls controls;

  // Copies the anchors first and builds from the member, not the parameter, so a temporary may be
  // passed in.
  Controls(const TrajectoryAnchors& a, bool packed)
      : anchors(a), controls(ValidatedControls::build(anchors, nullptr, frame, packed, tables)) {}
  // Panel records keep the address of controls, which a moved or copied object would not share.
  Controls(const Controls&) = delete;
};

// Meant for trajectories that prepare and build, since the result is dereferenced at the end. It
// uses EXPECT because the ASSERT macros return without a value and so need a void function.
TrajectoryAnchors anchors_of(const PhaseTrajectory& trajectory) {
  const auto prepared = prepare_trajectory(trajectory);
  EXPECT_TRUE(prepared);
  const auto anchors = build_trajectory_anchors(*prepared);
  EXPECT_TRUE(anchors);
  return *anchors;
}

// Gives channels 1 to 3 degree 0, so their ranges over a panel can be predicted to the bit.
TrajectoryAnchors steady_anchors() {
  test::TrajectoryControls c;
  c.amplitude = 0.75;
  c.position = 0.25;
  return anchors_of(test::steady_trajectory(c));
}

TEST(PanelRanges, TheLastIntervalClampsBeforeCentringAndIntervalThirtyTwoIsRefused) {
  // The end of interval 31 is (31 + 1)/32 = 1, which centres to 0.5. Clamping to 1 before
  // subtracting 1/2 leaves the one outward step of the subtraction, so the upper end is the next
  // double above 0.5; clamping afterwards would give 0.5 itself.
  EXPECT_EQ(centred_panel_time(31, 0.5, 1.0).upper, std::nextafter(0.5, kInf));
  const Controls c(anchors_of(test::seeded_trajectory(TrajectoryShape::Vibrato, 2)), false);
  EXPECT_TRUE(panel_frequency_position_ranges(c.controls, 31, 0.5, 1.0));
  // The panel itself is valid, so only the index can be the reason for the refusal.
  EXPECT_FALSE(panel_frequency_position_ranges(c.controls, 32, 0.0, 0.5));
  EXPECT_FALSE(panel_amplitude_range(c.controls, 32, 0.0, 0.5));
  EXPECT_FALSE(panel_channel_pair(c.controls, 32, 0.0, 0.5, 1.0));
}

TEST(PanelRanges, BadPanelsAndRatesGiveNothing) {
  const Controls c(anchors_of(test::seeded_trajectory(TrajectoryShape::AmplitudeRamp, 4)), false);
  struct Case {
    double b, e;
  };
  // In turn: reversed bounds, a start below 0, an end above 1, a NaN and an infinity.
  for (const Case p : {Case{0.5, 0.25}, Case{-0.25, 0.5}, Case{0.5, 1.5}, Case{kNaN, 0.5}, Case{0.0, kInf}}) {
    EXPECT_FALSE(panel_frequency_position_ranges(c.controls, 3, p.b, p.e)) << p.b << " " << p.e;
    EXPECT_FALSE(panel_amplitude_range(c.controls, 3, p.b, p.e));
    EXPECT_FALSE(panel_channel_pair(c.controls, 3, p.b, p.e, 1.0));
  }
  for (const double rate : {0.0, -0.0, -1.0, kNaN, kInf}) {
    // An empty panel is fine for a range, unlike for a Taylor record. The call after this loop
    // repeats the same panel with rate 1.0 and succeeds, so the rate alone causes these refusals.
    EXPECT_FALSE(panel_channel_pair(c.controls, 16, 0.0, 0.0, rate)) << rate;
  }
  EXPECT_TRUE(panel_channel_pair(c.controls, 16, 0.0, 0.0, 1.0));
}

TEST(PanelRanges, ConstantFrequencyAndPositionComeBackExactlyTheOthersWidened) {
  const Controls c(steady_anchors(), false);
  // The expected bits below hold only for constant channels, so this is settled before any range
  // is compared.
  ASSERT_EQ(c.anchors.channels[1].degree, 0u);
  ASSERT_EQ(c.anchors.channels[2].degree, 0u);
  ASSERT_EQ(c.anchors.channels[3].degree, 0u);
  const auto fp = panel_frequency_position_ranges(c.controls, 7, 0.25, 0.5);
  ASSERT_TRUE(fp);
  // Channels 2 and 3 must come back as the stored coefficient itself, without any widening, while
  // the amplitude in channel 1 is pushed outward twice.
  EXPECT_TRUE(same_bits(fp->first, c.anchors.channels[2].coefficients[0]));
  EXPECT_TRUE(same_bits(fp->second, c.anchors.channels[3].coefficients[0]));
  const Enclosure a = c.anchors.channels[1].coefficients[0];
  const Enclosure widened{std::nextafter(a.lower, -kInf), std::nextafter(a.upper, kInf)};
  const auto amplitude = panel_amplitude_range(c.controls, 7, 0.25, 0.5);
  ASSERT_TRUE(amplitude);
  // cell(0, 0) is c_0 × [1, 1], then the range's own product with [1, 1].
  const Enclosure twice{std::nextafter(widened.lower, -kInf), std::nextafter(widened.upper, kInf)};
  EXPECT_TRUE(same_bits(*amplitude, twice));
  // The amplitude is the second half of the pair, and it must agree to the bit with the range
  // computed on its own.
  const auto pair = panel_channel_pair(c.controls, 7, 0.25, 0.5, 1.0);
  ASSERT_TRUE(pair);
  EXPECT_TRUE(same_bits(pair->second, twice));
}

// Uses panels shrunk to a single time t, so that each range has one exact value to hold.
TEST(PanelRanges, MovingChannelsHoldTheirExactValues) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const TrajectoryShape shape :
       {TrajectoryShape::Vibrato, TrajectoryShape::AmplitudeRamp, TrajectoryShape::PositionSweep}) {
    const Controls c(anchors_of(test::seeded_trajectory(shape, 11)), false);
    for (int n = 0; n < 20; ++n) {
      const std::size_t i = rng() % 32;
      const double t = unit(rng);
      const auto fp = panel_frequency_position_ranges(c.controls, i, t, t);
      const auto pair = panel_channel_pair(c.controls, i, t, t, 1.0);
      ASSERT_TRUE(fp && pair);
      // Trajectory time is centred: u = (i + t)/32 − 1/2. Interval 24 at t = 0.5 gives 24.5/32 −
      // 0.5 = 0.265625.
      const Rational u = (Rational(static_cast<double>(i)) + Rational(t)) / Rational(32, 1) - Rational(1, 2);
      // Ordered to match the channel indices: 0 and 1 come from the pair, 2 and 3 from the
      // frequency and position ranges.
      const Enclosure got[4] = {pair->first, pair->second, fp->first, fp->second};
      for (std::size_t ch = 0; ch < 4; ++ch) {
        const ChannelPolynomial& p = c.anchors.channels[ch];
        Rational exact;
        // Horner's scheme from the top degree down. The decrement sits in the condition so that
        // the unsigned k visits 0 and then stops. Lower ends select one polynomial inside the
        // coefficient enclosures.
        for (std::size_t k = p.degree + 1; k-- > 0;) exact = exact * u + Rational(p.coefficients[k].lower);
        EXPECT_TRUE(contains(got[ch], exact)) << int(shape) << " " << ch;
      }
    }
  }
}

TEST(PanelTaylorPreparation, FailureKinds) {
  const Controls c(anchors_of(test::seeded_trajectory(TrajectoryShape::Vibrato, 3)), false);
  // C(19, 9) is 92378, so the re-expansion needs about 9.2e311, far above the largest double of
  // about 1.8e308.
  TrajectoryAnchors huge{};
  for (ChannelPolynomial& ch : huge.channels) {
    ch.coefficients.fill(Enclosure{1e307, 1e307});  // C(19, 9) × 1e307 overflows
    ch.degree = 19;
  }
  const Controls overflowing(huge, false);
  // The same weights go into every call, even where the panel differs, because each case is
  // expected to fail for a reason other than its weights.
  const PanelWeights w = bernstein_panel_weights(0.25, 0.5);
  struct Case {
    const ValidatedControls* controls;
    std::size_t i;
    double b, e;
    PanelTaylorFailure want;
  };
  // Each row breaks one condition. The last passes the test b < e, but half of the smallest
  // positive double rounds to zero, which leaves no half width to normalise by; hence Geometry and
  // not Panel.
  const Case cases[] = {
      {&c.controls, 32, 0.25, 0.5, PanelTaylorFailure::IntervalIndex},
      {&c.controls, 5, 0.5, 0.5, PanelTaylorFailure::Panel},
      {&c.controls, 5, 0.5, 0.25, PanelTaylorFailure::Panel},
      {&c.controls, 5, kNaN, 0.5, PanelTaylorFailure::Panel},
      {&c.controls, 5, 0.25, kNaN, PanelTaylorFailure::Panel},
      {&c.controls, 5, -0.25, 0.5, PanelTaylorFailure::Panel},
      {&c.controls, 5, 0.25, 1.5, PanelTaylorFailure::Panel},
      {&overflowing.controls, 5, 0.25, 0.5, PanelTaylorFailure::Series},
      {&c.controls, 5, 0.0, std::numeric_limits<double>::denorm_min(), PanelTaylorFailure::Geometry},
  };
  for (const Case& k : cases) {
    const auto r = prepare_panel_taylor(*k.controls, k.i, k.b, k.e, w);
    ASSERT_FALSE(r) << k.i << " " << k.b << " " << k.e << " " << int(k.want);
    EXPECT_EQ(r.error(), k.want) << k.i << " " << k.b << " " << k.e;
  }
}

// Checks the record's own fields as well as its series, on the scalar path and, where available,
// on the packed one.
TEST(PanelTaylorPreparation, SeriesHoldTheExactReexpandedChannels) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> sym(-1.0, 1.0);
  for (const bool packed : {false, table_features().avx2}) {
    for (const TrajectoryShape shape : {TrajectoryShape::Vibrato, TrajectoryShape::AmplitudeRamp,
                                        TrajectoryShape::PositionSweep, TrajectoryShape::FrequencySweep}) {
      const Controls c(anchors_of(test::seeded_trajectory(shape, 19)), packed);
      for (int n = 0; n < 10; ++n) {
        const std::size_t i = rng() % 32;
        double b = unit(rng);
        double e = unit(rng);
        if (b > e) std::swap(b, e);
        // Overrides the draws after they are made, so the whole interval is covered without
        // shifting the random sequence of later panels.
        if (n == 0) b = 0.0, e = 1.0;
        const PanelWeights w = bernstein_panel_weights(b, e);
        const auto r = prepare_panel_taylor(c.controls, i, b, e, w);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->controls, &c.controls);
        EXPECT_EQ(r->interval_index, i);
        // Compared exactly, so the record must round just as these expressions do. For b = 0.25
        // and e = 0.75 they give 0.5 and 0.25.
        EXPECT_EQ(r->midpoint, 0.5 * e + 0.5 * b);
        EXPECT_EQ(r->half_width, (e - b) * 0.5);
        // The midpoint and half width are rounded, so the normalised ends are enclosures close to
        // −1 and 1 and need not equal them.
        EXPECT_NEAR(r->normalised_begin.lower, -1.0, 1e-9);
        EXPECT_NEAR(r->normalised_end.upper, 1.0, 1e-9);
        EXPECT_EQ(r->packed, packed);
        for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same_bits(r->cell_weights[k], w[k]));
        SCOPED_TRACE(testing::Message() << "shape " << int(shape));
        // Four points per panel, each drawn from [−1, 1) in the panel's own variable s.
        for (int m = 0; m < 4; ++m) test_panel::expect_series_hold(*r, c.anchors, sym(rng));
      }
    }
  }
}

TEST(PanelTaylorPreparation, TheLazyCellPreparesOnceAndAllocatesNothing) {
  const Controls c(anchors_of(test::seeded_trajectory(TrajectoryShape::Vibrato, 9)), table_features().avx2);
  PanelTaylorCell cell;
  PanelTaylorCell failed;
  // Covers the weights and all four lazy calls. It is disarmed before the assertions, so their own
  // allocations are not counted.
  test::RealtimeGuard guard;
  const PanelWeights w = bernstein_panel_weights(0.125, 0.75);
  const auto& first = lazy_panel_solution(cell, c.controls, 4, 0.125, 0.75, w);
  // Taken after the first preparation. If any later call did the work again, the value in the
  // tables could move away from this one.
  const std::uint32_t products = c.tables[0].products;
  // A later call with other arguments returns the stored record unchanged.
  const auto& again = lazy_panel_solution(cell, c.controls, 9, 0.0, 0.5, w);
  const auto& refused = lazy_panel_solution(failed, c.controls, 32, 0.0, 0.5, w);
  // Interval 4 would be accepted by a fresh cell, but the stored refusal for interval 32 comes
  // back: a failure is kept just like a success.
  const auto& refused_again = lazy_panel_solution(failed, c.controls, 4, 0.0, 0.5, w);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  ASSERT_TRUE(first);
  // Equal addresses show that both calls return the record inside the cell, and the interval is
  // still 4, not the 9 of the second call.
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(again->interval_index, 4u);
  EXPECT_EQ(c.tables[0].products, products);
  ASSERT_FALSE(refused_again);
  EXPECT_EQ(&refused, &refused_again);
  EXPECT_EQ(refused_again.error(), PanelTaylorFailure::IntervalIndex);
}

}  // namespace
}  // namespace tambrelo::reconstruction
