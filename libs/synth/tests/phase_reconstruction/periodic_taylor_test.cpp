// Periodic Taylor series of wavetable frames over a phase interval, for
// batches of one to four frames that share a rotor.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../../src/phase_reconstruction/periodic_taylor_lanes.hpp"
#include "periodic_taylor_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Tags are compared first, then both ends of the 25 coefficients by their bits, so an equality
// within rounding is not enough. Two slots without a series are equal only if their stored
// coefficients agree as well.
bool same_slot(const PeriodicTaylorSlot& a, const PeriodicTaylorSlot& b) {
  if (a.tag != b.tag) return false;
  for (std::size_t k = 0; k < 25; ++k) {
    if (!same_bits(a.series.coefficients[k], b.series.coefficients[k])) return false;
  }
  return true;
}

// An absent slot gives false, so a refused interval cannot pass for the zero series of a silent
// frame.
bool all_exact_zero(const PeriodicTaylorSlot& s) {
  if (!s.present()) return false;
  for (const auto& c : s.series.coefficients) {
    if (!c.is_exact_zero()) return false;
  }
  return true;
}

// One generator feeds the tables, the intervals and the sample points inside check_series.
// Changing the number of points or trials therefore changes the intervals that come after it.
TEST(PeriodicTaylor, CoefficientsHoldTheFramesTaylorCoefficients) {
  std::mt19937_64 rng(7101);
  for (int table = 0; table < 4; ++table) {
    const auto built = test_taylor::random_frames(rng, 3, 48);
    const auto& frames = built.geometry.table->levels[0].frames;
    for (int trial = 0; trial < 12; ++trial) {
      const auto [lo, hi] = test_taylor::random_interval(rng);
      for (const WavetableFrame& frame : frames) {
        const auto slots = prepare_periodic_taylor1(frame, lo, hi);
        // Holding the reference is too weak a test for a silent frame, since a wide interval
        // around zero would pass. Its coefficients must be exact zeros.
        if (frame.silent == 1) {
          EXPECT_TRUE(all_exact_zero(slots[0]));
          continue;
        }
        test_taylor::check_series(frame, slots[0], lo, hi, rng, 4);
      }
    }
  }
  // A saw of 64 harmonics at a wide interval and far away.
  const auto saw = *tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(64)});
  const WavetableFrame& frame = saw.geometry.table->levels[0].frames[0];
  for (const auto& [lo, hi] : {std::pair{0.25, 0.26}, std::pair{1048576.5, 1048576.5 + 0x1p-40}, std::pair{0.0, 0.0}}) {
    test_taylor::check_series(frame, prepare_periodic_taylor1(frame, lo, hi)[0], lo, hi, rng, 6);
  }
}

// Each frame is prepared once inside a batch and once alone, and the two slots must agree in bits.
// The batch shares the rotor and one frame's factor rows, so this also needs the table's frames to
// agree on the rows they have in common.
TEST(PeriodicTaylor, ABatchGivesEachFrameTheBitsOfItsOwn) {
  std::mt19937_64 rng(7102);
  const auto built = test_taylor::random_frames(rng, 4, 40);
  const auto& frames = built.geometry.table->levels[0].frames;
  const std::array<const WavetableFrame*, 4> all{&frames[0], &frames[1], &frames[2], &frames[3]};
  // Lanes or not: the same bits.
  std::vector<bool> packings{false};
  // The packed form is added only where the processor has AVX2. Without it the list keeps its
  // single false entry and the test still runs the portable form.
  if (table_features().avx2) {
    packings.push_back(true);
  } else {
    std::printf("the AVX2 lanes are not run: the processor lacks AVX2\n");
  }
  for (int trial = 0; trial < 40; ++trial) {
    const auto [lo, hi] = test_taylor::random_interval(rng);
    // With two entries, even trials run the portable steps and odd trials the lanes. With one
    // entry the remainder is 0 in every trial.
    const bool packed = packings[static_cast<std::size_t>(trial) % packings.size()];
    for (std::size_t count = 1; count <= 4; ++count) {
      const auto batch = prepare_periodic_taylor_batch(all, count, lo, hi, packed);
      for (std::size_t c = 0; c < 4; ++c) {
        // The span still holds four valid frames, so only the count decides which slots are
        // filled. Slots from count onward must stay absent.
        if (c >= count) {
          EXPECT_FALSE(batch[c].present());
          continue;
        }
        // The reference call leaves the packing argument at its default, so a batch may be
        // compared with a frame computed by the other packing. The bits must not depend on that
        // choice.
        const auto alone = prepare_periodic_taylor_batch(std::span(&all[c], 1), 1, lo, hi);
        EXPECT_TRUE(same_slot(batch[c], alone[0]))
            << "frame " << c << " of " << count << " over [" << lo << ", " << hi << "]";
      }
    }
  }
}

