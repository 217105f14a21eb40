#pragma once
// Work vectors of the render budget and of staged rendering.

#include <array>
#include <cstdint>

namespace tambrelo {

inline constexpr std::size_t kWorkCounters = 19;

// The work one sounding voice of an instrument costs, as 19 counters. Counter
// order matters: the budget check reports the first counter that fails. The
// same shape holds work totals.
struct WorkModel {
  std::array<std::uint64_t, kWorkCounters> counters{};

  // Each counter times n, saturating.
  WorkModel times(std::uint64_t n) const noexcept;
  // Counter by counter, saturating.
  WorkModel& operator+=(const WorkModel& other) noexcept;
  friend bool operator==(const WorkModel&, const WorkModel&) = default;
};

// The 32 work counters of one phase-mixture integration, in declared order.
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
};

inline constexpr std::size_t kRenderWorkCounters = 33;

// Staged-render statistics: counter 0 counts the phase-mixture records
// accumulated, counters 1..32 their fields; saturating, with an overflow flag.
struct RenderWork {
  std::array<std::uint64_t, kRenderWorkCounters> counters{};
  std::uint8_t overflow = 0;

  // total += other, saturating; the flag becomes set once either flag is set or
  // any addition saturated.
  static void accumulate(RenderWork& total, const RenderWork& other) noexcept;
  // One phase-mixture record: counter 0 += 1, counters 1..32 += its fields.
  static void add_phase_work(RenderWork& total, const PhaseMixtureWork& record) noexcept;
  friend bool operator==(const RenderWork&, const RenderWork&) = default;
};

// The fault of a staged frame. The payloads of Phase, WavetablePreparation and
// SourceProgram belong to the oscillator reconstruction and source-program
// code; the engine passes them through as a code.
struct SourceRenderError {
  enum class Kind : std::uint8_t {
    Phase = 0,
    WavetablePreparation = 1,
    NonfiniteSample = 2,
    WorkOverflow = 3,
    SourceRejected = 4,
    SourceProgram = 5,
  };
  Kind kind = Kind::SourceRejected;
  std::uint32_t detail = 0;
  friend bool operator==(const SourceRenderError&, const SourceRenderError&) = default;
};

}  // namespace tambrelo
