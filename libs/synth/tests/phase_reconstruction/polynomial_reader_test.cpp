// The panel polynomial reader: which table cell a panel reads, when it
// declines or fails, what it counts, and its moments against MPFR quadrature
// of the exact integrand.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "../wavetable/wavetable_fixtures.hpp"
#include "panel_oracle.hpp"
#include "support/moment_oracle.hpp"
#include "support/realtime_guard.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/phase_reconstruction/polynomial_reader.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::MpReal;
using dsp::test::MpVector;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The largest value of the 32-bit work counters; a counter already there must make the reader fail
// and not wrap to zero.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
constexpr IntegrationLimits kLimits{3.75e-7, 0.25, 4096, 4096, 64, 32};

// A one-frame geometry whose frame is the given cells (the sine table's
// bounds around them), with the reader residual given.
WavetableGeometry with_cells(const std::vector<dsp::CellPolynomial>& cells, double reader_residual) {
  // Built once and kept for all calls. The table is copied below, so replacing its cells does not
  // touch this shared original.
  static const test_tables::BuiltWavetable sine = test_tables::build(test_tables::sine());
  auto copy = std::make_shared<MipTable>(*sine.geometry.table);
  // Keeps the number of levels of the sine table and gives each level one frame with the same
  // cells, so the level that is selected does not change what is read.
  std::vector<std::vector<WavetableSource::Cells>> levels(copy->levels.size());
  for (auto& level : levels) level.push_back(cells);
  copy->source = std::make_shared<WavetableSource>(std::move(levels));
  // These moments belong to the sine's own cells and would contradict the cells put in their
  // place.
  copy->frame_moments.clear();
  copy->reader_residual_bound = reader_residual;
  UnboundWavetableGeometry u = sine.geometry;
  u.table = SharedBlock<MipTable>(copy);
  // Binding comes last, once the altered table is in place. The result is dereferenced unchecked,
  // so the altered geometry must still be one that binds.
  return *WavetableGeometry::bind_rate(u, std::nullopt);
}

// Cell k holds the constant k + 1, so the moments name the cell read.
std::vector<dsp::CellPolynomial> numbered_cells(std::size_t n) {
  std::vector<dsp::CellPolynomial> cells;
  // Just the constant coefficient is given; the higher ones are zero, so the value does not depend
  // on where in the cell the phase falls.
  for (std::size_t k = 0; k < n; ++k) cells.push_back({{static_cast<double>(k) + 1.0}});
  return cells;
}

// Frame 0 of level 0 alone: below the first crossfade of any table here.
WavetableMixture single_term(const WavetableGeometry& g) {
  return select_wavetable_mixture(g, 0.0, 0.0, 100.0, 100.0, 100.0, 100.0, 1, 0.0, 1, 100.0);
}

// Controls as polynomials in the centred output-interval time u: phase,
// amplitude, frequency, position.
struct Controls {
  // The order of these members matters: they are initialised as declared, and building controls
  // takes anchors, reference and tables, which must exist by then.
  TrajectoryAnchors anchors;
  ControlTables tables{};
  WavetableFrame reference;
  ValidatedControls controls;
  explicit Controls(const std::array<std::vector<double>, 4>& channels, bool packed = false)
      : anchors(test_panel::polynomial_anchors(channels)),
        controls(ValidatedControls::build(anchors, nullptr, reference, packed, tables)) {}
  // controls is built from this object's own members, and a panel carries a pointer to its
  // controls. A copy could leave such links aimed at the original, and a Controls has to outlive
  // the panels made from it.
  Controls(const Controls&) = delete;
  // The Bernstein weights are computed from the same b and e as the panel, which keeps the two
  // consistent. A panel that cannot be prepared is not handled here: the result is dereferenced
  // directly.
  PanelTaylor panel(std::size_t i, double b, double e) const {
    return *prepare_panel_taylor(controls, i, b, e, bernstein_panel_weights(b, e));
  }
};

std::array<double, 8> allowances(double a) {
  std::array<double, 8> out{};
  out.fill(a);
  return out;
}

// Pairs the outcome with the counters as they stood after the call, so a test can check what was
// counted even when the reader declined or failed.
struct Read {
  PolynomialReadOutcome outcome;
  PhaseMixtureWork work;
};