struct Frames : ::testing::Test {
  // The rows are copied out of a built saw of 8 harmonics, so the fixture owns them after the
  // temporary table is gone. Hand-made frames of up to 8 harmonics can use them.
  std::shared_ptr<HarmonicFactorTable> rows = [] {
    auto t = std::make_shared<HarmonicFactorTable>(*tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(8)})
                                                        ->geometry.table->levels[0]
                                                        .frames[0]
                                                        .factors);
    return t;
  }();

  // Makes a frame without the builder, so a test can hold combinations of coefficients, rows and
  // flags of its own choosing. The silent flag is taken as given and not derived from the
  // coefficients. Bounds of 1e6 are far wider than the small series used here, so the clamp has no
  // effect unless a test narrows them.
  WavetableFrame frame(std::vector<HarmonicCoefficient> c, std::uint8_t silent = 0) const {
    WavetableFrame f;
    f.coefficients = std::move(c);
    f.factors = rows;
    f.slope = dsp::two_pi_enclosure();
    f.silent = silent;
    f.taylor_bounds.fill(1e6);
    return f;
  }
};

TEST_F(Frames, SilentFramesAndRefusals) {
  // Silent frames: zeros without a rotor, their harmonics never read (no rows).
  WavetableFrame quiet = frame({{0.5, 0.5}, {0.1, 0.0}, {0.0, 0.3}}, 1);
  quiet.factors = nullptr;
  // A NaN slope joins the missing rows: if either entered the result, the slots could not come out
  // as exact zeros.
  quiet.slope = {nan, nan};
  const std::array<const WavetableFrame*, 2> quiet2{&quiet, &quiet};
  for (const auto& s : prepare_periodic_taylor2(quiet2, 0.1, 0.2)) EXPECT_TRUE(all_exact_zero(s));
  // A non-finite end: none in every slot, silent ones too.
  for (double end : {nan, inf, -inf}) {
    // The two ends are tested one at a time, with the other finite, so a check of only one end
    // would fail here.
    for (const auto& s : prepare_periodic_taylor2(quiet2, end, 0.2)) EXPECT_FALSE(s.present()) << end;
    for (const auto& s : prepare_periodic_taylor2(quiet2, 0.1, end)) EXPECT_FALSE(s.present()) << end;
  }
  // A silent frame inside a mixed batch: zeros, though its coefficients are not.
  const WavetableFrame loud = frame({{0.5, 0.5}, {0.1, 0.0}});
  // The coefficients equal those of the loud frame; only the flag differs, so the flag alone must
  // produce the zeros.
  WavetableFrame muted = frame({{0.5, 0.5}, {0.1, 0.0}}, 1);
  const auto mixed = prepare_periodic_taylor2({&loud, &muted}, 0.1, 0.2);
  EXPECT_TRUE(mixed[0].present());
  EXPECT_FALSE(all_exact_zero(mixed[0]));
  EXPECT_TRUE(all_exact_zero(mixed[1]));
  // Coefficients all zero, not marked silent: a present zero series.
  const WavetableFrame zeros = frame({{0.0, 0.0}, {-0.0, 0.0}});
  EXPECT_TRUE(all_exact_zero(prepare_periodic_taylor1(zeros, 0.1, 0.2)[0]));
  // Counts 0 and 5: four none slots.
  const std::array<const WavetableFrame*, 5> five{&loud, &loud, &loud, &loud, &loud};
  // The span has five entries, so a count of 5 lies inside it. The refusal comes from the batch
  // limit of four and not from a short span.
  for (std::size_t count : {0u, 5u}) {
    for (const auto& s : prepare_periodic_taylor_batch(five, count, 0.1, 0.2)) EXPECT_FALSE(s.present()) << count;
  }
  // A term beyond binary64's range stops (the builder refuses such frames).
  WavetableFrame wild = frame({{0.0, 0.0}, {1e307, 0.0}});
  // An overflowing term ends the process with a message, while a non-finite interval end only
  // gives an absent slot. Callers must therefore not rely on the slot's tag to catch such a frame.
  EXPECT_DEATH(prepare_periodic_taylor1(wild, 0.1, 0.2), "negation of a non-finite or inverted enclosure");
  if (table_features().avx2) {
    // The lanes must stop with the same message when only one of their frames overflows.
    EXPECT_DEATH(prepare_periodic_taylor2({&loud, &wild}, 0.1, 0.2, true),
                 "negation of a non-finite or inverted enclosure");
  }
}

