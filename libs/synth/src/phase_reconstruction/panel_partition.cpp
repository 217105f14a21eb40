/*
 * Integrates a phase trajectory over the 32 sub-intervals of a block by adaptive bisection, giving
 * eight moment enclosures for each. A panel is taken from a stack and first tried by a precise
 * route, which expands the wavetable components as polynomials. If that does not meet the panel's
 * allowance, a coarser hull is tried against a limited ledger, and if the ledger refuses it the
 * panel is split in two. Settled panels are added to the running sums. Work counters and the
 * completion scratch are shared by all sub-intervals of a block, while the stack, sums and ledger
 * start afresh for each.
 */
#include "tambrelo/synth/phase_reconstruction/panel_partition.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/gauss16/enclosure_slots.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"
#include "tambrelo/synth/phase_reconstruction/polynomial_reader.hpp"
#include "tambrelo/synth/wavetable/read_enclosure.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// Channel index in the allowances and views: 2 is frequency, as 1 is amplitude and 3 is position
// in the code below.
constexpr std::size_t kFrequencyDrift = 2;

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

template <class Moments>
bool all_finite(const Moments& moments) noexcept {
  for (const Enclosure& e : moments) {
    if (!finite(e)) return false;
  }
  return true;
}

// A polynomial channel that is one exact value.
std::optional<double> point_channel(const ChannelView& view) noexcept {
  const Enclosure c = view.coefficients()[0];
  // Degree zero alone is not enough: a constant known only to within an interval is not one exact
  // value.
  if (view.degree() == 0 && c.lower == c.upper) return c.lower;
  return std::nullopt;
}

// The panel's per-panel records: built at most once, dropped with the panel.
struct PanelRecords {
  // Later steps keep pointers into these records, so the struct must stay where it is while a
  // panel is being worked on.
  PanelTaylorCell taylor;
  dsp::PhasePlanCell plan;
  std::array<AmplitudeSolution, 4> solutions{};
  std::array<const WavetableFrame*, 4> frames{};
  // Counts the filled entries at the front of both arrays. Silent components are skipped, so an
  // index here need not match the term's index in the mixture.
  std::size_t solved = 0;
};

// Settled means the sums are updated and the panel is popped. Hull leaves the panel on the stack
// for the coarser route. Fail means that pending_ holds the error to return.
enum class Settle : std::uint8_t { Settled, Hull, Fail };

// Works on one sub-interval and is meant for a single run, since the ledger's spending is not
// reset. It keeps references to its constructor arguments, which must outlive it.
class IntervalPartition {
 public:
  IntervalPartition(const PartitionContext& context, const PhaseTrajectory& trajectory, std::size_t interval,
                    PhaseMixtureWork& work, CompletionScratch& scratch) noexcept
      : context_(context),
        geometry_(context.integration.geometry),
        table_(*geometry_.table),
        limits_(context.integration.settings.limits()),
        trajectory_(trajectory),
        interval_(interval),
        work_(work),
        scratch_(scratch) {}

