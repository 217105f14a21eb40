// The affine reader of table cells: its phase spans and pieces, the moments
// of steady notes against MPFR quadrature, and its counters on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "../wavetable/wavetable_fixtures.hpp"
#include "affine_reader_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::Enclosure;
using dsp::test::same_bits;
using test_reader::steady;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(PhaseSpans, ReduceThePhaseAndBoundTheirRadius) {
  // A large integer part: the phase lies in [0, 1] and the radius is small.
  const auto far = subinterval_phase_span(steady(1048576.25, 0.5, 1, 0, 0), 3);
  ASSERT_TRUE(far);
  // The whole turns drop out, leaving 0.25. Sub-interval 3 of 32 then starts at 0.25 + 3 · 0.5 /
  // 32 = 0.296875.
  EXPECT_EQ(far->phase, 0.25 + 3.0 * 0.5 / 32.0);
  EXPECT_EQ(far->rate, 0.5 / 32.0);
  EXPECT_GT(far->radius, 0.0);
  // Near 2^20 neighbouring doubles are 2^-32 apart, about 2.3e-10, so a radius below 1e-9 shows
  // that the large integer part costs only a few steps.
  EXPECT_LT(far->radius, 1e-9);
  // Zero advance: rate 0 in every sub-interval.
  for (std::size_t i : {0u, 17u, 31u}) {
    const auto still = subinterval_phase_span(steady(0.3, 0.0, 1, 0, 0), i);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->rate, 0.0);
    // Without an advance, the phase must not depend on the sub-interval index.
    EXPECT_EQ(still->phase, 0.3);
  }
  // Negative phases reduce upwards.
  EXPECT_EQ(subinterval_phase_span(steady(-2.75, 0.0, 1, 0, 0), 0)->phase, 0.25);
  // A wide phase enclosure widens the radius by its half-width.
  AffineCarrier wide = steady(0.5, 0.25, 1, 0, 0);
  wide.phase = {0.5 - 1e-6, 0.5 + 1e-6};
  EXPECT_GE(subinterval_phase_span(wide, 0)->radius, 1e-6);
  EXPECT_FALSE(subinterval_phase_span(steady(nan, 0.5, 1, 0, 0), 0));
  EXPECT_FALSE(subinterval_phase_span(steady(0.5, inf, 1, 0, 0), 0));
  // Both inputs are finite, but 1e308 + 31/32 · 1e308 is about 1.97e308, above the largest double,
  // so there is no span.
  EXPECT_FALSE(subinterval_phase_span(steady(1e308, 1e308, 1, 0, 0), 31));
}

