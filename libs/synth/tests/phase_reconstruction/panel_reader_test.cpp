// Panel readers: reader tables against exact rational integrals, the
// full-interval cell, the reading's checks, and packed against scalar bits.
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "panel_oracle.hpp"
#include "panel_reader_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::contains;
using dsp::test::Rational;
using dsp::test::same_bits;

constexpr Enclosure kZero{0.0, 0.0};

using test_panel::bernstein;
using test_panel::integral;
using test_panel::RPoly;
using test_panel::times;

using test_reader::Fixture;
using test_reader::Reading;

TEST(PanelReader, TablesHoldTheExactIntegralsOverRandomPanels) { test_reader::expect_tables_hold(142, 12); }

// The fixture is const, yet its full-interval cell is filled by the first case and shared by later
// readers, so the order of the cases matters to the state checked at the end.
TEST(PanelReader, OnlyPlusZeroToOneUsesTheFullIntervalCell) {
  const Fixture f(false);
  struct Case {
    double b, e;
    bool full;
  };
  // −0.0 compares equal to 0.0, so a plain comparison would wrongly accept the second case. The
  // third ends one step below 1.0, which shows that nothing near the whole interval is rounded
  // into it.
  for (const Case c : {Case{0.0, 1.0, true}, Case{-0.0, 1.0, false}, Case{0.0, std::nextafter(1.0, 0.0), false}}) {
    const PanelTaylor p = f.panel(6, c.b, c.e);
    ReaderCache cache;
    const auto reader = build_panel_reader(p, cache);
    ASSERT_TRUE(reader);
    // Compares addresses, not contents: a reader with its own equal table would not count as using
    // the cell.
    EXPECT_EQ(reader->table == &f.controls.full_interval.table, c.full) << c.b << " " << c.e;
    EXPECT_EQ(cache.tag, c.full ? ReaderCache::kPowersOnly : ReaderCache::kOwnTable);
  }
  EXPECT_EQ(f.controls.full_interval.state, FullIntervalCell::kReady);
  // The cell's table is the one the whole panel would build.
  const auto own = build_panel_bernstein_reader(f.panel(6, 0.0, 1.0));
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t j = 0; j < 24; ++j)
      EXPECT_TRUE(same_bits(f.controls.full_interval.table.rows[k][j], own->rows[k][j]));
  }
}

// Plants a failure in the cell before any reader is built. The stored code must come back as the
// reader's error and the state must stay failed, so nothing tries the table again.
TEST(PanelReader, AFailedFullCellFailsEveryLaterFullReaderWithoutARebuild) {
  const Fixture f(false);
  f.controls.full_interval.state = FullIntervalCell::kFailed;
  f.controls.full_interval.code = 7;
  // The table depends on b and e but not on the interval, so one cell serves all 32 intervals and
  // its failure reaches the first, a middle and the last one alike.
  for (const std::size_t i : {0u, 9u, 31u}) {
    ReaderCache cache;
    const auto reader = build_panel_reader(f.panel(i, 0.0, 1.0), cache);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), 7);
    EXPECT_EQ(f.controls.full_interval.state, FullIntervalCell::kFailed);
  }
  // A full cell filled twice stops.
  FullIntervalCell cell;
  const PanelTaylor p = f.panel(0, 0.0, 1.0);
  lazy_full_interval_reader(cell, p);
  // The statement runs in a child process, so the fill that makes the cell full has to happen
  // before it, in the parent.
  EXPECT_DEATH(lazy_full_interval_reader(cell, p), "full-interval reader initialised twice");
  BernsteinShifts beta{};
  PowerMoments m{};
  // Rows run from 0 to 7, so 8 is the first index out of range.
  EXPECT_DEATH(panel_bernstein_row(beta, kZero, m, 8), "Bernstein row index out of range");
}

// A solution with amplitude 1 + 0.5s, a series 0.25 + 0.5x − x^2 in the phase
// deviation and zero shares: products of low degree, integrated exactly.
TEST(PanelReader, ReadingsHoldTheExactMomentsAndPackedMatchesScalar) { test_reader::expect_readings_hold(5, 8); }

