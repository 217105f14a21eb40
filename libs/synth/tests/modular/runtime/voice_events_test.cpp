#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::drive;
constexpr auto kB32 = ControlPrecision::Binary32;
constexpr auto kB64 = ControlPrecision::Binary64;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The first row of the voice holding that storage kind.
std::size_t row_of(const ModularVoice& v, NodeStorageKind kind, std::size_t skip = 0) {
  for (std::size_t i = 0; i < v.nodes.size(); ++i) {
    if (v.nodes[i].state.kind() == kind && skip-- == 0) return i;
  }
  ADD_FAILURE() << "no node of kind " << static_cast<int>(kind);
  return 0;
}

MonoNote key_note(std::uint8_t key, float velocity = 0.8f) {
  return MonoNote{MonoNoteTag::Key, {}, 0.0f, velocity, key};
}

// A phase of the oscillator or either LFO law, to compare.
double phase_of(const NodeState& state) {
  if (state.kind() == NodeStorageKind::Oscillator) return state.as<OscillatorNodeState>().core.phase;
  const LfoNode& lfo = state.as<LfoNodeState>().lfo;
  if (const auto* narrow = std::get_if<LfoBinary32Law>(&lfo.law)) return narrow->phase;
  const auto& wide = std::get<LfoBinary64Law>(lfo.law);
  return wide.phase.hi + wide.phase.lo;
}