// The finishing step is called on a view built by hand, so that sums can be given which the
// summation itself would not deliver.
TEST_F(Frames, TheFinishRefusesNonFiniteSums) {
  const WavetableFrame a = frame({{0.5, 0.5}});
  WavetableFrame quiet = a;
  quiet.silent = 1;
  const std::array<const WavetableFrame*, 2> frames{&a, &quiet};
  std::array<PeriodicTaylorSeries, 2> sums{};
  for (auto& s : sums) s.coefficients.fill({-2.0, 2.0});
  // One infinite end in one of the 25 coefficients is enough to make the whole slot absent.
  sums[0].coefficients[17] = {0.0, inf};
  sums[1].coefficients[3] = {nan, 0.0};
  // The ends have different zero signs, so the comparison in bits shows that the silent slot is
  // filled from the view's zero and not from a fresh one.
  const dsp::Enclosure zero{-0.0, 0.0};
  const PeriodicTaylorView<2> view{frames, zero, sums};
  EXPECT_FALSE(finish_periodic_taylor2(view, 0).present());
  // Silent: the view's zero, whatever was summed.
  const PeriodicTaylorSlot silent = finish_periodic_taylor2(view, 1);
  ASSERT_TRUE(silent.present());
  for (const auto& c : silent.series.coefficients) EXPECT_TRUE(same_bits(c, zero));
  // Finite sums are clamped to the bounds.
  sums[0].coefficients[17] = {-2.0, 2.0};
  const PeriodicTaylorSlot clamped = finish_periodic_taylor2(view, 0);
  ASSERT_TRUE(clamped.present());
  EXPECT_TRUE(same_bits(clamped.series.coefficients[5], {-2.0, 2.0}));
  WavetableFrame tight = a;
  tight.taylor_bounds.fill(0.5);
  const std::array<const WavetableFrame*, 1> one{&tight};
  const std::array<PeriodicTaylorSeries, 1> wide{sums[0]};
  // The sum [−2, 2] meets bounds of ±0.5 and becomes [−0.5, 0.5]. With the fixture's bounds of 1e6
  // it kept its own ends.
  EXPECT_TRUE(same_bits(finish_periodic_taylor1({one, zero, wide}, 0).series.coefficients[5], {-0.5, 0.5}));
}