  tl::expected<IntervalMoments, PhaseMixtureIntegrationError> run() noexcept {
    // Set-up: the tolerance shares, the ledger, the stack, the drift check
    const std::optional<ToleranceShares> shares = IntegrationLimits::tolerance_shares(limits_);
    if (!shares) return tl::unexpected(failure(PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0));
    stable_tolerance_ = shares->panel;
    ledger_.boundary_tolerance = shares->boundary;
    ledger_.panel_tolerance = shares->per_boundary;
    ledger_.boundary_budget = limits_.boundary_budget;
    sums_.fill(kZero);
    // Panels are in local coordinates, so the whole sub-interval is [0, 1] at depth 0.
    stack_.slots[0] = Panel{0.0, 1.0, 0};
    stack_.count = 1;
    frequency_drift_ = context_.controls.allowances[kFrequencyDrift].upper;
    // A NaN, infinite or negative drift makes this false; every panel then goes to the hull route.
    drift_usable_ = std::isfinite(frequency_drift_) && frequency_drift_ >= 0.0;
    // The counter runs on across sub-intervals, so this one's own panel count is the difference at
    // the end.
    const std::uint32_t first_count = work_.candidate_panels;
    // The panel loop
    while (stack_.count > 0) {
      // Copied rather than referenced, because a split overwrites this slot. Each pass pops the
      // panel, replaces it by its halves or ends with an error, and the panel budget limits the
      // number of passes.
      const Panel panel = stack_.slots[stack_.count - 1];
      if (const auto error = take(panel)) return tl::unexpected(*error);
    }
    // Completion
    const std::array<double, 8> radii = moment_radii(sums_);
    // The final test is against the whole tolerance and not the shares: the sums contain both
    // precise and hull panels, plus the rounding of the additions.
    for (const double r : radii) {
      if (!std::isfinite(r) || r > limits_.tolerance) {
        return tl::unexpected(failure(PhaseMixtureFailure::AccuracyNotMet, 0.0, 1.0));
      }
    }
    const std::array<double, 8> midpoints = moment_midpoints(sums_);
    for (const double m : midpoints) {
      if (!std::isfinite(m)) return tl::unexpected(failure(PhaseMixtureFailure::NonfiniteEnclosure, 0.0, 1.0));
    }
    return IntervalMoments{sums_, midpoints, radii, work_.candidate_panels - first_count};
  }

 private:
  // Copies the work counters as they stand, so a counter has to be updated before this call to
  // appear in the error.
  PhaseMixtureIntegrationError failure(PhaseMixtureFailure kind, double b, double e) const noexcept {
    return {kind, interval_, b, e, work_};
  }

  bool component_budget_spent() const noexcept {
    // Component attempts and hull calls draw on one budget; they are added in 64 bits so that the
    // sum of two large counters cannot wrap.
    return std::uint64_t{work_.component_attempts} + work_.reader_hull_calls >= limits_.component_budget;
  }

  // Adds the moments and pops the top panel, so it may be called only for the panel on top of the
  // stack and only once for it.
  void settle(const std::array<Enclosure, 8>& moments) noexcept {
    for (std::size_t k = 0; k < 8; ++k) sums_[k] = Enclosure::add_exact_zero(sums_[k], moments[k]);
    --stack_.count;
  }

  // One panel from the top of the stack: settled, split or failing.
  std::optional<PhaseMixtureIntegrationError> take(const Panel& panel) noexcept {
    const double b = panel.begin;
    const double e = panel.end;
    // 1. The panel budget
    if (work_.candidate_panels >= limits_.panel_budget) return failure(PhaseMixtureFailure::WorkBudgetExceeded, b, e);
    // Counted after the budget test, so a budget of 100 lets exactly 100 panels through and the
    // refused one is not counted.
    PhaseMixtureWork::add(work_.candidate_panels, 1u);
    // 2. Weights and allowances
    weights_ = bernstein_panel_weights(b, e);
    // The weights and allowances are members because both routes use the weights; they describe
    // the current panel and are replaced on the next call.
    for (std::size_t k = 0; k < 8; ++k) allowances_[k] = panel_allowance(stable_tolerance_, weights_[k]);
    // 3.–10. The precise way
    PanelRecords records;
    const Settle precise = settle_precisely(panel, records);
    if (precise == Settle::Settled) return std::nullopt;
    if (precise == Settle::Fail) return pending_;
    return hull_step(panel);
  }

  Settle fail(PhaseMixtureFailure kind, double b, double e) noexcept {
    pending_ = failure(kind, b, e);
    return Settle::Fail;
  }