// A start while the envelope releases: the attack begins at the level it
// reached, and the controls, gains and tuning offset keep moving as they were
// (an idle voice's start snaps them).
TEST(VoiceNoteStart, ARestartWhileReleasingSnapsNothing) {
  const Built built(test::kind_zoo_program(kB32));
  for (const bool releasing : {true, false}) {
    ModularVoice v = built.voice();
    if (releasing) {
      v.start(60, 0.0f, 1.0f);
      drive(v, 0, 300);
      v.release();
      drive(v, 300, 50);
      ASSERT_EQ(v.envelope.stage(), AdsrStage::Release);
    }
    const double level = v.envelope.level();
    const std::size_t filter = row_of(v, NodeStorageKind::Filter);
    v.set_parameter(filter, 0, ParameterValue::binary32(5'000.0f));
    const float cutoff = v.nodes[filter].controls.values32[0];
    v.voice_gain.target = 0.9f;
    v.pitch_offset.set_target(2.0);  // the snap takes the offset target, 0
    v.start(64, 0.0f, 1.0f);
    EXPECT_EQ(v.envelope.stage(), AdsrStage::Attack);
    EXPECT_EQ(v.envelope.level(), level) << "the attack starts from the present level";
    const auto& smoother = std::get<std::vector<Smoother32>>(v.nodes[filter].controls.smoothers)[0];
    if (releasing) {
      EXPECT_EQ(smoother.current, cutoff);
      EXPECT_EQ(v.voice_gain.current, v.voice_gain_target);
      EXPECT_EQ(v.pitch_offset.target(), 2.0);
    } else {
      EXPECT_EQ(smoother.current, 5'000.0f);
      EXPECT_EQ(v.nodes[filter].controls.values32[0], 5'000.0f);
      EXPECT_EQ(v.voice_gain.current, 0.9f);
      EXPECT_EQ(v.pitch_offset.target(), 0.0);
    }
  }
}

// The restart switches read their smoothing targets (set just before the
// start, with the smoothed value still 0); phases wrap into [0, 1).
TEST(VoiceNoteStart, RestartControlsOfOscillatorsAndLfos) {
  struct Case {
    const char* name;
    NodeStorageKind kind;
    std::size_t skip;  // the LFO on the transport-locked law is the second
    std::size_t restart_column;
    float restart;
    std::optional<float> start_phase;  // oscillators
    std::optional<double> restarted_at;
  };
  const Case cases[] = {
      {"oscillator 0.49", NodeStorageKind::Oscillator, 0, 6, 0.49f, 0.25f, std::nullopt},
      {"oscillator 0.5", NodeStorageKind::Oscillator, 0, 6, 0.5f, 0.25f, 0.25},
      {"oscillator -0.25", NodeStorageKind::Oscillator, 0, 6, 1.0f, -0.25f, 0.75},
      {"oscillator 2.5", NodeStorageKind::Oscillator, 0, 6, 1.0f, 2.5f, 0.5},
      {"oscillator NaN phase", NodeStorageKind::Oscillator, 0, 6, 1.0f, kNan, 0.0},
      {"oscillator NaN switch", NodeStorageKind::Oscillator, 0, 6, kNan, 0.25f, std::nullopt},
      {"binary32 LFO off", NodeStorageKind::Lfo, 0, 3, 0.0f, std::nullopt, std::nullopt},
      {"binary32 LFO on", NodeStorageKind::Lfo, 0, 3, 1.0f, std::nullopt, 0.0},
      {"binary64 LFO off", NodeStorageKind::Lfo, 1, 3, 0.49f, std::nullopt, std::nullopt},
      {"binary64 LFO on", NodeStorageKind::Lfo, 1, 3, 0.5f, std::nullopt, 0.0},
  };
  for (const ControlPrecision precision : {kB32, kB64}) {
    const Built built(test::kind_zoo_program(precision));
    const auto value = [&](float x) {
      return precision == kB32 ? ParameterValue::binary32(x) : ParameterValue::binary64(x);
    };
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + " " + debug(precision);
      ModularVoice v = built.voice();
      const std::size_t row = row_of(v, c.kind, c.skip);
      v.start(60, 0.0f, 1.0f);
      if (c.start_phase) v.set_parameter(row, 5, value(*c.start_phase));
      drive(v, 0, 37);  // the phase moves; the start phase (no smoothing) is taken
      const double before = phase_of(v.nodes[row].state);
      ASSERT_NE(before, 0.0) << name;
      v.set_parameter(row, static_cast<std::uint32_t>(c.restart_column), value(c.restart));
      v.start(62, 0.0f, 1.0f);
      const NodeState& state = v.nodes[row].state;
      EXPECT_EQ(phase_of(state), c.restarted_at.value_or(before)) << name;
      if (c.kind == NodeStorageKind::Oscillator && c.restarted_at) {
        const float p = static_cast<float>(*c.restarted_at);
        EXPECT_EQ(state.as<OscillatorNodeState>().core.triangle, 1.0f - 4.0f * std::abs(p - 0.5f)) << name;
      }
    }
  }
}

// An Envelope node starts its attack on the note only when nothing drives
// its gate; the reset leaves both idle with their gates low.
TEST(VoiceNoteStart, EnvelopeNodesWithoutAGateConnection) {
  test::ProgramBuilder builder;
  builder.node(1, K::Constant{}).outputs(NodeId{1}, 0, 1);
  builder.node(2, K::Envelope{}).outputs(NodeId{2}, 1, 1);
  builder.inputs(NodeId{2}, {InputSlot{{InputConnection{}}}});
  builder.node(3, K::Envelope{}).outputs(NodeId{3}, 2, 1);
  const Built built(builder.signals(3).build_program().value());
  ModularVoice v = built.voice();
  v.start(60, 0.0f, 0.5f);
  const EnvelopeNode& driven = v.nodes[1].state.as<EnvelopeNode>();
  const EnvelopeNode& free = v.nodes[2].state.as<EnvelopeNode>();
  EXPECT_EQ(driven.envelope().stage(), AdsrStage::Idle);
  EXPECT_FALSE(driven.gate());
  EXPECT_EQ(free.envelope().stage(), AdsrStage::Attack);
  EXPECT_TRUE(free.gate());
  v.reset();
  EXPECT_EQ(free.envelope().stage(), AdsrStage::Idle);
  EXPECT_EQ(free.envelope().level(), 0.0);
  EXPECT_FALSE(free.gate());
}

// A legato retune keeping the first velocity leaves every node, the
// envelope and the gate running.
TEST(MonoVoiceNotes, LegatoLeavesTheNodesRunning) {
  ModularProgram program = test::kind_zoo_program(kB32);
  program.voice_mode = MonoSettings{kGlideLawOff, 24.0f, 36.0f, 1, 0, 1, 0};
  const Built built(std::move(program));
  ModularVoice v = built.voice();
  v.start_mono_note(key_note(60, 0.5f), 0);
  drive(v, 0, 120);
  ModularVoice before = built.voice();
  ASSERT_TRUE(state_copied(before, v));
  v.start_mono_note(key_note(67, 0.9f), kMonoStartLegato | kMonoStartOverlap | kMonoStartKeepVelocity);
  EXPECT_EQ(v.velocity, 0.5f);
  EXPECT_EQ(v.note_pitch, 67.0f);
  EXPECT_EQ(v.gate(), 1);
  test::expect_same_envelope(v.envelope, before.envelope, "amplitude envelope");
  for (std::size_t i = 0; i < v.nodes.size(); ++i) {
    test::expect_same_node_state(v.nodes[i].state, before.nodes[i].state, "node " + std::to_string(i));
  }
  // Without bit 16 the new velocity is taken.
  v.start_mono_note(key_note(69, 0.25f), kMonoStartLegato | kMonoStartOverlap);
  EXPECT_EQ(v.velocity, 0.25f);
}

// Whether a binary32 glide glides (answer 1) or jumps (0): never on the
// first note or with the law off; with "Overlapping notes only" only on an
// overlapping note; with "Every note" on any later note.
TEST(MonoVoiceNotes, GlideApplication) {
  struct Case {
    std::uint32_t law;
    std::uint8_t application;  // 0 every note, 1 overlapping notes only
    bool overlap;
    bool glides;
  };
  const Case cases[] = {
      {kGlideLawLinear, 1, false, false},    {kGlideLawLinear, 1, true, true},
      {kGlideLawLinear, 0, false, true},     {kGlideLawLinear, 0, true, true},
      {kGlideLawExponential, 1, true, true}, {kGlideLawExponential, 1, false, false},
      {kGlideLawOff, 0, true, false},
  };
  for (const Case& c : cases) {
    ModularProgram program = test::kind_zoo_program(kB32);
    program.voice_mode = MonoSettings{c.law, 12.0f, 12.0f, 0, 1, c.application, 0};
    const Built built(std::move(program));
    ModularVoice v = built.voice();
    const std::uint32_t overlap = c.overlap ? kMonoStartOverlap : 0;
    EXPECT_EQ(v.start_mono_note(key_note(69), overlap), 0u) << "the first note jumps";
    EXPECT_EQ(v.glide->slew.value(), 0.0);
    EXPECT_EQ(v.start_mono_note(key_note(81), overlap), c.glides ? 1u : 0u) << c.law << " " << int{c.application};
    EXPECT_DOUBLE_EQ(v.glide->target, 12.0);
    EXPECT_EQ(v.glide->overlapping, c.overlap ? 1 : 0);
    EXPECT_EQ(v.glide->slew.value(), c.glides ? 0.0 : v.glide->target);
  }
  // A binary64 voice answers the key its pitch took.
  ModularProgram wide = test::kind_zoo_program(kB64);
  wide.voice_mode = MonoSettings{};
  const Built built(std::move(wide));
  ModularVoice v = built.voice();
  EXPECT_EQ(v.start_mono_note(key_note(200), 0), 127u);
  EXPECT_EQ(v.carrier->pitch.base_hz, built.program->tuning[127]);
}

// Settings a law cannot take leave both kinds of glide exactly as they were;
// valid ones reach both.
TEST(MonoVoiceNotes, InvalidGlideSettingsChangeNothing) {
  const MonoSettings invalid[] = {
      {kGlideLawExponential, 0.0f, 100.0f, 1, 0, 1, 0}, {kGlideLawExponential, 10.0f, 70'000.0f, 1, 0, 1, 0},
      {kGlideLawLinear, -1.0f, 10.0f, 1, 0, 1, 0},      {kGlideLawLinear, kNan, 10.0f, 1, 0, 1, 0},
      {kGlideLawPolyphonic, 10.0f, 10.0f, 1, 0, 1, 0},  {7, 10.0f, 10.0f, 1, 0, 1, 0},
  };
  for (const ControlPrecision precision : {kB32, kB64}) {
    ModularProgram program = test::kind_zoo_program(precision);
    program.voice_mode = MonoSettings{kGlideLawLinear, 5.0f, 7.0f, 1, 0, 1, 0};
    const Built built(std::move(program));
    ModularVoice v = built.voice();
    v.start_mono_note(key_note(60), 0);
    v.start_mono_note(key_note(72), kMonoStartOverlap);
    const SlewLimiter& slew = v.glide ? v.glide->slew : v.carrier->pitch.glide->slew;
    const MonoSettings& settings = v.glide ? v.glide->settings : v.carrier->pitch.glide->settings;
    const SlewLimiter kept = slew;
    const MonoSettings kept_settings = settings;
    for (const MonoSettings& s : invalid) {
      v.set_glide(s);
      test::expect_same_slew(slew, kept, std::to_string(s.glide_law));
      EXPECT_EQ(settings, kept_settings) << s.glide_law << " " << s.rise;
    }
    const MonoSettings valid{kGlideLawExponential, 10.0f, 20.0f, 1, 0, 0, 0};
    v.set_glide(valid);
    EXPECT_EQ(settings, valid);
    EXPECT_EQ(slew.mode(), SlewMode::Exponential);
    EXPECT_EQ(slew.value(), kept.value()) << "the glide stays where it is";
  }
}

// Attack, decay, sustain and release written into an Envelope node reach its
// envelope's settings at once (the answer's word 0); a write that changes
// nothing, or the Level column, answers the active word.
TEST(VoiceParameters, EnvelopeColumnsReachItsSettings) {
  struct Case {
    std::uint32_t column;
    float value;
    AdsrSettings settings;
    bool changes;
  };
  const AdsrSettings authored{5.0f, 150.0f, 0.7f, 250.0f};
  const Case cases[] = {
      {0, 40.0f, {40.0f, 150.0f, 0.7f, 250.0f}, true},
      {1, 900.0f, {5.0f, 900.0f, 0.7f, 250.0f}, true},
      {2, 0.25f, {5.0f, 150.0f, 0.25f, 250.0f}, true},
      {3, 10.0f, {5.0f, 150.0f, 0.7f, 10.0f}, true},
      {3, 250.0f, authored, false},
      {4, 2.0f, authored, false},
  };
  for (const ControlPrecision precision : {kB32, kB64}) {
    const Built built(test::kind_zoo_program(precision));
    for (std::size_t law = 0; law < 2; ++law) {  // the zoo's legacy and binary64 envelope laws
      for (const Case& c : cases) {
        ModularVoice v = built.voice();
        const std::size_t row = row_of(v, NodeStorageKind::Envelope, law);
        const ParameterValue value =
            precision == kB32 ? ParameterValue::binary32(c.value) : ParameterValue::binary64(c.value);
        const ParameterWrite written = v.set_parameter(row, c.column, value);
        const EnvelopeNode& node = v.nodes[row].state.as<EnvelopeNode>();
        EXPECT_EQ(node.envelope().settings(), c.settings) << c.column << " " << c.value;
        EXPECT_EQ(node.envelope().binary64(), law == 1);
        EXPECT_EQ(written.value.wide(), static_cast<double>(c.value));
        if (c.changes) {
          EXPECT_EQ(written.active, 0u);
        } else {
          EXPECT_NE(written.active & (std::uint64_t{1} << c.column), 0u) << c.column;
        }
      }
    }
  }
}

// Columns from 64 on mark their word of the extended mask and its summary
// bit; the answer is the word the bit went into.
TEST(VoiceParameters, BothMaskForms) {
  const Built built(test::kind_zoo_program(kB32));
  ModularVoice v = built.voice();
  NodeControls& controls = v.nodes[row_of(v, NodeStorageKind::Utility)].controls;
  const std::size_t row = row_of(v, NodeStorageKind::Utility);
  controls.smoothers = std::vector<Smoother32>(130);
  controls.active_words = {0, 0};
  controls.active = 0;
  controls.active_summary = 0;
  struct Case {
    std::uint32_t column;
    std::uint64_t word;
    std::uint64_t active;
    std::vector<std::uint64_t> words;
    std::uint64_t summary;
  };
  const Case cases[] = {
      {3, 0x8, 0x8, {0, 0}, 0},
      {63, 0x8000000000000008, 0x8000000000000008, {0, 0}, 0},
      {64, 0x1, 0x8000000000000008, {1, 0}, 1},
      {129, 0x2, 0x8000000000000008, {1, 2}, 3},
  };
  for (const Case& c : cases) {
    const ParameterWrite w = v.set_parameter(row, c.column, ParameterValue::binary32(0.5f));
    EXPECT_EQ(w.active, c.word) << c.column;
    EXPECT_EQ(controls.active, c.active) << c.column;
    EXPECT_EQ(controls.active_words, c.words) << c.column;
    EXPECT_EQ(controls.active_summary, c.summary) << c.column;
  }
}

// A voice reset after notes, releases and renders is a freshly built voice
// again, node for node, and plays the next note exactly as one.
TEST(VoiceReset, EveryKindBackToItsStartState) {
  struct Case {
    const char* name;
    ControlPrecision precision;
    bool mono;
    bool timed;
    std::uint8_t oversampling;
  };
  const Case cases[] = {
      {"binary32", kB32, false, false, 0},
      {"binary32 mono timed", kB32, true, true, 1},
      {"binary32 oversampled", kB32, false, false, 2},
      {"binary64", kB64, false, false, 0},
      {"binary64 mono timed", kB64, true, true, 1},
  };
  for (const Case& c : cases) {
    ModularProgram program = test::kind_zoo_program(c.precision);
    if (c.mono) program.voice_mode = MonoSettings{kGlideLawLinear, 12.0f, 12.0f, 1, 0, 0, 0};
    if (c.timed) program.timing = TimingPlan{24, 8, std::nullopt};
    program.oversampling_index = c.oversampling;
    const Built built(std::move(program));
    ModularVoice fresh = built.voice(2);
    ModularVoice v = built.voice(2);
    v.start_with_expression(60, 25.0f, 0.7f, {1.0f, 0.5f, 0.25f, 0.0f});
    if (c.mono) v.start_mono_note(key_note(72), kMonoStartLegato | kMonoStartOverlap);
    drive(v, 0, 200);
    v.nodes[row_of(v, NodeStorageKind::UnitDelay)].state.as<UnitDelayState>().value = 0.5f;
    v.release();
    drive(v, 200, 100);
    v.start_fading();
    EXPECT_EQ(v.reset(), !built.program->equal_temperament);
    test::expect_same_start_state(v, fresh, false);
    if (::testing::Test::HasFailure()) FAIL() << c.name;
    // The next note sounds as on the fresh voice.
    v.transport() = fresh.transport();
    v.start(64, 0.0f, 0.9f);
    fresh.start(64, 0.0f, 0.9f);
    test::expect_same_record(drive(v, 0, 300), drive(fresh, 0, 300), c.name);
  }
}

// A node output as the probe reads it: the voice's own signals, except that a
// clock without quadrature answers taps 2 and 3 from its phase.
TEST(VoiceProbe, NodeOutputsAndTheClocksPhase) {
  for (const ControlPrecision precision : {kB32, kB64}) {
    for (const std::uint8_t quadrature : {0, 1}) {
      ModularProgram program = test::kind_zoo_program(precision);
      for (ProgramNode& node : program.nodes) {
        if (node.kind.get_if<K::MusicalClock>() != nullptr) node.laws.mode = quadrature;
      }
      const Built built(std::move(program));
      ModularVoice v = built.voice();
      v.start(60, 0.0f, 1.0f);
      drive(v, 0, 123);
      for (std::size_t row = 0; row < v.nodes.size(); ++row) {
        const ProgramNode& node = built.program->nodes[row];
        for (std::size_t tap = 0; tap < node.output_count; ++tap) {
          const ProbeOutput out = v.probe_output(row, tap);
          const std::size_t slot = node.first_output + tap;
          double expected = v.carrier ? v.carrier->signals[slot] : static_cast<double>(v.signals[slot]);
          bool from_carrier = v.carrier != nullptr;
          if (node.kind.get_if<K::MusicalClock>() != nullptr && quadrature == 0 && (tap == 2 || tap == 3)) {
            const double phase = v.nodes[row].state.as<MusicalClockNode>().phase();
            ASSERT_NE(phase, 0.0);
            expected = tap == 2 ? std::sin(phase) : std::cos(phase);
            from_carrier = false;
          }
          EXPECT_EQ(out.value, expected) << row << " " << tap;
          EXPECT_EQ(out.from_carrier, from_carrier);
        }
      }
    }
  }
}

TEST(VoiceProbeDeathTest, OutsideTheNodesAndTaps) {
  const Built built(test::kind_zoo_program(kB32));
  const ModularVoice v = built.voice();
  EXPECT_DEATH(v.probe_output(v.nodes.size(), 0), "index out of bounds");
  EXPECT_DEATH(v.probe_output(0, built.program->nodes[0].output_count), "index out of bounds");
}

// Note starts, releases, glides, parameter writes, probes and resets on the
// audio thread allocate and free nothing.
TEST(VoiceEvents, AllocateNothing) {
  for (const ControlPrecision precision : {kB32, kB64}) {
    for (const bool mono : {false, true}) {
      ModularProgram program = test::kind_zoo_program(precision);
      if (mono) program.voice_mode = MonoSettings{kGlideLawLinear, 12.0f, 12.0f, 1, 0, 0, 0};
      program.timing = TimingPlan{24, 8, std::nullopt};
      const Built built(std::move(program));
      ModularVoice v = built.voice();
      test::RealtimeGuard guard;
      v.start(60, 0.0f, 0.5f);
      v.start_with_expression(62, 10.0f, 0.5f, {1.0f, 0.0f, 0.5f, 0.0f});
      v.start_mono_note(key_note(64), kMonoStartLegato | kMonoStartOverlap);
      v.start_mono_note(key_note(65), 0);
      v.set_glide(MonoSettings{kGlideLawExponential, 10.0f, 20.0f, 1, 0, 0, 0});
      for (std::size_t row = 0; row < v.nodes.size(); ++row) {
        if (v.nodes[row].controls.smoother_count() == 0) continue;
        v.set_parameter(row, 0, precision == kB32 ? ParameterValue::binary32(0.5f) : ParameterValue::binary64(0.5));
        static_cast<void>(v.probe_value(row, 0));
        static_cast<void>(v.probe_output(row, 0));
      }
      v.release();
      v.start_fading();
      v.reset();
      guard.disarm();
      EXPECT_EQ(guard.allocations(), 0u) << debug(precision) << mono;
      EXPECT_EQ(guard.frees(), 0u) << debug(precision) << mono;
    }
  }
}

}  // namespace
}  // namespace tambrelo