TEST(ReaderPieces, SplitAtCellBoundaries) {
  struct Case {
    const char* what;
    PhaseSpan span;
    std::size_t cells;
    bool ok;
    // The first cell read, the step from cell to cell and the number of cells touched, partial
    // ones included.
    std::int64_t first;
    std::int32_t direction;
    std::uint32_t count;
  };
  // Worked in cells: 0.3 · 64 = 19.2 lies in cell 19. From 7.5 to 17.5 the path touches cells 7 to
  // 17, which is 11. Going back from 8.0 to 5.5 it starts in cell 7, because cell 8 is touched
  // only at its edge, and reads 7, 6 and 5. From 8.5 back to 6.5 it reads 8, 7 and 6. A path of
  // 127.5 cells touches 128 and passes; 128.5 would touch 129 and is refused.
  const Case cases[] = {
      {"still: the cell under the phase", {0.3, 0.0, 0.0}, 64, true, 19, 1, 1},
      {"forwards over ten cells", {7.5 / 64, 10.0 / 64, 0.0}, 64, true, 7, 1, 11},
      {"backwards from a whole cell start", {8.0 / 64, -2.5 / 64, 0.0}, 64, true, 7, -1, 3},
      {"backwards from inside a cell", {8.5 / 64, -2.0 / 64, 0.0}, 64, true, 8, -1, 3},
      {"128 cells", {0.0, 127.5 / 64, 0.0}, 64, true, 0, 1, 128},
      {"more than 128 cells", {0.0, 128.5 / 64, 0.0}, 64, false, 0, 0, 0},
      {"|e| above 128", {0.5, -129.0 / 256, 0.0}, 256, false, 0, 0, 0},
      {"four cells", {0.3, 0.01, 0.0}, 4, false, 0, 0, 0},
      {"six cells", {0.3, 0.01, 0.0}, 6, false, 0, 0, 0},
      {"131072 cells", {0.3, 0.0, 0.0}, 131072, false, 0, 0, 0},
      {"phase above 1", {1.5, 0.0, 0.0}, 64, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto p = split_reader_pieces(c.span, c.cells);
    ASSERT_EQ(p.has_value(), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(p->first, c.first) << c.what;
    EXPECT_EQ(p->direction, c.direction) << c.what;
    EXPECT_EQ(p->count, c.count) << c.what;
    // The start is kept in units of cells. Multiplying by a power of two is exact here, so
    // equality can be asked for.
    EXPECT_EQ(p->start, c.span.phase * static_cast<double>(c.cells)) << c.what;
  }
  // Positions inside a cell, clamped to [0, 1].
  const ReaderPieces pieces = *split_reader_pieces({7.5 / 64, 10.0 / 64, 0.0}, 64);
  // At the start of the span, 7.5 cells, the position within cell 7 is 0.5. At its end, 17.5, the
  // position within cell 17 is again 0.5.
  EXPECT_TRUE(same_bits(*reader_cell_position(pieces, {0, 0}, 7), Enclosure::sub({7.5, 7.5}, {7, 7})));
  const Enclosure at_end = *reader_cell_position(pieces, {1, 1}, 17);
  EXPECT_LE(at_end.upper, 1.0);
  EXPECT_GE(at_end.lower, 0.0);
  // Measured from cell 0 the start would be 7.5, which is clamped to the cell's end at 1.
  EXPECT_TRUE(same_bits(*reader_cell_position(pieces, {0, 0}, 0), {1, 1}));
  EXPECT_FALSE(reader_cell_position(pieces, {0, inf}, 7));
}

TEST(IntervalMomentRoutines, OffsetRadiiMidpointsAndAdmission) {
  Enclosures8 m{};
  // Each moment is 1e-9 wide, so its radius is about 5e-10. Moment 0 is then made exactly zero to
  // reach the special cases.
  for (std::size_t k = 0; k < 8; ++k) m[k] = {0.1 * static_cast<double>(k), 0.1 * static_cast<double>(k) + 1e-9};
  m[0] = {0.0, 0.0};
  // An exact-zero offset changes nothing; an exact-zero moment takes the offset.
  const Enclosures8 same = offset_moments(m, {0.0, 0.0});
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(same_bits(same[k], m[k])) << k;
  EXPECT_TRUE(same_bits(offset_moments(m, {-1.0, 2.0})[0], {-1.0, 2.0}));
  const auto mid = moment_midpoints(m);
  const auto radius = moment_radii(m);
  // Halving each end before adding keeps the midpoint finite even for ends near the largest
  // double.
  EXPECT_EQ(mid[3], m[3].lower * 0.5 + m[3].upper * 0.5);
  EXPECT_GE(radius[3], 0.5e-9);
  EXPECT_LT(radius[3], 0.5e-9 * (1 + 1e-6));
  EXPECT_GT(radius[0], 0.0);  // a difference of equal points is never exactly 0
  // Widened by 1e-8, the radii become about 1.05e-8, well inside the tolerance of 1e-7.
  const auto slot = admit_interval_moments(m, 1e-8, 1e-7);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->panels, 1u);
  EXPECT_TRUE(same_bits(slot->moments[0], {-1e-8, 1e-8}));
  // The stored midpoints must belong to the widened moments and not to the ones passed in.
  EXPECT_EQ(slot->midpoints, moment_midpoints(slot->moments));
  struct Refusal {
    const char* what;
    double allowance, tolerance;
  };
  // An infinite allowance is refused even against an infinite tolerance, so finiteness is checked
  // apart from the radius. In the last row 1e-6 simply exceeds 1e-7.
  for (const Refusal r : {Refusal{"NaN allowance", nan, 1}, Refusal{"negative allowance", -1e-9, 1},
                          Refusal{"infinite allowance", inf, inf}, Refusal{"radius above the tolerance", 1e-6, 1e-7}}) {
    EXPECT_FALSE(admit_interval_moments(m, r.allowance, r.tolerance)) << r.what;
  }
  // Negative zero compares equal to zero and must not be taken for a negative allowance.
  EXPECT_TRUE(admit_interval_moments(m, -0.0, 1e-7));
  Enclosures8 wild = m;
  wild[5] = {0.0, inf};
  EXPECT_FALSE(admit_interval_moments(wild, 0.0, inf));
  // Scaled accumulation and its finite test.
  Enclosures8 acc{};
  acc.fill({0, 0});
  EXPECT_TRUE(accumulate_scaled_moments(acc, {2, 2}, m));
  // Scaling and adding exact zeros keeps the exact zero, which later steps treat separately from a
  // tiny enclosure.
  EXPECT_TRUE(acc[0].is_exact_zero());
  EXPECT_FALSE(accumulate_scaled_moments(acc, {1e308, 1e308}, wild));
}

// Steady notes of one to four terms: large integer phases, 0 to 128 cells
// per sub-interval, forwards and backwards, amplitude 0.
TEST(AffineReaderAgainstQuadrature, SteadyNotesHoldTheReference) {
  const auto morph = test_tables::build(test_tables::morph());
  const WavetableGeometry g = test_tables::bound(morph);
  struct Case {
    double phase, advance, amplitude, position, hz;
    // Terms are frames times levels: a position between frames doubles the count, and so does a
    // frequency between two levels. Position 0.62 at 1000 Hz therefore gives four.
    std::size_t terms;
  };
  // Level 0 has 256 cells: 15.87 turns per output interval cross up to 128
  // cells per sub-interval.
  const Case cases[] = {
      {0.123, 0.9, 0.8, 0.0, 100.0, 1},      {3.5e5 + 0.77, 2.5, 1.0, 0.37, 100.0, 2},
      {-20000.3, -4.0, 0.5, 0.0, 1000.0, 2}, {1048576.01, 15.87, 0.7, 0.62, 1000.0, 4},
      {0.5, 0.0, 1.0, 0.62, 1000.0, 4},      {12.0, 0.03125, 0.0, 0.37, 900.0, 4},
      {0.999, -15.87, 1.0, 1.0, 2000.0, 2},
  };
  const std::size_t checked[] = {0, 13, 31};
  for (const Case& c : cases) {
    const AffineCarrier carrier = steady(c.phase, c.advance, c.amplitude, c.position, c.hz);
    // Makes sure the case really has the number of terms it was chosen for, before the moments are
    // compared.
    ASSERT_EQ(test_reader::point_mixture(g, carrier).count, c.terms) << c.phase;
    test_reader::check_reader(g, carrier, 0, 32, 0.0, checked);
  }
  // A tail bound K widens every moment by K/8; a partial range leaves the rest zero.
  test_reader::check_reader(g, steady(0.25, 3.0, 1.0, 0.5, 500.0), 5, 9, 1e-7, std::array<std::size_t, 2>{5, 8});
}

// A saw of four harmonics: 64 cells, one frame, its moment tree.
struct Reader : ::testing::Test {
  test_tables::BuiltWavetable saw = test_tables::build({tambrelo::test::saw_harmonics(4)});
  WavetableGeometry g = test_tables::bound(saw);

  // Sub-interval 2 starts at cell 7.5 and crosses ten cells forwards.
  static AffineCarrier forwards() { return steady(-12.5 / 64, 5.0, 1.0, 0.0, 0.0); }

  // The default range is sub-interval 2 alone. For forwards() each sub-interval covers 5/32 of a
  // turn, or 10 cells of 64, so from -12.5 the second step ends at 7.5 and the path read here runs
  // from 7.5 to 17.5.
  MixtureOutcome read(const WavetableGeometry& geometry, const AffineCarrier& carrier, PhaseMixtureWork& work,
                      std::size_t first = 2, std::size_t end = 3, double k = 0.0, double tolerance = 3.75e-7) const {
    const IntegrationContext context{geometry, test_reader::moment_source_settings(tolerance)};
    return integrate_affine_reader(context, carrier, test_reader::point_mixture(geometry, carrier), first, end, k,
                                   work);
  }

  // The same table with its moment trees changed, bound again.
  WavetableGeometry with_nodes(void (*change)(Enclosures8&)) const {
    // Works on a copy, so the fixture's own table keeps its moment trees and one test can use
    // changed and unchanged tables side by side.
    auto copy = std::make_shared<MipTable>(*saw.geometry.table);
    for (auto& level : copy->frame_moments) {
      for (auto& frame : level) {
        for (auto& node : frame.nodes) change(node);
      }
    }
    UnboundWavetableGeometry u = saw.geometry;
    u.table = SharedBlock<MipTable>(copy);
    // Bound again so that the returned geometry belongs to the changed table.
    return *WavetableGeometry::bind_rate(u, std::nullopt);
  }
};

// Counter values after one sub-interval. A block counts when it is tried, so it may stand beside
// zero cells and one fallback.
struct Counts {
  std::uint32_t boundaries, pieces, blocks, cells, fallbacks;
};

TEST_F(Reader, CountersOnEachPath) {
  struct Case {
    const char* what;
    AffineCarrier carrier;
    int nodes;  // 0 as built, 1 too wide to admit, 2 infinite
    Counts want;
  };
  // The forwards path reads cell 7 alone, cells 8 to 15 as a block, then 16 and 17 alone: three
  // pieces and three boundaries. The second row runs from 0.5 to 9.5, where cells 1 to 8 are whole
  // but do not start at a multiple of 8, so ten single pieces remain. Backwards, the path goes
  // from 17.5 down to 7.5 and meets the same block from the other side. After a rejected block the
  // first three pieces stay counted, and the eleven of the second pass make 14.
  const Case cases[] = {
      {"zero advance: one piece, no block", steady(0.3, 0.0, 1.0, 0.0, 0.0), 0, {0, 1, 0, 0, 0}},
      {"forwards with 8 whole cells left: a block of 8", forwards(), 0, {3, 3, 1, 8, 0}},
      {"forwards, no aligned node: cell by cell, no fallback",
       steady(0.5 / 64 - 9.0 / 32, 4.5, 1.0, 0.0, 0.0),
       0,
       {9, 10, 0, 0, 0}},
      {"backwards: a mirrored block of 8", steady(17.5 / 64 + 20.0 / 64, -5.0, 1.0, 0.0, 0.0), 0, {3, 3, 1, 8, 0}},
      {"a block not admitted: redone cell by cell", forwards(), 1, {13, 14, 1, 8, 1}},
      {"a node without a piece: that cell alone", forwards(), 2, {11, 11, 1, 0, 1}},
  };
  // Widening by 1e-3 keeps the nodes finite but puts them far above the tolerance of 3.75e-7. The
  // block is used, and the trouble shows only when the finished sub-interval is not admitted.
  const WavetableGeometry wide = with_nodes([](Enclosures8& n) {
    for (auto& e : n) e = {e.lower - 1e-3, e.upper + 1e-3};
  });
  // An infinite moment makes the node unusable at once, so only the block is given up and the pass
  // continues cell by cell with 11 pieces.
  const WavetableGeometry broken = with_nodes([](Enclosures8& n) { n[3] = {0.0, inf}; });
  for (const Case& c : cases) {
    PhaseMixtureWork work;
    const WavetableGeometry& geometry = c.nodes == 0 ? g : (c.nodes == 1 ? wide : broken);
    const MixtureOutcome out = read(geometry, c.carrier, work);
    // Neither kind of bad node may turn into a decline: reading the cells directly still gives an
    // admissible result.
    ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(out)) << c.what << ": outcome " << out.index();
    EXPECT_EQ(work.reader_affine_attempts, 1u) << c.what;
    EXPECT_EQ(work.reader_cell_boundaries, c.want.boundaries) << c.what;
    EXPECT_EQ(work.reader_cell_pieces, c.want.pieces) << c.what;
    EXPECT_EQ(work.reader_moment_blocks, c.want.blocks) << c.what;
    EXPECT_EQ(work.reader_moment_cells, c.want.cells) << c.what;
    EXPECT_EQ(work.reader_moment_fallbacks, c.want.fallbacks) << c.what;
    EXPECT_EQ(work.affine_admitted_intervals, 1u) << c.what;
    EXPECT_EQ(work.reader_affine_admitted_intervals, 1u) << c.what;
    EXPECT_EQ(std::get<MixtureIntegral>(out).intervals[2].panels, 1u) << c.what;
  }
  // The result carries the candidate panels as they stood.
  PhaseMixtureWork work;
  work.candidate_panels = 7;
  EXPECT_EQ(std::get<MixtureIntegral>(read(g, forwards(), work)).candidate_panels, 7u);
}