  // Tries the cheap tests first: ranges, mixture choice and error scale come before the component
  // solutions, and those before the readers. Any step that cannot deliver returns Hull without
  // having touched the sums or the stack.
  Settle settle_precisely(const Panel& panel, PanelRecords& records) noexcept {
    const double b = panel.begin;
    const double e = panel.end;
    const ValidatedControls& controls = context_.controls;
    // 3. Channel ranges
    const auto ranges = drift_usable_ ? panel_frequency_position_ranges(controls, interval_, b, e) : std::nullopt;
    if (!ranges) {
      PhaseMixtureWork::add(work_.boundary_panels, 1u);
      return Settle::Hull;
    }
    // 4. The panel mixture
    const Enclosure f = ranges->first;
    const Enclosure p = ranges->second;
    // The mixture must stay valid for frequencies off by the drift: a range [100, 110] with drift
    // 2 is checked over [98, 112].
    const Enclosure widened = Enclosure::add(f, {-frequency_drift_, frequency_drift_});
    const std::optional<double> position_point = point_channel(controls.views[3]);
    const std::optional<double> frequency_point = point_channel(controls.views[2]);
    // An exactly constant position or frequency is passed as a flag and a value; when the flag is
    // 0, the accompanying 0.0 is only a filler.
    const WavetableMixture mixture = select_wavetable_mixture(
        geometry_, p.lower, p.upper, f.lower, f.upper, widened.lower, widened.upper, position_point ? 1 : 0,
        position_point.value_or(0.0), frequency_point ? 1 : 0, frequency_point.value_or(0.0));
    if (!mixture.available()) {
      PhaseMixtureWork::add(work_.boundary_panels, 1u);
      return Settle::Hull;
    }
    PhaseMixtureWork::add(work_.stable_panels, 1u);
    TAMBRELO_INVARIANT(mixture.count <= 4, "a panel mixture holds at most four components");
    // 5. The panel's error scale
    const std::array<Enclosure, 4>& drift = controls.allowances;
    // Both the variation and the amplitude range feed the tail bound, and without either of them
    // there is no error scale to judge the panel by.
    const std::optional<double> variation =
        WavetableMixture::variation_bound(geometry_, mixture, drift[0].upper, drift[3].upper, drift[2].upper);
    const std::optional<Enclosure> amplitude = panel_amplitude_range(controls, interval_, b, e);
    if (!variation || !amplitude) return Settle::Hull;
    const std::optional<double> tail = mixture_tail_bound(0.0, 0.0, drift[1].lower, drift[1].upper, amplitude->lower,
                                                          amplitude->upper, table_.value_bound, *variation, 0.0);
    if (!tail) return Settle::Hull;
    // 6. The scaled weight bounds
    const std::array<double, 8> scaled = scaled_weight_bounds(weights_, *tail);
    std::array<Enclosure, 8> estimates{};
    // The estimate starts from the tail error alone, and each solved component adds its own share
    // below.
    for (std::size_t k = 0; k < 8; ++k) estimates[k] = {scaled[k], scaled[k]};
    // 7. The components
    const bool whole = b == 0.0 && e == 1.0;
    // Only the unsplit panel uses the slots kept in the shared scratch; split panels pass null and
    // work without them.
    dsp::RatioPowerCache* cache = whole ? &scratch_.enclosure_slots : nullptr;
    const PanelTaylor* taylor = nullptr;
    dsp::PhasePlanCache* plan = nullptr;
    for (std::size_t c = 0; c < mixture.count; ++c) {
      const MixtureTerm& term = mixture.terms[c];
      TAMBRELO_INVARIANT(term.level < table_.levels.size() && term.frame < table_.levels[term.level].frames.size(),
                         "panel mixture term outside the mip table");
      const WavetableFrame& frame = table_.levels[term.level].frames[term.frame];
      // A zero bound means the frame adds nothing, so it is skipped before it can cost a component
      // attempt.
      if (frame.taylor_bounds[0] == 0.0) {
        PhaseMixtureWork::add(work_.zero_components, std::uint64_t{1});
        continue;
      }
      // The number solved so far is charged as refinement work whenever the panel is given up
      // below.
      const auto solved = static_cast<std::uint32_t>(records.solved);
      if (component_budget_spent()) {
        PhaseMixtureWork::add(work_.taylor_preflight_refinements, solved);
        return fail(PhaseMixtureFailure::ComponentBudgetExceeded, b, e);
      }
      PhaseMixtureWork::add(work_.component_attempts, 1u);
      // The expansion depends on the panel and not on the component, so the first audible one
      // prepares it and the rest reuse it. A panel with only silent components never prepares it.
      if (taylor == nullptr) {
        const auto& prepared = lazy_panel_solution(records.taylor, controls, interval_, b, e, weights_);
        if (!prepared) {
          PhaseMixtureWork::add(work_.taylor_preparation_failures, 1u);
          PhaseMixtureWork::add(work_.taylor_preflight_refinements, solved);
          return Settle::Hull;
        }
        taylor = &*prepared;
        // The plan is tied to the 20 phase coefficients held in this panel's record.
        plan =
            &dsp::panel_phase_plan_cache(records.plan, std::span<const Enclosure, 20>(taylor->series.phase.data(), 20));
      }
      const std::array<AmplitudeTerm, 2> terms{AmplitudeTerm{term.frame_weight.slope, term.frame_weight.intercept,
                                                             static_cast<std::uint8_t>(term.frame_weight.present + 1)},
                                               AmplitudeTerm{term.level_weight.slope, term.level_weight.intercept,
                                                             static_cast<std::uint8_t>(term.level_weight.present + 1)}};
      const auto solution = solve_panel_amplitude(controls, *taylor, frame, terms, 2, cache, *plan);
      if (!solution) {
        PhaseMixtureWork::add(work_.taylor_preparation_failures, 1u);
        PhaseMixtureWork::add(work_.taylor_preflight_refinements, solved);
        return Settle::Hull;
      }
      records.solutions[records.solved] = *solution;
      records.frames[records.solved] = &frame;
      ++records.solved;
      for (std::size_t k = 0; k < 8; ++k) {
        estimates[k] = Enclosure::add(estimates[k], Enclosure::point(solution->error_shares[k]));
      }
    }
    const auto n = static_cast<std::uint32_t>(records.solved);
    // 8. Preflight
    for (std::size_t k = 0; k < 8; ++k) {
      // Uses the lower end, so a panel is turned away only when its error is surely too large: a
      // tail of 4e-10 with shares of 3e-10 and 4e-10 exceeds an allowance of 1e-9. Doing this
      // before the readers saves their cost.
      if (estimates[k].lower > allowances_[k]) {
        PhaseMixtureWork::add(work_.taylor_preflight_refinements, n);
        return Settle::Hull;
      }
    }
    // 9. The readers
    std::optional<std::array<Enclosure, 8>> moments;
    if (n > 0) {
      TAMBRELO_INVARIANT(taylor != nullptr, "solved components without their panel record");
      const PolynomialReadOutcome read = read_panel_polynomial(context_.integration, *taylor, mixture, allowances_,
                                                               *tail, amplitude->lower, amplitude->upper, work_, cache);
      // The reader has three outcomes: a failure that ends the sub-interval, moments that are used
      // directly, or neither, which counts as a fallback and leaves the moments empty for the
      // candidate step.
      if (const auto* kind = std::get_if<PhaseMixtureFailure>(&read)) {
        // On overflow the counter is pinned to its maximum and the error becomes
        // WorkBudgetExceeded, so that a wrapped count is not reported.
        if (!PhaseMixtureWork::increase(work_.taylor_preflight_refinements, n)) {
          work_.taylor_preflight_refinements = kMax32;
          return fail(PhaseMixtureFailure::WorkBudgetExceeded, b, e);
        }
        return fail(*kind, b, e);
      }
      if (const auto* reading = std::get_if<PolynomialRead>(&read)) {
        if (!PhaseMixtureWork::increase(work_.taylor_completion_attempts, n)) {
          work_.taylor_completion_attempts = kMax32;
          return fail(PhaseMixtureFailure::WorkBudgetExceeded, b, e);
        }
        moments = reading->moments;
      } else if (!PhaseMixtureWork::increment(work_.reader_polynomial_fallbacks)) {
        PhaseMixtureWork::add(work_.taylor_preflight_refinements, n);
        return fail(PhaseMixtureFailure::WorkBudgetExceeded, b, e);
      }
    }
    // Reached when the reader fell back or when nothing was solved. In the second case taylor is
    // null and both spans are empty.
    if (!moments) {
      const CandidateOutcome candidate = complete_panel_candidate(
          controls, taylor, std::span<const AmplitudeSolution>(records.solutions.data(), records.solved),
          std::span<const WavetableFrame* const>(records.frames.data(), records.solved), records.solved, scaled,
          allowances_, scratch_, work_);
      if (candidate.tag == CandidateOutcome::Tag::Failed) return fail(candidate.failure, b, e);
      if (candidate.tag == CandidateOutcome::Tag::Unavailable) return Settle::Hull;
      moments = candidate.contributions;
    }
    // 10. Acceptance
    if (!all_finite(*moments)) return Settle::Hull;
    const std::array<double, 8> radii = moment_radii(*moments);
    for (std::size_t k = 0; k < 8; ++k) {
      // The preflight was only an estimate; this tests the real radii. One moment over its
      // allowance sends the whole panel to the hull, and the negated form also catches NaN.
      if (!(radii[k] <= allowances_[k])) return Settle::Hull;
    }
    settle(*moments);
    return Settle::Settled;
  }

