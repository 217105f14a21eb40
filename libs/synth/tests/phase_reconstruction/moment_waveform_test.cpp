// The road of one steady output sample: samples inside their enclosures, the
// floating-point check first, failures that keep the output path's state,
// reduced phases far into a note, and no allocation per sample.
#include <gtest/gtest.h>

#include <limits>

#include "../wavetable/wavetable_fixtures.hpp"
#include "moment_waveform_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/fp_state_guard.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo::reconstruction {
namespace {

using test::RoadOutcome;
using test::RoadSample;
using test::SampleRoad;
using test_waveform::steady_sample;

IntegrationSettings settings() { return *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32}); }

const test_tables::BuiltWavetable& saw_table() {
  // Built once and kept for the whole run, so geometries bound to it in any test never outlive it.
  static const test_tables::BuiltWavetable built = test_tables::build(test_tables::saw());
  return built;
}

TEST(SampleRoad, SamplesStayInsideTheirEnclosures) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  const test_waveform::Render r = test_waveform::render_note(g, 1000.0, 0.8, 0.0, 600);
  EXPECT_EQ(r.failures, 0u);
  EXPECT_LT(r.widest_radius, 1e-4);
  // The saw is heard: the settled samples swing.
  double lo = 0.0;
  double hi = 0.0;
  // The first 200 samples are left to the output path's settling. At 48 samples a turn the other
  // 400 span just over eight periods, enough to meet both extremes.
  for (std::size_t n = 200; n < r.samples.size(); ++n) {
    lo = std::min(lo, r.samples[n]);
    hi = std::max(hi, r.samples[n]);
  }
  // A silent road could also pass the two checks above, so the swing shows that there is a signal.
  EXPECT_GT(hi - lo, 0.5);
}

TEST(SampleRoad, ChecksTheArithmeticFirst) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  SampleRoad road(g, settings());
  const double advance = test_waveform::on_grid(440.0);
  for (const test::FpOverride what :
       {test::FpOverride::FlushToZero, test::FpOverride::DenormalsAreZero, test::FpOverride::RoundTowardZero}) {
    RoadOutcome outcome;
    {
      // The guard covers the render call alone, so the assertions below run with the thread's
      // normal floating-point state.
      test::FpStateGuard guard(what);
      outcome = road.render(steady_sample(advance, 0.5, 0.0, 440.0, 0.0));
    }
    ASSERT_TRUE(std::holds_alternative<PhaseReconstructionError>(outcome));
    EXPECT_TRUE(std::holds_alternative<PhaseReconstructionError::UnsupportedArithmetic>(
        std::get<PhaseReconstructionError>(outcome).value));
  }
  // The same road renders once the state is normal again, so a refusal leaves nothing behind that
  // blocks later samples.
  EXPECT_TRUE(std::holds_alternative<RoadSample>(road.render(steady_sample(advance, 0.5, 0.0, 440.0, 0.0))));
}