TEST_F(Reader, Declines) {
  // Tables the reader cannot read: four cells, six cells.
  const auto with_cells = [this](std::size_t n) {
    auto copy = std::make_shared<MipTable>(*saw.geometry.table);
    std::vector<std::vector<WavetableSource::Cells>> cells(copy->levels.size());
    for (auto& level : cells) level.push_back(WavetableSource::Cells(n, dsp::CellPolynomial{{0.1}}));
    copy->source = std::make_shared<WavetableSource>(std::move(cells));
    // The trees were built for the original 64 cells and would not fit the replaced source.
    copy->frame_moments.clear();
    UnboundWavetableGeometry u = saw.geometry;
    u.table = SharedBlock<MipTable>(copy);
    return *WavetableGeometry::bind_rate(u, std::nullopt);
  };
  const WavetableGeometry four = with_cells(4);
  const WavetableGeometry six = with_cells(6);
  WavetableGeometry stopped = test_tables::bound(saw);
  // Spoils only the rate of an otherwise usable geometry, so the missing frame view is the one
  // cause of that decline.
  stopped.sample_rate = 0.0;
  struct Case {
    const char* what;
    const WavetableGeometry* geometry;
    AffineCarrier carrier;
    double k, tolerance;
  };
  // In the first row an advance of 65 gives 65/32 · 64 = 130 cells per sub-interval, above the
  // limit of 128. In the allowance row K = 1 widens each moment by 0.125, far above the tolerance,
  // whatever the cells contain.
  const Case cases[] = {
      {"more than 128 cells in a sub-interval", &g, steady(0.1, 65.0, 1.0, 0.0, 0.0), 0.0, 3.75e-7},
      {"a table of 4 cells", &four, forwards(), 0.0, 3.75e-7},
      {"a count not a power of two", &six, forwards(), 0.0, 3.75e-7},
      {"an allowance above the tolerance", &g, forwards(), 1.0, 3.75e-7},
      {"no frame view", &stopped, forwards(), 0.0, 3.75e-7},
      {"an infinite weight", &g, steady(0.1, 1.0, inf, 0.0, 0.0), 0.0, 3.75e-7},
      {"a phase without a span", &g, steady(nan, 1.0, 1.0, 0.0, 0.0), 0.0, 3.75e-7},
      {"not admitted, and nothing from moments", &four, steady(0.1, 1.0, 0.0, 0.0, 0.0), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    PhaseMixtureWork work;
    const MixtureOutcome out = read(*c.geometry, c.carrier, work, 2, 3, c.k, c.tolerance);
    EXPECT_TRUE(std::holds_alternative<MixtureDeclined>(out)) << c.what << ": outcome " << out.index();
    // The attempt counts before any of these conditions is examined.
    EXPECT_EQ(work.reader_affine_attempts, 1u) << c.what;
    EXPECT_EQ(work.reader_cell_pieces, 0u) << c.what;  // declined before any cell
    EXPECT_EQ(work.affine_admitted_intervals, 0u) << c.what;
  }
  // A zero amplitude reads nothing: every moment is [−K/8, K/8].
  PhaseMixtureWork work;
  // K = 8e-7 gives an allowance of 1e-7, within the tolerance of 3.75e-7, so silence integrates
  // over all 32 sub-intervals without reading a cell.
  const MixtureOutcome quiet = read(g, steady(0.1, 1.0, 0.0, 0.0, 0.0), work, 0, 32, 8e-7);
  ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(quiet));
  EXPECT_EQ(work.reader_cell_pieces, 0u);
  const Enclosure e = std::get<MixtureIntegral>(quiet).intervals[31].moments[4];
  EXPECT_EQ(e.upper, -e.lower);
  EXPECT_GE(e.upper, 1e-7);
  EXPECT_LE(e.upper, 1e-7 * (1 + 1e-12));
}