// The work counters come in by value, so a case can start them at their largest and the caller's
// copy is left alone. The defaults describe a plain read: no tail, amplitude exactly 1, and an
// allowance of 1 for each of the eight moments.
Read read(const WavetableGeometry& g, const PanelTaylor& panel, const WavetableMixture& mixture, double tail = 0.0,
          double lowest = 1.0, double highest = 1.0, double allowance = 1.0, PhaseMixtureWork work = {}) {
  const IntegrationContext context{g, *IntegrationSettings::make(kLimits), nullptr, nullptr};
  PolynomialReadOutcome out =
      read_panel_polynomial(context, panel, mixture, allowances(allowance), tail, lowest, highest, work, nullptr);
  return {out, work};
}

// Interval 16 runs over u in [0, 1/32]; a phase c0 + c1·u spans
// [c0, c0 + c1/32] over its panel [0, 1].
TEST(PanelPolynomialReader, ThePanelReadsTheCellThatHoldsItsPhaseRange) {
  struct Case {
    const char* what;
    std::size_t cells;
    double c0, c1;
    int record;  // −1: declined
  };
  // In the six-cell case ×6 gives [0.06, 0.0619], well inside cell 0, so the cell count alone
  // makes the reader decline. In the last case ×8 gives [0.8, 5.8], which crosses several borders.
  const Case cases[] = {
      {"×8 = [3.2, 3.9]: cell 3", 8, 0.4, 2.8, 3},
      {"×8 = [3.0, 3.5]: lo not strictly above m", 8, 0.375, 2.0, -1},
      {"×8 = [3.5, 4.0]: hi reaches the next cell", 8, 0.4375, 2.0, -1},
      {"×8 = [−0.7, −0.2]: cell −1, record 7", 8, -0.0875, 2.0, 7},
      {"×8 = [16.2, 16.9]: cell 16, record 0", 8, 2.025, 2.8, 0},
      {"6 cells: not a power of two", 6, 0.01, 0.01, -1},
      {"1 cell", 1, 0.3, 0.5, 0},
      {"×8 across a wide range", 8, 0.1, 20.0, -1},
  };
  for (const Case& c : cases) {
    const WavetableGeometry g = with_cells(numbered_cells(c.cells), 0.0);
    const Controls k({{{c.c0, c.c1}, {1.0}, {440.0}, {0.0}}});
    const PanelTaylor panel = k.panel(16, 0.0, 1.0);
    const Read r = read(g, panel, single_term(g));
    // The attempt is counted before the reader knows whether the panel qualifies, so declined
    // cases show 1 as well.
    EXPECT_EQ(r.work.reader_polynomial_attempts, 1u) << c.what;
    if (c.record < 0) {
      EXPECT_TRUE(std::holds_alternative<PolynomialDeclined>(r.outcome)) << c.what;
      EXPECT_EQ(r.work.reader_polynomial_component_evaluations, 0u) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PolynomialRead>(r.outcome)) << c.what;
    const auto& m = std::get<PolynomialRead>(r.outcome).moments;
    for (std::size_t j = 0; j < 8; ++j) {
      // Each of the eight Bernstein polynomials of degree 7 integrates to 1/8 over [0, 1], so with
      // amplitude 1 a constant cell k gives (k + 1)/8 in all moments. Cell 3 gives 0.5. The
      // midpoint is compared because a moment is an enclosure.
      EXPECT_NEAR(0.5 * m[j].lower + 0.5 * m[j].upper, (c.record + 1) / 8.0, 1e-9) << c.what << " moment " << j;
    }
    EXPECT_EQ(r.work.reader_polynomial_component_evaluations, 1u) << c.what;
    EXPECT_EQ(r.work.reader_polynomial_admitted_panels, 1u) << c.what;
  }
  // The % operator would give −1 here, which is no valid record. The remainder must lie in [0,
  // |divisor|): −9 = −2·8 + 7 gives 7, and a negative divisor changes nothing about that range.
  EXPECT_EQ(euclidean_remainder(-1, 8), 7);
  EXPECT_EQ(euclidean_remainder(-9, 8), 7);
  EXPECT_EQ(euclidean_remainder(16, 8), 0);
  EXPECT_EQ(euclidean_remainder(-4503599627370495, 1), 0);
  EXPECT_EQ(euclidean_remainder(7, -8), 7);
}