TEST_F(Frames, BoundsClampAndTheLaterFrameOfTheLargestCountGivesTheRows) {
  // The clamp: bounds of 0.01 hold every coefficient to [−0.01, 0.01].
  WavetableFrame tight = frame({{0.5, 0.5}, {0.1, 0.0}});
  tight.taylor_bounds.fill(0.01);
  const auto clamped = prepare_periodic_taylor1(tight, 0.1, 0.2);
  for (const auto& c : clamped[0].series.coefficients) {
    EXPECT_GE(c.lower, -0.01);
    EXPECT_LE(c.upper, 0.01);
  }
  // Two frames of equal count with different rows: the second's rows serve both.
  auto other = std::make_shared<HarmonicFactorTable>(*rows);
  // Doubling the first factor of each row makes the two tables give different series, so the
  // result shows whose rows were used.
  for (auto& row : other->rows) row[0] = dsp::Enclosure::scale(row[0], 2.0);
  WavetableFrame a = frame({{0.5, 0.5}, {0.1, 0.0}, {0.0, 0.2}});
  WavetableFrame b = frame({{0.1, 0.2}, {0.3, 0.0}, {0.0, 0.1}});
  b.factors = other;
  WavetableFrame a_with_other = a;
  a_with_other.factors = other;
  WavetableFrame b_with_first = b;
  b_with_first.factors = rows;
  // All counts are three. In the order a, b the rows come from b, so a must match its copy with
  // the other table; in the order b, a it is the reverse.
  const auto ab = prepare_periodic_taylor2({&a, &b}, 0.3, 0.31);
  const auto ba = prepare_periodic_taylor2({&b, &a}, 0.3, 0.31);
  EXPECT_TRUE(same_slot(ab[0], prepare_periodic_taylor1(a_with_other, 0.3, 0.31)[0]));
  EXPECT_TRUE(same_slot(ba[0], prepare_periodic_taylor1(b_with_first, 0.3, 0.31)[0]));
  // Without this check the two equalities above could hold simply because the rows made no
  // difference.
  EXPECT_FALSE(same_slot(ab[0], prepare_periodic_taylor1(a, 0.3, 0.31)[0]));
  // A larger count wins over a later frame.
  WavetableFrame longer = frame({{0.5, 0.5}, {0.1, 0.0}, {0.0, 0.2}, {0.1, 0.1}});
  // Four harmonics against three: the first frame gives the rows although b comes later, so b must
  // match its copy with the first table.
  const auto la = prepare_periodic_taylor2({&longer, &b}, 0.3, 0.31);
  EXPECT_TRUE(same_slot(la[1], prepare_periodic_taylor1(b_with_first, 0.3, 0.31)[0]));
}

TEST_F(Frames, ScaleIsTheProductRule) {
  // The rule the terms use: exact zero short-cuts, both ends otherwise.
  EXPECT_TRUE(same_bits(dsp::Enclosure::scale({0, 0}, nan), {0, 0}));
  EXPECT_TRUE(same_bits(dsp::Enclosure::scale({1, 2}, 0.0), {0, 0}));
  // A negative factor turns the ends round: 1 · −2 = −2 becomes the upper end and 2 · −2 = −4 the
  // lower, and both are then rounded outward.
  EXPECT_TRUE(same_bits(dsp::Enclosure::scale({1, 2}, -2.0), dsp::round_outward(-4.0, -2.0)));
}

