/*
 * Integrates one wavetable component against Bernstein basis functions of degree 7 over a panel,
 * in interval arithmetic. build_panel_reader first prepares what depends on the panel alone:
 * powers of the phase's deviation from its constant term, and a table of integrals of s^j times
 * each basis function. complete_component_reading then substitutes those powers into a component's
 * periodic series, multiplies by the amplitude solution and applies the table. A PanelReader only
 * points at the panel, the powers and the table, so these must stay alive and unchanged while it
 * is in use. Failures come back as a code.
 */
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"

#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"
#include "tambrelo/dsp/gauss16/bernstein.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr Enclosure kOne{1.0, 1.0};

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

Enclosure fused(Enclosure acc, Enclosure a, Enclosure b) noexcept {
  return Enclosure::add_exact_zero(acc, Enclosure::mul_exact_zero(a, b));
}

bool full_interval(const PanelTaylor& panel) noexcept {
  // The bit test accepts +0.0 only. -0.0 compares equal to 0.0 but has its sign bit set, so such a
  // panel gets a table of its own instead of the shared one.
  return std::bit_cast<std::uint64_t>(panel.begin) == 0 && panel.end == 1.0;
}

// Views match when they refer to the same coefficient storage with the same degree. Equal values
// held at another address count as a mismatch.
bool same_views(const std::array<ChannelView, 4>& a, const std::array<ChannelView, 4>& b) noexcept {
  for (std::size_t c = 0; c < 4; ++c) {
    if (&a[c].coefficients() != &b[c].coefficients() || a[c].degree() != b[c].degree()) return false;
  }
  return true;
}

}  // namespace

// Gives w times the integral of s^a from s0 to s1, as w * (s1^(a+1) - s0^(a+1)) / (a+1). On entry
// p0 and p1 must hold the powers a+1, and they are stepped after the difference is taken, so calls
// must run a = 0, 1, 2 and on without gaps. For s0 = -1, s1 = 1, w = 0.5 the results enclose 1, 0
// and 1/3.
Enclosure next_power_moment(PowerMomentState& state, std::size_t a) noexcept {
  const Enclosure d = Enclosure::div(Enclosure::sub(state.p1, state.p0), Enclosure::point(static_cast<double>(a + 1)));
  state.p0 = Enclosure::mul_exact_zero(state.p0, state.s0);
  state.p1 = Enclosure::mul_exact_zero(state.p1, state.s1);
  return Enclosure::mul_exact_zero(d, state.w);
}

PowerMoments panel_power_moments(Enclosure s0, Enclosure s1, Enclosure w) noexcept {
  PowerMomentState state{s0, s1, s0, s1, w};
  PowerMoments m{};
  for (std::size_t a = 0; a < m.size(); ++a) m[a] = next_power_moment(state, a);
  return m;
}

// Entry j encloses the integral of s^j times basis function k. With beta[k][l] as the coefficient
// of s^l, the product is a sum of powers s^(j+l) whose integrals are already in m. The highest
// index read is kReaderPowers + 6, so m needs at least kReaderPowers + 7 entries.
ReaderRow panel_bernstein_row(const BernsteinShifts& beta, Enclosure zero, const PowerMoments& m,
                              std::size_t k) noexcept {
  TAMBRELO_INVARIANT(k < kReaderMoments, "Bernstein row index out of range");
  ReaderRow row{};
  for (std::size_t j = 0; j < kReaderPowers; ++j) {
    Enclosure acc = zero;
    for (std::size_t l = 0; l < 8; ++l) acc = fused(acc, beta[k][l], m[j + l]);
    row[j] = acc;
  }
  return row;
}

// Works in the normalised coordinate s, where panel time is midpoint + half_width * s. Only the
// midpoint, the half width and the normalised ends are read, so the table does not depend on the
// interval index. That is what lets full-interval panels share one table.
tl::expected<BernsteinReaderTable, std::uint8_t> build_panel_bernstein_reader(const PanelTaylor& panel) noexcept {
  const Enclosure w = Enclosure::point(panel.half_width);
  const PowerMoments m = panel_power_moments(panel.normalised_begin, panel.normalised_end, w);
  BernsteinShifts beta{};
  for (std::size_t k = 0; k < kReaderMoments; ++k) {
    const auto c = dsp::bernstein7_basis_taylor(k, panel.midpoint, panel.midpoint);
    if (!c) return tl::unexpected(kReaderFailure);
    beta[k][0] = Enclosure::mul_exact_zero((*c)[0], kOne);
    // A Taylor coefficient of degree j about the midpoint goes with (half_width * s)^j, so it
    // takes the factor half_width^j to become a coefficient of s^j. With half_width 0.25, degree 2
    // is scaled by 0.0625.
    Enclosure power = Enclosure::mul_exact_zero(kOne, w);
    for (std::size_t j = 1; j < 8; ++j) {
      beta[k][j] = Enclosure::mul_exact_zero((*c)[j], power);
      power = Enclosure::mul_exact_zero(power, w);
    }
  }
  BernsteinReaderTable table;
  for (std::size_t k = 0; k < kReaderMoments; ++k) table.rows[k] = panel_bernstein_row(beta, kZero, m, k);
  return table;
}

