/*
 * Encloses eight moments of a wavetable mixture over one panel by polynomial arithmetic, and
 * declines the panel when a step cannot be bounded. read_panel_polynomial first places every
 * term's phase range inside a single table cell, then prepares the phase-deviation powers and the
 * reader table once for all terms. Each term becomes a component whose evaluated moments are added
 * up and widened by the error bounds before the tolerance test. Panel, cell and scratch are held
 * by pointer, so they must outlive the records built on them.
 */
#include "tambrelo/synth/phase_reconstruction/polynomial_reader.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "enclosure_magnitude.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/bounds/cell_taylor.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"
#include "tambrelo/synth/phase_reconstruction/completion.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr Enclosure kOne{1.0, 1.0};
// Up to this magnitude neighbouring doubles are at most one half apart, so m, m + 1 and a value
// between them are all exact.
constexpr std::int64_t kLargestCell = 4503599627370495;  // 2^52 − 1

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

bool all_finite(std::span<const Enclosure> run) noexcept {
  for (const Enclosure& e : run) {
    if (!finite(e)) return false;
  }
  return true;
}

// A power of two that binary64 holds exactly.
bool usable_cell_count(std::uint64_t n) noexcept {
  // For a power of two, n ^ (n − 1) has one more bit than n − 1: 8 gives 7 < 15, whereas 12 gives
  // 11 < 7 and fails. Zero wraps to the largest value on both sides, so the strict test rejects it
  // too.
  return n - 1 < (n ^ (n - 1)) && static_cast<std::uint64_t>(static_cast<double>(n)) == n;
}

AmplitudeTerm amplitude_term(const AffineWeight& weight) noexcept {
  return {weight.slope, weight.intercept, static_cast<std::uint8_t>(weight.present + 1)};
}

// 0 … 7 widened by [−bound_k, bound_k], bound_k = upper(weight_k × x); false
// for a bound that is not finite or negative.
bool widen_by_weights(std::array<Enclosure, kReaderMoments>& moments, const PanelWeights& weights,
                      Enclosure x) noexcept {
  for (std::size_t k = 0; k < kReaderMoments; ++k) {
    const double g = Enclosure::mul_exact_zero(weights[k], x).upper;
    // The finite test also turns away NaN. On a false return the moments before k are already
    // widened, so the array must not be used.
    if (!std::isfinite(g) || g < 0.0) return false;
    moments[k] = Enclosure::add(moments[k], Enclosure{-g, g});
  }
  return true;
}

}  // namespace

// Brings a cell number into 0 … |n| − 1, where % alone would keep the sign of m. With m = −3 and n
// = 8, r is −3 and the result 5; with n = −8, r − n is 5 as well. The preconditions exclude the
// cases where % is undefined.
std::int64_t euclidean_remainder(std::int64_t m, std::int64_t n) noexcept {
  TAMBRELO_INVARIANT(n != 0, "remainder by a zero cell count");
  TAMBRELO_INVARIANT(!(n == -1 && m == std::numeric_limits<std::int64_t>::min()), "remainder overflows");
  const std::int64_t r = m % n;
  if (r >= 0) return r;
  return n > 0 ? r + n : r - n;
}

tl::expected<ReaderCompletion, std::uint8_t> prepare_reader_completion(const PanelTaylor& panel,
                                                                       ReaderCompletionScratch& scratch) noexcept {
  // 1. The phase deviation δ(v)
  ChannelCoefficients delta = panel.series.phase;
  // Dropping the constant term leaves the departure from the midpoint phase; the midpoint itself
  // enters through x0 in prepare_reader_component.
  delta[0] = kZero;
  // 2. Its powers δ^0 … δ^7
  DeviationPowers& powers = scratch.powers;
  powers[0].fill(kZero);
  powers[0][0] = kOne;
  // Each power is built from the one before, so the constant 1 must be in place first. No cell
  // count enters here, which lets terms with different counts share the powers.
  for (std::size_t k = 0; k + 1 < powers.size(); ++k) {
    powers[k + 1] = next_deviation_power(panel.packed, powers[k], delta);
  }
  // 3. The reader table
  const auto table = panel_reader_table(panel, scratch.table);
  if (!table) return tl::unexpected(table.error());
  // 4. Everything finite
  for (std::size_t k = 0; k < kReaderMoments; ++k) {
    if (!all_finite(powers[k]) || !all_finite((*table)->rows[k])) return tl::unexpected(kReaderFailure);
  }
  return ReaderCompletion{&panel, &powers, *table};
}

