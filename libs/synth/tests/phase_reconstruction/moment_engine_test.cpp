// The staged moment source through the real engine, playing a saw with a
// 6 Hz vibrato: rendered by render_segment in sub-blocks of 256, its frames
// are the road's samples; a NaN node or a flush-to-zero rendering thread
// stops the segment at the frame concerned, the frames before it kept and the
// source's output path as it was, so rendering on from there gives the bits of
// an uninterrupted render.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../wavetable/wavetable_fixtures.hpp"
#include "support/fp_state_guard.hpp"
#include "support/staged_moment_source.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo::reconstruction {
namespace {

using test::StagedMomentSource;

constexpr double kLevel = 0.4;  // soft_clip is the identity there
constexpr std::size_t kFrames = 600;

IntegrationSettings settings() { return *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32}); }

// 440 Hz with a 6 Hz vibrato of 1 %.
PhaseTrajectory vibrato(std::uint64_t n) {
  test::NoteMotion motion;
  motion.hz = 440.0;
  motion.amplitude = kLevel;
  motion.vibrato_depth = 0.01;
  motion.vibrato_hz = 6.0;
  return test::note_trajectory(motion, static_cast<double>(n));
}

struct MomentRig {
  test_tables::BuiltWavetable built = test_tables::build(test_tables::saw());
  WavetableGeometry geometry = test_tables::bound(built);
  StagedMomentSource* source = nullptr;
  std::optional<SynthEngine> engine;
};

std::unique_ptr<MomentRig> moment_engine() {
  auto rig = std::make_unique<MomentRig>();
  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  MomentRig* r = rig.get();
  options.instrument_builder = [r](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                   bool) -> InstrumentResult {
    auto source = std::make_unique<StagedMomentSource>(r->geometry, settings(), vibrato);
    r->source = source.get();
    return source;
  };
  auto built = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
  if (!built) {
    ADD_FAILURE() << "engine build failed";
    return rig;
  }
  rig->engine.emplace(std::move(*built));
  return rig;
}

std::vector<float> make_driver_samples(const WavetableGeometry& geometry, std::size_t count) {
  test::SampleRoad road(geometry, settings());
  std::vector<float> out;
  for (std::size_t n = 0; n < count; ++n) {
    const auto outcome = road.render(vibrato(n));
    out.push_back(static_cast<float>(std::get<test::RoadSample>(outcome).value));
  }
  return out;
}

// The driver's samples of the same note, frame by frame (made once: each is
// a partition of a moving interval).
const std::vector<float>& driver_samples(const WavetableGeometry& geometry) {
  static const std::vector<float> samples = make_driver_samples(geometry, kFrames);
  return samples;
}

// Renders in sub-blocks of 256; the outcome of the first stopped segment, if any.
std::optional<SegmentOutcome> render(SynthEngine& engine, std::vector<float>& left, std::vector<float>& right,
                                     std::size_t& done) {
  done = 0;
  while (done < left.size()) {
    const std::size_t n = std::min<std::size_t>(256, left.size() - done);
    const SegmentOutcome outcome =
        engine.render_segment(std::span<float>(left).subspan(done, n), std::span<float>(right).subspan(done, n), {});
    if (outcome.kind != SegmentOutcome::Kind::Completed) {
      done += outcome.frames_rendered;
      return outcome;
    }
    done += n;
  }
  return std::nullopt;
}

TEST(MomentEngine, FramesAreTheDriversSamples) {
  const auto rig = moment_engine();
  ASSERT_TRUE(rig->engine);
  std::vector<float> left(kFrames, 9.0f), right(kFrames, 9.0f);
  std::size_t done = 0;
  const auto stopped = render(*rig->engine, left, right, done);
  ASSERT_FALSE(stopped);
  const std::vector<float>& expected = driver_samples(rig->geometry);
  for (std::size_t n = 0; n < kFrames; ++n) {
    ASSERT_EQ(left[n], expected[n]) << n;
    ASSERT_EQ(right[n], expected[n]) << n;
  }
}

TEST(MomentEngine, ANanNodeStopsTheSegmentAtItsFrame) {
  const auto rig = moment_engine();
  ASSERT_TRUE(rig->engine);
  rig->source->nan_frame = 300;
  std::vector<float> left(kFrames, 9.0f), right(kFrames, 9.0f);
  std::size_t done = 0;
  const auto stopped = render(*rig->engine, left, right, done);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, SegmentOutcome::Kind::Stopped);
  EXPECT_EQ(done, 300u);
  EXPECT_EQ(stopped->fault_frame, 300u - 256u);
  const PhaseMixtureIntegrationError invalid{PhaseMixtureFailure::InvalidTrajectory, 0, 0.0, 1.0, {}};
  EXPECT_EQ(stopped->fault.fault,
            (SourceRenderError{SourceRenderError::Phase{{PhaseReconstructionError::Integration{invalid}}}}));
  const std::vector<float>& expected = driver_samples(rig->geometry);
  for (std::size_t n = 0; n < 300; ++n) ASSERT_EQ(left[n], expected[n]) << n;
  EXPECT_EQ(rig->source->frame(), 300u);
  // From frame 300 on with a clean trajectory: the uninterrupted render's bits.
  rig->source->nan_frame.reset();
  std::vector<float> rest_left(kFrames - 300, 9.0f), rest_right(kFrames - 300, 9.0f);
  ASSERT_FALSE(render(*rig->engine, rest_left, rest_right, done));
  for (std::size_t n = 300; n < kFrames; ++n) {
    ASSERT_EQ(rest_left[n - 300], expected[n]) << n;
    ASSERT_EQ(rest_right[n - 300], expected[n]) << n;
  }
}

TEST(MomentEngine, FlushToZeroStopsAtTheFirstFrame) {
  const auto rig = moment_engine();
  ASSERT_TRUE(rig->engine);
  std::vector<float> left(256, 9.0f), right(256, 9.0f);
  SegmentOutcome outcome;
  {
    test::FpStateGuard ftz(test::FpOverride::FlushToZero);
    outcome = rig->engine->render_segment(left, right, {});
  }
  ASSERT_EQ(outcome.kind, SegmentOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.fault_frame, 0u);
  EXPECT_EQ(outcome.frames_rendered, 0u);
  EXPECT_EQ(outcome.fault.fault,
            (SourceRenderError{SourceRenderError::Phase{{PhaseReconstructionError::UnsupportedArithmetic{}}}}));
}

}  // namespace
}  // namespace tambrelo::reconstruction