// Moves the cell out of kEmpty whether the build succeeds or fails, so a failure is remembered and
// not tried again. Filling a cell that is no longer empty breaks the invariant.
void lazy_full_interval_reader(FullIntervalCell& cell, const PanelTaylor& panel) noexcept {
  const auto built = build_panel_bernstein_reader(panel);
  TAMBRELO_INVARIANT(cell.state == FullIntervalCell::kEmpty, "full-interval reader initialised twice");
  if (built) {
    cell.table = *built;
    cell.state = FullIntervalCell::kReady;
  } else {
    cell.code = built.error();
    cell.state = FullIntervalCell::kFailed;
  }
}

tl::expected<PanelReader, std::uint8_t> build_panel_reader(const PanelTaylor& panel, ReaderCache& cache) noexcept {
  ChannelCoefficients d = panel.series.phase;
  // Without its constant term, d starts at s^1 and its i-th power at s^i. Powers from
  // kReaderPowers up would therefore add only degrees that are cut off anyway. A series composed
  // with these powers has to be expanded about the dropped constant.
  d[0] = kZero;
  ReaderRow& first = cache.powers[0];
  first.fill(kZero);
  first[0] = kOne;
  for (std::size_t i = 1; i < kReaderPowers; ++i)
    cache.powers[i] = next_deviation_power(panel.packed, cache.powers[i - 1], d);
  // Set before the table is attempted, so a failure leaves the cache marked as holding powers
  // only. The mark also stays when the shared table is used, because cache.table is then not
  // written.
  cache.tag = ReaderCache::kPowersOnly;
  const auto table = panel_reader_table(panel, cache.table);
  if (!table) return tl::unexpected(table.error());
  if (*table == &cache.table) cache.tag = ReaderCache::kOwnTable;
  return PanelReader{&panel, &cache.powers, *table};
}

// Multiplies the previous power by d and drops every degree from kReaderPowers up. The packed path
// adds d, scaled by previous[j] and shifted by j places, as one run per j.
ReaderRow next_deviation_power(bool packed, const ReaderRow& previous, const ChannelCoefficients& d) noexcept {
  if (!packed) return truncated_product24(previous, d);
  ReaderRow row{};
  row.fill(kZero);
  for (std::size_t j = 0; j < kReaderPowers; ++j) {
    if (previous[j].is_exact_zero()) continue;
    const std::size_t n = std::min<std::size_t>(kReaderPowers - j, kChannelCoefficients);
    dsp::axpy_packed(true, previous[j], std::span<const Enclosure>(d.data(), n),
                     std::span<Enclosure>(row.data() + j, n));
  }
  return row;
}

// Returns a pointer either into the shared cell or to own, and the caller tells which by comparing
// addresses. own is written only in the second case, and only after a successful build.
tl::expected<const BernsteinReaderTable*, std::uint8_t> panel_reader_table(const PanelTaylor& panel,
                                                                           BernsteinReaderTable& own) noexcept {
  if (full_interval(panel) && panel.full_interval != nullptr) {
    FullIntervalCell& cell = *panel.full_interval;
    if (cell.state == FullIntervalCell::kEmpty) lazy_full_interval_reader(cell, panel);
    if (cell.state == FullIntervalCell::kFailed) return tl::unexpected(cell.code);
    return &cell.table;
  }
  const auto table = build_panel_bernstein_reader(panel);
  if (!table) return tl::unexpected(table.error());
  own = *table;
  return &own;
}