TEST(PanelReader, ReadingChecks) {
  const Fixture f(false);
  // Built from the same constants as f, so its controls hold equal values; only their identity
  // differs.
  const Fixture other(false);
  const WavetableFrame frame;
  const WavetableFrame other_frame;
  Reading r(f, frame, 0.25, 0.75);
  const auto reader = build_panel_reader(r.panel, r.cache);
  ASSERT_TRUE(reader);
  // Has the same bounds as the reading's panel and differs only in its interval, 12 instead of 11.
  const PanelTaylor other_panel = f.panel(12, 0.25, 0.75);
  // The failure messages print these as numbers from 0, so a message ending in 7 means
  // OtherControls.
  enum class Edit {
    None,
    InfiniteTail,
    MinusZeroShare,
    NegativeShare,
    NaNShare,
    OtherPanel,
    OtherFrame,
    OtherControls,
    NoSeries
  };
  struct Case {
    Edit edit;
    bool ok;
  };
  // Each case changes one thing in an otherwise valid reading, and the unedited case shows that
  // the starting point is accepted. A share of −0.0 is not below zero and passes, while −1e-300
  // fails however small it is.
  for (const Case c : {Case{Edit::None, true}, Case{Edit::InfiniteTail, false}, Case{Edit::MinusZeroShare, true},
                       Case{Edit::NegativeShare, false}, Case{Edit::NaNShare, false}, Case{Edit::OtherPanel, false},
                       Case{Edit::OtherFrame, false}, Case{Edit::OtherControls, false}, Case{Edit::NoSeries, false}}) {
    // Fresh copies for each case keep the edits from adding up. The copied solution still points
    // at r.panel, which is what the reader was built from.
    AmplitudeSolution solution = r.solution;
    PeriodicTaylorSlot series = r.series;
    const ValidatedControls* controls = &f.controls;
    switch (c.edit) {
      case Edit::None: break;
      case Edit::InfiniteTail: series.series.coefficients[24] = {0.0, std::numeric_limits<double>::infinity()}; break;
      case Edit::MinusZeroShare: solution.error_shares[3] = -0.0; break;
      case Edit::NegativeShare: solution.error_shares[3] = -1e-300; break;
      // Each ordered comparison with NaN is false, so a test written only as share < 0 would let
      // this one through.
      case Edit::NaNShare: solution.error_shares[5] = std::numeric_limits<double>::quiet_NaN(); break;
      case Edit::OtherPanel: solution.panel = &other_panel; break;
      case Edit::OtherFrame: solution.frame = &other_frame; break;
      case Edit::OtherControls: controls = &other.controls; break;
      // The coefficients remain valid here; the tag alone must make the reading fail.
      case Edit::NoSeries: series.tag = PeriodicTaylorSlot::kNone; break;
    }
    const auto m = complete_component_reading(*controls, solution, frame, *reader, series);
    EXPECT_EQ(m.has_value(), c.ok) << int(c.edit);
    if (!c.ok) {
      EXPECT_EQ(m.error(), kReaderFailure) << int(c.edit);
    }
  }
}

// Multiplies 1 + x + … + x^24 by 2 + x. Output 0 gets only 2 × 1, and output k from 1 to 23 gets 2
// × 1 + 1 × 1 = 3; the terms of degree 24 and 25 are dropped.
TEST(PanelReader, ProductsTruncateAfterDegree23) {
  std::array<Enclosure, 25> a{};
  a.fill(Enclosure{1.0, 1.0});
  std::array<Enclosure, 24> b{};
  b.fill(kZero);
  b[0] = {2.0, 2.0};
  b[1] = {1.0, 1.0};
  // Without AVX2 both entries are false and the scalar path simply runs twice.
  for (const bool tier : {false, table_features().avx2}) {
    const ReaderRow out = truncated_product24_tiered(tier, a, b);
    EXPECT_TRUE(contains(out[0], Rational(2, 1)));
    // Coefficient 24 of a reaches no output.
    for (std::size_t k = 1; k < 24; ++k) EXPECT_TRUE(contains(out[k], Rational(3, 1))) << k;
  }
  const std::array<Enclosure, 2> fine{Enclosure{0.0, 1.0}, Enclosure{-1.0, 1.0}};
  // One infinite end is enough to count as nonfinite, even with a finite lower end. The two
  // arguments may differ in length.
  const std::array<Enclosure, 1> inf{Enclosure{0.0, std::numeric_limits<double>::infinity()}};
  EXPECT_FALSE(any_nonfinite_enclosure(fine, fine));
  EXPECT_TRUE(any_nonfinite_enclosure(fine, inf));
  const std::array<double, 2> ok{0.0, -0.0};
  const std::array<double, 1> negative{-1e-300};
  const std::array<double, 1> nan{std::numeric_limits<double>::quiet_NaN()};
  // Both zeros are acceptable radii. The bad value is placed once in the last argument and once in
  // the first, so a check that looked at only one of them would be caught.
  EXPECT_FALSE(any_bad_radius(ok, ok, ok));
  EXPECT_TRUE(any_bad_radius(ok, ok, negative));
  EXPECT_TRUE(any_bad_radius(nan, ok, ok));
}

}  // namespace
}  // namespace tambrelo::reconstruction