  // The last resort for a panel: it is settled through the ledger, split, or turned into an error.
  // Each attempt costs one hull call from the component budget, even if the panel is then split.
  std::optional<PhaseMixtureIntegrationError> hull_step(const Panel& panel) noexcept {
    const double b = panel.begin;
    const double e = panel.end;
    // 1. The component budget
    if (component_budget_spent()) return failure(PhaseMixtureFailure::ComponentBudgetExceeded, b, e);
    PhaseMixtureWork::add(work_.reader_hull_calls, 1u);
    // 2.–4. The hull and its contributions
    const std::optional<std::array<Enclosure, 8>> contributions = hull_contributions(b, e);
    // 5. Not finite
    if (!contributions) {
      // A hull over a shorter time may be finite where this one is not, so splitting is tried
      // until the depth limit.
      if (panel.depth >= limits_.depth_limit) return failure(PhaseMixtureFailure::NonfiniteEnclosure, b, e);
      return split(panel);
    }
    // 6. Admission
    if (BoundaryLedger::admit(ledger_, *contributions)) {
      PhaseMixtureWork::add(work_.boundary_admitted_panels, 1u);
      settle(*contributions);
      return std::nullopt;
    }
    if (panel.depth < limits_.depth_limit) return split(panel);
    // At the depth limit the error tells the two causes apart: if the ledger still has room, the
    // hull was too wide; if not, the number of boundary panels ran out.
    if (ledger_.admitted < ledger_.boundary_budget) return failure(PhaseMixtureFailure::DepthLimit, b, e);
    return failure(PhaseMixtureFailure::BoundaryBudgetExceeded, b, e);
  }

