// Control shapes heard through the engine: a contour-shaped pluck and a slew
// gliding between two held pitches.
// Each sound is also written as a WAV file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::frame_at;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

// A node at `slot` with its values.
void place(ProgramBuilder& b, std::uint32_t id, NodeKind kind, std::vector<InputSlot> inputs, std::size_t slot,
           std::initializer_list<std::pair<std::size_t, float>> values = {}) {
  b.node(id, kind).inputs(NodeId{id}, std::move(inputs)).outputs(NodeId{id}, slot, test::kernel_taps(kind));
  for (const auto& [column, x] : values) b.value(NodeId{id}, column, ParameterValue::binary32(x));
}

// `slot` on both channels under a flat amplitude envelope whose release
// barely falls within these sounds.
ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first) {
  place(b, 99, K::Output{}, {wire(slot), wire(slot)}, first, {{0, 1.0f}});
  return b.signals(first + 2).amplitude({0.5f, 1.0f, 1.0f, 30000.0f, 0.0f, 0.4f}).build_program().value();
}

Rendered heard(const std::string& name, const ModularProgram& program, const std::vector<TimedNote>& events,
               double seconds) {
  Rendered out = test::render_patch(program, events, seconds);
  test::write_sound(name, out);
  EXPECT_TRUE(test::all_finite(out.left) && test::all_finite(out.right)) << name;
  EXPECT_GT(test::peak_abs(out.left), 0.01f) << name;
  EXPECT_LE(test::peak_abs(out.left), 0.5f) << name;
  return out;
}

std::vector<TimedNote> hold(std::uint8_t key, double from, double to) {
  return {{from, TrackEvent::note_on(key, 0.0f, 1.0f)}, {to, TrackEvent::note_off(key)}};
}

const InputSlot kPitch = by_default(InputDefault::VoicePitch);
const InputSlot kGate = by_default(InputDefault::Gate);

// A saw under a contour: 2 ms attack, a curved 300 ms decay to 0.
TEST(ControlShapeSounds, AContourShapedPluck) {
  ProgramBuilder b;
  place(b, 1, K::Oscillator{Waveform::Saw}, {kPitch, {}, {}, {}}, 0, {{3, 0.5f}});
  place(b, 2, K::ContourEnvelope{}, {kGate}, 1,
        {{1, 2.0f}, {3, 300.0f}, {4, 0.0f}, {5, 100.0f}, {7, -4.0f}, {9, 1.0f}});
  place(b, 3, K::Vca{}, {wire(0), wire(1)}, 2, {{0, 1.0f}});
  std::vector<TimedNote> events = hold(57, 0.0, 0.8);
  for (const TimedNote& note : hold(64, 1.0, 1.8)) events.push_back(note);
  const Rendered out = heard("contour-pluck", played(b, 2, 3), events, 2.2);
  const double attack = rms(stretch(out.left, 0.002, 0.012));
  // A steep start (curvature -4 falls fast first), then silence by 300 ms.
  EXPECT_LT(rms(stretch(out.left, 0.1, 0.11)), 0.4 * attack);
  EXPECT_LT(rms(stretch(out.left, 0.31, 0.5)), 1e-3 * attack);
  // The second pluck starts from 0 again.
  EXPECT_NEAR(db(rms(stretch(out.left, 1.002, 1.012)) / attack), 0.0, 1.5);
}

// A mono voice plays A3 and, legato, A4; a linear slew of 440 Hz a second
// between the key frequency and the oscillator (reset to 220 Hz on the
// note) glides the octave in 0.5 s.
TEST(ControlShapeSounds, ASlewGlidesBetweenTwoHeldPitches) {
  ProgramBuilder b;
  place(b, 1, K::Slew{SlewMode::Linear}, {kPitch, {}, {}, {}, {}, {}}, 0,
        {{0, 440.0f}, {1, 440.0f}, {2, 220.0f}, {3, 1.0f}});
  place(b, 2, K::Oscillator{Waveform::Sine}, {wire(1), {}, {}, {}}, 5, {{3, 0.5f}});
  ModularProgram program = played(b, 5, 6);
  program.voice_mode = MonoSettings{kGlideLawOff, 24.0f, 36.0f, 1, 0, 1, 0};
  const std::vector<TimedNote> events = {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)},
                                         {0.5, TrackEvent::note_on(69, 0.0f, 1.0f)},
                                         {1.6, TrackEvent::note_off(69)},
                                         {1.6, TrackEvent::note_off(57)}};
  const Rendered out = heard("slew-portamento", program, events, 1.8);
  const auto pitch_at = [&](double t, double hz) {
    const auto p = estimate_pitch(stretch(out.left, t - 0.02, t + 0.02), test::kSoundRate,
                                  {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
    return p ? p->frequency_hz : 0.0;
  };
  // The glide starts at 0.5 s: 330 Hz a quarter second in, 440 Hz at 1.0 s.
  EXPECT_NEAR(pitch_at(0.3, 220.0), 220.0, 2.0);
  EXPECT_NEAR(pitch_at(0.75, 330.0), 330.0, 8.0);
  EXPECT_LT(pitch_at(0.92, 400.0), 430.0);
  EXPECT_NEAR(pitch_at(1.2, 440.0), 440.0, 2.0);
}

}  // namespace
}  // namespace tambrelo
