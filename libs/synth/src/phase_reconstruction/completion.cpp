/*
 * Completes a panel candidate by summing eight moment enclosures over its components and widening
 * each sum by its error bound. When anchors are enabled, a cheaper attempt comes first: series
 * cached per frame are shifted to the panel's phase, and the result counts only if it meets the
 * allowances. Otherwise the series are prepared afresh at that phase and each component is read
 * again from zero sums. The scratch holds the anchor and reader caches between calls, and the work
 * counters record both routes, so the order of their updates matters.
 */
#include "tambrelo/synth/phase_reconstruction/completion.hpp"

#include <cmath>

#include "enclosure_magnitude.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr Enclosure kOne{1.0, 1.0};

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

bool finite_series(const PeriodicTaylorSeries& s) noexcept {
  for (const Enclosure& x : s.coefficients) {
    if (!finite(x)) return false;
  }
  return true;
}

// NaN, infinity and negative numbers are refused, as the bound is later used as a half-width [-b,
// b].
bool usable_bound(double b) noexcept { return std::isfinite(b) && b >= 0.0; }

// Frames are matched by address, not by content, so a frame has to stay in place and unchanged
// while its anchor is cached.
const DerivativeAnchor* slot_of(const DerivativeAnchorCache& cache, const WavetableFrame* frame) noexcept {
  for (const DerivativeAnchor& slot : cache.slots) {
    if (slot.frame == frame) return &slot;
  }
  return nullptr;
}

CandidateOutcome failed() noexcept {
  return {CandidateOutcome::Tag::Failed, {}, PhaseMixtureFailure::WorkBudgetExceeded};
}

// Gives a default outcome if widening fails. A Completed outcome still has WorkBudgetExceeded in
// its failure field as a filler, so the tag must be read first.
CandidateOutcome from_sums(const std::array<Enclosure, 8>& sums, const std::array<double, 8>& bounds) noexcept {
  const auto c = widen_panel_moments(sums, bounds);
  if (!c) return {};
  return {CandidateOutcome::Tag::Completed, *c, PhaseMixtureFailure::WorkBudgetExceeded};
}

std::array<Enclosure, 8> zero_sums() noexcept {
  std::array<Enclosure, 8> s{};
  s.fill(kZero);
  return s;
}

void accumulate(std::array<Enclosure, 8>& sums, const ReaderMoments& reading) noexcept {
  for (std::size_t j = 0; j < 8; ++j) sums[j] = Enclosure::add(sums[j], reading.moments[j]);
}

// FallBack sends the caller on to the direct route, while Budget ends the candidate as failed.
enum class Anchored : std::uint8_t { Done, FallBack, Budget };

