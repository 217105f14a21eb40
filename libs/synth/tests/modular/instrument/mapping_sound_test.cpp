// Patches heard through a pooled engine after a mapping moved the track onto
// them: a polyphonic saw, a mono legato sine with glide and a binary32 sine
// with two macros, each first built from a patch of the same nodes with other
// values, then mapped through the engine's replacement before the first note.
// Every block renders under the real-time guard with a probe running; every
// sound is written as a WAV file into the build tree.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime/engine_sound.hpp"
#include "modular_engine_rig.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::frame_at;
using test::kSoundBlock;
using test::kSoundRate;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

constexpr AmplitudeSettings kAmplitude{
    .attack = 5.0f, .decay = 150.0f, .sustain = 0.7f, .release = 250.0f, .velocity_amount = 0.0f, .voice_gain = 0.4f};
const InputSlot kPitch = by_default(InputDefault::VoicePitch);

// An oscillator (node index 0) at `level`, through a mixer at `gain` (node
// index 1) into the output node.
ProgramBuilder oscillator_builder(Waveform waveform, float level, float gain) {
  ProgramBuilder b;
  b.node(1, K::Oscillator{waveform}).inputs(NodeId{1}, {kPitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1);
  b.value(NodeId{1}, 3, ParameterValue::binary32(level));
  b.node(2, K::Mixer{}).inputs(NodeId{2}, {wire(0), {}, {}, {}}).outputs(NodeId{2}, 1, 1);
  b.value(NodeId{2}, 0, ParameterValue::binary32(gain));
  b.node(3, K::Output{}).inputs(NodeId{3}, {wire(1), wire(1)}).outputs(NodeId{3}, 2, 2);
  b.signals(4).amplitude(kAmplitude).work_model(test::mapping_work_model());
  return b;
}

SharedBlock<ModularProgram> built(const ProgramBuilder& b) { return b.build().value(); }

// A mapping keeps the instrument's base values; its control events move them.
ControlEvent level_event(float level) {
  const std::uint8_t code = parameter_descriptors(K::Oscillator{Waveform::Saw})[3].code;
  return ControlEvent::make(ControlEvent::Kind::Parameter32,
                            NodeParameter32{level, ParameterReference::of(NodeId{1}, code)});
}

constexpr MonoSettings kLegatoGlide{kGlideLawLinear, 24.0f, 36.0f, 1, 0, 1, 0};

// Macro 0 moves the oscillator's level, macro 1 the mixer's gain.
ProgramBuilder two_macro_builder(float level_amount, float gain_amount) {
  ProgramBuilder b = oscillator_builder(Waveform::Sine, 0.2f, 0.5f);
  b.macro(0, MappingValue::binary32(0.5f)).assign(0, 0, 3, MappingValue::binary32(level_amount));
  b.macro(1, MappingValue::binary32(1.0f)).assign(1, 1, 0, MappingValue::binary32(gain_amount));
  return b;
}

struct TimedControl {
  double seconds;
  ControlEvent event;
};

struct Heard {
  const char* name;
  SharedBlock<ModularProgram> source, target;
  std::vector<ControlEvent> mapped;  // the mapping's control events
  std::uint64_t polyphony;
  std::vector<TimedNote> notes;
  std::vector<TimedControl> controls;
  double seconds;
  double first_hz;  // the first note's
  std::function<void(const Heard&, const Rendered&)> check;
};

struct Take {
  Rendered out;
  std::uint64_t audio_allocations = 0;
  std::uint64_t answers = 0;
  bool answers_finite = true;
};

// The track built on the source patch, mapped onto the target (with the
// mapping's control events) in the first block, then played: each event sent before the block that starts nearest
// its time, a probe of the oscillator's level every 50 ms.
Take play_after_mapping(const Heard& c) {
  Take take;
  test::ModularEngine rig(c.source, c.polyphony, static_cast<float>(kSoundRate));
  const std::size_t blocks = frame_at(c.seconds) / kSoundBlock;
  take.out = {std::vector<float>(blocks * kSoundBlock), std::vector<float>(blocks * kSoundBlock)};
  auto mapping = test::prepare_mapping(*rig.modular, c.target, test::MappingPlan::in(rig.pool).events(c.mapped));
  EXPECT_TRUE(rig.owner->send(test::request_of(test::continuation(*rig.owner, std::move(mapping)))));
  auto request = std::make_unique<ProbeRequest>();
  request->query.slots[0] = ParameterAddress::column(NodeId{1}, 3);
  request->generation = 1;
  request->interval_frames = frame_at(0.05);
  EXPECT_EQ(rig.handle().probe()->request(std::move(request)), nullptr);

  std::size_t next_note = 0;
  std::size_t next_control = 0;
  const auto due = [](double seconds, std::size_t b) { return frame_at(seconds) / kSoundBlock <= b; };
  for (std::size_t b = 0; b < blocks; ++b) {
    for (; next_note < c.notes.size() && due(c.notes[next_note].seconds, b); ++next_note) {
      EXPECT_TRUE(rig.handle().try_send(EngineCommand::track_event(0, c.notes[next_note].event)));
    }
    for (; next_control < c.controls.size() && due(c.controls[next_control].seconds, b); ++next_control) {
      EXPECT_TRUE(
          rig.handle().try_send(EngineCommand::instrument(0, c.controls[next_control].event.as_instrument_event())));
    }
    const auto left = std::span(take.out.left).subspan(b * kSoundBlock, kSoundBlock);
    const auto right = std::span(take.out.right).subspan(b * kSoundBlock, kSoundBlock);
    test::RealtimeGuard guard;
    rig.audio().render_stereo(left, right);
    guard.disarm();
    take.audio_allocations += guard.allocations() + guard.frees();
    if (b == 0) {
      // The mapping came back installed; its owner frees what it gave up.
      auto back = rig.owner->collect();
      EXPECT_NE(back, nullptr);
      if (back) {
        EXPECT_TRUE(back->entries[0].status.committed());
        EXPECT_EQ(test::mapping_in(*back).installed, 1);
      }
      EXPECT_EQ(rig.modular->patch().get(), c.target.get());
    }
    while (auto record = rig.handle().probe()->try_pop()) {
      if (record->kind != ProbeRecord::Case::Answer) continue;
      ++take.answers;
      take.answers_finite = take.answers_finite && std::isfinite(record->answer.slots[0].modulated);
    }
    (void)rig.handle().probe()->free_returned();
  }
  return take;
}

std::optional<double> pitch_hz(const Rendered& out, double from, double to, double near) {
  const auto found =
      estimate_pitch(stretch(out.left, from, to), kSoundRate, {near * 0.85, near * 1.18, 1e-4, 0.0, 16384});
  if (!found) return std::nullopt;
  return found->frequency_hz;
}

// Seconds from the start to the last sample that is not exactly zero.
double sounding_until(const std::vector<float>& x) {
  const auto last = std::find_if(x.rbegin(), x.rend(), [](float s) { return s != 0.0f; });
  return static_cast<double>(x.rend() - last) / kSoundRate;
}

std::vector<TimedNote> hold(std::uint8_t key, double from, double to) {
  return {{from, TrackEvent::note_on(key, 0.0f, 0.8f)}, {to, TrackEvent::note_off(key)}};
}

Heard polyphonic_saw() {
  // Key 69 alone, released; then a chord of 57, 64 and an identified 73.
  std::vector<TimedNote> notes = hold(69, 0.0, 0.6);
  for (const std::uint8_t key : {57, 64}) {
    for (const TimedNote& n : hold(key, 1.2, 1.8)) notes.push_back(n);
  }
  NoteStart start;
  start.identity = 7;
  start.key = 73;
  start.velocity = 0.8f;
  notes.push_back({1.2, TrackEvent::of(IdentifiedEvent::make_start(start))});
  notes.push_back({1.8, TrackEvent::of(IdentifiedEvent::make_end(7))});
  std::sort(notes.begin(), notes.end(), [](const TimedNote& a, const TimedNote& b) { return a.seconds < b.seconds; });
  return {"mapped-polyphonic-saw",
          built(oscillator_builder(Waveform::Saw, 0.25f, 1.0f)),
          built(oscillator_builder(Waveform::Saw, 0.25f, 1.0f)),
          {level_event(0.4f)},
          8,
          std::move(notes),
          {},
          2.6,
          440.0,
          [](const Heard&, const Rendered& out) {
            // The target's level at the sustain: a saw's RMS is its peak over sqrt(3).
            EXPECT_NEAR(rms(stretch(out.left, 0.4, 0.6)) / (0.4 * 0.4 * 0.7 / std::sqrt(3.0)), 1.0, 0.03);
            // Released with the 250 ms release, silent before the chord.
            EXPECT_GT(rms(stretch(out.left, 0.7, 0.75)), 0.0);
            EXPECT_EQ(test::peak_abs(stretch(out.left, 1.1, 1.2)), 0.0f);
            // The three keys sound together, as loud as one another.
            const auto fundamental = [&](double key) {
              return test::amplitude_at(stretch(out.left, 1.45, 1.8), test::key_frequency(key));
            };
            const double a57 = fundamental(57);
            EXPECT_GT(a57, 0.01);
            EXPECT_NEAR(db(fundamental(64) / a57), 0.0, 1.0);
            EXPECT_NEAR(db(fundamental(73) / a57), 0.0, 1.0);
            const double ends = sounding_until(out.left);
            EXPECT_GT(ends, 1.8 + 0.15);
            EXPECT_LT(ends, 1.8 + 0.5);
          }};
}

Heard mono_legato_glide() {
  // A3, then A4 held over it (glide up 12 semitones at 24 st/s: 0.5 s), A4
  // let go (back down to A3 at 36 st/s: 1/3 s), A3 let go.
  std::vector<TimedNote> notes = {{0.0, TrackEvent::note_on(57, 0.0f, 0.8f)},
                                  {0.5, TrackEvent::note_on(69, 0.0f, 0.8f)},
                                  {1.5, TrackEvent::note_off(69)},
                                  {2.3, TrackEvent::note_off(57)}};
  ProgramBuilder b = oscillator_builder(Waveform::Sine, 0.3f, 1.0f);
  b.mono(kLegatoGlide);
  return {"mapped-mono-legato-glide",
          built(b),
          built(b),
          {level_event(0.5f)},
          1,
          std::move(notes),
          {},
          3.0,
          220.0,
          [](const Heard&, const Rendered& out) {
            const auto key_at = [&](double t, double near) {
              const auto hz = pitch_hz(out, t - 0.02, t + 0.02, near);
              return hz ? 69.0 + 12.0 * std::log2(*hz / 440.0) : 0.0;
            };
            EXPECT_NEAR(pitch_hz(out, 1.1, 1.5, 440.0).value_or(0.0), 440.0, 0.5);
            // On the way up and back down, at the set rates.
            for (const double t : {0.6, 0.75, 0.9}) {
              const double want = 57.0 + 24.0 * (t - 0.5);
              EXPECT_NEAR(key_at(t, test::key_frequency(want)), want, 0.15) << t;
            }
            for (const double t : {1.6, 1.7}) {
              const double want = 69.0 - 36.0 * (t - 1.5);
              EXPECT_NEAR(key_at(t, test::key_frequency(want)), want, 0.15) << t;
            }
            EXPECT_NEAR(pitch_hz(out, 1.95, 2.3, 220.0).value_or(0.0), 220.0, 0.5);
            // Legato: the second key does not strike the envelope again.
            EXPECT_NEAR(db(rms(stretch(out.left, 0.5, 0.52)) / rms(stretch(out.left, 0.46, 0.48))), 0.0, 0.5);
            EXPECT_NEAR(rms(stretch(out.left, 0.35, 0.5)) / (0.5 * 0.4 * 0.7 / std::sqrt(2.0)), 1.0, 0.02);
            const double ends = sounding_until(out.left);
            EXPECT_GT(ends, 2.3 + 0.15);
            EXPECT_LT(ends, 2.3 + 0.5);
          }};
}

ControlEvent macro_event(std::uint32_t macro, float value) {
  return ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{macro, value});
}

