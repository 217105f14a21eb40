/*
 * Pins the text and the limits that callers of the reconstruction errors rely on. One expected
 * string for an empty work record is written out by hand and reused inside the longer error texts,
 * so a renamed or reordered counter shows up in several tests. Other tests cover how counters
 * behave at their maximum and which integration limits are accepted. The last one sends an error
 * through the engine and checks that both the error and the summed work arrive intact.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "../engine/staged_rig.hpp"
#include "../tier_ceiling.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_limits.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"
#include "tambrelo/synth/phase_reconstruction/source_render_error.hpp"

namespace tambrelo::reconstruction {
namespace {

// The names are spelled out here instead of being read from field_names(), so the test does not
// compare the record with itself. Their order is part of what is checked.
std::string zero_work_text() {
  std::string s = "PhaseMixtureWork { ";
  const char* names[] = {"candidate_panels",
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
  // The separator is empty for the first name only, so the list neither starts nor ends with a
  // comma.
  for (std::size_t i = 0; i < std::size(names); ++i) s += std::string(i ? ", " : "") + names[i] + ": 0";
  return s + " }";
}

TEST(PhaseMixtureWork, AZeroRecordPrintsItsThirtyTwoFieldsInOrder) {
  EXPECT_EQ(debug(PhaseMixtureWork{}), zero_work_text());
  // sizeof does not evaluate the call. Dividing the size of the returned array by that of one view
  // gives its length.
  EXPECT_EQ(sizeof(PhaseMixtureWork::field_names()) / sizeof(std::string_view), 32u);
}

// The two operations differ at the top: increment returns false and leaves the value in place, so
// the caller can stop, while add clamps without reporting it.
TEST(PhaseMixtureWork, CheckedIncrementsStopAtTheTopAndAdditionsSaturate) {
  PhaseMixtureWork w;
  EXPECT_TRUE(PhaseMixtureWork::increment(w.candidate_panels));
  EXPECT_EQ(w.candidate_panels, 1u);
  w.stable_panels = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(PhaseMixtureWork::increment(w.stable_panels));
  EXPECT_EQ(w.stable_panels, std::numeric_limits<std::uint32_t>::max());
  // This counter is 64 bits wide, so its limit is the 64-bit maximum and not the 32-bit one used
  // above.
  w.zero_components = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(PhaseMixtureWork::increment(w.zero_components));
  // The true sum is 4400000000, above 4294967295. Wrapping would leave 105032704, a plausible
  // count, which is why the maximum is expected.
  w.reader_cell_pieces = 4000000000u;
  PhaseMixtureWork::add(w.reader_cell_pieces, 400000000u);
  EXPECT_EQ(w.reader_cell_pieces, std::numeric_limits<std::uint32_t>::max());
  PhaseMixtureWork::add(w.affine_harmonics, 7u);
  EXPECT_EQ(w.affine_harmonics, 7u);
}

TEST(IntegrationSettings, RefuseADepthLimitAboveFiftyTwo) {
  // The moment source's own settings.
  const IntegrationLimits source{3.75e-7, 0.25, 4096, 4096, 64, 32};
  // make() must hand back the limits unchanged and take the packed flag from the host's table
  // features.
  const auto settings = IntegrationSettings::make(source);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->limits(), source);
  EXPECT_EQ(settings->packed(), table_features().avx2);
  IntegrationLimits deep = source;
  // The limit is inclusive: 52 is accepted and 53 refused, with the other fields left at accepted
  // values.
  deep.depth_limit = 52;
  EXPECT_TRUE(IntegrationSettings::make(deep).has_value());
  deep.depth_limit = 53;
  EXPECT_FALSE(IntegrationSettings::make(deep).has_value());
  {
    // The ceiling must be alive while make() runs, since the settings built under it have to
    // report packed() as false even on a host with AVX2. The braces keep it to this one check.
    tambrelo::test::TierCeiling ceiling(tambrelo::SimdTier::Avx);
    EXPECT_FALSE(IntegrationSettings::make(source)->packed());
  }
}

TEST(FailureVocabulary, PrintsEveryVariantByName) {
  const char* failures[] = {"InvalidInterval",    "InvalidTrajectory",       "NonfiniteEnclosure",
                            "WorkBudgetExceeded", "ComponentBudgetExceeded", "BoundaryBudgetExceeded",
                            "DepthLimit",         "PrecisionFloor",          "AccuracyNotMet"};
  // Casting 0 to 8 ties each name to its numeric value, so inserting or reordering an enumerator
  // fails here.
  for (std::uint8_t i = 0; i < 9; ++i) EXPECT_EQ(debug(static_cast<PhaseMixtureFailure>(i)), failures[i]);

  const std::string w = zero_work_text();
  using E = PhaseReconstructionError;
  using S = SourceRenderError;
  const PhaseReturnFailure h2{PhaseReturnStage::Halfband2, 3};
  // The expected texts follow two patterns: alternatives with named fields print in braces, and
  // those wrapping a single value print in parentheses. A work record left as {} must still print
  // its 32 zeros in full.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Whole doubles keep a decimal part, as in 48000.0. A default SourceRenderError prints as
  // SourceRejected, so that is the alternative it holds when nothing is set.
  const Case cases[] = {
      {debug(h2), "PhaseReturnFailure { stage: Halfband2, lane: 3 }"},
      {debug(E{E::Return{h2, {}}}),
       "Return { failure: PhaseReturnFailure { stage: Halfband2, lane: 3 }, work: " + w + " }"},
      {debug(PhaseBoundsFailure{PhaseBoundsFailure::Output{}}), "Output"},
      {debug(PhaseBoundsFailure{PhaseBoundsFailure::Prefilter{4}}), "Prefilter { interval_index: 4 }"},
      {debug(PhaseBoundsFailure{PhaseBoundsFailure::Return{{PhaseReturnStage::FinalReturn, 0}}}),
       "Return(PhaseReturnFailure { stage: FinalReturn, lane: 0 })"},
      {debug(E{E::UnsupportedArithmetic{}}), "UnsupportedArithmetic"},
      {debug(E{E::LookupRateMismatch{48000.0, 44100.5}}), "LookupRateMismatch { expected: 48000.0, actual: 44100.5 }"},
      {debug(E{E::Integration{{PhaseMixtureFailure::DepthLimit, 5, 0.25, 0.5, {}}}}),
       "Integration(PhaseMixtureIntegrationError { failure: DepthLimit, interval_index: 5, begin: 0.25, end: 0.5, "
       "work: " +
           w + " })"},
      {debug(E{E::Prefilter{9, {}}}), "Prefilter { interval_index: 9, work: " + w + " }"},
      {debug(E{E::Bounds{{PhaseBoundsFailure::Output{}}, {}}}), "Bounds { failure: Output, work: " + w + " }"},
      {debug(S{S::Phase{{E::UnsupportedArithmetic{}}}}), "Phase(UnsupportedArithmetic)"},
      {debug(S{S::WavetablePreparation{WavetablePreparationFailure::NonfiniteBounds}}),
       "WavetablePreparation(NonfiniteBounds)"},
      {debug(S{S::NonfiniteSample{}}), "NonfiniteSample"},
      {debug(S{S::WorkOverflow{}}), "WorkOverflow"},
      {debug(S{}), "SourceRejected"},
      {debug(S{S::SourceProgram{SourceProgramFailure::CursorCommit}}), "SourceProgram(CursorCommit)"},
      {debug(WavetablePreparationFailure::UnsupportedArithmetic), "UnsupportedArithmetic"},
      {debug(SourceProgramFailure::ExternalCommand), "ExternalCommand"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
  // kind() has to follow the alternative held, even when its payload is left at the default.
  EXPECT_EQ(S{S::SourceProgram{}}.kind(), S::Kind::SourceProgram);
}

TEST(SourceRenderError, StopsTheEngineSegmentUnchangedAndCarriesTheWork) {
  using E = PhaseReconstructionError;
  test::StagedRig rig = test::staged_engine("s");
  test::StagedInstrument& source = *rig.staged[0];
  // Three different values go into the first, the eleventh and the last field, so a counter copied
  // to the wrong place changes a total below.
  PhaseMixtureWork work;
  work.candidate_panels = 2;
  work.zero_components = 5;
  work.reader_moment_fallbacks = 1;
  const SourceRenderError fault{SourceRenderError::Phase{{E::Return{{PhaseReturnStage::Halfband2, 3}, work}}}};
  // The same work record is set twice: inside the error, which must arrive unchanged, and on the
  // source, which reports it for each attempt.
  source.fault = fault;
  source.phase_work = work;
  source.fault_on_attempt = 41;  // frame 40
  // The buffers ask for 128 frames, so a stop at frame 40 falls well inside the segment.
  std::vector<float> left(128, 9.0f), right(128, 9.0f);
  const SegmentOutcome outcome = rig.engine->render_segment(left, right, {});
  // This has to be an ASSERT, because the fault fields read below belong to a stopped segment.
  ASSERT_EQ(outcome.kind, SegmentOutcome::Kind::Stopped);
  // Attempts count from 1 and frames from 0. Frames 0 to 39 were rendered, so the index of the
  // failing frame equals the number rendered.
  EXPECT_EQ(outcome.fault_frame, 40u);
  EXPECT_EQ(outcome.frames_rendered, 40u);
  EXPECT_EQ(outcome.fault.fault, fault);
  EXPECT_EQ(debug(outcome.fault.fault), "Phase(" + debug(E{E::Return{{PhaseReturnStage::Halfband2, 3}, work}}) + ")");
  // 41 attempts, the failing one included, each one record.
  EXPECT_EQ(outcome.staged_work.counters[0], 41u);
  // Slot 0 counts records and the work fields follow in order, so field k lands in slot k + 1. The
  // totals are 41 × 2 = 82 for candidate_panels, 41 × 5 = 205 for zero_components and 41 × 1 = 41
  // for the last field.
  EXPECT_EQ(outcome.staged_work.counters[1], 82u);
  EXPECT_EQ(outcome.staged_work.counters[11], 205u);
  EXPECT_EQ(outcome.staged_work.counters[32], 41u);
}

}  // namespace
}  // namespace tambrelo::reconstruction
