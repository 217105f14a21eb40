/*
 * Builds a panel's amplitude polynomial, up to degree 24, as a product of one to three channel
 * series, together with a remainder bound split into eight shares. The entry point first checks
 * that controls, panel and phase plan belong together, then forms the rows, multiplies them and
 * bounds the remainder. That bound comes from dsp::cauchy_bound or, when it yields none, from
 * composing the frame's Taylor bounds with magnitudes of the phase series. Coefficients are
 * carried as enclosures, and a non-finite product or bound ends in failure.
 */
#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"

#include <cmath>
#include <limits>

#include "enclosure_magnitude.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr double kInf = std::numeric_limits<double>::infinity();

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

template <std::size_t N>
bool all_finite(const std::array<Enclosure, N>& a) noexcept {
  for (const Enclosure& x : a) {
    if (!finite(x)) return false;
  }
  return true;
}

Enclosure fused(Enclosure acc, Enclosure a, Enclosure b) noexcept {
  return Enclosure::add_exact_zero(acc, Enclosure::mul_exact_zero(a, b));
}

// Every channel number other than 0 and 1 selects a2; there is no range error.
const ChannelCoefficients& selected_block(const ChannelCoefficients& a0, const ChannelCoefficients& a1,
                                          const ChannelCoefficients& a2, std::uint8_t channel) noexcept {
  if (channel == 0) return a0;
  if (channel == 1) return a1;
  return a2;
}

// Finds the highest coefficient that is not exactly zero. A constant row and an all-zero row both
// give 0. The loop stops at 1 because k is unsigned and could not fall below 0 to end it.
std::uint64_t row_degree(const ChannelCoefficients& row) noexcept {
  for (std::size_t k = 19; k >= 1; --k) {
    if (!row[k].is_exact_zero()) return k;
  }
  return 0;
}

}  // namespace

ChannelCoefficients scale_series_exact_zero(const ChannelCoefficients& series, Enclosure x) noexcept {
  ChannelCoefficients out{};
  for (std::size_t k = 0; k < kChannelCoefficients; ++k) out[k] = Enclosure::mul_exact_zero(series[k], x);
  return out;
}

// Row 0 is a0 itself, and each term adds a row scale·block + offset, where the offset touches the
// constant coefficient alone. With scale 2, offset 1 and block 3 + 4x, the row is 7 + 8x and its
// degree is 1.
std::optional<AmplitudeRows> build_amplitude_rows(const ChannelCoefficients& a0, const ChannelCoefficients& a1,
                                                  const ChannelCoefficients& a2, std::span<const AmplitudeTerm> terms,
                                                  std::size_t term_count) noexcept {
  // Two terms beside a0 fill the three rows that the later steps accept.
  if (term_count > 2 || term_count > terms.size()) return std::nullopt;
  AmplitudeRows rows;
  for (ChannelCoefficients& row : rows.rows) row.fill(kZero);
  rows.rows[0] = a0;
  for (std::size_t i = 0; i < term_count; ++i) {
    const AmplitudeTerm& term = terms[i];
    const ChannelCoefficients& block = selected_block(a0, a1, a2, term.channel);
    if (!all_finite(block) || !finite(term.scale) || !finite(term.offset)) return std::nullopt;
    ChannelCoefficients row = scale_series_exact_zero(block, term.scale);
    row[0] = Enclosure::add_exact_zero(row[0], term.offset);
    if (!all_finite(row)) return std::nullopt;
    rows.rows[i + 1] = row;
  }
  rows.count = term_count + 1;
  for (std::size_t i = 0; i < rows.count; ++i) {
    // This is the check that covers a0 when no term selects it.
    if (!all_finite(rows.rows[i])) return std::nullopt;
    rows.degrees[i] = row_degree(rows.rows[i]);
  }
  return rows;
}

