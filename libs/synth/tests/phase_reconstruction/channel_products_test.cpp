// Channel products: the once-filled cells, the exact-zero rule, and every
// evaluation against exact MPFR sums for seeded channels and points.
#include <gtest/gtest.h>

#include <mpfr.h>

#include <cmath>
#include <limits>
#include <random>

#include "channel_products_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/mpfr_real.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::holds;
using dsp::test::MpReal;
using dsp::test::same_bits;

using test_products::detected_packed;
using test_products::holds_exact;
using test_products::kOne;
using test_products::kZero;
using test_products::point_coefficients;

// Row k of the triangle sums to 2^k, for example 1 + 3 + 3 + 1 = 8 for k = 3. The sum alone would
// miss entries that trade places, so two entries of the last row are pinned as well.
TEST(BinomialTable, IsPascalsTriangle) {
  for (std::size_t k = 0; k < 20; ++k) {
    std::uint64_t row = 0;
    for (std::size_t j = 0; j < 20; ++j) {
      row += kBinomialTable[k][j];
      if (j > k) {
        EXPECT_EQ(kBinomialTable[k][j], 0u);
      }
    }
    EXPECT_EQ(row, std::uint64_t{1} << k) << k;
  }
  EXPECT_EQ(kBinomialTable[19][9], 92378u);
  EXPECT_EQ(kBinomialTable[19][19], 1u);
}

TEST(ProductCellDeathTest, FillsOnlyOnce) {
  EXPECT_DEATH(
      {
        ProductCell cell;
        cell.fill(kOne);
        cell.fill(kOne);
      },
      "product cell filled twice");
  // The producer fills the very cell it is producing for, so by the time the outer call stores its
  // value the cell is already full. This must die just like two plain fills.
  EXPECT_DEATH(
      {
        ProductCell cell;
        cell.get_or_fill([&]() noexcept { return cell.get_or_fill([]() noexcept { return kOne; }); });
      },
      "product cell filled twice");
  // The second producer offers [5, 7], but the cell keeps [2, 3] from the first, so both calls
  // yield the same bounds.
  ProductCell cell;
  const Enclosure& first = cell.get_or_fill([]() noexcept { return Enclosure{2.0, 3.0}; });
  const Enclosure& again = cell.get_or_fill([]() noexcept { return Enclosure{5.0, 7.0}; });
  EXPECT_TRUE(same_bits(again, first));
  EXPECT_EQ(again.lower, 2.0);
}

// Each evaluation accepts only its own order and a table of the right shape: order 0 for value,
// order 1 for slope, a full table for Taylor coefficients. The highest degree allowed is 19, so 20
// must die.
TEST(ChannelViewDeathTest, OrdersAndShapesAreChecked) {
  ChannelCoefficients c{};
  c[0] = kOne;
  ValueProducts values;
  SlopeProducts slopes;
  EXPECT_DEATH(ChannelView::value(ChannelView(c, values, 0), 1, kZero), "channel value is of order 0");
  EXPECT_DEATH(ChannelView::slope(ChannelView(c, slopes, 1), 0, kZero), "channel slope is of order 1");
  EXPECT_DEATH(ChannelView::value(ChannelView(c, values, 20), 0, kZero), "channel degree above 19");
  EXPECT_DEATH(ChannelView::taylor_coefficient(ChannelView(c, values, 1), 0, kZero), "need a full table");
}

TEST(ChannelProducts, DegreeZeroWidensItsCoefficientOnce) {
  ChannelCoefficients c{};
  c[0] = {0.25, 0.75};
  const Enclosure widened = Enclosure::mul(c[0], kOne);
  // Enclosure::mul rounds outward, so even a product with one grows the bounds. Without this
  // precondition the bit comparisons below could not tell a coefficient multiplied once from one
  // passed through untouched.
  ASSERT_LT(widened.lower, c[0].lower);
  ValueProducts values;
  SlopeProducts slopes;
  FullProducts full;
  for (const Enclosure u : {Enclosure{-0.5, 0.5}, kZero, Enclosure{0.125, 0.125}}) {
    EXPECT_TRUE(same_bits(ChannelView::value(ChannelView(c, values, 0), 0, u), widened));
    // The slope of a constant has no terms, so it must be exactly zero and not a tiny interval
    // around it.
    EXPECT_TRUE(same_bits(ChannelView::slope(ChannelView(c, slopes, 0), 1, u), kZero));
    for (const bool packed : {false, true}) {
      if (packed && !detected_packed()) continue;
      // Order 0 carries the scale to the power 0, so even the wide range [0.5, 2] must leave q[0]
      // with the bits of widened.
      const ChannelCoefficients q = ChannelView::restrict(ChannelView(c, full, 0), u, Enclosure{0.5, 2.0}, packed);
      EXPECT_TRUE(same_bits(q[0], widened));
      for (std::size_t j = 1; j < 20; ++j) EXPECT_TRUE(same_bits(q[j], kZero)) << j;
    }
  }
  EXPECT_EQ(values.products, 1u);  // the value cell, made once across three calls
}

