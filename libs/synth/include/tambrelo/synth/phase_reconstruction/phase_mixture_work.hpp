#pragma once
// The work counters of one phase-mixture integration. Counters only grow:
// a checked increment refuses to pass the largest value (the integration then
// ends with WorkBudgetExceeded), and the few plain additions saturate.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tambrelo {

// The 32 work counters, in declared (and debug text) order.
struct PhaseMixtureWork {
  std::uint32_t candidate_panels = 0;
  std::uint32_t stable_panels = 0;
  std::uint32_t boundary_panels = 0;
  std::uint32_t component_attempts = 0;
  std::uint32_t taylor_preparation_failures = 0;
  std::uint32_t taylor_preflight_refinements = 0;
  std::uint32_t taylor_completion_attempts = 0;
  std::uint32_t taylor_completion_failures = 0;
  std::uint32_t reader_hull_calls = 0;
  std::uint32_t boundary_admitted_panels = 0;
  std::uint64_t zero_components = 0;
  std::uint32_t affine_attempts = 0;
  std::uint32_t affine_component_attempts = 0;
  std::uint32_t affine_admitted_intervals = 0;
  std::uint32_t affine_harmonics = 0;
  std::uint32_t affine_series_terms = 0;
  std::uint32_t reader_affine_attempts = 0;
  std::uint32_t reader_cell_pieces = 0;
  std::uint32_t reader_cell_boundaries = 0;
  std::uint32_t reader_affine_admitted_intervals = 0;
  std::uint32_t reader_polynomial_attempts = 0;
  std::uint32_t reader_polynomial_component_evaluations = 0;
  std::uint32_t reader_polynomial_radius_evaluations = 0;
  std::uint32_t reader_polynomial_admitted_panels = 0;
  std::uint32_t reader_polynomial_fallbacks = 0;
  std::uint32_t derivative_anchor_builds = 0;
  std::uint32_t derivative_anchor_shifts = 0;
  std::uint32_t derivative_anchor_completion_attempts = 0;
  std::uint32_t derivative_anchor_fallbacks = 0;
  std::uint32_t reader_moment_blocks = 0;
  std::uint32_t reader_moment_cells = 0;
  std::uint32_t reader_moment_fallbacks = 0;

  // The 32 fields widened, in declared order.
  std::array<std::uint64_t, 32> widened() const noexcept;
  // Their names, in the same order.
  static const std::array<std::string_view, 32>& field_names() noexcept;

  // One more on a counter; false, with the counter unchanged, when it is at
  // its largest value.
  template <std::unsigned_integral T>
  [[nodiscard]] static constexpr bool increment(T& counter) noexcept {
    if (counter == std::numeric_limits<T>::max()) return false;
    ++counter;
    return true;
  }
  // counter + amount; false, with the counter unchanged, when the sum would
  // pass the largest value.
  template <std::unsigned_integral T>
  [[nodiscard]] static constexpr bool increase(T& counter, T amount) noexcept {
    if (counter > std::numeric_limits<T>::max() - amount) return false;
    counter = static_cast<T>(counter + amount);
    return true;
  }
  // The unchecked additions: saturating, never wrapping.
  template <std::unsigned_integral T>
  static constexpr void add(T& counter, T amount) noexcept {
    const T sum = static_cast<T>(counter + amount);
    counter = sum < counter ? std::numeric_limits<T>::max() : sum;
  }

  friend bool operator==(const PhaseMixtureWork&, const PhaseMixtureWork&) = default;
};

std::string debug(const PhaseMixtureWork& work);

}  // namespace tambrelo