TEST(PanelPolynomialReader, WithoutTermsTheSumsAreTheDeviationAlone) {
  const WavetableGeometry g = with_cells(numbered_cells(8), 1e-4);
  const Controls k({{{0.4, 2.8}, {1.0}, {440.0}, {0.0}}});
  const PanelTaylor panel = k.panel(16, 0.0, 1.0);
  // An empty mixture leaves no component to evaluate, so what remains is the error radius around
  // zero. The panel still counts as admitted.
  const WavetableMixture none{};
  struct Case {
    const char* what;
    double tail, lowest, highest;
    double radius;  // l / 8
  };
  // With the residual bound g = 1e-4 the first case takes the larger magnitude of [−2, 1], so l =
  // 1e-3 + 2·1e-4 = 1.2e-3 and the radius is 1.5e-4. The second has 3·1e-4 / 8 = 3.75e-5.
  const Case cases[] = {
      {"tail and amplitude: l = a + |[b, c]|·g", 1e-3, -2.0, 1.0, (1e-3 + 2e-4) / 8.0},
      {"amplitude alone", 0.0, 0.5, 3.0, 3e-4 / 8.0},
      {"l = 0 still widens by a step", 0.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const Read r = read(g, panel, none, c.tail, c.lowest, c.highest);
    ASSERT_TRUE(std::holds_alternative<PolynomialRead>(r.outcome)) << c.what;
    for (const Enclosure& m : std::get<PolynomialRead>(r.outcome).moments) {
      EXPECT_EQ(m.lower, -m.upper) << c.what;
      EXPECT_GE(m.upper, c.radius) << c.what;
      // The relative slack allows for outward rounding. The added 1e-300 matters for the case with
      // radius 0, whose bound must be strictly positive yet may be no more than a tiny step.
      EXPECT_LE(m.upper, c.radius * (1 + 1e-12) + 1e-300) << c.what;
      EXPECT_GT(m.upper, 0.0) << c.what;
    }
    EXPECT_EQ(r.work.reader_polynomial_component_evaluations, 0u) << c.what;
    EXPECT_EQ(r.work.reader_polynomial_admitted_panels, 1u) << c.what;
  }
}

TEST(PanelPolynomialReader, DeclinesAndFailuresWithTheirCounts) {
  const WavetableGeometry g = with_cells(numbered_cells(8), 0.0);
  const WavetableGeometry bad_residual = with_cells(numbered_cells(8), nan);
  const WavetableGeometry negative_residual = with_cells(numbered_cells(8), -1e-9);
  const Controls k({{{0.4, 2.8}, {1.0}, {440.0}, {0.0}}});
  const PanelTaylor panel = k.panel(16, 0.0, 1.0);
  // A panel without controls gives the reader no phase range. It is otherwise identical to the
  // good one, so a different outcome comes from that pointer.
  PanelTaylor orphan = panel;
  orphan.controls = nullptr;
  const WavetableMixture mixture = single_term(g);
  // Three starting states, each with one counter already at its largest, so the step that would
  // raise it has to fail.
  PhaseMixtureWork full;
  full.reader_polynomial_attempts = kMax;
  PhaseMixtureWork evaluations_full;
  evaluations_full.reader_polynomial_component_evaluations = kMax;
  PhaseMixtureWork admitted_full;
  admitted_full.reader_polynomial_admitted_panels = kMax;
  struct Want {
    // These numbers are the positions of the alternatives in the outcome variant, compared with
    // index() below. Reordering the variant changes their meaning.
    int outcome;  // 0 read, 1 declined, 2 failed
    std::uint32_t attempts, evaluations, admitted;
  };
  struct Case {
    const char* what;
    // The geometry and the panel are held by reference, so the locals above must stay alive for as
    // long as the table of cases.
    const WavetableGeometry& geometry;
    const PanelTaylor& panel;
    double tail, lowest, highest, allowance;
    PhaseMixtureWork work;
    Want want;
  };
  // The wanted counts pin down the order of work: attempt, validity checks, component evaluation,
  // allowances, admission. The first case uses the orphan panel with a full attempt counter and
  // must fail instead of declining, so counting comes first. Exceeding the allowances leaves one
  // evaluation and no admission.
  const Case cases[] = {
      {"the attempt at its largest fails before the phase range", g, orphan, 0, 1, 1, 1, full, {2, kMax, 0, 0}},
      {"no phase range", g, orphan, 0, 1, 1, 1, {}, {1, 1, 0, 0}},
      {"a NaN amplitude end", g, panel, 0, nan, 1, 1, {}, {1, 1, 0, 0}},
      {"a negative tail", g, panel, -1e-9, 1, 1, 1, {}, {1, 1, 0, 0}},
      {"a tail of −0.0 passes", g, panel, -0.0, 1, 1, 1, {}, {0, 1, 1, 1}},
      {"a NaN reader residual", bad_residual, panel, 0, 1, 1, 1, {}, {1, 1, 0, 0}},
      {"a negative reader residual", negative_residual, panel, 0, 1, 1, 1, {}, {1, 1, 0, 0}},
      {"beyond the allowances", g, panel, 0, 1, 1, 1e-30, {}, {1, 1, 1, 0}},
      {"component evaluations at their largest", g, panel, 0, 1, 1, 1, evaluations_full, {2, 1, kMax, 0}},
      {"admissions at their largest", g, panel, 0, 1, 1, 1, admitted_full, {2, 1, 1, kMax}},
  };
  for (const Case& c : cases) {
    const Read r = read(c.geometry, c.panel, mixture, c.tail, c.lowest, c.highest, c.allowance, c.work);
    EXPECT_EQ(static_cast<int>(r.outcome.index()), c.want.outcome) << c.what;
    if (c.want.outcome == 2) {
      EXPECT_EQ(std::get<PhaseMixtureFailure>(r.outcome), PhaseMixtureFailure::WorkBudgetExceeded) << c.what;
    }
    EXPECT_EQ(r.work.reader_polynomial_attempts, c.want.attempts) << c.what;
    EXPECT_EQ(r.work.reader_polynomial_component_evaluations, c.want.evaluations) << c.what;
    EXPECT_EQ(r.work.reader_polynomial_admitted_panels, c.want.admitted) << c.what;
  }
}

TEST(PanelPolynomialReader, RadiusEvaluationsCountEvenWhenTheBoundFails) {
  // Coefficients near the largest binary64 overflow the remainder bound at
  // every radius; a phase of degree 4 makes the tail of degree 28 need one.
  std::vector<dsp::CellPolynomial> cells(8,
                                         dsp::CellPolynomial{{1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300}});
  const WavetableGeometry g = with_cells(cells, 0.0);
  // Cell polynomials of degree 7 in a phase of degree 4 give degree 7·4 = 28. Amplitude and
  // coefficients are both 1e300, so their product would be about 1e600, far beyond the binary64
  // maximum of about 1.8e308.
  const Controls k({{{0.4, 2.8, 0.0, 0.0, 1e-3}, {1e300}, {440.0}, {0.0}}});
  const Read r = read(g, k.panel(16, 0.0, 1.0), single_term(g), 0.0, 1e300, 1e300);
  EXPECT_TRUE(std::holds_alternative<PolynomialDeclined>(r.outcome));
  EXPECT_EQ(r.work.reader_polynomial_component_evaluations, 1u);
  EXPECT_GT(r.work.reader_polynomial_radius_evaluations, 0u);
  EXPECT_EQ(r.work.reader_polynomial_admitted_panels, 0u);
  // At the largest value a further evaluation fails there.
  PhaseMixtureWork work;
  work.reader_polynomial_radius_evaluations = kMax;
  const Read full = read(g, k.panel(16, 0.0, 1.0), single_term(g), 0.0, 1e300, 1e300, 1.0, work);
  // std::get throws if the outcome is another alternative, so a decline here also fails the test.
  EXPECT_EQ(std::get<PhaseMixtureFailure>(full.outcome), PhaseMixtureFailure::WorkBudgetExceeded);
  // The counter must stay at its largest value; wrapping to 0 would make an exhausted budget look
  // unused.
  EXPECT_EQ(full.work.reader_polynomial_radius_evaluations, kMax);
}

TEST(PanelPolynomialReader, OnlyTheWholePanelFromPlusZeroUsesTheSharedTable) {
  const WavetableGeometry g = with_cells(numbered_cells(8), 0.0);
  const WavetableMixture mixture = single_term(g);
  struct Case {
    const char* what;
    double begin;
    bool shared;
  };
  const Case cases[] = {{"begin +0.0", 0.0, true}, {"begin −0.0", -0.0, false}};
  for (const Case& c : cases) {
    // Controls are built anew for each case because the shared table is stored in them. One filled
    // by the first case would still be there for the second.
    const Controls k({{{0.4, 2.8}, {1.0}, {440.0}, {0.0}}});
    PanelTaylor panel = k.panel(16, 0.0, 1.0);
    // Changed after preparation, so the two panels differ in nothing but the sign of zero. The two
    // values compare equal with ==, so telling them apart takes a look at the sign.
    panel.begin = c.begin;
    const Read r = read(g, panel, mixture);
    ASSERT_TRUE(std::holds_alternative<PolynomialRead>(r.outcome)) << c.what;
    // The state of the full-interval cell is the evidence: it leaves kEmpty when the reader takes
    // the shared path and stays there otherwise. The moments alone would not reveal which path
    // ran.
    EXPECT_EQ(k.controls.full_interval.state != FullIntervalCell::kEmpty, c.shared) << c.what;
  }
}

TEST(PanelPolynomialReader, NothingAllocates) {
  const WavetableGeometry g = with_cells(numbered_cells(8), 1e-6);
  const Controls k({{{0.4, 2.8}, {1.0}, {440.0}, {0.0}}});
  // The two panels cover both routes: the whole one may use the shared full-interval table, while
  // the half one ends at 0.5 and cannot.
  const PanelTaylor whole = k.panel(16, 0.0, 1.0);
  const PanelTaylor half = k.panel(16, 0.0, 0.5);
  const WavetableMixture mixture = single_term(g);
  const IntegrationContext context{g, *IntegrationSettings::make(kLimits), nullptr, nullptr};
  const std::array<double, 8> a = allowances(1.0);
  PhaseMixtureWork work;
  dsp::RatioPowerCache cache{};
  // Armed after the geometry, panels, mixture and cache exist, so just the two reads are watched.
  // One gets a ratio cache and the other a null pointer.
  tambrelo::test::RealtimeGuard guard;
  const auto out1 = read_panel_polynomial(context, whole, mixture, a, 0.0, 1.0, 1.0, work, &cache);
  const auto out2 = read_panel_polynomial(context, half, mixture, a, 0.0, 1.0, 1.0, work, nullptr);
  EXPECT_EQ(guard.allocations(), 0u);
  // Frees are checked as well, since releasing memory taken earlier would not show in the
  // allocation count.
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_TRUE(std::holds_alternative<PolynomialRead>(out1));
  EXPECT_TRUE(std::holds_alternative<PolynomialRead>(out2));
}

// ∫_b^e B_k(t)·a(u)·cells(φ(u)) dt, u = (i + t)/32 − 1/2, by 40-point Gauss.
void exact_moments(const std::array<std::vector<double>, 4>& c, std::span<const dsp::CellPolynomial> cells,
                   std::size_t i, double b, double e, MpVector& out) {
  constexpr mpfr_prec_t kBits = 256;
  // An n-point Gauss rule is exact for polynomials up to degree 2n − 1, here 79. With a cell of
  // degree 7, a phase of degree 4, an amplitude of degree 2 and a Bernstein factor of degree 7 the
  // integrand has degree 28 + 2 + 7 = 37, so within one cell just the 256-bit rounding remains.
  // The rule is static so its nodes are computed once.
  static dsp::test::GaussLegendreRule rule(40, kBits);
  MpReal t(kBits), u(kBits), phi(kBits), a(kBits), w(kBits), width(kBits);
  // The width is subtracted in 256 bits; e − b in double could round and shift the oracle away
  // from the exact panel.
  mpfr_set_d(width.get(), e, MPFR_RNDN);
  mpfr_sub_d(width.get(), width.get(), b, MPFR_RNDN);
  const auto channel = [&](const std::vector<double>& p, MpReal& v) {
    mpfr_set_zero(v.get(), 1);
    // Horner's scheme from the highest coefficient down, evaluated at the u of the current node. u
    // must therefore be set before channel is called.
    for (std::size_t k = p.size(); k-- > 0;) {
      mpfr_mul(v.get(), v.get(), u.get(), MPFR_RNDN);
      mpfr_add_d(v.get(), v.get(), p[k], MPFR_RNDN);
    }
  };
  for (std::size_t q = 0; q < rule.size(); ++q) {
    // The nodes are taken on [0, 1] and mapped to t = b + node·width, which is why the weight is
    // multiplied by width further down.
    mpfr_mul(t.get(), rule.node(q), width.get(), MPFR_RNDN);
    mpfr_add_d(t.get(), t.get(), b, MPFR_RNDN);
    mpfr_add_ui(u.get(), t.get(), i, MPFR_RNDN);
    mpfr_div_ui(u.get(), u.get(), 32, MPFR_RNDN);
    mpfr_sub_d(u.get(), u.get(), 0.5, MPFR_RNDN);
    channel(c[0], phi);
    channel(c[1], a);
    tambrelo::test::cells_value(w.get(), cells, phi.get());
    mpfr_mul(w.get(), w.get(), a.get(), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), rule.weight(q), MPFR_RNDN);
    mpfr_mul(w.get(), w.get(), width.get(), MPFR_RNDN);
    // Adds this node's share to all eight moments. out is not cleared here, so the caller has to
    // hand in a fresh vector.
    test_panel::add_bernstein_terms(out, w.get(), t.get());
  }
}