TEST_F(Frames, StopsAndNoAllocation) {
  const WavetableFrame f = frame({{0.5, 0.5}});
  const std::array<const WavetableFrame*, 1> frames{&f};
  std::array<PeriodicTaylorSeries, 1> series{};
  const dsp::Enclosure zero{0, 0};
  const PeriodicTaylorView<1> view{frames, zero, series};
  EXPECT_DEATH(finish_periodic_taylor1(view, 1), "periodic taylor batch index beyond its batch");
  const std::array<const WavetableFrame*, 2> missing{&f, nullptr};
  EXPECT_DEATH(prepare_periodic_taylor_batch(missing, 2, 0.1, 0.2), "periodic taylor batch component missing");
  // The third harmonic is non-zero and needs a third row, but the table below keeps two, so
  // preparation must stop before reading past them.
  WavetableFrame short_rows = frame({{0.5, 0.5}, {0.0, 0.0}, {0.1, 0.0}});
  auto two = std::make_shared<HarmonicFactorTable>();
  two->rows.assign(rows->rows.begin(), rows->rows.begin() + 2);
  short_rows.factors = two;
  EXPECT_DEATH(prepare_periodic_taylor1(short_rows, 0.1, 0.2), "periodic taylor factor rows short of the harmonics");
  // Two rows serve a frame whose third coefficient is zero.
  WavetableFrame zero_third = frame({{0.5, 0.5}, {0.1, 0.0}, {0.0, 0.0}});
  zero_third.factors = two;
  EXPECT_TRUE(prepare_periodic_taylor1(zero_third, 0.1, 0.2)[0].present());
  // Nothing allocates.
  const std::array<const WavetableFrame*, 4> four{&f, &zero_third, &f, &zero_third};
  tambrelo::test::RealtimeGuard guard;
  std::size_t present = 0;
  for (int i = 0; i < 50; ++i) {
    // The counts run 1, 2, 3, 4 and repeat. Twelve full rounds give 12 · 10 = 120 present slots,
    // and the last two calls add 1 + 2, hence the 123 below.
    for (const auto& s : prepare_periodic_taylor_batch(four, 1 + i % 4, 0.01 * i, 0.01 * i + 1e-3)) {
      present += s.present() ? 1 : 0;
    }
  }
  // The guard is disarmed before the expectations, so that only the preparation calls are
  // measured.
  guard.disarm();
  EXPECT_EQ(present, 123u);
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo::reconstruction

namespace tambrelo::reconstruction {
namespace {

// The AVX2 lanes against the portable steps, lane by lane, on edge values:
// signed zeros, subnormals, ends at zero, exact-zero terms and rows.
TEST(PeriodicTaylorLanes, TheSameBitsAsThePortableSteps) {
  // The lane function runs AVX2 instructions, so the test must leave before calling it on a
  // processor without them.
  if (!table_features().avx2) GTEST_SKIP() << "the processor lacks AVX2";
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double values[] = {0.0, -0.0, tiny, -tiny, 1e-310, -3e-308, 0.5, -0.75, 1e-300, -2e-200, 0.999, 1e150, -7e149};
  std::mt19937_64 rng(7120);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  // Draws two edge values and orders them, so the interval is never inverted. It can be a single
  // point, span zero, or have zeros of either sign as ends.
  const auto ordered = [&](double scale) {
    double a = values[pick(rng)] * scale;
    double b = values[pick(rng)] * scale;
    if (b < a) std::swap(a, b);
    return dsp::Enclosure{a, b};
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<dsp::Enclosure, 24> row{};
    // Each fiftieth row is wholly zero. In the others the scale of 1e-150 on some entries drives
    // products into the subnormal range or to zero.
    for (auto& r : row) r = trial % 50 == 0 ? dsp::Enclosure{0.0, 0.0} : ordered(pick(rng) % 2 == 0 ? 1.0 : 1e-150);
    // Factors within [−1, 1] cannot enlarge a term, so terms of up to 1e150 stay finite through
    // all degrees and the negation does not stop.
    for (auto& r : row) r = dsp::Enclosure::clamp_to(r, -1.0, 1.0);
    periodic_taylor_detail::TaylorLanes lanes{};
    std::array<std::array<dsp::Enclosure, 2>, 4> terms{};
    std::array<std::array<dsp::Enclosure, 25>, 4> series{};
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t k = 0; k < 2; ++k) {
        // The lane index is part of the condition, so at most one of the four lanes has zero terms
        // in a trial. The exact-zero rule must then act on one lane without touching its
        // neighbours.
        terms[i][k] = (trial + i) % 7 == 0 ? dsp::Enclosure{0.0, 0.0} : ordered(1.0);
        lanes.terms[k].lower[i] = terms[i][k].lower;
        lanes.terms[k].upper[i] = terms[i][k].upper;
      }
      for (std::size_t k = 0; k < 25; ++k) {
        series[i][k] = ordered(1.0);
        lanes.series[k].lower[i] = series[i][k].lower;
        lanes.series[k].upper[i] = series[i][k].upper;
      }
    }
    periodic_taylor_detail::accumulate_degrees_avx2(row, lanes);
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t k = 2; k < 25; ++k) {
        // Two chains run side by side, one for even and one for odd degrees. Degree 4, for
        // example, takes the term left by degree 2, multiplies it by row[3] and negates it. The
        // order of degrees matters because each step overwrites its chain's term.
        dsp::Enclosure& t = terms[i][k % 2];
        t = dsp::Enclosure::neg(dsp::Enclosure::mul_exact_zero(t, row[k - 1]));
        series[i][k] = dsp::Enclosure::add_exact_zero(series[i][k], t);
        ASSERT_TRUE(same_bits({lanes.series[k].lower[i], lanes.series[k].upper[i]}, series[i][k]))
            << "trial " << trial << " lane " << i << " degree " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo::reconstruction