// The anchored attempt; Done leaves the outcome in `out`.
Anchored anchored_attempt(const ValidatedControls& controls, const PanelTaylor& panel,
                          std::span<const AmplitudeSolution> solutions, std::span<const WavetableFrame* const> frames,
                          std::size_t n, const std::array<double, 8>& error_bounds,
                          const std::array<double, 8>& allowances, CompletionScratch& scratch,
                          const PanelReader& reader, PhaseMixtureWork& work, CandidateOutcome& out) noexcept {
  // Four is also the number of cache slots, so after a reset the anchors of one panel fit without
  // pushing each other out.
  TAMBRELO_INVARIANT(n <= 4, "a panel holds at most four components");
  DerivativeAnchorCache& cache = scratch.anchor_cache;
  bool all_anchored = true;
  for (std::size_t k = 0; k < n; ++k) {
    TAMBRELO_INVARIANT(frames[k] != nullptr, "a component without its frame");
    if (slot_of(cache, frames[k]) == nullptr) all_anchored = false;
  }
  const auto n32 = static_cast<std::uint32_t>(n);
  // One missing frame causes a rebuild for all n components, and the full n is charged before the
  // work starts.
  if (!all_anchored) {
    if (!PhaseMixtureWork::increase(work.derivative_anchor_builds, n32)) {
      // Pins the counter at its maximum once the charge is refused, so the exhausted budget stays
      // visible in it.
      work.derivative_anchor_builds = std::numeric_limits<std::uint32_t>::max();
      return Anchored::Budget;
    }
    const double lo = scratch.anchor_phase.lower;
    const double hi = scratch.anchor_phase.upper;
    const auto slots = prepare_periodic_taylor_batch(frames, n, lo, hi);
    // Old anchors are dropped first, so those kept afterwards all come from this batch and the
    // same anchor phase.
    cache = DerivativeAnchorCache{};
    for (std::size_t k = 0; k < n; ++k) {
      if (slots[k].present()) store_derivative_anchor(cache, *frames[k], lo, hi, slots[k].series);
    }
    // Storing can refuse a series, and a batch slot can be absent. This second pass catches both
    // before a shift relies on the anchor.
    for (std::size_t k = 0; k < n; ++k) {
      if (slot_of(cache, frames[k]) == nullptr) return Anchored::FallBack;
    }
  }
  const Enclosure p0 = panel.series.phase[0];
  // Sums stay local until the end, so a fallback at a later component discards the partial result
  // and leaves out untouched.
  std::array<Enclosure, 8> sums = zero_sums();
  for (std::size_t k = 0; k < n; ++k) {
    if (!PhaseMixtureWork::increment(work.derivative_anchor_shifts)) return Anchored::Budget;
    const auto series = shift_derivative_anchor(cache, *frames[k], p0.lower, p0.upper);
    if (!series) return Anchored::FallBack;
    if (!PhaseMixtureWork::increment(work.derivative_anchor_completion_attempts)) return Anchored::Budget;
    PeriodicTaylorSlot slot;
    slot.tag = PeriodicTaylorSlot::kPresent;
    slot.series = *series;
    const auto reading = complete_component_reading(controls, solutions[k], *frames[k], reader, slot);
    if (!reading) return Anchored::FallBack;
    accumulate(sums, *reading);
  }
  const auto c = widen_panel_moments(sums, error_bounds);
  // Shifting widens the series, so the result must also meet the allowances here. The direct route
  // has no such test.
  if (!c || !moments_within_tolerance(*c, allowances)) return Anchored::FallBack;
  // Counted only on success; after a fallback the direct route counts the same components itself.
  PhaseMixtureWork::add(work.taylor_completion_attempts, n32);
  out = {CandidateOutcome::Tag::Completed, *c, PhaseMixtureFailure::WorkBudgetExceeded};
  return Anchored::Done;
}

}  // namespace

// Refuses a non-finite range or series, or an unusable frame bound, and then leaves the cache as
// it was. Of the range only lo is kept, as the origin for later shifts.
bool store_derivative_anchor(DerivativeAnchorCache& cache, const WavetableFrame& frame, double lo, double hi,
                             const PeriodicTaylorSeries& series) noexcept {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !finite_series(series)) return false;
  for (const double b : frame.taylor_bounds) {
    if (!usable_bound(b)) return false;
  }
  DerivativeAnchor* slot = nullptr;
  // A frame already cached is overwritten in its own slot, which keeps at most one anchor per
  // frame and leaves the cursor alone.
  for (DerivativeAnchor& s : cache.slots) {
    if (s.frame == &frame) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    TAMBRELO_INVARIANT(cache.cursor < 4, "derivative anchor cursor out of range");
    slot = &cache.slots[cache.cursor];
    // New frames replace slots in turn, the cursor going 0, 1, 2, 3 and back to 0.
    cache.cursor = (cache.cursor + 1) % 4;
  }
  *slot = DerivativeAnchor{&frame, lo, series};
  return true;
}