ReaderRow truncated_product24(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept {
  ReaderRow out{};
  out.fill(kZero);
  const std::size_t na = std::min<std::size_t>(a.size(), kReaderPowers);
  for (std::size_t i = 0; i < na; ++i) {
    if (a[i].is_exact_zero()) continue;
    for (std::size_t j = 0; j < b.size() && i + j < kReaderPowers; ++j) {
      if (b[j].is_exact_zero()) continue;
      // Exact zeros on both sides have been skipped by now, so the ordinary product is used here.
      out[i + j] = Enclosure::add_exact_zero(out[i + j], Enclosure::mul(a[i], b[j]));
    }
  }
  return out;
}

ReaderRow truncated_product24_tiered(bool tier, std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept {
  if (!tier) return truncated_product24(a, b);
  ReaderRow out{};
  out.fill(kZero);
  const std::size_t na = std::min<std::size_t>(a.size(), kReaderPowers);
  for (std::size_t i = 0; i < na; ++i) {
    if (a[i].is_exact_zero()) continue;
    // The run is cut at the end of out, so a[i] reaches at most degree kReaderPowers - 1, and it
    // never asks for more entries than b has.
    const std::size_t n = std::min<std::size_t>(kReaderPowers - i, b.size());
    dsp::axpy_packed(true, a[i], b.first(n), std::span<Enclosure>(out.data() + i, n));
  }
  return out;
}

// Treats the table as a matrix: m[k] is the sum of p[j] * rows[k][j]. The packed path goes by
// column, so that each p[j] scales all k at once, and must gather the column because the table is
// stored by row. Both paths add in ascending j for each k.
std::array<Enclosure, kReaderMoments> bernstein_moments(bool tier, std::span<const Enclosure, kReaderPowers> p,
                                                        const BernsteinReaderTable& table) noexcept {
  std::array<Enclosure, kReaderMoments> m{};
  m.fill(kZero);
  if (tier) {
    for (std::size_t j = 0; j < kReaderPowers; ++j) {
      if (p[j].is_exact_zero()) continue;
      std::array<Enclosure, kReaderMoments> column{};
      for (std::size_t k = 0; k < kReaderMoments; ++k) column[k] = table.rows[k][j];
      dsp::axpy_packed(true, p[j], column, m);
    }
    return m;
  }
  for (std::size_t k = 0; k < kReaderMoments; ++k) {
    for (std::size_t j = 0; j < kReaderPowers; ++j) m[k] = fused(m[k], p[j], table.rows[k][j]);
  }
  return m;
}

bool any_nonfinite_enclosure(std::span<const Enclosure> run1, std::span<const Enclosure> run2) noexcept {
  for (const std::span<const Enclosure> run : {run1, run2}) {
    for (const Enclosure& e : run) {
      if (!finite(e)) return true;
    }
  }
  return false;
}

bool any_bad_radius(std::span<const double> run1, std::span<const double> run2, std::span<const double> run3) noexcept {
  for (const std::span<const double> run : {run1, run2, run3}) {
    for (const double r : run) {
      // The isfinite test is needed for NaN, which would pass the sign test because r < 0.0 is
      // false for it.
      if (!std::isfinite(r) || r < 0.0) return true;
    }
  }
  return false;
}

tl::expected<ReaderMoments, std::uint8_t> complete_component_reading(const ValidatedControls& controls,
                                                                     const AmplitudeSolution& solution,
                                                                     const WavetableFrame& frame,
                                                                     const PanelReader& reader,
                                                                     const PeriodicTaylorSlot& series) noexcept {
  const PanelTaylor* panel = solution.panel;
  // Most of these tests compare addresses. The solution, the reader and the controls must refer to
  // the very same panel, frame and full-interval cell; a reader built from an equal copy of the
  // panel is refused.
  if (panel == nullptr || !same_views(controls.views, panel->views) ||
      panel->full_interval != &controls.full_interval || solution.frame != &frame || reader.panel != panel ||
      !series.present()) {
    return tl::unexpected(kReaderFailure);
  }
  const auto& a = series.series.coefficients;
  for (const Enclosure& x : a) {
    if (!finite(x)) return tl::unexpected(kReaderFailure);
  }
  const bool tier = panel->packed;
  // g is the component as a polynomial in s: the sum of a[i] times the i-th deviation power. The
  // amplitude is multiplied in afterwards to give h, again cut at kReaderPowers.
  ReaderRow g{};
  g.fill(kZero);
  for (std::size_t i = 0; i < kReaderPowers; ++i) dsp::axpy_packed(tier, a[i], (*reader.powers)[i], g);
  const ReaderRow h = truncated_product24_tiered(tier, solution.coefficients, g);
  const auto m = bernstein_moments(tier, h, *reader.table);
  ReaderMoments out;
  std::array<Enclosure, kReaderMoments> widened{};
  std::array<double, kReaderMoments> radii{};
  std::array<double, kReaderMoments> widened_radii{};
  for (std::size_t k = 0; k < kReaderMoments; ++k) {
    // The share is tested before it is negated, since a negative r would turn [-r, r] into a
    // reversed interval.
    const double r = solution.error_shares[k];
    if (!std::isfinite(r) || r < 0.0) return tl::unexpected(kReaderFailure);
    out.moments[k] = Enclosure::add(m[k], Enclosure{-r, r});
    widened[k] = Enclosure::add(out.moments[k], Enclosure{-0.0, 0.0});
    radii[k] = Enclosure::midpoint_radius(out.moments[k]).second;
    widened_radii[k] = Enclosure::midpoint_radius(widened[k]).second;
  }
  if (any_nonfinite_enclosure(out.moments, widened)) return tl::unexpected(kReaderFailure);
  // Only two runs of radii exist here, so zeros, which pass the test, fill the third argument.
  constexpr std::array<double, kReaderMoments> kZeros{};
  if (any_bad_radius(radii, widened_radii, kZeros)) return tl::unexpected(kReaderFailure);
  return out;
}

}  // namespace tambrelo::reconstruction
