#pragma once
// A rigorous upper bound of the Taylor remainder after n terms of
//   f(z) = x · P1(z) · P2(z) · P3(z) · e^(i·2π·d·φ(z))
// on every point within distance y of the expansion point, by Cauchy's
// estimate on a circle of radius ρ > y. Radii are powers of two in [1, 2^30],
// chosen by a doubling search in plain arithmetic; the smallest bound over at
// most five candidates is returned. The phase-plan cache keeps what does not
// change while one panel is integrated. Allocation-free; any thread, the
// audio thread included. A cache belongs to one caller at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/dsp/bounds/ratio_power_cache.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

enum class PhasePlanState : std::uint8_t { Empty, GrowthOnly, ExpFailed, ExpReady };

// The results for one radius ρ.
struct PhasePlan {
  PhasePlanState state = PhasePlanState::Empty;
  double exp_bound = 0.0;        // valid in ExpReady
  std::uint64_t exp_key = 0;     // the d the exponential bound was computed for
  std::uint64_t radius_key = 0;  // bit pattern of ρ
  Enclosure growth{0.0, 0.0};    // G(ρ) = Σ k>=1 |φ_k|·ρ^k
};

// Borrows the phase coefficients (index = power): it must not outlive them.
class PhasePlanCache {
 public:
  static constexpr std::size_t max_coefficients = 20;
  static constexpr std::size_t memo_size = 31;
  static constexpr std::size_t slot_count = 5;

  explicit PhasePlanCache(std::span<const Enclosure> coefficients) noexcept : coefficients_(coefficients) {}

  std::span<const Enclosure> coefficients() const noexcept { return coefficients_; }
  // |φ_k| for k < 20 (0 past the end), filled on first use.
  const std::array<double, max_coefficients>& magnitudes() noexcept;
  // G(ρ), from its slot or computed into the slot at the cursor (round-robin).
  Enclosure plan(double radius) noexcept;
  // An upper bound of e^(ω·G) for the slot of ρ, kept per d; nothing when it fails.
  std::optional<double> exp_bound(double radius, std::uint64_t d, Enclosure omega, Enclosure growth) noexcept;
  // S(ρ) = Σ k·|φ_k|·ρ^k in round-to-nearest, ρ = 2^e with 0 <= e <= 30, memoised.
  double growth_sum(double radius) noexcept;

  const std::array<PhasePlan, slot_count>& plans() const noexcept { return plans_; }
  std::size_t cursor() const noexcept { return cursor_; }

 private:
  PhasePlan* find_slot(double radius) noexcept;

  std::span<const Enclosure> coefficients_;
  std::array<double, max_coefficients> magnitudes_{};
  bool magnitudes_filled_ = false;
  std::array<double, memo_size> growth_memo_{};
  std::uint32_t growth_valid_ = 0;
  std::array<PhasePlan, slot_count> plans_{};
  std::size_t cursor_ = 0;
};

// The panel integrator's cell: empty until the first bound of the panel needs it.
struct PhasePlanCell {
  std::optional<PhasePlanCache> cache;
  bool initialising = false;
};

// The cell's cache, built over the panel's 20 phase coefficients while the
// cell is empty and returned unchanged afterwards. Re-entering the
// initialisation stops the program.
PhasePlanCache& panel_phase_plan_cache(PhasePlanCell& cell, std::span<const Enclosure, 20> phase) noexcept;

// An outward-rounded upper bound of e^a for 0 <= a <= 1024; nothing outside.
std::optional<double> exp_upper_bound(double a) noexcept;

// ω = 2π·d as an enclosure.
Enclosure two_pi_times(std::uint64_t d) noexcept;

using CoefficientList = std::span<const Enclosure>;

// The bound, or nothing when no bound is available (invalid input, y >= 2^30,
// or no candidate radius succeeded). Each list holds 1 to 20 amplitude
// coefficients; 1 to 3 lists. The cache and the power cache (null = none)
// are updated in place.
std::optional<double> cauchy_bound(PhasePlanCache& cache, std::span<const CoefficientList> lists, double x,
                                   std::uint64_t d, double y, unsigned n, RatioPowerCache* powers) noexcept;

// The validated inputs of one bound, as cauchy_bound hands them to each radius.
struct CauchyTerms {
  PhasePlanCache* cache;
  std::array<std::array<double, 20>, 3> list_magnitudes;  // 0 past each list
  std::size_t list_count;
  double x;
  std::uint64_t d;
  double y;
  unsigned n;
  Enclosure omega;  // two_pi_times(d)
  RatioPowerCache* powers;
};

// The bound on the circle of radius ρ = 2^e (0 <= e <= 30, ρ > y), or nothing.
std::optional<double> cauchy_bound_at_radius(const CauchyTerms& terms, double radius) noexcept;

}  // namespace tambrelo::dsp