std::optional<ReaderComponent> prepare_reader_component(const PanelTaylor& panel, const dsp::CellPolynomial& cell,
                                                        std::uint64_t cells, std::int64_t m,
                                                        std::span<const AmplitudeTerm> terms,
                                                        std::size_t term_count) noexcept {
  // 1. A usable cell count
  if (!usable_cell_count(cells)) return std::nullopt;
  const Enclosure n = Enclosure::point(static_cast<double>(cells));
  // 2. The midpoint's coordinate in the cell, and N × δ(v)
  const ChannelCoefficients& phase = panel.series.phase;
  // With a midpoint phase of −0.3, 8 cells and m = −3, x0 is −2.4 + 3 = 0.6. The unwrapped m
  // belongs here; its remainder, 5, serves only to pick the cell's coefficients.
  const Enclosure x0 = Enclosure::sub(Enclosure::mul_exact_zero(phase[0], n), Enclosure::point(static_cast<double>(m)));
  ReaderComponent component;
  component.deviation[0] = kZero;
  for (std::size_t k = 1; k < kChannelCoefficients; ++k)
    component.deviation[k] = Enclosure::mul_exact_zero(phase[k], n);
  if (!finite(x0) || !all_finite(component.deviation)) return std::nullopt;
  // 3. The effective amplitude
  const auto rows =
      build_amplitude_rows(panel.series.amplitude, panel.series.position, panel.series.frequency, terms, term_count);
  if (!rows) return std::nullopt;
  const auto amplitude = multiply_amplitude_rows(*rows);
  if (!amplitude) return std::nullopt;
  // 4. The record
  component.panel = &panel;
  component.cell = &cell;
  // Outward rounding may carry an end slightly past the cell, so the coordinate is held to 0 … 1
  // before the cell polynomial is expanded about it.
  component.position = Enclosure::clamp_to(x0, 0.0, 1.0);
  component.scale = n;
  component.rows = *rows;
  component.amplitude = *amplitude;
  return component;
}

// Expands the cell polynomial about the midpoint, composes it with the phase deviation, multiplies
// by the amplitude and takes moments, then widens them by the bound on the dropped terms. Both
// records must have been prepared from this same panel object, which is compared by address.
ReaderEvaluation evaluate_reader_component(const PanelTaylor& panel, const ReaderComponent& component,
                                           const ReaderCompletion& completion, dsp::RatioPowerCache* cache) noexcept {
  ReaderEvaluation out;
  // 1. The cell about the midpoint's coordinate
  if (component.panel != &panel || completion.panel != &panel || component.cell == nullptr) return out;
  const auto shifted =
      dsp::taylor_shift7(component.cell->coefficients, component.position.lower, component.position.upper);
  if (!shifted) return out;
  // 2. The radius the series must reach
  const double r = std::fmax(end_magnitude(panel.normalised_begin), end_magnitude(panel.normalised_end));
  TAMBRELO_INVARIANT(component.rows.count < 4, "reader amplitude row count out of range");
  const auto count = static_cast<unsigned>(component.rows.count);
  // 3. The remainder past degree 23
  const dsp::CellTaylorBound bound =
      cache != nullptr
          ? dsp::cell_taylor_bound_with_hint(*shifted, component.deviation, component.rows.rows, count, r, *cache)
          : dsp::cell_taylor_bound(*shifted, component.deviation, component.rows.rows, count, r);
  // Recorded before the bound is tested, so that the caller charges the work even when no bound
  // was found.
  out.evaluations = bound.evaluations;
  if (!bound.bound) return out;
  // 4. W = Σ c'_k N^k δ^k
  const bool packed = panel.packed;
  ReaderRow w{};
  w.fill(kZero);
  // power runs through 1, N, N² … N^7, because the shared δ^k carry no cell count: with N = 8 the
  // k = 2 term is c'_2 × 64 × δ².
  Enclosure power = kOne;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k > 0) power = Enclosure::mul_exact_zero(power, component.scale);
    dsp::axpy_packed(packed, Enclosure::mul_exact_zero((*shifted)[k], power), (*completion.powers)[k], w);
  }
  if (!all_finite(w)) return out;
  // 5.–6. The amplitude times W, and its moments
  const ReaderRow integrand = truncated_product24_tiered(packed, component.amplitude, w);
  out.moments = bernstein_moments(packed, integrand, *completion.table);
  // 7. The remainder's share of each moment
  const double h = *bound.bound;
  // A NaN bound is replaced by the whole real line, so that no NaN enters the multiplication.
  if (!widen_by_weights(out.moments, panel.cell_weights, h == h ? Enclosure{h, h} : Enclosure::entire())) return out;
  // 8.
  out.ok = all_finite(out.moments);
  return out;
}

