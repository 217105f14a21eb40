/*
 * Integrates a wavetable carrier over a run of 32 equal cells when its phase is a straight line
 * and its amplitude, position and frequency stay fixed. integrate_affine_carrier checks those
 * conditions, charges the work counters, collects weighted frames and bounds the error from the
 * channel allowances. It then tries the reader path and, if that declines, sums harmonics into
 * eight moments per cell and admits the cells. MixtureDeclined means that this method does not
 * apply, while a PhaseMixtureIntegrationError reports a bad interval or a spent budget. Values are
 * carried as enclosures, so that rounding widens a result instead of losing the true value.
 */
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"

#include <cmath>
#include <limits>

#include "enclosure_magnitude.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/affine_series/affine_series.hpp"
#include "tambrelo/dsp/rotor/phase_rotor.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr double kTwoPi = 6.283185307179586;
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

PhaseMixtureIntegrationError failure(PhaseMixtureFailure kind, std::size_t at, const PhaseMixtureWork& work) noexcept {
  return {kind, at, 0.0, 1.0, work};
}

// a − b under the exact-zero rule (operands finite).
Enclosure sub_exact_zero(Enclosure a, Enclosure b) noexcept {
  // Skipping the subtraction avoids needless widening: 3 minus [0, 0] stays exactly 3, and [0, 0]
  // minus [1, 2] is just [-2, -1].
  if (b.is_exact_zero()) return a;
  if (a.is_exact_zero()) return Enclosure::neg(b);
  return Enclosure::sub(a, b);
}

// k × x, both ends in plain binary64 and stepped outward; [0, 0] stays exact.
Enclosure times_harmonic(Enclosure x, double k) noexcept {
  if (x.is_exact_zero()) return kZero;
  // Needs a positive k, or the ends would swap; callers pass harmonic numbers from 1 up. For k =
  // 3, [0.25, 0.5] becomes [0.75, 1.5] before the outward step.
  return dsp::round_outward(x.lower * k, x.upper * k);
}

// A point rotor of turn_sin_cos(k × x), checked before PhaseRotor caps its radius.
std::optional<dsp::PhaseRotor> point_rotor(Enclosure turns) noexcept {
  const std::optional<dsp::SinCos> sc = dsp::turn_sin_cos(turns.lower, turns.upper);
  if (!sc || !finite(sc->cos) || !finite(sc->sin)) return std::nullopt;
  const dsp::PhaseRotor rotor = dsp::PhaseRotor::from_enclosures(sc->cos, sc->sin);
  // Negated comparisons, so that a NaN midpoint or radius is refused as well.
  if (!(std::fabs(rotor.cos) <= 1.0 && std::fabs(rotor.sin) <= 1.0)) return std::nullopt;
  if (!(std::isfinite(rotor.radius) && rotor.radius >= 0.0)) return std::nullopt;
  return rotor;
}

// Only the phase may differ between nodes. The other four controls must equal those of node 0
// exactly, which lets integrate_affine_carrier read them from that node and treat them as
// constants.
bool steady_controls(const PhaseTrajectory& trajectory) noexcept {
  if (!trajectory.linear_phase || !std::isfinite(trajectory.advance)) return false;
  const TrajectoryNode& first = trajectory.nodes[0];
  for (const TrajectoryNode& node : trajectory.nodes) {
    for (std::size_t c = 0; c < 5; ++c) {
      if (!std::isfinite(node.channel(c))) return false;
    }
    if (!(node.phase_offset == first.phase_offset && node.amplitude == first.amplitude &&
          node.position == first.position && node.frequency == first.frequency)) {
      return false;
    }
  }
  return true;
}

const WavetableFrame& mixture_frame(const MipTable& table, const MixtureTerm& term) noexcept {
  TAMBRELO_INVARIANT(term.level < table.levels.size() && term.frame < table.levels[term.level].frames.size(),
                     "carrier mixture term outside the mip table");
  return table.levels[term.level].frames[term.frame];
}

}  // namespace

