/*
 * Exposes the work counters as two parallel arrays, values and names, and prints them as text. The
 * arrays are tied by position alone: debug pairs entry i of widened with entry i of field_names,
 * so both lists must keep the same order. Index 8, for instance, is reader_hull_calls in each, and
 * index 31 is reader_moment_fallbacks.
 */
#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"

#include "tambrelo/base/debug_text.hpp"

namespace tambrelo {

// The braces forbid narrowing, so a counter of a signed or wider type would not compile here. Too
// many entries also fail to compile, but too few leave zeros at the end without a message. A new
// counter therefore needs the array size raised in both functions and an entry at the same place
// in both lists; two swapped entries would compile and mislabel the counts.
std::array<std::uint64_t, 32> PhaseMixtureWork::widened() const noexcept {
  return {candidate_panels,
          stable_panels,
          boundary_panels,
          component_attempts,
          taylor_preparation_failures,
          taylor_preflight_refinements,
          taylor_completion_attempts,
          taylor_completion_failures,
          reader_hull_calls,
          boundary_admitted_panels,
          zero_components,
          affine_attempts,
          affine_component_attempts,
          affine_admitted_intervals,
          affine_harmonics,
          affine_series_terms,
          reader_affine_attempts,
          reader_cell_pieces,
          reader_cell_boundaries,
          reader_affine_admitted_intervals,
          reader_polynomial_attempts,
          reader_polynomial_component_evaluations,
          reader_polynomial_radius_evaluations,
          reader_polynomial_admitted_panels,
          reader_polynomial_fallbacks,
          derivative_anchor_builds,
          derivative_anchor_shifts,
          derivative_anchor_completion_attempts,
          derivative_anchor_fallbacks,
          reader_moment_blocks,
          reader_moment_cells,
          reader_moment_fallbacks};
}

// The array is a compile-time constant with static storage and its views point at string literals,
// so the returned reference stays valid for the whole run and needs no set-up at first use. A
// missing name would show up as an empty view in the last slot.
const std::array<std::string_view, 32>& PhaseMixtureWork::field_names() noexcept {
  static constexpr std::array<std::string_view, 32> names{"candidate_panels",
                                                          "stable_panels",
                                                          "boundary_panels",
                                                          "component_attempts",
                                                          "taylor_preparation_failures",
                                                          "taylor_preflight_refinements",
                                                          "taylor_completion_attempts",
                                                          "taylor_completion_failures",
                                                          "reader_hull_calls",
                                                          "boundary_admitted_panels",
                                                          "zero_components",
                                                          "affine_attempts",
                                                          "affine_component_attempts",
                                                          "affine_admitted_intervals",
                                                          "affine_harmonics",
                                                          "affine_series_terms",
                                                          "reader_affine_attempts",
                                                          "reader_cell_pieces",
                                                          "reader_cell_boundaries",
                                                          "reader_affine_admitted_intervals",
                                                          "reader_polynomial_attempts",
                                                          "reader_polynomial_component_evaluations",
                                                          "reader_polynomial_radius_evaluations",
                                                          "reader_polynomial_admitted_panels",
                                                          "reader_polynomial_fallbacks",
                                                          "derivative_anchor_builds",
                                                          "derivative_anchor_shifts",
                                                          "derivative_anchor_completion_attempts",
                                                          "derivative_anchor_fallbacks",
                                                          "reader_moment_blocks",
                                                          "reader_moment_cells",
                                                          "reader_moment_fallbacks"};
  return names;
}

std::string debug(const PhaseMixtureWork& work) {
  DebugStruct out("PhaseMixtureWork");
  // Values are a copy taken once, so the text describes the counters as they stood at this moment;
  // the names are only referenced.
  const auto values = work.widened();
  const auto& names = PhaseMixtureWork::field_names();
  // The bound comes from the values, and indexing the names with it is in range because both array
  // types have the same length. Fields appear in list order.
  for (std::size_t i = 0; i < values.size(); ++i) out.field(names[i], values[i]);
  return out.finish();
}

}  // namespace tambrelo