// PolynomialDeclined means that no tight enough enclosure was reached here; WorkBudgetExceeded
// means that a work counter could not be raised. An empty mixture yields zero moments widened by
// the deviation alone.
PolynomialReadOutcome read_panel_polynomial(const IntegrationContext& context, const PanelTaylor& panel,
                                            const WavetableMixture& mixture,
                                            const std::array<double, kReaderMoments>& allowances, double tail,
                                            double lowest, double highest, PhaseMixtureWork& work,
                                            dsp::RatioPowerCache* cache) noexcept {
  // 1. The attempt
  if (!PhaseMixtureWork::increment(work.reader_polynomial_attempts)) return PhaseMixtureFailure::WorkBudgetExceeded;
  // 2. The phase range over the panel
  if (panel.controls == nullptr) return PolynomialDeclined{};
  const auto pair = panel_channel_pair(*panel.controls, panel.interval_index, panel.begin, panel.end, panel.half_width);
  if (!pair) return PolynomialDeclined{};
  const Enclosure phase = pair->first;
  // 3. The mixture and the bounds it is read with
  TAMBRELO_INVARIANT(mixture.count <= 4, "a panel mixture holds at most four terms");
  if (!std::isfinite(lowest) || !std::isfinite(highest) || !std::isfinite(tail) || tail < 0.0) {
    return PolynomialDeclined{};
  }
  // 4.–5. The cell of each term
  std::array<ReaderSlot, 4> slots{};
  if (mixture.count > 0 && !finite(phase)) return PolynomialDeclined{};
  const WavetableGeometry& geometry = context.geometry;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& term = mixture.terms[i];
    const FrameView* view = WavetableGeometry::frame_view(geometry, term.level, term.frame);
    if (view == nullptr) return PolynomialDeclined{};
    const std::uint64_t n = view->count();
    if (!usable_cell_count(n)) return PolynomialDeclined{};
    const Enclosure range = Enclosure::mul(phase, Enclosure::point(static_cast<double>(n)));
    if (!finite(range)) return PolynomialDeclined{};
    // With a phase range of 2.30 … 2.32, 8 cells give 18.4 … 18.56 and m = 18; 64 cells give 147.2
    // … 148.48, which spans two cells and is declined. A range that touches a cell boundary is
    // declined too, so one polynomial holds over the whole range.
    const double m = std::floor(range.lower);
    if (!(std::fabs(m) <= static_cast<double>(kLargestCell)) || std::floor(range.upper) != m || !(m < range.lower) ||
        !(range.upper < m + 1.0)) {
      return PolynomialDeclined{};
    }
    slots[i] = {static_cast<std::int64_t>(m), view, term};
  }
  // 6. The deviation radius
  const double g = geometry.table->reader_residual_bound;
  if (!std::isfinite(g) || g < 0.0) return PolynomialDeclined{};
  // For lowest −0.5, highest 0.8, a residual bound of 0.001 and a tail of 0.0001, l is 0.8 × 0.001
  // + 0.0001 = 0.0009, taken from the upper end.
  const double l =
      Enclosure::add_exact_zero(Enclosure::point(tail),
                                Enclosure::mul_exact_zero(absolute({lowest, highest}), Enclosure::point(g)))
          .upper;
  if (!std::isfinite(l) || l < 0.0) return PolynomialDeclined{};
  // 7. The shared powers and table
  ReaderCompletionScratch scratch;
  // Comes after every term has found its cell, so a panel that crosses a boundary costs no powers
  // or table. scratch must stay in scope through the loop below.
  const auto completion = prepare_reader_completion(panel, scratch);
  if (!completion) return PolynomialDeclined{};
  // 8. Each component
  std::array<Enclosure, kReaderMoments> sums{};
  sums.fill(kZero);
  for (const ReaderSlot& slot : slots) {
    if (slot.view == nullptr) continue;
    const auto n = static_cast<std::int64_t>(slot.view->count());
    const dsp::CellPolynomial& cell = slot.view->cells[static_cast<std::size_t>(euclidean_remainder(slot.cell, n))];
    const std::array<AmplitudeTerm, 2> terms{amplitude_term(slot.term.frame_weight),
                                             amplitude_term(slot.term.level_weight)};
    const auto component = prepare_reader_component(panel, cell, static_cast<std::uint64_t>(n), slot.cell, terms, 2);
    if (!component) return PolynomialDeclined{};
    if (!PhaseMixtureWork::increment(work.reader_polynomial_component_evaluations)) {
      return PhaseMixtureFailure::WorkBudgetExceeded;
    }
    const ReaderEvaluation evaluation = evaluate_reader_component(panel, *component, *completion, cache);
    if (!PhaseMixtureWork::increase(work.reader_polynomial_radius_evaluations, evaluation.evaluations)) {
      work.reader_polynomial_radius_evaluations = std::numeric_limits<std::uint32_t>::max();
      return PhaseMixtureFailure::WorkBudgetExceeded;
    }
    if (!evaluation.ok) return PolynomialDeclined{};
    for (std::size_t k = 0; k < kReaderMoments; ++k) sums[k] = Enclosure::add(sums[k], evaluation.moments[k]);
  }
  // 9. The deviation's share of each moment
  if (!widen_by_weights(sums, panel.cell_weights, Enclosure::point(l))) return PolynomialDeclined{};
  // 10. Within the allowances
  if (!all_finite(sums) || !moments_within_tolerance(sums, allowances)) return PolynomialDeclined{};
  // 11. Admitted
  if (!PhaseMixtureWork::increment(work.reader_polynomial_admitted_panels)) {
    return PhaseMixtureFailure::WorkBudgetExceeded;
  }
  return PolynomialRead{sums};
}

}  // namespace tambrelo::reconstruction