// Gives each frame that can sound the weight amplitude times frame weight times level weight. The
// intercepts are enough because integrate_affine_carrier has already required both slopes to be
// exactly zero. The result points into the geometry's table, which must outlive it. Counters
// raised before a refusal stay raised.
ComponentsOutcome collect_carrier_components(const WavetableGeometry& geometry, std::uint32_t component_budget,
                                             double amplitude, const WavetableMixture& mixture, std::size_t first,
                                             PhaseMixtureWork& work) noexcept {
  const MipTable& table = *geometry.table;
  CarrierComponents out;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& term = mixture.terms[i];
    const WavetableFrame& frame = mixture_frame(table, term);
    if (frame.taylor_bounds[0] == 0.0) {
      if (!PhaseMixtureWork::increment(work.zero_components)) {
        return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
      }
      continue;
    }
    // The reader path's hull calls and the components share one budget, summed in 64 bits so that
    // it cannot wrap. With a budget of 8, 5 hull calls and 3 attempts, the next component is
    // refused.
    if (work.component_attempts == kMax32 ||
        std::uint64_t{work.reader_hull_calls} + work.component_attempts >= component_budget) {
      return failure(PhaseMixtureFailure::ComponentBudgetExceeded, first, work);
    }
    ++work.component_attempts;
    if (!PhaseMixtureWork::increment(work.affine_component_attempts)) {
      return failure(PhaseMixtureFailure::ComponentBudgetExceeded, first, work);
    }
    const Enclosure weight =
        Enclosure::mul_exact_zero(Enclosure::mul_exact_zero(Enclosure::point(amplitude), term.frame_weight.intercept),
                                  term.level_weight.intercept);
    if (!finite(weight)) return MixtureDeclined{};
    out.items[out.count++] = {&frame, weight};
  }
  return out;
}

// Encloses the amplitude channel over the part b to c of cell i. The polynomial's argument is t =
// (i + [b, c]) / 32 - 0.5, so the 32 cells together span -0.5 to 0.5; cell 0 with b = 0 and c = 1
// gives about [-0.5, -0.46875]. Returns nothing for a cell past 31, for limits that are out of
// order or not finite, and for a result that is not finite.
std::optional<Enclosure> evaluate_channel_span(const TrajectoryAnchors& anchors, ValueProducts& slots, std::size_t i,
                                               double b, double c) noexcept {
  if (i >= 32 || !std::isfinite(b) || !std::isfinite(c) || !(0.0 <= b && b <= c && c <= 1.0)) return std::nullopt;
  const Enclosure sum = Enclosure::add(Enclosure::point(static_cast<double>(i)), Enclosure{b, c});
  const Enclosure t = Enclosure::sub(Enclosure::clamp_to(Enclosure::div(sum, {32.0, 32.0}), 0.0, 1.0), {0.5, 0.5});
  const ChannelPolynomial& amplitude = anchors.channels[static_cast<std::size_t>(AnchorChannel::Amplitude)];
  Enclosure value = ChannelView::value(ChannelView(amplitude.coefficients, slots, amplitude.degree), 0, t);
  if (!value.is_exact_zero()) value = Enclosure::mul(value, {1.0, 1.0});
  if (!finite(value)) return std::nullopt;
  return value;
}

// Bounds how far a product moves when its factors change: taking x to x + w and g to g + h shifts
// it by w(g + h) + xh. With x = 1, w = 0.5, g = 2, h = 0.25 and l = 0 that is 1.125 + 0.25 =
// 1.375, the same as 1.5 * 2.25 - 2. A nonzero l adds x * l * [a, b].
std::optional<double> mixture_tail_bound(double a, double b, double c, double d, double e, double f, double g, double h,
                                         double l) noexcept {
  const Enclosure w{c, d};
  const Enclosure x = absolute(Enclosure{e, f});
  const Enclosure gh = Enclosure::add(Enclosure::point(g), Enclosure::point(h));
  const Enclosure s = Enclosure::add(
      Enclosure::mul(w, gh),
      Enclosure::mul(x, Enclosure::add(Enclosure::point(h), Enclosure::mul(Enclosure::point(l), Enclosure{a, b}))));
  const Enclosure r = Enclosure::mul(Enclosure::add(x, w), gh);
  // 2^-53 of the enlarged product allows for its relative rounding, and the smallest subnormal
  // added below covers underflow.
  const double r1 = r.lower * 0x1p-53;
  const double r2 = r.upper * 0x1p-53;
  // A NaN end becomes the whole line, whose infinite upper end makes the check on k return
  // nothing.
  const Enclosure scaled = std::isnan(r1) || std::isnan(r2) ? Enclosure::entire() : dsp::round_outward(r1, r2);
  const double k =
      Enclosure::add(s, Enclosure::add(scaled, Enclosure::point(std::numeric_limits<double>::denorm_min()))).upper;
  if (!(std::isfinite(k) && k >= 0.0)) return std::nullopt;
  return k;
}