// Random narrow panels of a saw's richest level under a phase of degree 4
// (so the remainder bound has a tail to bound) and a moving amplitude, packed and not: every read moment holds the
// exact one.
TEST(PanelPolynomialReader, ReadMomentsHoldTheExactIntegral) {
  static const test_tables::BuiltWavetable saw = test_tables::build(test_tables::saw());
  const WavetableGeometry g = test_tables::bound(saw);
  const WavetableMixture mixture = single_term(g);
  // Level 0, frame 0 is the frame the single-term mixture selects, so the oracle and the reader
  // work on the same cells.
  const std::span<const dsp::CellPolynomial> cells = g.table->source->views(0)[0].cells;
  std::mt19937_64 rng(0x9e11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int reads = 0;
  int bounded = 0;
  for (int round = 0; round < 120; ++round) {
    // The phase moves by at most about 0.0015 cycles over a panel, since its slope stays below
    // 0.19 and a panel is at most 0.251/32 wide in u. That keeps many panels inside one cell.
    const std::array<std::vector<double>, 4> c{
        {{unit(rng) - 0.5, 0.05 + 0.1 * unit(rng), 0.02 * unit(rng), 0.01 * unit(rng), 0.01 * unit(rng)},
         {0.5 + unit(rng), -0.25, 0.1},
         {100.0},
         {0.0}}};
    // Odd rounds ask for the packed path, but just when the settings report it as available;
    // otherwise all rounds run unpacked.
    const bool packed = round % 2 == 1 && IntegrationSettings::make(kLimits)->packed();
    const Controls k(c, packed);
    const std::size_t i = rng() % 32;
    const double b = 0.5 * unit(rng);
    // The added 1e-3 keeps the panel from being empty, and e stays at or below 0.751, inside the
    // interval.
    const double e = b + 0.25 * unit(rng) + 1e-3;
    const PanelTaylor panel = k.panel(i, b, e);
    // The range comes from the same controls and the same panel as the read, so the amplitude ends
    // passed on belong to the integrand being checked.
    const auto amplitude = panel_amplitude_range(k.controls, i, b, e);
    ASSERT_TRUE(amplitude);
    const Read r = read(g, panel, mixture, 0.0, amplitude->lower, amplitude->upper);
    if (!std::holds_alternative<PolynomialRead>(r.outcome)) continue;  // across a cell border
    ++reads;
    bounded += r.work.reader_polynomial_radius_evaluations > 0 ? 1 : 0;
    MpVector exact(8, 256);
    exact_moments(c, cells, i, b, e, exact);
    const auto& m = std::get<PolynomialRead>(r.outcome).moments;
    for (std::size_t j = 0; j < 8; ++j) {
      EXPECT_TRUE(dsp::test::holds(m[j], exact[j]))
          << "round " << round << " moment " << j << std::setprecision(17) << " [" << m[j].lower << ", " << m[j].upper
          << "] exact " << mpfr_get_d(exact[j], MPFR_RNDN) << " packed " << packed << " i " << i << " b " << b << " e "
          << e;
      // Containment alone would also be met by a uselessly wide enclosure, so the width is limited
      // too.
      EXPECT_LT(m[j].upper - m[j].lower, 1e-9) << "round " << round << " moment " << j;
    }
  }
  // Rounds that are not read are skipped without complaint. This floor keeps the test from passing
  // with hardly anything compared.
  EXPECT_GE(reads, 20);
  // With a phase of degree 4 each read needs a remainder bound, so each must have counted at least
  // one radius evaluation.
  EXPECT_EQ(bounded, reads);
}

}  // namespace
}  // namespace tambrelo::reconstruction