TEST_F(Reader, EachCounterOverflowFailsAtItsIndex) {
  // The ordinary run has no fallback, so the fallback counter can be reached only with nodes too
  // wide to admit.
  const WavetableGeometry wide = with_nodes([](Enclosures8& n) {
    for (auto& e : n) e = {e.lower - 1e-3, e.upper + 1e-3};
  });
  struct Case {
    const char* what;
    // A pointer to member lets one loop preset and check any counter. The others start at zero, so
    // only the named one can overflow.
    std::uint32_t PhaseMixtureWork::*counter;
    // For reader_moment_cells this is kMax - 7: a block adds 8 cells at once, one more than fits,
    // so the check has to cover the whole step.
    std::uint32_t start;
    bool wide_nodes;
  };
  const Case cases[] = {
      {"reader_affine_attempts", &PhaseMixtureWork::reader_affine_attempts, kMax, false},
      {"affine_admitted_intervals", &PhaseMixtureWork::affine_admitted_intervals, kMax, false},
      {"reader_affine_admitted_intervals", &PhaseMixtureWork::reader_affine_admitted_intervals, kMax, false},
      {"reader_cell_pieces", &PhaseMixtureWork::reader_cell_pieces, kMax, false},
      {"reader_cell_boundaries", &PhaseMixtureWork::reader_cell_boundaries, kMax, false},
      {"reader_moment_blocks", &PhaseMixtureWork::reader_moment_blocks, kMax, false},
      {"reader_moment_cells", &PhaseMixtureWork::reader_moment_cells, kMax - 7, false},
      {"reader_moment_fallbacks", &PhaseMixtureWork::reader_moment_fallbacks, kMax, true},
  };
  for (const Case& c : cases) {
    PhaseMixtureWork work;
    work.*c.counter = c.start;
    const MixtureOutcome out = read(c.wide_nodes ? wide : g, forwards(), work);
    ASSERT_TRUE(std::holds_alternative<PhaseMixtureIntegrationError>(out)) << c.what << ": outcome " << out.index();
    const auto& error = std::get<PhaseMixtureIntegrationError>(out);
    EXPECT_EQ(error.failure, PhaseMixtureFailure::WorkBudgetExceeded) << c.what;
    // The index counts from the start of the output interval and not from the first sub-interval
    // asked for.
    EXPECT_EQ(error.interval_index, 2u) << c.what;
    EXPECT_EQ(error.begin, 0.0) << c.what;
    EXPECT_EQ(error.end, 1.0) << c.what;
    EXPECT_EQ(error.work, work) << c.what;
    // The refused increment leaves the counter as it was: it neither wraps nor moves up to the
    // maximum.
    EXPECT_EQ(work.*c.counter, c.start) << c.what;
  }
}

TEST_F(Reader, AllocatesNothing) {
  const auto morph = test_tables::build(test_tables::morph());
  const WavetableGeometry m = test_tables::bound(morph);
  const IntegrationContext context{m, test_reader::moment_source_settings()};
  // Position 0.62 at 1000 Hz gives four terms, the largest mixture among the steady notes above.
  const AffineCarrier carrier = steady(100.3, 7.0, 0.9, 0.62, 1000.0);
  const WavetableMixture mixture = test_reader::point_mixture(m, carrier);
  tambrelo::test::RealtimeGuard guard;
  std::size_t integrated = 0;
  for (int i = 0; i < 4; ++i) {
    PhaseMixtureWork work;
    // Only a tally is kept inside the guarded loop; assertions wait until after disarm() because
    // they may allocate.
    integrated +=
        std::holds_alternative<MixtureIntegral>(integrate_affine_reader(context, carrier, mixture, 0, 32, 0.0, work));
  }
  guard.disarm();
  EXPECT_EQ(integrated, 4u);
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo::reconstruction
