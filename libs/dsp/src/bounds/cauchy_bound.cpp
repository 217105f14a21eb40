/*
 * Bounds from above the tail, from order n on and for arguments up to y, of x times a product of
 * up to three polynomials and an exponential of 2πd times a phase polynomial. cauchy_bound
 * validates, settles the exact zeros, picks radii ρ by a plain search and keeps the smallest
 * result of cauchy_bound_at_radius, which evaluates the Cauchy estimate with outward rounding.
 * PhasePlanCache keeps what depends on the phase and ρ, so calls with another d or other lists can
 * reuse it. Its methods change it without a lock, and exp_bound needs plan to have run for the
 * same radius.
 */
#include "tambrelo/dsp/bounds/cauchy_bound.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "../enclosure/magnitude.hpp"
#include "radius_search.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"

namespace tambrelo::dsp {
namespace {

using bounds_detail::growth_sums;
using enclosure_detail::magnitude;
using enclosure_detail::step_down;
using enclosure_detail::step_up;

constexpr std::size_t max_lists = 3;
// Up to 2^53 each integer converts to binary64 exactly, which two_pi_times relies on.
constexpr std::uint64_t max_multiplier = std::uint64_t{1} << 53;

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

bool all_finite(std::span<const Enclosure> list) noexcept {
  for (const Enclosure& e : list) {
    if (!finite(e)) {
      return false;
    }
  }
  return true;
}

// Index of the last entry that is not exactly [0, 0]; 0 for zeros or a constant.
std::size_t degree(std::span<const Enclosure> list) noexcept {
  // The comparison sees k before the decrement, so k runs from size - 1 down to 1, and an empty
  // list gets no round. The list 3, 0, 5, 0 has degree 2.
  for (std::size_t k = list.size(); k-- > 1;) {
    if (!list[k].is_exact_zero()) {
      return k;
    }
  }
  return 0;
}

// An empty list counts as zero, which is what a phase of one coefficient leaves after its constant
// is dropped.
bool all_exact_zero(std::span<const Enclosure> list) noexcept {
  for (const Enclosure& e : list) {
    if (!e.is_exact_zero()) {
      return false;
    }
  }
  return true;
}

// Σ c_k·ρ^k from k = 19 down, outward, with exact zeros kept.
Enclosure amplitude_sum(const std::array<double, 20>& c, double radius) noexcept {
  const Enclosure rho = Enclosure::point(radius);
  Enclosure sum{0.0, 0.0};
  for (std::size_t k = c.size(); k-- > 0;) {
    sum = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(sum, rho), Enclosure::point(c[k]));
  }
  return sum;
}

}  // namespace

// Filled on first use and kept, so a later change to the coefficients would not be noticed.
const std::array<double, PhasePlanCache::max_coefficients>& PhasePlanCache::magnitudes() noexcept {
  if (!magnitudes_filled_) {
    const std::size_t count = coefficients_.size() < max_coefficients ? coefficients_.size() : max_coefficients;
    for (std::size_t k = 0; k < count; ++k) {
      magnitudes_[k] = magnitude(coefficients_[k]);
    }
    magnitudes_filled_ = true;
  }
  return magnitudes_;
}

// Radii match by bit pattern. The pointer leads into plans_, where a later miss in plan may
// overwrite the slot with another radius.
PhasePlan* PhasePlanCache::find_slot(double radius) noexcept {
  const auto key = std::bit_cast<std::uint64_t>(radius);
  for (PhasePlan& slot : plans_) {
    if (slot.state != PhasePlanState::Empty && slot.radius_key == key) {
      return &slot;
    }
  }
  return nullptr;
}

Enclosure PhasePlanCache::plan(double radius) noexcept {
  if (const PhasePlan* slot = find_slot(radius)) {
    return slot->growth;
  }
  // G(ρ) = Σ k>=1 m_k·ρ^k: Horner down to k = 1, then one more factor ρ.
  const std::array<double, max_coefficients>& m = magnitudes();
  const Enclosure rho = Enclosure::point(radius);
  Enclosure sum{0.0, 0.0};
  // The constant m_0 is left out because a constant phase only turns the value and leaves its
  // modulus alone. With m_1 = 2, m_2 = 3 and ρ = 2 the sum goes 3, then 3·2 + 2 = 8, and the last
  // factor gives 16.
  for (std::size_t k = max_coefficients - 1; k >= 1; --k) {
    sum = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(sum, rho), Enclosure::point(m[k]));
  }
  const Enclosure growth = Enclosure::mul_exact_zero(sum, rho);
  // Slots are replaced in turn, whatever their use. GrowthOnly makes exp_bound compute afresh for
  // the new radius.
  plans_[cursor_] = {PhasePlanState::GrowthOnly, 0.0, 0, std::bit_cast<std::uint64_t>(radius), growth};
  cursor_ = (cursor_ + 1) % slot_count;
  return growth;
}