Heard binary32_two_macros() {
  // The source's macros drive the same parameters by other amounts: the
  // mapping brings the target's assignments.
  return {"mapped-binary32-two-macros",
          built(two_macro_builder(0.1f, -0.1f)),
          built(two_macro_builder(0.4f, -0.3f)),
          {},
          4,
          hold(69, 0.0, 1.8),
          {{0.6, macro_event(0, 1.0f)}, {1.2, macro_event(1, 0.25f)}},
          2.4,
          440.0,
          [](const Heard& c, const Rendered& out) {
            // The control law's level (oscillator level x mixer gain) at each
            // pair of macro values, under the envelope's sustain and voice gain.
            const auto level = [&](float m0, float m1) {
              const MacroValues macros = MacroValues::binary32({m0, m1, 0, 0, 0, 0, 0, 0});
              const float rate = kSoundRate;
              return static_cast<double>(effective_parameter_value(*c.target, rate, macros, 0, 3)) *
                     effective_parameter_value(*c.target, rate, macros, 1, 0) * 0.4 * 0.7;
            };
            const auto heard = [&](double from) {
              return test::amplitude_at(stretch(out.left, from, from + 0.2), 440.0);
            };
            EXPECT_NEAR(db(heard(0.35) / level(0.5f, 1.0f)), 0.0, 0.1);
            EXPECT_NEAR(db(heard(0.95) / level(1.0f, 1.0f)), 0.0, 0.1);
            EXPECT_NEAR(db(heard(1.55) / level(1.0f, 0.25f)), 0.0, 0.1);
            const double ends = sounding_until(out.left);
            EXPECT_GT(ends, 1.8 + 0.15);
            EXPECT_LT(ends, 1.8 + 0.5);
          }};
}