// Multiplies the rows one after another, with the degree capped at 24: degrees 19, 3 and 5 give 22
// and then 24 instead of 27. The loops stop at the stored degrees, so a degree set too low would
// lose coefficients.
std::optional<AmplitudeSeries> multiply_amplitude_rows(const AmplitudeRows& rows) noexcept {
  TAMBRELO_INVARIANT(rows.count >= 1 && rows.count <= 3, "amplitude row index out of range");
  AmplitudeSeries acc{};
  acc.fill(kZero);
  for (std::size_t k = 0; k < kChannelCoefficients; ++k) acc[k] = rows.rows[0][k];
  std::uint64_t degree = std::min<std::uint64_t>(rows.degrees[0], 24);
  for (std::size_t r = 1; r < rows.count; ++r) {
    const ChannelCoefficients& row = rows.rows[r];
    const std::uint64_t d = rows.degrees[r];
    const std::uint64_t top = std::min<std::uint64_t>(degree + d, 24);
    // The product needs its own array, since writing into acc would feed new coefficients back
    // into the same multiplication.
    AmplitudeSeries next{};
    next.fill(kZero);
    for (std::size_t j = 0; j <= degree; ++j) {
      if (acc[j].is_exact_zero()) continue;
      for (std::size_t k = 0; k <= d && j + k <= top && k < kChannelCoefficients; ++k) {
        if (row[k].is_exact_zero()) continue;
        next[j + k] = fused(next[j + k], acc[j], row[k]);
      }
    }
    acc = next;
    degree = top;
  }
  if (!all_finite(acc)) return std::nullopt;
  return acc;
}

AmplitudeSeries frame_bound_series(const WavetableFrame& frame) noexcept {
  AmplitudeSeries out{};
  for (std::size_t k = 0; k < 25; ++k) out[k] = Enclosure::point(frame.taylor_bounds[k]);
  return out;
}

// Terms past degree 24 are dropped, and none of them could have contributed to a coefficient that
// is kept.
AmplitudeSeries truncated_series_product(const AmplitudeSeries& a, const ChannelCoefficients& b) noexcept {
  AmplitudeSeries c{};
  c.fill(kZero);
  for (std::size_t i = 0; i < 25; ++i) {
    if (a[i].is_exact_zero()) continue;
    for (std::size_t k = 0; k < kChannelCoefficients && i + k <= 24; ++k) {
      if (b[k].is_exact_zero()) continue;
      c[i + k] = fused(c[i + k], a[i], b[k]);
    }
  }
  return c;
}

// Sums outer[i]·inner^i with a running power. The constant term of inner must be exactly zero:
// inner^i then starts at degree i, so powers above 24 cannot reach the kept coefficients. For
// outer 1 + 2x + 3x² and inner 0.5x, the result is 1 + x + 0.75x².
AmplitudeSeries compose_bound_series(const AmplitudeSeries& outer, const ChannelCoefficients& inner) noexcept {
  AmplitudeSeries r{};
  r.fill(kZero);
  AmplitudeSeries power{};
  power.fill(kZero);
  power[0] = Enclosure{1.0, 1.0};
  for (std::size_t i = 0; i < 25; ++i) {
    if (!outer[i].is_exact_zero()) {
      for (std::size_t k = 0; k < 25; ++k) r[k] = fused(r[k], outer[i], power[k]);
    }
    power = truncated_series_product(power, inner);
  }
  return r;
}

// Each share takes the upper end of weight times bound, so rounding does not make it too small.
std::array<double, 8> scale_error_shares(const PanelWeights& weights, double e) noexcept {
  const Enclosure bound = Enclosure::point(e);
  std::array<double, 8> shares{};
  for (std::size_t k = 0; k < 8; ++k) shares[k] = Enclosure::mul_exact_zero(weights[k], bound).upper;
  return shares;
}