std::optional<double> PhasePlanCache::exp_bound(double radius, std::uint64_t d, Enclosure omega,
                                                Enclosure growth) noexcept {
  PhasePlan* slot = find_slot(radius);
  TAMBRELO_INVARIANT(slot != nullptr, "phase plan asked for an exponential bound before its growth");
  const bool known = slot->state == PhasePlanState::ExpFailed || slot->state == PhasePlanState::ExpReady;
  // A slot remembers one d, failures included. Only d is compared, so omega must be the same
  // whenever d is.
  if (!known || slot->exp_key != d) {
    // Entire when a product is NaN, so its upper bound is +infinity and fails.
    const double a = Enclosure::mul_exact_zero(omega, growth).upper;
    const std::optional<double> bound = exp_upper_bound(a);
    slot->state = bound ? PhasePlanState::ExpReady : PhasePlanState::ExpFailed;
    slot->exp_bound = bound.value_or(0.0);
    slot->exp_key = d;
  }
  if (slot->state == PhasePlanState::ExpFailed) {
    return std::nullopt;
  }
  return slot->exp_bound;
}

double PhasePlanCache::growth_sum(double radius) noexcept {
  const std::optional<int> e = radius_exponent(radius);
  TAMBRELO_INVARIANT(e.has_value(), "phase growth radius is not a power of two from 1 to 2^30");
  // One bit per exponent marks a filled memo entry: radius 8 has exponent 3. Exponents 0 to 30 fit
  // the 32 bits.
  const std::uint32_t bit = std::uint32_t{1} << *e;
  if ((growth_valid_ & bit) == 0) {
    growth_memo_[static_cast<std::size_t>(*e)] = growth_sums(magnitudes(), radius).derivative;
    growth_valid_ |= bit;
  }
  return growth_memo_[static_cast<std::size_t>(*e)];
}

PhasePlanCache& panel_phase_plan_cache(PhasePlanCell& cell, std::span<const Enclosure, 20> phase) noexcept {
  TAMBRELO_INVARIANT(!cell.initialising, "phase plan cache re-entered while it was being built");
  // The phase is read only when the cache is first built; later calls ignore it, so a cell must
  // stay with one phase.
  if (!cell.cache) {
    cell.initialising = true;
    cell.cache.emplace(phase);
    cell.initialising = false;
  }
  return *cell.cache;
}

std::optional<double> exp_upper_bound(double a) noexcept {
  // Written so that NaN fails too. Passing does not promise a result: from about a = 710 the
  // squarings overflow and nothing is returned.
  if (!(a >= 0.0 && a <= 1024.0)) {
    return std::nullopt;
  }
  if (a == 0.0) {
    return 1.0;
  }
  // e^a = (e^b)^(2^s) with b <= 1/16, every operation rounded up.
  int halvings = 0;
  double b = a;
  // Halving is exact here. a = 1 takes 4 rounds to reach 1/16, and the limit 1024 takes 14.
  while (b > 0.0625) {
    b *= 0.5;
    ++halvings;
  }
  double sum = 1.0;
  double term = 1.0;
  for (int j = 1; j <= 12; ++j) {
    term = step_up(step_up(term * b) / j);
    sum = step_up(sum + term);
  }
  // From the 13th term on the series is at most b^13/13! / (1 - b/14).
  term = step_up(step_up(term * b) / 13.0);
  // The divisor is rounded down so that the quotient can only err upward.
  term = step_up(term / step_down(1.0 - step_up(b / 14.0)));
  sum = step_up(sum + term);
  // Each squaring undoes one halving, and stepping up each time keeps the result an upper bound.
  for (int i = 0; i < halvings; ++i) {
    sum = step_up(sum * sum);
    if (!std::isfinite(sum)) {
      return std::nullopt;
    }
  }
  if (!(sum >= 1.0 && std::isfinite(sum))) {
    return std::nullopt;
  }
  return sum;
}

Enclosure two_pi_times(std::uint64_t d) noexcept {
  constexpr Enclosure two_pi = two_pi_enclosure();
  const auto scale = static_cast<double>(d);
  const double p1 = two_pi.lower * scale;
  const double p2 = two_pi.upper * scale;
  // The scale is not negative, so the second branch serves equal products, as for d = 0.
  return p1 < p2 ? round_outward(p1, p2) : round_outward(p2, p1);
}