TEST(SampleRoad, AFailedSampleKeepsTheOutputPathState) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  SampleRoad failing(g, settings());
  SampleRoad clean(g, settings());
  const double advance = test_waveform::on_grid(440.0);
  // Both roads first take the same 40 samples, so the output path holds real history when the
  // failure comes.
  for (int n = 0; n < 40; ++n) {
    ASSERT_TRUE(std::holds_alternative<RoadSample>(failing.render(steady_sample(advance, 0.5, 0.0, 440.0, n))));
    ASSERT_TRUE(std::holds_alternative<RoadSample>(clean.render(steady_sample(advance, 0.5, 0.0, 440.0, n))));
  }
  PhaseTrajectory bad = steady_sample(advance, 0.5, 0.0, 440.0, 40);
  // One NaN in one node is enough to reject the whole trajectory.
  bad.nodes[12].amplitude = std::numeric_limits<double>::quiet_NaN();
  const RoadOutcome outcome = failing.render(bad);
  ASSERT_TRUE(std::holds_alternative<PhaseReconstructionError>(outcome));
  const auto& error = std::get<PhaseReconstructionError>(outcome);
  ASSERT_TRUE(std::holds_alternative<PhaseReconstructionError::Integration>(error.value));
  const auto& integration = std::get<PhaseReconstructionError::Integration>(error.value).error;
  EXPECT_EQ(integration.failure, PhaseMixtureFailure::InvalidTrajectory);
  // The work counters are still at their defaults: the trajectory was turned down before any work
  // was counted.
  EXPECT_EQ(integration.work, PhaseMixtureWork{});
  // The note goes on from where it was: the same bits as a road that never failed.
  for (int n = 40; n < 80; ++n) {
    // Sample 40 is rendered again, now with a good trajectory. Had the failed call moved the
    // output path, its history would differ from the clean road's and the bits would part.
    const RoadOutcome a = failing.render(steady_sample(advance, 0.5, 0.0, 440.0, n));
    const RoadOutcome b = clean.render(steady_sample(advance, 0.5, 0.0, 440.0, n));
    ASSERT_TRUE(std::holds_alternative<RoadSample>(a) && std::holds_alternative<RoadSample>(b)) << n;
    EXPECT_EQ(std::get<RoadSample>(a).value, std::get<RoadSample>(b).value) << n;
    EXPECT_TRUE(dsp::test::same_bits(std::get<RoadSample>(a).bounds, std::get<RoadSample>(b).bounds)) << n;
  }
}

// An hour into a 1 kHz note (3.6 million turns): with the phases reduced the
// carrier keeps every sample; without, the test reports where the carrier
// first leaves a sample to the partition (or the sample fails).
TEST(SampleRoad, ReducedPhasesStayOnTheCarrierAnHourIn) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  const double advance = test_waveform::on_grid(1000.0);
  // 172.8 million samples at about 1/48 turn each make the 3.6 million turns. The index takes 28
  // bits and the advance at most 23, so the phases are still exact.
  const double hour = std::round(3600.0 * 48000.0);  // samples
  SampleRoad road(g, settings());
  for (int n = 0; n < 64; ++n) {
    const RoadOutcome outcome = road.render(steady_sample(advance, 0.5, 0.0, 1000.0, hour + n));
    ASSERT_TRUE(std::holds_alternative<RoadSample>(outcome)) << n;
    // 32 is the number of intervals in one output sample, so the carrier took them all and left
    // none to the partition.
    EXPECT_EQ(std::get<RoadSample>(outcome).work.affine_admitted_intervals, 32u) << n;
  }
  double declines_at = 0.0;
  // The distance doubles from 1 to 2^40 turns. declines_at is also the stop flag: it stays 0.0
  // until the carrier first declines.
  for (int e = 0; e <= 40 && declines_at == 0.0; ++e) {
    // A new road for each distance keeps one probe's history out of the next.
    SampleRoad raw(g, settings());
    const double samples = std::ldexp(1.0, e) / advance;
    // The false argument leaves the phases unreduced. For e = 10 the sample index is about 1024 ×
    // 48 = 49152.
    const RoadOutcome outcome = raw.render(steady_sample(advance, 0.5, 0.0, 1000.0, std::round(samples)), false);
    const auto* sample = std::get_if<RoadSample>(&outcome);
    if (sample == nullptr || sample->work.affine_admitted_intervals != 32) declines_at = std::ldexp(1.0, e);
  }
  // This figure is reported, not asserted; 0 means that the carrier held at every distance tried.
  std::printf("unreduced phases: the carrier first gives up at %.0f turns (an hour is 3.6e6)\n", declines_at);
}

TEST(SampleRoad, AllocatesNothingPerSample) {
  const WavetableGeometry g = test_tables::bound(saw_table());
  SampleRoad road(g, settings());
  const double advance = test_waveform::on_grid(440.0);
  // Armed only after the table, geometry and road exist, so their own set-up is not counted. The
  // first sample gets no warm-up and must not allocate either.
  test::RealtimeGuard guard;
  for (int n = 0; n < 64; ++n) road.render(steady_sample(advance, 0.5, 0.0, 440.0, n));
  // Disarmed before the expectation, since the test framework may allocate.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo::reconstruction