// At u = 0 only the term k = j remains, so the result must be that cell's own bits. One further
// outward-rounded multiplication or addition would widen it and fail the comparison.
TEST(ChannelProducts, ZeroTimeReturnsTheBottomCellUnmultiplied) {
  std::mt19937_64 rng(7);
  const ChannelCoefficients c = point_coefficients(rng, 6);
  ValueProducts values;
  SlopeProducts slopes;
  FullProducts full;
  const ChannelView value_view(c, values, 6);
  const ChannelView slope_view(c, slopes, 6);
  const ChannelView full_view(c, full, 6);
  EXPECT_TRUE(same_bits(ChannelView::value(value_view, 0, kZero), value_view.cell(0, 0)));
  EXPECT_TRUE(same_bits(ChannelView::value(value_view, 0, kZero), Enclosure::mul(c[0], kOne)));
  // A lower end of -0.0 must count as zero time too; otherwise the slope would go through the
  // general evaluation.
  EXPECT_TRUE(same_bits(ChannelView::slope(slope_view, 1, Enclosure{-0.0, 0.0}), Enclosure::mul(c[1], {1.0, 1.0})));
  for (std::size_t j = 0; j <= 6; ++j) {
    EXPECT_TRUE(same_bits(ChannelView::taylor_coefficient(full_view, j, kZero), full_view.cell(j, j))) << j;
  }
  // Every cell the scheme walks is filled, and none twice.
  EXPECT_EQ(values.products, 7u);
  // The slope uses c1 to c6, one cell fewer than the value's c0 to c6. Zero time skips the
  // multiplications by u but not the filling of cells, and the repeated value call adds none.
  EXPECT_EQ(slopes.products, 6u);
  // Order 7 lies above degree 6, so the answer is an exact zero.
  EXPECT_TRUE(same_bits(ChannelView::taylor_coefficient(full_view, 7, kZero), kZero));
}

TEST(ChannelProducts, ZeroCellsAreNeverMultiplied) {
  // Degree 3 with c1 exactly zero: only the cells of c0, c2 and c3 multiply.
  ChannelCoefficients c{};
  c[0] = {1.0, 1.5};
  c[2] = {-2.0, -1.0};
  c[3] = {0.5, 0.5};
  FullProducts full;
  const ChannelView view(c, full, 3);
  const Enclosure u{-0.25, 0.5};
  const ChannelCoefficients per_order = ChannelView::taylor_coefficients(view, u, false);
  // A coefficient c_k takes part in orders 0 to k and so owns k + 1 cells: one for c0, three for
  // c2 and four for c3. The two cells of the zero c1 are not counted.
  EXPECT_EQ(full.products, 1u + 3u + 4u);
  const bool packed = detected_packed();
  const ChannelCoefficients rows = ChannelView::taylor_coefficients(view, u, packed);
  const ChannelCoefficients restricted = ChannelView::restrict(view, u, Enclosure{0.25, 0.25}, packed);
  EXPECT_EQ(full.products, 8u);  // the second and third calls reuse every cell
  // The cells are already filled, so this compares only the evaluation built on them: packed and
  // per-order steps must agree bit for bit, not merely overlap.
  for (std::size_t j = 0; j < 20; ++j) EXPECT_TRUE(same_bits(rows[j], per_order[j])) << j;
  EXPECT_TRUE(same_bits(per_order[4], kZero));
  EXPECT_TRUE(same_bits(restricted[4], kZero));
  ValueProducts values;
  ChannelView::value(ChannelView(c, values, 3), 0, u);
  // The value needs one cell per coefficient, four at degree 3, less the one of the zero c1.
  EXPECT_EQ(values.products, 3u);
}

// Seeded channels of every degree at random points and ranges: each result
// holds the exact value at the range's ends and middle.
TEST(ChannelProducts, HoldTheExactResults) { test_products::expect_products_hold_exact(20260417, 120); }