// Feeds mixture_tail_bound the amplitude allowance as w, the amplitude itself as x, the table's
// value bound as g and the mixture's variation as h; the zeros drop the l term. The variation is
// taken at the upper ends of the phase, position and frequency allowances.
std::optional<double> carrier_tail_bound(const IntegrationContext& context, const WavetableMixture& mixture) noexcept {
  const TrajectoryAnchors& anchors = *context.anchors;
  const Enclosure phase = anchors.allowances[static_cast<std::size_t>(AnchorChannel::Phase)];
  const Enclosure deviation = anchors.allowances[static_cast<std::size_t>(AnchorChannel::Amplitude)];
  const Enclosure frequency = anchors.allowances[static_cast<std::size_t>(AnchorChannel::Frequency)];
  const Enclosure position = anchors.allowances[static_cast<std::size_t>(AnchorChannel::Position)];
  const std::optional<double> h =
      WavetableMixture::variation_bound(context.geometry, mixture, phase.upper, position.upper, frequency.upper);
  if (!h) return std::nullopt;
  const std::optional<Enclosure> c = evaluate_channel_span(anchors, *context.amplitude_slots, 0, 0.0, 1.0);
  if (!c) return std::nullopt;
  return mixture_tail_bound(0.0, 0.0, deviation.lower, deviation.upper, c->lower, c->upper,
                            context.geometry.table->value_bound, *h, 0.0);
}