// Returns a flag and a bound; use the bound only when the flag is true.
std::pair<bool, double> amplitude_remainder_bound(const PanelTaylor& panel, const WavetableFrame& frame,
                                                  const AmplitudeRows& rows, std::span<const AmplitudeTerm> terms,
                                                  std::size_t term_count, dsp::RatioPowerCache* cache,
                                                  dsp::PhasePlanCache& phase_plan) noexcept {
  const double r = std::fmax(end_magnitude(panel.normalised_begin), end_magnitude(panel.normalised_end));
  TAMBRELO_INVARIANT(rows.count >= 1 && rows.count < 4, "amplitude row index out of range");
  std::array<dsp::CoefficientList, 3> lists{};
  for (std::size_t i = 0; i < rows.count; ++i) lists[i] = dsp::CoefficientList(rows.rows[i].data(), 20);
  const std::optional<double> cauchy =
      dsp::cauchy_bound(phase_plan, std::span<const dsp::CoefficientList>(lists.data(), rows.count),
                        frame.taylor_bounds[0], frame.harmonic_count(), r, 24, cache);
  // A value from cauchy_bound is final: if it is negative or not finite, the result is unproved
  // and the route below is not tried.
  if (cauchy) return {std::isfinite(*cauchy) && *cauchy >= 0.0, *cauchy};

  // The second route takes fresh series from panel_channel_series for the panel's begin and end,
  // and applies the same terms to them.
  const auto whole =
      panel_channel_series(panel.views, panel.packed, panel.interval_index, panel.begin, panel.end, panel.half_width);
  if (!whole) return {false, 0.0};
  const auto whole_rows = build_amplitude_rows(whole->amplitude, whole->position, whole->frequency, terms, term_count);
  if (!whole_rows) return {false, 0.0};
  const auto p = multiply_amplitude_rows(*whole_rows);
  if (!p) return {false, 0.0};
  ChannelCoefficients q{};
  q.fill(kZero);
  // Index 0 stays zero, as compose_bound_series needs. A NaN magnitude fails m == m and is
  // replaced by infinity.
  for (std::size_t k = 1; k < kChannelCoefficients; ++k) {
    const double m = end_magnitude(whole->phase[k]);
    q[k] = m == m ? Enclosure{m, m} : Enclosure{kInf, kInf};
  }
  const AmplitudeSeries composed = compose_bound_series(frame_bound_series(frame), q);
  Enclosure s = kZero;
  // This sum is the degree-24 coefficient of the product of |p| and the composed series; the bound
  // is that coefficient times r^24. With s = 2 and r = 0.5 it is about 1.19e-7.
  for (std::size_t j = 0; j < 25; ++j) s = fused(s, absolute((*p)[j]), composed[24 - j]);
  const double bound = Enclosure::mul_exact_zero(s, Enclosure::pow24(Enclosure::point(r))).upper;
  return {std::isfinite(bound) && bound >= 0.0, bound};
}

// Mismatch reports inputs that do not belong together, Unproven a value or bound that could not be
// established. The solution stores the addresses of panel and frame, so both must outlive it.
tl::expected<AmplitudeSolution, AmplitudeFailure> solve_panel_amplitude(
    const ValidatedControls& controls, const PanelTaylor& panel, const WavetableFrame& frame,
    std::span<const AmplitudeTerm> terms, std::size_t term_count, dsp::RatioPowerCache* cache,
    dsp::PhasePlanCache& phase_plan) noexcept {
  for (std::size_t c = 0; c < 4; ++c) {
    // Addresses are compared, not values, so an equal copy of the coefficients is still a
    // mismatch.
    if (&controls.views[c].coefficients() != &panel.views[c].coefficients() ||
        controls.views[c].degree() != panel.views[c].degree()) {
      return tl::unexpected(AmplitudeFailure::Mismatch);
    }
  }
  if (panel.controls != &controls || term_count > 2 || term_count > terms.size()) {
    return tl::unexpected(AmplitudeFailure::Mismatch);
  }
  for (std::size_t i = 0; i < term_count; ++i) {
    if (!finite(terms[i].scale) || !finite(terms[i].offset)) return tl::unexpected(AmplitudeFailure::Unproven);
  }
  const auto rows =
      build_amplitude_rows(panel.series.amplitude, panel.series.position, panel.series.frequency, terms, term_count);
  if (!rows) return tl::unexpected(AmplitudeFailure::Unproven);
  const auto coefficients = multiply_amplitude_rows(*rows);
  if (!coefficients) return tl::unexpected(AmplitudeFailure::Unproven);
  // These bounds feed both remainder routes, so they are checked before either runs.
  for (const double v : frame.taylor_bounds) {
    if (!std::isfinite(v) || v < 0.0) return tl::unexpected(AmplitudeFailure::Unproven);
  }
  const std::span<const Enclosure> plan = phase_plan.coefficients();
  // The plan must view this very panel's phase array; one prepared for another panel, or for a
  // copy of this one, is refused.
  if (plan.data() != panel.series.phase.data() || plan.size() != kChannelCoefficients) {
    return tl::unexpected(AmplitudeFailure::Mismatch);
  }
  const auto [proved, e] = amplitude_remainder_bound(panel, frame, *rows, terms, term_count, cache, phase_plan);
  if (!proved) return tl::unexpected(AmplitudeFailure::Unproven);
  const std::array<double, 8> shares = scale_error_shares(panel.cell_weights, e);
  for (const double share : shares) {
    if (!std::isfinite(share) || share < 0.0) return tl::unexpected(AmplitudeFailure::Unproven);
  }
  return AmplitudeSolution{&panel, &frame, *coefficients, shares, e};
}

}  // namespace tambrelo::reconstruction