std::optional<PeriodicTaylorSeries> shift_derivative_anchor(const DerivativeAnchorCache& cache,
                                                            const WavetableFrame& frame, double lo,
                                                            double hi) noexcept {
  const DerivativeAnchor* anchor = slot_of(cache, &frame);
  if (anchor == nullptr) return std::nullopt;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  PeriodicTaylorSeries b;
  // A zero first bound gives the zero series at once, before the cached coefficients and the bound
  // at 24 are looked at.
  if (frame.taylor_bounds[0] == 0.0) {
    b.coefficients.fill(kZero);
    return b;
  }
  const Enclosure delta = Enclosure::sub(Enclosure{lo, hi}, Enclosure::point(anchor->origin));
  const double b24 = frame.taylor_bounds[24];
  if (!finite_series(anchor->series) || !finite(delta) || !usable_bound(b24)) return std::nullopt;
  const auto& a = anchor->series.coefficients;
  b.coefficients.fill(kZero);
  auto& c = b.coefficients;
  // Re-expands coefficients 0 to 23 around the shifted point by repeated multiplication by (x +
  // delta), highest first. The same steps on [1, 2, 3] with delta 0.5 go from [3] to [3.5, 3] to
  // [2.75, 5, 3]. Coefficient 24 of the anchor is not used, as the frame's bound stands in for it.
  c[0] = a[23];
  for (std::size_t m = 23, taken = 1; m-- > 0; ++taken) {
    // Runs downwards because c[u] needs the old c[u - 1]; going upwards would feed in values
    // already updated.
    for (std::size_t u = taken; u >= 1; --u) {
      c[u] = Enclosure::add_exact_zero(c[u - 1], Enclosure::mul_exact_zero(delta, c[u]));
    }
    c[0] = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(delta, c[0]), a[m]);
  }
  const double q = absolute(delta).upper;
  std::array<Enclosure, 25> powers{};
  powers.fill(kZero);
  powers[0] = kOne;
  // With no shift the higher powers stay zero, so the widening below adds nothing to the
  // coefficients.
  if (q != 0.0) {
    for (std::size_t j = 1; j < 25; ++j) powers[j] = Enclosure::mul_exact_zero(powers[j - 1], Enclosure{q, q});
  }
  for (std::size_t i = 0; i < 24; ++i) {
    const double binomial = static_cast<double>(kBinomial24[i]);
    // The term of order 24 that the polynomial leaves out adds at most b24 × q^(24 - i) × binomial
    // to coefficient i. Its sign is unknown, so the coefficient is widened both ways.
    const Enclosure w = Enclosure::mul_exact_zero(Enclosure::mul_exact_zero(Enclosure{b24, b24}, powers[24 - i]),
                                                  Enclosure{binomial, binomial});
    if (!std::isfinite(w.lower)) return std::nullopt;
    const double u = w.upper;
    if (!usable_bound(u)) return std::nullopt;
    c[i] = Enclosure::add_exact_zero(c[i], Enclosure{-u, u});
  }
  c[24] = Enclosure{-b24, b24};
  if (!finite_series(b)) return std::nullopt;
  return b;
}

std::optional<std::array<Enclosure, 8>> widen_panel_moments(const std::array<Enclosure, 8>& moments,
                                                            const std::array<double, 8>& bounds) noexcept {
  std::array<Enclosure, 8> out = moments;
  for (std::size_t k = 0; k < 8; ++k) {
    if (!usable_bound(bounds[k])) return std::nullopt;
    out[k] = Enclosure::add(out[k], Enclosure{-bounds[k], bounds[k]});
  }
  for (const Enclosure& x : out) {
    if (!finite(x)) return std::nullopt;
  }
  return out;
}

bool moments_within_tolerance(const std::array<Enclosure, 8>& moments,
                              const std::array<double, 8>& allowances) noexcept {
  for (std::size_t k = 0; k < 8; ++k) {
    const Enclosure m = moments[k];
    if (!finite(m)) return false;
    const double radius = Enclosure::midpoint_radius(m).second;
    if (!(allowances[k] >= radius)) return false;
  }
  return true;
}