std::optional<double> cauchy_bound_at_radius(const CauchyTerms& terms, double radius) noexcept {
  // This must come before exp_bound, which stops the program when the radius has no slot.
  const Enclosure growth = terms.cache->plan(radius);

  // A = Π_j Σ_k n_(j,k)·ρ^k.
  Enclosure amplitude = amplitude_sum(terms.list_magnitudes[0], radius);
  for (std::size_t j = 1; j < terms.list_count; ++j) {
    amplitude = Enclosure::mul_exact_zero(amplitude, amplitude_sum(terms.list_magnitudes[j], radius));
  }

  const std::optional<double> exponential = terms.cache->exp_bound(radius, terms.d, terms.omega, growth);
  if (!exponential) {
    return std::nullopt;
  }

  // The geometric factor (y/ρ)^n / (1 - y/ρ).
  const Enclosure ratio = Enclosure::div(Enclosure::point(terms.y), Enclosure::point(radius));
  // The ends swap: the largest ratio gives the smallest remainder. A radius not clearly above y
  // leaves no positive lower end, and the geometric series has no bound.
  const Enclosure rest{step_down(1.0 - ratio.upper), step_up(1.0 - ratio.lower)};
  if (!(rest.lower > 0.0)) {
    return std::nullopt;
  }
  Enclosure power{1.0, 1.0};
  const std::optional<int> exponent = radius_exponent(radius);
  // The shared power cache serves order 24 at power-of-two radii only; other cases multiply n
  // times. For y = 1, ρ = 4 and n = 24 the factor is (1/4)^24 / (3/4).
  if (terms.n == 24 && terms.powers != nullptr && terms.y > 0.0 && exponent) {
    power = ratio_power24(*terms.powers, terms.y, *exponent, ratio);
  } else {
    for (unsigned i = 0; i < terms.n; ++i) {
      power = Enclosure::mul_exact_zero(power, ratio);
    }
  }
  const Enclosure factor = Enclosure::div(power, rest);

  const double bound = Enclosure::mul_exact_zero(Enclosure::mul_exact_zero(Enclosure::point(terms.x), amplitude),
                                                 Enclosure::mul_exact_zero(Enclosure::point(*exponential), factor))
                           .upper;
  if (!(std::isfinite(bound) && bound >= 0.0)) {
    return std::nullopt;
  }
  return bound;
}

std::optional<double> cauchy_bound(PhasePlanCache& cache, std::span<const CoefficientList> lists, double x,
                                   std::uint64_t d, double y, unsigned n, RatioPowerCache* powers) noexcept {
  // Validation.
  const std::span<const Enclosure> phase = cache.coefficients();
  if (phase.empty() || phase.size() > PhasePlanCache::max_coefficients || !all_finite(phase)) {
    return std::nullopt;
  }
  if (lists.empty() || lists.size() > max_lists) {
    return std::nullopt;
  }
  for (const CoefficientList& list : lists) {
    if (list.empty() || list.size() > 20 || !all_finite(list)) {
      return std::nullopt;
    }
  }
  // Nothing means that no bound was found, which callers must keep apart from a bound of 0. Bad
  // input gives nothing even where x or y is 0.
  if (!(std::isfinite(x) && x >= 0.0 && std::isfinite(y) && y >= 0.0) || d > max_multiplier || n < 1 || n > 64) {
    return std::nullopt;
  }

  // Exact-zero answers, in this order.
  if (x == 0.0 || y == 0.0) {
    return 0.0;
  }
  std::size_t degree_sum = 0;
  for (const CoefficientList& list : lists) {
    if (all_exact_zero(list)) {
      return 0.0;
    }
    degree_sum += degree(list);
  }
  // Without a varying phase the product is a plain polynomial. Degrees 7 and 5 reach order 12, so
  // the tail from n = 13 is exactly 0, while n = 12 still needs a bound.
  if ((d == 0 || all_exact_zero(phase.subspan(1))) && degree_sum < n) {
    return 0.0;
  }

  // Magnitudes and the rate.
  CauchyTerms terms{&cache, {}, lists.size(), x, d, y, n, two_pi_times(d), powers};
  cache.magnitudes();
  for (std::size_t j = 0; j < lists.size(); ++j) {
    for (std::size_t k = 0; k < lists[j].size(); ++k) {
      terms.list_magnitudes[j][k] = magnitude(lists[j][k]);
    }
  }

  const std::optional<double> start = bounds_detail::start_radius(y);
  if (!start) {
    return std::nullopt;
  }
  // The doubling search only chooses radii: plain arithmetic.
  const double order = static_cast<double>(n);
  const double found = bounds_detail::search_radius(*start, [&](double radius) {
    double v = cache.growth_sum(radius) * terms.omega.upper;
    for (const auto& list : terms.list_magnitudes) {
      const bounds_detail::GrowthSums sums = growth_sums(list, radius);
      // A sum of zero adds no growth and must not be divided by.
      v += sums.value > 0.0 ? sums.derivative / sums.value : 0.0;
    }
    // The search compares the growth of the phase and the lists with n, the rate at which (y/ρ)^n
    // falls. An overflow or NaN counts as too much growth.
    return std::isfinite(v) && v <= order;
  });

  std::optional<double> best;
  const bounds_detail::CandidateRadii candidates = bounds_detail::candidate_radii(*start, found);
  for (std::size_t i = 0; i < candidates.count; ++i) {
    const std::optional<double> bound = cauchy_bound_at_radius(terms, candidates.radii[i]);
    // Each candidate's bound holds by itself, so the smallest may be taken and failed radii
    // skipped. When all fail, the result is empty.
    if (bound && (!best || *bound < *best)) {
      best = bound;
    }
  }
  return best;
}

}  // namespace tambrelo::dsp
