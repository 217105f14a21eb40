// Samples heard through the engine: the test sine played across keys at its
// root frequency's pitches, a forward loop over a region that holds no whole
// number of periods, and a ping-pong loop. Each sound is also written as a
// WAV file into the build tree.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::Rendered;
using test::stretch;
using test::TimedNote;
using test::wire;

constexpr double kRootHz = 220.0;

// A sample player over the test sample (`seconds` long, its sine at the root
// on the right channel), whose right tap is heard on both channels under a
// flat amplitude envelope.
ModularProgram sample_patch(std::initializer_list<std::pair<std::size_t, float>> values, std::size_t seconds = 1) {
  test::ProgramBuilder b;
  b.sample(test::ramp_and_sine_sample(48000 * seconds, kRootHz));
  const NodeKind player = K::SamplePlayer{SampleId{0}};
  b.node(1, player)
      .inputs(NodeId{1}, {by_default(InputDefault::VoicePitch),
                          {},
                          {},
                          {},
                          {},
                          by_default(InputDefault::Gate),
                          {},
                          {},
                          by_default(InputDefault::One),
                          {}})
      .outputs(NodeId{1}, 0, test::kernel_taps(player));
  for (const auto& [column, x] : values) b.value(NodeId{1}, column, ParameterValue::binary32(x));
  b.node(2, K::Output{}).inputs(NodeId{2}, {wire(1), wire(1)}).outputs(NodeId{2}, 4, 2);
  b.value(NodeId{2}, 0, ParameterValue::binary32(1.0f));
  return b.signals(6).amplitude({0.5f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.4f}).build_program().value();
}

Rendered sounded(const std::string& name, const ModularProgram& program, const std::vector<TimedNote>& events,
                 double seconds) {
  Rendered out = test::render_patch(program, events, seconds);
  test::write_sound(name, out);
  EXPECT_TRUE(test::all_finite(out.left) && test::all_finite(out.right)) << name;
  EXPECT_GT(test::peak_abs(out.left), 0.1f) << name;
  return out;
}

// Columns: 5 and 6 region, 8 mode, 9 overlap ms.
constexpr float kForward = 1.0f;
constexpr float kPingPong = 2.0f;

TEST(SampleSounds, TheSinePlaysAtEachKeysPitch) {
  const std::uint8_t keys[] = {45, 52, 57, 62, 69, 76, 81};
  std::vector<TimedNote> events;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    events.push_back({0.5 * static_cast<double>(i), TrackEvent::note_on(keys[i], 0.0f, 1.0f)});
    events.push_back({0.5 * static_cast<double>(i) + 0.45, TrackEvent::note_off(keys[i])});
  }
  // Two seconds last half a second at four times the root.
  const ModularProgram program = sample_patch({}, 2);
  const Rendered out = sounded("sample-across-keys", program, events, 0.5 * static_cast<double>(std::size(keys)));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const double hz = kRootHz * std::exp2((keys[i] - 57) / 12.0);
    const double from = 0.5 * static_cast<double>(i) + 0.05;
    const auto p =
        estimate_pitch(stretch(out.right, from, from + 0.35), test::kSoundRate, {hz * 0.9, hz * 1.1, 1e-4, 0.0, 32768});
    ASSERT_TRUE(p.has_value()) << int{keys[i]};
    EXPECT_NEAR(1200.0 * std::log2(p->frequency_hz / hz), 0.0, 2.0) << int{keys[i]};
  }
}