// A panel is accepted only for a sub-interval index a below 32, 0 <= x <= b <= 1, and a scale c
// above zero. Each case breaks one of these rules, with NaN and negative zero among them, and both
// series builders must refuse it.
TEST(PanelChannelSeries, RefusesBadPanels) {
  ChannelCoefficients c{};
  c[0] = {1.0, 1.0};
  c[1] = {0.5, 0.5};
  std::array<FullProducts, 4> tables{};
  const std::array<ChannelView, 4> views{ChannelView(c, tables[0], 1), ChannelView(c, tables[1], 1),
                                         ChannelView(c, tables[2], 1), ChannelView(c, tables[3], 1)};
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::size_t a;
    double x, b, c;
  };
  const Case cases[] = {
      {"c = 0", 3, 0.25, 0.5, 0.0}, {"c = -0", 3, 0.25, 0.5, -0.0}, {"c < 0", 3, 0.25, 0.5, -0.1},
      {"c NaN", 3, 0.25, 0.5, nan}, {"x > b", 3, 0.6, 0.5, 0.1},    {"b > 1", 3, 0.5, 1.5, 0.1},
      {"x < 0", 3, -0.1, 0.5, 0.1}, {"a = 32", 32, 0.25, 0.5, 0.1}, {"x NaN", 3, nan, 0.5, 0.1},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(panel_channel_series(views, false, k.a, k.x, k.b, k.c)) << k.what;
    EXPECT_FALSE(panel_lead_series(views, false, k.a, k.x, k.b, k.c)) << k.what;
  }
  // The far corner is still valid: a = 31 with x = b = 1 is the end of the range, u = 32/32 − 1/2
  // = 1/2.
  EXPECT_TRUE(panel_channel_series(views, false, 31, 1.0, 1.0, 0.5));
  // Powers of a huge scale overflow where a coefficient is not zero: none.
  EXPECT_TRUE(panel_channel_series(views, false, 0, 0.0, 1.0, 1e300));
  ChannelCoefficients high = c;
  // A nonzero fifth-order coefficient meets the fifth power of a scale near 3e298, far beyond
  // binary64, so the full series must be refused. In the case above only order 1 was nonzero, and
  // the scale itself is still finite.
  high[5] = {1.0, 1.0};
  // New tables are needed because the earlier ones may already hold cells made from c.
  std::array<FullProducts, 4> more{};
  const std::array<ChannelView, 4> steep{ChannelView(c, more[0], 1), ChannelView(c, more[1], 1),
                                         ChannelView(c, more[2], 1), ChannelView(high, more[3], 5)};
  EXPECT_FALSE(panel_channel_series(steep, false, 0, 0.0, 1.0, 1e300));
  // The steep channel is the fourth, the position, and its overflow must not make the lead series
  // fail.
  EXPECT_TRUE(panel_lead_series(steep, false, 0, 0.0, 1.0, 1e300));
}

TEST(PanelChannelSeries, RestrictsEveryChannelAboutThePanel) {
  std::mt19937_64 rng(99);
  std::array<ChannelCoefficients, 4> c{};
  std::array<FullProducts, 4> tables{};
  // Degrees 5 to 8 and separate coefficients make a swap between channels show up as a failed
  // containment.
  for (std::size_t i = 0; i < 4; ++i) c[i] = point_coefficients(rng, 5 + i);
  const std::array<ChannelView, 4> views{ChannelView(c[0], tables[0], 5), ChannelView(c[1], tables[1], 6),
                                         ChannelView(c[2], tables[2], 7), ChannelView(c[3], tables[3], 8)};
  const std::size_t a = 13;
  const double x = 0.375;
  const double half = 0.125;
  const auto series = panel_channel_series(views, detected_packed(), a, x, x, half);
  ASSERT_TRUE(series);
  // With a = 13 and x = 0.375 this is 13.375/32 − 0.5 = −0.08203125, and s below is 0.00390625.
  // Both must be free of rounding, since holds_exact takes them as the true centre and scale.
  const double u = (static_cast<double>(a) + x) / 32.0 - 0.5;  // exact in binary64
  const double s = half / 32.0;
  const ChannelCoefficients* blocks[] = {&series->phase, &series->amplitude, &series->frequency, &series->position};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 20; ++j) EXPECT_TRUE(holds_exact((*blocks[i])[j], c[i], 5 + i, j, u, s)) << i;
  }
  const auto lead = panel_lead_series(views, detected_packed(), a, x, x, half);
  ASSERT_TRUE(lead);
  // The lead series runs on the same, already filled tables and must give the amplitude of the
  // full series bit for bit.
  for (std::size_t j = 0; j < 20; ++j) EXPECT_TRUE(same_bits(lead->amplitude[j], series->amplitude[j]));
}

}  // namespace
}  // namespace tambrelo::reconstruction