  std::optional<std::array<Enclosure, 8>> hull_contributions(double b, double e) const noexcept {
    // Written so that NaN ends fail as well. The sub-interval index may be 31 at most, since the
    // block has 32.
    if (interval_ > 31 || !std::isfinite(b) || !std::isfinite(e) || !(0.0 <= b && b <= 1.0 && b <= e && e <= 1.0)) {
      return std::nullopt;
    }
    // Maps local panel ends to block time: sub-interval 16 with [0, 0.5] gives [0.5, 0.515625].
    // Clamping removes what outward rounding may add beyond the block.
    const Enclosure time = Enclosure::clamp_to(
        Enclosure::div(Enclosure::add(Enclosure::point(static_cast<double>(interval_)), {b, e}), {32.0, 32.0}), 0.0,
        1.0);
    const HistoryHull history = history_hull(trajectory_, time);
    const std::optional<Enclosure> read =
        band_limited_read_enclosure(table_, history.phase, history.position, history.frequency, geometry_.sample_rate);
    if (!read) return std::nullopt;
    // One enclosure of the signal covers the whole panel, so each moment is just that value times
    // its weight; this is why hulls are wide and tighten only as panels shrink.
    const Enclosure value = Enclosure::mul_exact_zero(*read, history.amplitude);
    std::array<Enclosure, 8> c{};
    for (std::size_t k = 0; k < 8; ++k) c[k] = Enclosure::mul_exact_zero(value, weights_[k]);
    if (!all_finite(c)) return std::nullopt;
    return c;
  }

