/*
 * Builds small node graphs, plays them through single voices and checks exactly what lands in the
 * signal slots, the audio buffers or the voice's own state. A program goes into a `Built` set, the
 * set hands out voices, and a voice sounds only after `start`; `render` then adds to the caller's
 * buffers instead of overwriting them. Tests of the output level first run the envelope to its
 * steady gain, so that a constant comes out as an exact number. Tests of nodes, pitch and timing
 * read `signals`, which after a render holds the values of the last substep. The death tests pin
 * the checks that stop a voice whose program and state do not fit together.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::by_default;
using test::kSteadyFrames;
using test::ProgramBuilder;
using test::steady_amplitude;
using test::wire;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An Output node at slots (first, first + 1) playing `left` and `right`.
ProgramBuilder& output(ProgramBuilder& b, std::uint32_t id, std::size_t first, InputSlot left, InputSlot right) {
  // The node takes two consecutive slots, so the program's `signals` count must be at least `first
  // + 2`. The same builder comes back for chaining.
  return b.node(id, K::Output{}).inputs(NodeId{id}, {std::move(left), std::move(right)}).outputs(NodeId{id}, first, 2);
}

// A constant `x` in slot 0 played on both channels (slots 1 and 2).
ModularProgram constant_out(float x, AmplitudeSettings amplitude = steady_amplitude()) {
  // The Output node's pair starts at slot 1, right after the constant, which gives the count of 3
  // passed to `signals`.
  ProgramBuilder b;
  b.node(1, K::Constant{}).value(NodeId{1}, 0, ParameterValue::binary32(x)).outputs(NodeId{1}, 0, 1);
  output(b, 2, 1, wire(0), wire(0));
  return b.signals(3).amplitude(amplitude).build_program().value();
}

// The Performance node's eight taps in slots 0..7.
ProgramBuilder performance_program() {
  // The builder is returned unfinished so that a test can add mono settings or an Output node. One
  // that adds slots must call `signals` again with the larger count, as the output stage test does
  // with 10. With no Output node, tests read the taps straight from `signals`.
  ProgramBuilder b;
  b.node(1, K::Performance{}).outputs(NodeId{1}, 0, 8).signals(8);
  return b;
}

// A voice of the set with its note started and its envelope settled.
ModularVoice steady_voice(const Built& set, float velocity = 1.0f) {
  // One scratch buffer serves both channels: it collects their sum and is thrown away, since only
  // the voice's progress matters here.
  ModularVoice v = set.voice();
  v.start(60, 0.0f, velocity);
  std::vector<float> scratch(kSteadyFrames, 0.0f);
  v.render(scratch, scratch);
  return v;
}

// One step of the 32-bit xorshift generator with shifts 13, 17 and 5, kept here as an independent
// model of the noise node's state. The order of the shifts matters. From x = 1 the steps give
// 8193, 8193 and 270369; 0 maps to itself, so a zero state would hide how often the node ran.
std::uint32_t xorshift(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Buffers start at 0.5 and the voice adds 0.25, so a touched frame reads 0.75 and an untouched one
// 0.5. These values are exact in binary32, which allows equality checks. With slices of 64 and 100
// frames, frames 64 to 99 of the longer one must keep their 0.5.
TEST(VoiceRender, AddsIntoTheShorterSliceOnly) {
  const Built set(constant_out(0.25f));
  struct Case {
    std::size_t left;
    std::size_t right;
    std::size_t rendered;
  };
  for (const Case& c : {Case{64, 100, 64}, Case{100, 64, 64}, Case{0, 100, 0}, Case{100, 0, 0}}) {
    ModularVoice v = steady_voice(set);
    ModularVoice twin = steady_voice(set);
    // Cleared after the warm-up, so that the check below tells what this render did and not what
    // the earlier frames left behind.
    v.sounded = 0;
    std::vector<float> left(c.left, 0.5f), right(c.right, 0.5f);
    v.render(left, right);
    for (std::size_t i = 0; i < c.left; ++i) EXPECT_EQ(left[i], i < c.rendered ? 0.75f : 0.5f) << c.left << " " << i;
    for (std::size_t i = 0; i < c.right; ++i) EXPECT_EQ(right[i], i < c.rendered ? 0.75f : 0.5f) << c.right << " " << i;
    EXPECT_EQ(v.sounded, c.rendered != 0 ? 1 : 0) << c.left << " " << c.right;
    // An empty slice moved nothing: the voice goes on as its twin does.
    if (c.rendered == 0) {
      std::array<float, 8> a{}, b{}, ta{}, tb{};
      v.render(a, b);
      twin.render(ta, tb);
      EXPECT_EQ(a, ta);
    }
  }
}

// The prefill and both voices add up as 0.5 + 0.25 + 0.125 = 0.875, exact in binary32. A voice
// that overwrote the buffer would lose the earlier parts. The idle voice was never started, so it
// must leave the same 0.875 in place.
TEST(VoiceRender, VoicesSumAndIdleVoicesAddNothing) {
  const Built quarter(constant_out(0.25f));
  const Built eighth(constant_out(0.125f));
  ModularVoice a = steady_voice(quarter);
  ModularVoice b = steady_voice(eighth);
  std::vector<float> left(32, 0.5f), right(32, 0.5f);
  a.render(left, right);
  b.render(left, right);
  for (float x : left) EXPECT_EQ(x, 0.875f);
  for (float x : right) EXPECT_EQ(x, 0.875f);

  ModularVoice idle = quarter.voice();
  idle.render(left, right);
  for (float x : left) EXPECT_EQ(x, 0.875f);
  EXPECT_EQ(idle.sounded, 0);
  EXPECT_FALSE(idle.sounds());
}

// Rate class r runs 2^r substeps per frame: every node once per substep, and a
// running musical clock's transport one count per substep.
TEST(VoiceRender, EveryNodeRunsOncePerSubstep) {
  // Noise fills slot 0, the clock starts at slot 1 and the output pair sits at 7 and 8, so the
  // layout holds only while `kMusicalClockOutputs` is at most 6.
  for (std::uint8_t rate_class : {0, 1, 2}) {
    ProgramBuilder b;
    b.node(1, K::Noise{}).outputs(NodeId{1}, 0, 1);
    b.node(2, K::MusicalClock{}).outputs(NodeId{2}, 1, kMusicalClockOutputs);
    output(b, 3, 7, wire(0), wire(0));
    const Built set(b.signals(9).oversampling(rate_class).build_program().value());
    ModularVoice v = set.voice();
    v.start(60, 0.0f, 1.0f);
    // Read after `start`, so the replay below begins from the state that the first substep will
    // see.
    std::uint32_t x = v.nodes[0].state.noise().x;
    std::array<float, 3> left{}, right{};
    v.render(left, right);
    // Three frames make 3, 6 or 12 substeps for rate classes 0, 1 and 2. Stepping the model that
    // many times and comparing states catches a node run once too often or too seldom, which the
    // audio alone would not show.
    const std::uint32_t substeps = 3u << rate_class;
    for (std::uint32_t i = 0; i < substeps; ++i) x = xorshift(x);
    EXPECT_EQ(v.nodes[0].state.noise().x, x) << int(rate_class);
    EXPECT_TRUE(v.voice_transport.frames == substeps) << int(rate_class);
  }
}

TEST(VoiceRender, NodeOutputsReachTheirReadersSanitised) {
  struct Case {
    float value;
    float read;
  };
  // NaN and both infinities become 0, while finite values are clamped to ±1e6, so 2e6 reads as
  // 1e6. The Add node's second input is empty and contributes 0, so slot 1 repeats what a reader
  // gets from slot 0.
  for (const Case& c : {Case{kNaN, 0.0f}, Case{kInf, 0.0f}, Case{-kInf, 0.0f}, Case{2e6f, 1e6f}, Case{-3e6f, -1e6f},
                        Case{0.5f, 0.5f}}) {
    ProgramBuilder b;
    b.node(1, K::Constant{}).value(NodeId{1}, 0, ParameterValue::binary32(c.value)).outputs(NodeId{1}, 0, 1);
    b.node(2, K::Math{MathOperation::Add}).inputs(NodeId{2}, {wire(0), {}}).outputs(NodeId{2}, 1, 1);
    const Built set(b.signals(2).build_program().value());
    ModularVoice v = set.voice();
    v.start(60, 0.0f, 1.0f);
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    EXPECT_EQ(v.signals[0], c.read) << c.value;
    EXPECT_EQ(v.signals[1], c.read) << c.value;
  }
}

TEST(VoiceRender, UnconnectedInputsTakeTheirDefaults) {
  struct Case {
    InputSlot first;
    InputSlot second;
    float read;
  };
  // The sum of both inputs is what gets checked, and an empty second slot adds 0. In the last row
  // the second input copies input 0, so 1 + 1 = 2. The pitch row expects 440 because the note
  // started below is key 69.
  const Case cases[] = {
      {by_default(InputDefault::Zero), {}, 0.0f},
      {by_default(InputDefault::VoicePitch), {}, 440.0f},
      {by_default(InputDefault::Gate), {}, 1.0f},
      {by_default(InputDefault::One), {}, 1.0f},
      {by_default(InputDefault::One), by_default(InputDefault::OtherInput, 0), 2.0f},
  };
  ProgramBuilder b;
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    // Ids count from 1 and slots from 0, so node `id` writes slot `id - 1` and `signals[i]`
    // belongs to `cases[i]`.
    b.node(id, K::Math{MathOperation::Add}).inputs(NodeId{id}, {c.first, c.second}).outputs(NodeId{id}, id - 1, 1);
    ++id;
  }
  const Built set(b.signals(std::size(cases)).build_program().value());
  ModularVoice v = set.voice();
  v.start(69, 0.0f, 1.0f);
  std::array<float, 1> left{}, right{};
  v.render(left, right);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(v.signals[i], cases[i].read) << i;
}

// A unit delay outputs in each substep its input of the substep before.
TEST(VoiceRender, UnitDelayGivesThePreviousSubstep) {
  for (std::uint8_t rate_class : {0, 1}) {
    ProgramBuilder b;
    b.node(1, K::Constant{}).value(NodeId{1}, 0, ParameterValue::binary32(5.0f)).outputs(NodeId{1}, 0, 1);
    b.node(2, K::UnitDelay{}).inputs(NodeId{2}, {wire(0)}).outputs(NodeId{2}, 1, 1);
    const Built set(b.signals(2).oversampling(rate_class).build_program().value());
    ModularVoice v = set.voice();
    v.start(60, 0.0f, 1.0f);
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    // At rate class 0 the first frame is a single substep and the delay still gives its initial 0.
    // At rate class 1 the frame has two substeps; the second already outputs the 5 taken in by the
    // first, and that is the value left in the slot.
    EXPECT_EQ(v.signals[1], rate_class == 0 ? 0.0f : 5.0f);
    v.render(left, right);
    EXPECT_EQ(v.signals[1], 5.0f);
  }
}

TEST(VoiceRender, EqualTemperedPitch) {
  const Built set(performance_program().build_program().value());
  struct Case {
    float pitch;
    float hz;
  };
  // Pitch 200 is held at 150, which gives 440 × 2^(81/12), about 47 359 Hz. The expected values
  // are computed in float because the comparison is exact; a double formula could round to a
  // neighbouring value.
  const float clamped = 440.0f * std::exp2((150.0f - 69.0f) / 12.0f);
  const float middle_c = 440.0f * std::exp2((60.0f - 69.0f) / 12.0f);
  for (const Case& c : {Case{69.0f, 440.0f}, Case{200.0f, clamped}, Case{kNaN, 440.0f}, Case{60.0f, middle_c}}) {
    ModularVoice v = set.voice();
    v.start(60, 0.0f, 1.0f);
    // Set after `start`, so that the case's pitch replaces the one the note start left for key 60.
    // NaN plays as pitch 69.
    v.note_pitch = c.pitch;
    std::array<float, 2> left{}, right{};
    v.render(left, right);
    EXPECT_EQ(v.signals[0], c.hz) << c.pitch;
    EXPECT_EQ(v.offset_active, 0);
  }
}

TEST(VoiceRender, TunedKeysPlayTheirTableFrequency) {
  ModularProgram program = performance_program().build_program().value();
  program.equal_temperament = false;
  // Slightly off the equal-tempered 261.63 Hz of key 60, so a voice that ignored the table would
  // fail the exact check. Without equal temperament the offset path must stay active after the
  // render too, unlike in the next test.
  program.tuning[60] = 261.6;
  const Built set(std::move(program));
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 1.0f);
  ASSERT_EQ(v.offset_active, 1);
  std::array<float, 4> left{}, right{};
  v.render(left, right);
  EXPECT_EQ(v.signals[0], static_cast<float>(261.6));
  EXPECT_EQ(v.offset_active, 1);
}

// On an equal-tempered patch the offset path leaves once the offset and its
// target are both 0.
TEST(VoiceRender, TheOffsetPathEndsAtAZeroOffset) {
  const Built set(performance_program().build_program().value());
  struct Case {
    double offset;         // the offset reached in the first substep
    double master_target;  // offset_target
    float hz;
    std::uint8_t active;
  };
  // The second row sounds at 440 Hz like the first but must stay on the offset path, because its
  // target of 3 is still to be reached. In the third, half a semitone gives 440 × 2^(0.5/12),
  // about 452.9 Hz.
  const Case cases[] = {
      {0.0, 0.0, 440.0f, 0},
      {0.0, 3.0, 440.0f, 1},
      {0.5, 0.5, static_cast<float>(440.0 * std::exp2(0.5 / 12.0)), 1},
  };
  for (const Case& c : cases) {
    ModularVoice v = set.voice();
    v.start(69, 0.0f, 1.0f);
    // The offset state is replaced after the note start, so `start` cannot overwrite the case's
    // values before the render reads them.
    v.pitch_offset = Smoother::with_coefficient(0.25, 1.0);
    v.pitch_offset.set_target(c.offset);
    v.offset_target = c.master_target;
    v.offset_active = 1;
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    EXPECT_EQ(v.signals[0], c.hz) << c.offset << " " << c.master_target;
    EXPECT_EQ(v.offset_active, c.active) << c.offset << " " << c.master_target;
  }
}

// Off, and overlapping-only glides of a note that did not overlap, jump to the
// target at once; every other case slews from A440.
TEST(VoiceRender, GlideJumpsOrSlews) {
  MonoSettings mono;
  // The program is built with a glide law so that the voice owns a glide object; the cases then
  // change the law on the voice itself, including to off.
  mono.glide_law = kGlideLawLinear;
  const Built set(performance_program().mono(mono).build_program().value());
  struct Case {
    std::uint32_t law;
    std::uint8_t application;
    std::uint8_t overlapping;
    bool jumps;
  };
  const Case cases[] = {
      {kGlideLawOff, 0, 1, true},
      {kGlideLawLinear, 1, 0, true},
      {kGlideLawLinear, 1, 1, false},
      {kGlideLawLinear, 0, 0, false},
  };
  for (const Case& c : cases) {
    ModularVoice v = set.voice();
    ASSERT_NE(v.glide, nullptr);
    v.start(69, 0.0f, 1.0f);
    v.glide->settings.glide_law = c.law;
    v.glide->settings.glide_application = c.application;
    v.glide->overlapping = c.overlapping;
    v.glide->target = 12.0;
    // A copy is ticked by hand to predict the first step, leaving the voice's own limiter
    // untouched for the render.
    SlewLimiter slew = v.glide->slew;
    const double slewed = slew.tick({.target = 12.0, .gate = false, .hold = false, .jump = false}).value;
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    const float glided = static_cast<float>(440.0 * std::exp2(slewed / 12.0));
    EXPECT_EQ(v.signals[0], c.jumps ? 880.0f : glided) << c.law << " " << int(c.application) << int(c.overlapping);
    // A target of 12 semitones is one octave, 880 Hz. This bound shows that one slew step stays
    // close to 440, so the jumping and the slewing outcomes cannot be mistaken for each other.
    EXPECT_LT(glided, 441.0f);
  }
}

TEST(VoiceRender, VelocityShapesTheGain) {
  struct Case {
    float amount;
    float velocity;
    float frame;
  };
  // The rows follow gain = 1 − amount + amount × velocity². Amount 0.5 at velocity 0.5 gives 0.5 +
  // 0.5 × 0.25 = 0.625, and amount 0 ignores velocity altogether.
  for (const Case& c : {Case{0.0f, 0.5f, 1.0f}, Case{1.0f, 0.5f, 0.25f}, Case{1.0f, 1.0f, 1.0f},
                        Case{0.5f, 0.5f, 0.625f}, Case{1.0f, 0.0f, 0.0f}}) {
    const Built set(constant_out(1.0f, steady_amplitude(c.amount)));
    ModularVoice v = steady_voice(set, c.velocity);
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    EXPECT_EQ(left[0], c.frame) << c.amount << " " << c.velocity;
  }
}

// All sound off at 48 kHz: the fade falls 60 dB in 3 ms; the frame on which it
// reaches 0.001 is the 145th and the last one added.
TEST(VoiceRender, AllSoundOffFadesOutOverThreeMilliseconds) {
  const Built set(constant_out(1.0f));
  ModularVoice v = steady_voice(set);
  // 3 ms at 48 kHz is 144 frames and 6.9077554 is ln 1000, so 144 multiplications bring the level
  // down to about 0.001.
  const float coefficient = std::exp(-6.9077554f / 144.0f);
  ASSERT_EQ(v.fade_coefficient, coefficient);
  v.start_fading();
  std::vector<float> left(200, 0.0f), right(200, 0.0f);
  v.render(left, right);
  float fade = 1.0f;
  // The constant is 1 at full gain, so the buffer holds the fade itself, starting at 1 because a
  // frame is added before the fade steps. Repeated multiplication is used here in place of a
  // power, so that rounding builds up as it does in the voice.
  for (std::size_t i = 0; i < 145; ++i) {
    EXPECT_EQ(left[i], fade) << i;
    fade *= coefficient;
  }
  EXPECT_LE(fade, 0.001f);
  EXPECT_GT(left[144], 0.001f);
  for (std::size_t i = 145; i < left.size(); ++i) EXPECT_EQ(left[i], 0.0f) << i;
  EXPECT_FALSE(v.sounds());
  EXPECT_EQ(v.sounded, 0);
}

TEST(VoiceRender, TheTransportFoldsTwoToThe128FramesIntoItsOrigin) {
  ProgramBuilder b;
  b.node(1, K::MusicalClock{}).outputs(NodeId{1}, 0, kMusicalClockOutputs);
  const Built set(b.signals(kMusicalClockOutputs).build_program().value());
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 1.0f);
  // All bits set, the largest count the 128-bit type can hold, which puts the wrap within reach of
  // a single frame.
  v.voice_transport.frames = ~VoiceTransport::Frames{0};
  std::array<float, 1> left{}, right{};
  v.render(left, right);
  EXPECT_TRUE(v.voice_transport.frames == 1);
  // At 120 beats per minute and 48 kHz a frame lasts 120 / (60 × 48 000) = 1/24 000 beat. `ldexp`
  // gives 2^128 exactly as a double, a value that the counter type itself cannot hold.
  EXPECT_EQ(v.voice_transport.beat_origin, std::ldexp(1.0, 128) * 120.0 / (60.0 * 48'000.0));
  // A stopped transport keeps its count while the voice goes on rendering.
  v.voice_transport.running = 0;
  v.render(left, right);
  EXPECT_TRUE(v.voice_transport.frames == 1);
}

// A counter (1, 2, 3, ...) recorded into the history, read two substeps back;
// and the gate read one substep back.
ModularProgram timed_counter(std::optional<std::size_t> gate_base) {
  ProgramBuilder b;
  // Nodes 1 and 2 form a loop: the Add reads the delayed copy of its own output and adds 1. The
  // unit delay is what makes the loop computable, and its initial 0 makes the first value 1.
  b.node(1, K::Math{MathOperation::Add}).inputs(NodeId{1}, {wire(1), by_default(InputDefault::One)});
  b.outputs(NodeId{1}, 0, 1).history_records(NodeId{1}, {HistoryRecord{0, 0}});
  b.node(2, K::UnitDelay{}).inputs(NodeId{2}, {wire(0)}).outputs(NodeId{2}, 1, 1);
  b.node(3, K::Math{MathOperation::Add}).inputs(NodeId{3}, {wire(0, 1.0f, 0.0f, 2, 0), {}}).outputs(NodeId{3}, 2, 1);
  InputSlot delayed_gate = by_default(InputDefault::Gate);
  delayed_gate.gate_delay = 1;
  b.node(4, K::Math{MathOperation::Add}).inputs(NodeId{4}, {delayed_gate, {}}).outputs(NodeId{4}, 3, 1);
  ModularProgram p = b.signals(4).timing(TimingPlan{8, 4, 4}).build_program().value();
  // Written after the build so that a caller can pass `nullopt` and get a program that reads a
  // delayed gate with no place recorded for it, as the death test below needs.
  p.timing->gate_base = gate_base;
  return p;
}

TEST(VoiceRender, TimedVariantsReadTheHistory) {
  for (const bool glide : {false, true}) {
    ModularProgram p = timed_counter(4);
    if (glide) p.voice_mode.glide_law = kGlideLawLinear;
    const Built set(std::move(p));
    ModularVoice v = set.voice();
    ASSERT_TRUE(v.timing32.has_value());
    ASSERT_EQ(v.glide != nullptr, glide);
    v.start(60, 0.0f, 1.0f);
    const std::array<float, 5> counter{1, 2, 3, 4, 5}, delayed{0, 0, 1, 2, 3}, gate{0, 1, 1, 1, 1};
    // One frame per render, at one substep per frame, exposes the slots after each substep and
    // shows that the history carries over between blocks. Reads from before the note give 0: the
    // counter two back starts 0, 0, 1 and the gate one back starts 0, 1.
    for (std::size_t i = 0; i < counter.size(); ++i) {
      std::array<float, 1> left{}, right{};
      v.render(left, right);
      EXPECT_EQ(v.signals[0], counter[i]) << glide << " " << i;
      EXPECT_EQ(v.signals[2], delayed[i]) << glide << " " << i;
      EXPECT_EQ(v.signals[3], gate[i]) << glide << " " << i;
    }
  }
}

// The output stage at 2 and 4 sub-samples per frame: the frame's substeps are
// its sub-samples, decimated under gain x fade; equal channels share the left
// decimator until they first differ, bit for bit.
TEST(VoiceRender, LegacyOutputStageLinksEqualChannels) {
  for (std::uint8_t rate_class : {1, 2}) {
    // Right = 1 + the expression's pressure, left = 1.
    ProgramBuilder b = performance_program();
    output(b, 2, 8, by_default(InputDefault::One), wire(4, 1.0f, 1.0f));
    const Built set(b.signals(10).amplitude(steady_amplitude()).oversampling(rate_class).build_program().value());
    ModularVoice v = steady_voice(set);
    ASSERT_TRUE(v.output.mono());
    GraphReturn expected(rate_class, nullptr, set.program->output_layout);
    // Copied after the warm-up, so the reference decimators start from the same history as the
    // voice's; a fresh one would differ until its own history had filled.
    expected.copy_checkpoint(v.output);
    const std::array<float, 4> one{1, 1, 1, 1}, louder{1.5f, 1.5f, 1.5f, 1.5f};
    for (int frame = 0; frame < 12; ++frame) {
      // Pressure 0.5 makes the right channel 1 + 0.5 = 1.5 from frame 4 on, while the left stays
      // at 1. From then on the channels must stay unlinked.
      if (frame == 4) v.note_expression.apply({0.0f, 0.5f, 0.0f, 0.0f}, true);
      std::array<float, 1> left{}, right{};
      v.render(left, right);
      const StereoFrame e = expected.sample(one, frame < 4 ? one : louder, 1.0f, 1.0f);
      EXPECT_TRUE(same_bits(left[0], e.left)) << int(rate_class) << " " << frame;
      EXPECT_TRUE(same_bits(right[0], e.right)) << int(rate_class) << " " << frame;
      EXPECT_EQ(v.output.mono(), frame < 4) << int(rate_class) << " " << frame;
    }
  }
  // +0 against -0 is a difference.
  for (std::uint8_t rate_class : {0, 1, 2}) {
    ProgramBuilder b;
    b.node(1, K::Constant{}).outputs(NodeId{1}, 0, 1);
    // Scaling +0 by −1 gives −0, and the offset has to be −0 as well, because −0 + 0 would round
    // to +0. The two zeros compare equal as floats, so only a comparison of bits tells the
    // channels apart. At rate class 0 the output still reports mono.
    output(b, 2, 1, by_default(InputDefault::Zero), wire(0, -1.0f, -0.0f));
    const Built set(b.signals(3).oversampling(rate_class).build_program().value());
    ModularVoice v = set.voice();
    v.start(60, 0.0f, 1.0f);
    std::array<float, 1> left{}, right{};
    v.render(left, right);
    EXPECT_TRUE(std::signbit(v.signals[2]) && !std::signbit(v.signals[1]));
    EXPECT_EQ(v.output.mono(), rate_class == 0) << int(rate_class);
  }
}

// A patch of every kind the runtime builds, in every variant.
TEST(VoiceRender, BlocksAllocateNothing) {
  for (const bool glide : {false, true}) {
    for (const bool timed : {false, true}) {
      ModularProgram p = timed ? timed_counter(4) : test::kind_zoo_program(ControlPrecision::Binary32);
      if (glide) p.voice_mode.glide_law = kGlideLawLinear;
      p.oversampling_index = 1;
      const Built set(std::move(p));
      ModularVoice v = set.voice();
      v.start(60, 0.0f, 1.0f);
      std::vector<float> left(512, 0.0f), right(512, 0.0f);
      // Armed only after the program, voice and buffers exist, and disarmed before the checks, so
      // their own allocations are not counted. The second block of 512 frames is longer than the
      // 145-frame fade, so the end of the voice is covered too.
      test::RealtimeGuard guard;
      v.render(left, right);
      v.start_fading();
      v.render(left, right);
      guard.disarm();
      EXPECT_EQ(guard.allocations(), 0u) << glide << timed;
      EXPECT_EQ(guard.frees(), 0u) << glide << timed;
      EXPECT_FALSE(v.sounds());
    }
  }
}

TEST(VoiceRenderDeathTest, VariantsGuardTheirVoice) {
  const Built plain(constant_out(1.0f));
  ModularVoice v = plain.voice();
  std::array<float, 1> left{}, right{};
  EXPECT_DEATH(v.render_glide(left, right), "mono topology constructs one glide");
  EXPECT_DEATH(v.render_glide_timed(left, right), "mono topology constructs one glide");
  EXPECT_DEATH(v.render_timed(left, right), "timed loop owns transport");

  const Built timed(timed_counter(4));
  ModularVoice t = timed.voice();
  // The voice keeps its timing state but now points to a program without a timing plan, so it
  // passes the first check of the timed loop and stops at the second.
  t.program = plain.program.clone();
  EXPECT_DEATH(t.render_timed(left, right), "compiled transport");
}

TEST(VoiceRenderDeathTest, DelayedGateWithoutItsRecordStops) {
  const Built set(timed_counter(std::nullopt));
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 1.0f);
  std::array<float, 1> left{}, right{};
  EXPECT_DEATH(v.render(left, right), "compiler bound gate history");
}

// Moment sources render only through the checked staged path. (A constant
// marked with the moment law stands in for a moment source, which voices
// cannot build yet.)
TEST(VoiceRenderDeathTest, MomentSourcesStopTheBlockRender) {
  // The marks are set before `Built` makes its plan, which must therefore ask for staging; the
  // assertion below confirms that before the block render is tried.
  ModularProgram p = constant_out(1.0f);
  p.nodes[0].laws.source_law = SourceLaw::Moment20;
  p.output_layout.shared_kernel = true;
  const Built set(std::move(p));
  ASSERT_TRUE(set.plan.requires_staging);
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 1.0f);
  std::array<float, 1> left{}, right{};
  EXPECT_DEATH(v.render(left, right), "Moment20 uses checked graph rendering");
}

// A binary64 voice runs its substeps as epochs of its carrier: a constant
// patch plays what its binary32 form plays, frame for frame, at every rate
// class, and stays silent once its envelope and tail have run out.
TEST(VoiceRender, ABinary64VoicePlaysWhatItsBinary32FormPlays) {
  for (std::uint8_t rate_class : {0, 1, 2}) {
    std::vector<std::vector<float>> played;
    for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
      ProgramBuilder b(precision);
      b.node(1, K::Constant{}).value(NodeId{1}, 0, ParameterValue::binary32(0.25f)).outputs(NodeId{1}, 0, 1);
      output(b, 2, 1, wire(0), wire(0));
      const Built set(b.signals(3).oversampling(rate_class).amplitude(steady_amplitude()).build_program().value());
      ModularVoice v = set.voice();
      ASSERT_EQ(v.carrier != nullptr, precision == ControlPrecision::Binary64);
      v.start(60, 0.0f, 1.0f);
      // The extra 50 frames put the last sample well past the settling of the envelope, where the
      // level check is made.
      std::vector<float> left(kSteadyFrames + 50, 0.0f), right(kSteadyFrames + 50, 0.0f);
      v.render(left, right);
      EXPECT_EQ(left, right);
      // The decimator of the oversampled classes passes the constant within its ripple.
      EXPECT_NEAR(left.back(), 0.25f, 1e-4f) << int(rate_class);
      v.reset();
      std::vector<float> after(8, 0.0f);
      // Both channels add into one zeroed buffer, so a remainder from either of them would show.
      v.render(after, after);
      EXPECT_EQ(after, std::vector<float>(8, 0.0f));
      played.push_back(std::move(left));
    }
    // Index 0 is the binary32 run and 1 the binary64 run, from the order of the loop above. The
    // attack is compared as well as the steady part.
    for (std::size_t i = 0; i < played[0].size(); ++i) {
      ASSERT_TRUE(same_bits(played[0][i], played[1][i])) << int(rate_class) << " frame " << i;
    }
  }
}

}  // namespace
}  // namespace tambrelo
