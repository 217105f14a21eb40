#pragma once
// The eight Bernstein moments of one sub-sample interval as admitted against
// the accuracy tolerance, the 32 of one output interval, and the moment
// routines the integration paths share. Moment k of sub-interval j is
// ∫₀¹ B_k(s)·y(j + s) ds with B_k(s) = C(7, k)·s^k·(1 − s)^(7 − k); each B_k
// integrates to 1/8. Pure and allocation-free (audio thread).

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/enclosures8.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_failure.hpp"

namespace tambrelo::reconstruction {

using dsp::Enclosure;
using dsp::Enclosures8;

// One admitted sub-interval; `moments` and `midpoints` are the prefilter's input.
struct IntervalMoments {
  Enclosures8 moments{};
  std::array<double, 8> midpoints{};
  std::array<double, 8> radii{};
  std::uint32_t panels = 0;  // 0: a slot that was not filled
};

struct MixtureIntegral {
  std::array<IntervalMoments, 32> intervals{};  // slots not integrated stay all zero
  std::uint32_t candidate_panels = 0;           // as the counter stood when the result was made
};

// The outcomes of an integration path: Integrated, Failed or Declined (no
// error: the caller goes on to its next method with the counters as they stand).
struct MixtureDeclined {
  friend bool operator==(MixtureDeclined, MixtureDeclined) = default;
};
using MixtureOutcome = std::variant<MixtureIntegral, PhaseMixtureIntegrationError, MixtureDeclined>;

// Each moment plus e, under the exact-zero rule.
Enclosures8 offset_moments(const Enclosures8& moments, Enclosure e) noexcept;
// For each moment the larger of upper(mid − lo) and upper(hi − mid), mid = lo × 0.5 + hi × 0.5.
std::array<double, 8> moment_radii(const Enclosures8& moments) noexcept;
std::array<double, 8> moment_midpoints(const Enclosures8& moments) noexcept;

// The moments widened by [−allowance, allowance], admitted when every end,
// radius and midpoint is finite and every radius at most the tolerance.
std::optional<IntervalMoments> admit_interval_moments(const Enclosures8& moments, double allowance,
                                                      double tolerance) noexcept;

// accumulator += weight × piece for each moment (exact-zero rule); true when
// all 16 ends are finite.
bool accumulate_scaled_moments(Enclosures8& accumulator, Enclosure weight, const Enclosures8& piece) noexcept;

}  // namespace tambrelo::reconstruction