CandidateOutcome complete_panel_candidate(const ValidatedControls& controls, const PanelTaylor* panel,
                                          std::span<const AmplitudeSolution> solutions,
                                          std::span<const WavetableFrame* const> frames, std::size_t count,
                                          const std::array<double, 8>& error_bounds,
                                          const std::array<double, 8>& allowances, CompletionScratch& scratch,
                                          PhaseMixtureWork& work) noexcept {
  const std::size_t n = count;
  if (panel == nullptr) {
    TAMBRELO_INVARIANT(n == 0, "components without a panel");
    return from_sums(zero_sums(), error_bounds);
  }
  ReaderCache& cache = scratch.reader_cache;
  // The power rows are zeroed once, before the reader is first built; later calls keep what the
  // cache holds.
  if (cache.tag == ReaderCache::kUnused) {
    for (ReaderRow& row : cache.powers) row.fill(kZero);
    cache.tag = ReaderCache::kPowersOnly;
  }
  const auto reader = build_panel_reader(*panel, cache);
  const auto n32 = static_cast<std::uint32_t>(n);
  if (n > 0 && scratch.anchors_enabled == 1 && reader) {
    CandidateOutcome out;
    switch (anchored_attempt(controls, *panel, solutions, frames, n, error_bounds, allowances, scratch, *reader, work,
                             out)) {
      case Anchored::Done: return out;
      // No component was completed, so all n are charged as refinements.
      case Anchored::Budget: PhaseMixtureWork::add(work.taylor_preflight_refinements, n32); return failed();
      case Anchored::FallBack:
        if (!PhaseMixtureWork::increment(work.derivative_anchor_fallbacks)) {
          PhaseMixtureWork::add(work.taylor_preflight_refinements, n32);
          return failed();
        }
        break;
    }
  }
  const Enclosure p0 = panel->series.phase[0];
  const auto slots = prepare_periodic_taylor_batch(frames, n, p0.lower, p0.upper);
  // Stands before the reader test, so a panel with no components completes even when no reader
  // could be built.
  if (n == 0) return from_sums(zero_sums(), error_bounds);
  if (!reader) {
    // Books the same counts as a failure at the first component: one attempt, one failure and n -
    // 1 components left over.
    PhaseMixtureWork::add(work.taylor_completion_attempts, 1u);
    PhaseMixtureWork::add(work.taylor_completion_failures, 1u);
    PhaseMixtureWork::add(work.taylor_preflight_refinements, n32 - 1);
    return {};
  }
  TAMBRELO_INVARIANT(n <= 4, "a panel holds at most four components");
  const std::uint32_t start = work.taylor_completion_attempts;
  std::array<Enclosure, 8> sums = zero_sums();
  for (std::size_t i = 1; i <= n; ++i) {
    // Rewinding to start makes the count start + i rather than a running sum of i. With start 5
    // and n = 3, a failure at the second component leaves 7 attempts, one more failure and one
    // more refinement.
    work.taylor_completion_attempts = start;
    PhaseMixtureWork::add(work.taylor_completion_attempts, static_cast<std::uint32_t>(i));
    TAMBRELO_INVARIANT(solutions[i - 1].panel != nullptr && frames[i - 1] != nullptr,
                       "a component without its panel or frame");
    const auto reading = complete_component_reading(controls, solutions[i - 1], *frames[i - 1], *reader, slots[i - 1]);
    if (!reading) {
      PhaseMixtureWork::add(work.taylor_completion_failures, 1u);
      PhaseMixtureWork::add(work.taylor_preflight_refinements, static_cast<std::uint32_t>(n - i));
      return {};
    }
    accumulate(sums, *reading);
  }
  return from_sums(sums, error_bounds);
}

}  // namespace tambrelo::reconstruction