  std::optional<PhaseMixtureIntegrationError> split(const Panel& panel) noexcept {
    const double b = panel.begin;
    const double e = panel.end;
    const double m = 0.5 * b + 0.5 * e;
    // When no double lies strictly between the ends, a split would reproduce the same panel
    // without end.
    if (b >= m || m >= e) return failure(PhaseMixtureFailure::PrecisionFloor, b, e);
    const auto depth = static_cast<std::uint8_t>(panel.depth + 1);
    TAMBRELO_INVARIANT(stack_.count < kPanelStackSlots, "panel stack overflow");
    // The right half replaces the parent and the left half goes on top, so panels are handled from
    // left to right: [0, 1] leaves [0.5, 1] below [0, 0.5]. The stack grows by just one per level.
    stack_.slots[stack_.count - 1] = Panel{m, e, depth};
    stack_.slots[stack_.count] = Panel{b, m, depth};
    ++stack_.count;
    return std::nullopt;
  }

  const PartitionContext& context_;
  const WavetableGeometry& geometry_;
  const MipTable& table_;
  const IntegrationLimits& limits_;
  const PhaseTrajectory& trajectory_;
  std::size_t interval_;
  PhaseMixtureWork& work_;
  CompletionScratch& scratch_;
  double stable_tolerance_ = 0.0;
  double frequency_drift_ = 0.0;
  bool drift_usable_ = false;
  BoundaryLedger ledger_{};
  PanelStack stack_{};
  std::array<Enclosure, 8> sums_{};
  PanelWeights weights_{};
  std::array<double, 8> allowances_{};
  // Meaningful only right after settle_precisely has returned Fail.
  PhaseMixtureIntegrationError pending_{};
};

}  // namespace

// Gives a panel its part of the tolerance in proportion to its weight: a weight of 1/8 earns all
// of it and 1/16 earns half. Taking the lower end and stepping down after each product keeps the
// parts from adding up to too much.
double panel_allowance(double stable_tolerance, Enclosure weight) noexcept {
  const double share = dsp::enclosure_detail::step_down(8.0 * weight.lower);
  return dsp::enclosure_detail::step_down(share * stable_tolerance);
}

std::array<double, 8> scaled_weight_bounds(const PanelWeights& weights, double scale) noexcept {
  std::array<double, 8> u{};
  for (std::size_t k = 0; k < 8; ++k) {
    const double p0 = weights[k].lower * scale;
    const double p1 = weights[k].upper * scale;
    // Keeps the larger product, stepped up so that it remains an upper bound. A NaN, as from zero
    // times infinity, becomes infinity, which makes the preflight refuse the panel.
    u[k] = p0 != p0 || p1 != p1 ? kInf : dsp::enclosure_detail::step_up(p0 > p1 ? p0 : p1);
  }
  return u;
}