// For each harmonic, sums the weighted coefficients, gets the eight basis moments of one cell from
// a series, and carries them from cell to cell with a rotor. The cells share one step, so a single
// series per harmonic serves them all. Cells outside the range first to end stay zero, and an
// enclosure that is not finite declines the whole range.
HarmonicsOutcome accumulate_carrier_harmonics(const WavetableGeometry& geometry, double tolerance,
                                              const AffineCarrier& carrier, const CarrierComponents& components,
                                              std::size_t first, std::size_t end, PhaseMixtureWork& work) noexcept {
  // 1.–2. The amplitude scale and the series tolerance
  const Enclosure magnitude = absolute(Enclosure::point(carrier.amplitude));
  const double d = Enclosure::mul_exact_zero(magnitude, Enclosure::point(geometry.table->value_bound)).upper;
  if (!std::isfinite(d)) return MixtureDeclined{};
  // The series gets a sixteenth of the tolerance, divided by the signal's bound d when that
  // exceeds 1. Tolerance 0.001 with d = 4 gives u = 0.001 / 16 / 4 = 0.000015625; the lower end is
  // used so that rounding cannot loosen it.
  const double sixteenth = tolerance * 0.0625;
  const double scale = d > 1.0 ? d : 1.0;
  const double u = Enclosure::div(dsp::round_outward(sixteenth, sixteenth), Enclosure::point(scale)).lower;
  if (!(std::isfinite(u) && u > 0.0)) return MixtureDeclined{};
  // 3. Constants
  const Enclosure two_pi = dsp::two_pi_enclosure();
  // The advance covers 32 cells, so this is turns per cell; theta1 is the same step in radians.
  const Enclosure step =
      carrier.advance == 0.0 ? kZero : Enclosure::div(Enclosure::point(carrier.advance), Enclosure{32.0, 32.0});
  const Enclosure theta1 = step.is_exact_zero() ? kZero : Enclosure::mul(two_pi, step);
  if (!finite(theta1)) return MixtureDeclined{};
  // 4. The harmonic count
  CarrierMoments moments{};
  for (Enclosures8& m : moments) m.fill(kZero);
  std::uint64_t harmonics = 0;
  for (std::size_t c = 0; c < components.count; ++c) {
    const std::uint64_t h = components.items[c].frame->harmonic_count();
    harmonics = h > harmonics ? h : harmonics;
  }
  // 5. Each harmonic
  for (std::uint64_t z = 0; z < harmonics; ++z) {
    const double k = static_cast<double>(z + 1);
    Enclosure c_re = kZero;
    Enclosure c_im = kZero;
    for (std::size_t c = 0; c < components.count; ++c) {
      const CarrierComponent& component = components.items[c];
      if (component.frame->harmonic_count() <= z) continue;
      const HarmonicCoefficient& coefficient = component.frame->coefficients[z];
      c_re = Enclosure::add_exact_zero(c_re,
                                       Enclosure::mul_exact_zero(component.weight, Enclosure::point(coefficient.re)));
      c_im = Enclosure::add_exact_zero(c_im,
                                       Enclosure::mul_exact_zero(component.weight, Enclosure::point(coefficient.im)));
    }
    if (!finite(c_re) || !finite(c_im)) return MixtureDeclined{};
    // A harmonic whose coefficients cancel or are zero is skipped before it costs a count or a
    // series.
    if (c_re.is_exact_zero() && c_im.is_exact_zero()) continue;
    if (!PhaseMixtureWork::increment(work.affine_harmonics)) {
      return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
    }
    const Enclosure theta = times_harmonic(theta1, k);
    const dsp::AffineSeriesResult series = dsp::affine_cell_series(theta.lower, theta.upper, u);
    // Terms are charged before the moments are looked at, so a series that fails still counts as
    // work.
    if (!PhaseMixtureWork::increase(work.affine_series_terms, series.terms)) {
      return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
    }
    if (!series.moments) return MixtureDeclined{};
    const std::optional<dsp::PhaseRotor> start = point_rotor(times_harmonic(carrier.phase, k));
    const std::optional<dsp::PhaseRotor> turn = point_rotor(times_harmonic(step, k));
    if (!start || !turn) return MixtureDeclined{};
    dsp::PhaseRotor rotor = *start;
    // Starts at cell 0 even when first is later, since the rotor reaches cell j only by j
    // advances; with first = 3 it turns three times before anything is summed.
    for (std::size_t j = 0; j < end; ++j) {
      if (j >= first) {
        if (!(std::isfinite(rotor.radius) && rotor.radius >= 0.0)) return MixtureDeclined{};
        const dsp::ComplexEnclosure r = dsp::PhaseRotor::enclosures(rotor);
        const Enclosure p_re =
            sub_exact_zero(Enclosure::mul_exact_zero(c_re, r.re), Enclosure::mul_exact_zero(c_im, r.im));
        const Enclosure p_im =
            Enclosure::add_exact_zero(Enclosure::mul_exact_zero(c_re, r.im), Enclosure::mul_exact_zero(c_im, r.re));
        for (std::size_t m = 0; m < 8; ++m) {
          const dsp::ComplexEnclosure& basis = (*series.moments)[m];
          const Enclosure part =
              sub_exact_zero(Enclosure::mul_exact_zero(p_re, basis.re), Enclosure::mul_exact_zero(p_im, basis.im));
          // Only the real part of p times the basis is kept; doubling it adds the conjugate term
          // of a real signal.
          moments[j][m] = Enclosure::add_exact_zero(moments[j][m], Enclosure::scale(part, 2.0));
          if (!finite(moments[j][m])) return MixtureDeclined{};
        }
      }
      if (j + 1 < end) {
        // Inputs finite, midpoints within the unit square and radii at most
        // 4 keep every product finite, so the capped radius is the true one
        // whenever it is at most 4.
        rotor = dsp::PhaseRotor::advance(rotor, *turn);
        if (!(std::isfinite(rotor.cos) && std::isfinite(rotor.sin))) return MixtureDeclined{};
      }
    }
  }
  return moments;
}

// Admits the whole range or nothing: one refused cell declines it, and the admitted count rises
// only after the last cell has passed.
MixtureOutcome admit_carrier_intervals(double tolerance, const CarrierMoments& moments, std::size_t first,
                                       std::size_t end, double allowance, PhaseMixtureWork& work) noexcept {
  MixtureIntegral integral;
  for (std::size_t i = first; i < end; ++i) {
    const std::optional<IntervalMoments> admitted = admit_interval_moments(moments[i], allowance, tolerance);
    if (!admitted) return MixtureDeclined{};
    integral.intervals[i] = *admitted;
  }
  if (!PhaseMixtureWork::increase(work.affine_admitted_intervals, static_cast<std::uint32_t>(end - first))) {
    return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
  }
  integral.candidate_panels = work.candidate_panels;
  return integral;
}