struct HeardCase {
  const char* name;
  Heard (*make)();
};

void PrintTo(const HeardCase& c, std::ostream* os) { *os << c.name; }

class MappedPatchHeard : public ::testing::TestWithParam<HeardCase> {};

TEST_P(MappedPatchHeard, PlaysTheTargetAsWritten) {
  const Heard c = GetParam().make();
  const Take take = play_after_mapping(c);
  const Rendered& out = take.out;
  test::write_sound(c.name, out);
  ASSERT_TRUE(test::all_finite(out.left) && test::all_finite(out.right));
  EXPECT_EQ(out.left, out.right);
  EXPECT_EQ(take.audio_allocations, 0u);
  EXPECT_GT(take.answers, 0u);
  EXPECT_TRUE(take.answers_finite);
  EXPECT_LE(test::peak_abs(out.left), 0.5f);  // under the engine's soft clip

  EXPECT_NEAR(pitch_hz(out, 0.2, 0.5, c.first_hz).value_or(0.0), c.first_hz, 0.5);
  // The envelope peaks at the end of its 5 ms attack, within a period.
  const std::span<const float> onset = stretch(out.left, 0.0, 0.05);
  const auto loudest =
      std::max_element(onset.begin(), onset.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_NEAR(static_cast<double>(loudest - onset.begin()) * 1000.0 / kSoundRate, 5.0, 1000.0 / c.first_hz);
  c.check(c, out);
  // Silent at the end, and the same bits on another run.
  EXPECT_EQ(test::peak_abs(stretch(out.left, c.seconds - 0.1, c.seconds)), 0.0f);
  const Take again = play_after_mapping(c);
  EXPECT_EQ(again.out.left, out.left);
}

INSTANTIATE_TEST_SUITE_P(Patches, MappedPatchHeard,
                         ::testing::Values(HeardCase{"PolyphonicSaw", &polyphonic_saw},
                                           HeardCase{"MonoLegatoGlide", &mono_legato_glide},
                                           HeardCase{"Binary32TwoMacros", &binary32_two_macros}),
                         [](const ::testing::TestParamInfo<HeardCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tambrelo