double BoundaryLedger::spent_after(const BoundaryLedger& ledger, const std::array<double, 8>& radii,
                                   std::size_t k) noexcept {
  TAMBRELO_INVARIANT(k < 8, "boundary ledger moment index out of range");
  // Takes the upper end, so rounding can only overstate what has been spent.
  return Enclosure::add(Enclosure::point(ledger.spent[k]), Enclosure::point(radii[k])).upper;
}

// Charges a hull panel to the ledger only if all eight moments fit; on false nothing has changed.
// With limits of 2.5e-8 per panel and 2.5e-7 in total, a radius of 3e-8 is refused even when
// nothing has been spent yet.
bool BoundaryLedger::admit(BoundaryLedger& ledger, const std::array<Enclosure, 8>& contributions) noexcept {
  // 1.–2. Room left and finite contributions
  if (ledger.admitted >= ledger.boundary_budget || !all_finite(contributions)) return false;
  // 3.–4. Each moment's charge within the panel and boundary tolerances
  const std::array<double, 8> radii = moment_radii(contributions);
  // Totals are collected here first, so a refusal at a later moment does not leave earlier ones
  // charged.
  std::array<double, 8> after{};
  for (std::size_t k = 0; k < 8; ++k) {
    after[k] = spent_after(ledger, radii, k);
    if (!(radii[k] <= ledger.panel_tolerance) || !std::isfinite(after[k]) || after[k] > ledger.boundary_tolerance) {
      return false;
    }
  }
  // 5. Charged
  ledger.spent = after;
  ++ledger.admitted;
  return true;
}

// Builds a new partition for each call, so every sub-interval has its full boundary budget and
// tolerance, while the panel and component budgets keep counting in work.
tl::expected<IntervalMoments, PhaseMixtureIntegrationError> partition_interval(const PartitionContext& context,
                                                                               const PhaseTrajectory& trajectory,
                                                                               std::size_t interval,
                                                                               PhaseMixtureWork& work,
                                                                               CompletionScratch& scratch) noexcept {
  return IntervalPartition(context, trajectory, interval, work, scratch).run();
}

tl::expected<MixtureIntegral, PhaseMixtureIntegrationError> partition_block(const PartitionContext& context,
                                                                            const PhaseTrajectory& trajectory,
                                                                            PhaseMixtureWork& work) noexcept {
  // 1. The completion scratch, anchored at the block centre
  CompletionScratch scratch;
  const auto centre = panel_channel_pair(context.controls, 16, 0.0, 0.0, 1.0);
  // Sub-interval 16 at local position 0 is 16/32, the middle of the block. If its phase cannot be
  // evaluated, anchoring is switched off and the block carries on.
  scratch.anchors_enabled = centre ? 1 : 0;
  if (centre) scratch.anchor_phase = Enclosure::point(centre->first.lower);
  scratch.reader_cache.tag = ReaderCache::kUnused;
  scratch.anchor_cache = DerivativeAnchorCache{};
  // The caches are emptied once per block and then carried from one sub-interval to the next.
  dsp::clear_enclosure_slots(scratch.enclosure_slots);
  // 2. The panels an earlier attempt already spent
  const std::uint32_t earlier = work.candidate_panels / 32;
  // 3. The sub-intervals in order
  MixtureIntegral integral;
  for (std::size_t i = 0; i < 32; ++i) {
    auto moments = partition_interval(context, trajectory, i, work, scratch);
    // The first failing sub-interval ends the block and the moments already computed are dropped.
    if (!moments) return tl::unexpected(moments.error());
    integral.intervals[i] = *moments;
    // Spreads panels counted before this call evenly: 70 earlier panels add 2 to each
    // sub-interval. The remainder of 6 appears only in the block total, which is read directly
    // from the counter.
    PhaseMixtureWork::add(integral.intervals[i].panels, earlier);
  }
  // 4.
  integral.candidate_panels = work.candidate_panels;
  return integral;
}

}  // namespace tambrelo::reconstruction