TEST(SampleSounds, AForwardLoopSeamHasNoClick) {
  // 0.1 .. 0.77 of the sample holds 147.4 periods: a plain wrap jumps.
  const auto seam_steps = [](float overlap_ms, const std::string& name) {
    const ModularProgram program = sample_patch({{5, 0.1f}, {6, 0.77f}, {8, kForward}, {9, overlap_ms}});
    const Rendered out = sounded(name, program, {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)}}, 2.5);
    // The first pass reaches the region's end at 0.67 s; the loop wraps
    // every 0.64 s after that.
    return std::pair{test::largest_step(stretch(out.right, 0.05, 0.6)),
                     test::largest_step(stretch(out.right, 0.6, 2.4))};
  };
  const auto [own, seams] = seam_steps(30.0f, "sample-forward-loop");
  EXPECT_LE(seams, own * 1.02f);
  const auto [plain_own, plain_seams] = seam_steps(0.0f, "sample-forward-loop-no-overlap");
  EXPECT_GT(plain_seams, plain_own * 4.0f);
}

TEST(SampleSounds, APingPongLoopTurnsWithoutAClick) {
  const ModularProgram program = sample_patch({{5, 0.2f}, {6, 0.3f}, {8, kPingPong}});
  const Rendered out = sounded("sample-ping-pong", program, {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)}}, 1.0);
  // Turning at each end of a 0.1 s region, it keeps the sine's slope and
  // level.
  const float own = test::largest_step(stretch(out.right, 0.01, 0.09));
  EXPECT_LE(test::largest_step(stretch(out.right, 0.09, 0.95)), own * 1.02f);
  EXPECT_NEAR(test::rms(stretch(out.right, 0.5, 0.9)), test::rms(stretch(out.right, 0.01, 0.09)), 0.05);
}

// Two seconds of a chirp from 200 Hz to 2 kHz in both channels.
ProgramSample chirp_sample() {
  std::vector<float> frames(2 * test::kSoundRate);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double t = static_cast<double>(i) / test::kSoundRate;
    frames[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * (200.0 * t + 450.0 * t * t)));
  }
  auto prepared = prepare_sample(frames, frames, test::kSoundRate, false);
  EXPECT_TRUE(prepared.has_value());
  return {std::move(*prepared), 200.0};
}

TEST(SampleSounds, AGrainCloudOverAChirpAtThreeDensities) {
  // 16 grains of 80 ms scanning the chirp once every two seconds, spread in
  // position and pan. Columns: 5 scan, 8 density, 9 duration, 10 position
  // and 13 pan spreads, 21 scan rate (region lengths a second).
  double previous = 0.0;
  for (const float density : {10.0f, 50.0f, 200.0f}) {
    test::ProgramBuilder b;
    b.sample(chirp_sample());
    const NodeKind cloud = K::Granular{SampleId{0}, 16};
    b.node(1, cloud)
        .inputs(NodeId{1}, {by_default(InputDefault::VoicePitch),
                            {},
                            {},
                            {},
                            {},
                            {},
                            {},
                            by_default(InputDefault::Gate),
                            {},
                            {},
                            {},
                            by_default(InputDefault::One)})
        .outputs(NodeId{1}, 0, test::kernel_taps(cloud));
    for (const auto& [column, x] :
         {std::pair{5, 0.0f}, {8, density}, {9, 80.0f}, {10, 0.05f}, {13, 0.7f}, {21, 0.5f}}) {
      b.value(NodeId{1}, static_cast<std::size_t>(column), ParameterValue::binary32(x));
    }
    b.node(2, K::Output{}).inputs(NodeId{2}, {wire(0), wire(1)}).outputs(NodeId{2}, 5, 2);
    b.value(NodeId{2}, 0, ParameterValue::binary32(1.0f));
    const ModularProgram program =
        b.signals(7).amplitude({0.5f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.4f}).build_program().value();
    const Rendered out = sounded("grain-cloud-density-" + std::to_string(static_cast<int>(density)), program,
                                 {{0.0, TrackEvent::note_on(55, 0.0f, 1.0f)}}, 2.0);
    // Denser clouds overlap more grains: louder.
    const double level = test::rms(stretch(out.left, 0.2, 1.9));
    EXPECT_GT(level, previous * 1.5) << density;
    previous = level;
  }
}

}  // namespace
}  // namespace tambrelo