// The checks on shape and mixture come first and leave work untouched; from the affine_attempts
// increment on, a decline or an error keeps what has been charged.
MixtureOutcome integrate_affine_carrier(const IntegrationContext& context, const PhaseTrajectory& trajectory,
                                        std::size_t first, std::size_t end, PhaseMixtureWork& work) noexcept {
  // 1. The interval
  if (!(first < end && end <= 32)) return failure(PhaseMixtureFailure::InvalidInterval, first, work);
  const IntegrationLimits& limits = context.settings.limits();
  // 2.–3. Shares and the trajectory's shape
  if (!IntegrationLimits::tolerance_shares(limits)) return MixtureDeclined{};
  if (!steady_controls(trajectory)) return MixtureDeclined{};
  // 4. The starting phase
  const TrajectoryNode& node = trajectory.nodes[kIntervalStartNode];
  const double offset = trajectory.nodes[0].phase_offset;
  // The offset is in radians and the phase in turns: phase 0.25 with an offset of pi gives 0.25 +
  // 0.5 = 0.75. A zero offset skips the division and leaves the phase exact.
  const Enclosure turns = offset == 0.0 ? kZero : Enclosure::div(Enclosure::point(offset), {kTwoPi, kTwoPi});
  const Enclosure phase = Enclosure::add_exact_zero(Enclosure::point(node.phase), turns);
  if (!finite(phase)) return MixtureDeclined{};
  const TrajectoryNode& controls = trajectory.nodes[0];
  const AffineCarrier carrier{phase, trajectory.advance, controls.amplitude, controls.position, controls.frequency};
  // 5.–6. The mixture and its terms
  const WavetableGeometry& geometry = context.geometry;
  const WavetableMixture mixture =
      select_wavetable_mixture(geometry, carrier.position, carrier.position, carrier.frequency, carrier.frequency,
                               carrier.frequency, carrier.frequency, 1, carrier.position, 1, carrier.frequency);
  if (!mixture.available()) return MixtureDeclined{};
  bool sounding = false;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& term = mixture.terms[i];
    // Later steps use only the intercepts, so a weight that still varies cannot be handled here.
    if (!term.frame_weight.slope.is_exact_zero() || !term.level_weight.slope.is_exact_zero() ||
        !finite(term.frame_weight.intercept) || !finite(term.level_weight.intercept)) {
      return MixtureDeclined{};
    }
    sounding = sounding || mixture_frame(*geometry.table, term).taylor_bounds[0] != 0.0;
  }
  if (!sounding) return MixtureDeclined{};
  // 7.–8. The attempt and its panels
  if (!PhaseMixtureWork::increment(work.affine_attempts)) {
    return failure(PhaseMixtureFailure::WorkBudgetExceeded, first, work);
  }
  for (std::size_t i = first; i < end; ++i) {
    // Panels are charged one at a time, and the error names the cell that did not fit: with 36 of
    // 40 used and cells 0 to 7 asked for, it reports 4.
    if (work.candidate_panels >= limits.panel_budget) return failure(PhaseMixtureFailure::WorkBudgetExceeded, i, work);
    if (work.stable_panels == kMax32) return failure(PhaseMixtureFailure::WorkBudgetExceeded, i, work);
    ++work.candidate_panels;
    ++work.stable_panels;
  }
  // 9. Components
  const ComponentsOutcome collected =
      collect_carrier_components(geometry, limits.component_budget, carrier.amplitude, mixture, first, work);
  if (const auto* error = std::get_if<PhaseMixtureIntegrationError>(&collected)) return *error;
  if (std::holds_alternative<MixtureDeclined>(collected)) return MixtureDeclined{};
  const CarrierComponents& components = std::get<CarrierComponents>(collected);
  // 10. The tail bound
  const std::optional<double> k = carrier_tail_bound(context, mixture);
  if (!k) return MixtureDeclined{};
  // 11. The reader path
  MixtureOutcome read = integrate_affine_reader(context, carrier, mixture, first, end, *k, work);
  // An integral or an error from the reader path is final; only a decline goes on to the
  // harmonics.
  if (!std::holds_alternative<MixtureDeclined>(read)) return read;
  // 12. The moment allowance
  const double allowance = Enclosure::mul({0.125, 0.125}, Enclosure::point(*k)).upper;
  if (!(std::isfinite(allowance) && allowance >= 0.0)) return MixtureDeclined{};
  // 13.–14. Harmonics and admission
  const HarmonicsOutcome accumulated =
      accumulate_carrier_harmonics(geometry, limits.tolerance, carrier, components, first, end, work);
  if (const auto* error = std::get_if<PhaseMixtureIntegrationError>(&accumulated)) return *error;
  if (std::holds_alternative<MixtureDeclined>(accumulated)) return MixtureDeclined{};
  return admit_carrier_intervals(limits.tolerance, std::get<CarrierMoments>(accumulated), first, end, allowance, work);
}

}  // namespace tambrelo::reconstruction
