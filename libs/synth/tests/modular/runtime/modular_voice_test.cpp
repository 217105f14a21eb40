/*
 * Covers a modular voice from storage plan to sound. A program is planned first, which cleans up
 * the rate and voice count and counts the bytes and allocations; voices are then built from the
 * program, its prepared resources and that plan, and must allocate exactly what was counted. Later
 * tests drive single voices through starts, releases, fades, glides, state copies, parameter
 * writes and resets. The death tests hand over plans or arguments that break a precondition and
 * expect the process to stop with a given message.
 */
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
constexpr auto kB32 = ControlPrecision::Binary32;
constexpr auto kB64 = ControlPrecision::Binary64;

using test::Built;
using test::shared;

// A program of n unconnected Constant nodes with ids 1 to n, where node i + 1 writes signal slot
// i, so that node count and signal count grow together.
ModularProgram constants(std::size_t n) {
  test::ProgramBuilder builder;
  for (std::uint32_t i = 0; i < n; ++i) builder.node(i + 1, K::Constant{}).outputs(NodeId{i + 1}, i, 1);
  return builder.signals(n).build_program().value();
}

// A program of 128 nodes is planned and one of 129 is refused. A node whose value list is shorter
// than its kind requires is refused with the same error.
TEST(VoiceStoragePlan, NodeCountsAndCatalogueLengths) {
  ModularProgram program = constants(128);
  EXPECT_TRUE(plan_voice_storage(program, 48'000.0f, 1, program.voice_mode).has_value());
  ProgramNode extra = program.nodes.back();
  // The copied node needs an id of its own, since ids 1 to 128 are taken.
  extra.id = NodeId{1000};
  program.nodes.push_back(extra);
  EXPECT_EQ(plan_voice_storage(program, 48'000.0f, 1, program.voice_mode).error(), LayoutError::InvalidShape);

  ModularProgram short_values = constants(2);
  short_values.nodes[1].values = ParameterValues{std::vector<float>{}};
  EXPECT_EQ(plan_voice_storage(short_values, 48'000.0f, 1, short_values.voice_mode).error(), LayoutError::InvalidShape);
}

TEST(VoiceStoragePlan, RateAndTopology) {
  const ModularProgram program = constants(1);
  struct Case {
    float rate;
    float sanitized;
  };
  // A rate that is not finite becomes 48 kHz, so minus infinity does not end up at the lower
  // bound. Finite rates are rounded to whole hertz and held within 8,000 to 384,000: 44,100.4
  // gives 44,100 and 7,000 gives 8,000.
  for (const Case& c :
       {Case{std::numeric_limits<float>::quiet_NaN(), 48'000.0f}, Case{7'000.0f, 8'000.0f}, Case{44'100.4f, 44'100.0f},
        Case{1e9f, 384'000.0f}, Case{-std::numeric_limits<float>::infinity(), 48'000.0f}}) {
    EXPECT_EQ(plan_voice_storage(program, c.rate, 1, program.voice_mode)->sample_rate, c.sanitized) << c.rate;
  }
  const MonoSettings poly = MonoSettings::polyphonic();
  struct Voices {
    std::uint64_t asked;
    std::uint64_t planned;
  };
  // A polyphonic plan holds the voice count within 1 to 64, so asking for 0 still plans one voice
  // and asking for 200 plans 64.
  for (const Voices& v : {Voices{0, 1}, Voices{1, 1}, Voices{64, 64}, Voices{200, 64}}) {
    const VoiceTopology t = plan_voice_storage(program, 48'000.0f, v.asked, poly)->topology;
    EXPECT_TRUE(t.polyphonic);
    EXPECT_EQ(t.voices, v.planned) << v.asked;
  }
  MonoSettings mono;
  mono.glide_law = kGlideLawLinear;
  // A mono program gets one voice whatever is asked for, here 16, and its glide settings travel in
  // the topology.
  const VoiceTopology t = plan_voice_storage(program, 48'000.0f, 16, mono)->topology;
  EXPECT_FALSE(t.polyphonic);
  EXPECT_EQ(t.voices, 1u);
  EXPECT_EQ(t.glide, mono);
}

TEST(VoiceStoragePlan, OverflowingSizesBuildNothing) {
  struct Case {
    const char* name;
    ControlPrecision precision;
    std::size_t signals;
    std::size_t history;
  };
  // The sizes sit at the edge of 64-bit arithmetic. At four bytes each, 2^61 values take 2^63
  // bytes, one more than the largest signed 64-bit number, and 2^62 values take 2^64, which would
  // wrap to 0. The binary64 rows halve the counts because each value is twice as wide.
  const Case cases[] = {
      {"binary32 slots", kB32, std::size_t{1} << 61, 0},
      {"binary64 slots", kB64, std::size_t{1} << 60, 0},
      {"binary32 history", kB32, 1, std::size_t{1} << 62},
      {"binary64 history", kB64, 1, std::size_t{1} << 61},
  };
  for (const Case& c : cases) {
    ModularProgram program = test::kind_zoo_program(c.precision);
    program.signal_count = c.signals;
    if (c.history != 0) program.timing = TimingPlan{c.history, 4, std::nullopt};
    test::RealtimeGuard guard;
    const auto plan = plan_voice_storage(program, 48'000.0f, 8, program.voice_mode);
    // Counting stops before the assertions, which may allocate for themselves.
    guard.disarm();
    ASSERT_FALSE(plan.has_value()) << c.name;
    EXPECT_EQ(plan.error(), LayoutError::CapacityOverflow) << c.name;
    // Temporary allocations during planning are allowed, but a refused plan must have given them
    // all back.
    EXPECT_EQ(guard.allocations() - guard.frees(), 0u) << c.name;
  }
}

TEST(VoiceStoragePlan, StagingFollowsMomentSources) {
  ModularProgram program = test::kind_zoo_program(kB32);
  const VoiceStoragePlan plain = *plan_voice_storage(program, 48'000.0f, 2, program.voice_mode);
  // The zoo needs no staging, so its total is the live size alone. The staged size is still worked
  // out, and takes one allocation more than the live one.
  EXPECT_FALSE(plain.requires_staging);
  EXPECT_EQ(plain.total, plain.live);
  EXPECT_EQ(plain.staged.allocations, plain.live.allocations + 1);
  EXPECT_EQ(plain.resource_slots, resource_shape(program));
}

// Every voice of the zoo in both domains, mono and polyphonic, with and
// without timing metadata, allocates exactly what its plan counts.
TEST(ModularVoiceStorage, BuildingAllocatesExactlyThePlan) {
  for (const ControlPrecision precision : {kB32, kB64}) {
    for (const bool mono : {false, true}) {
      for (const bool timed : {false, true}) {
        ModularProgram zoo = test::kind_zoo_program(precision);
        if (mono) zoo.voice_mode = MonoSettings{};
        if (timed) zoo.timing = TimingPlan{24, 8, std::nullopt};
        const Built built(std::move(zoo), 3);
        // Three voices are requested, but the mono plans hold one, so the count is read back from
        // the plan.
        const std::uint64_t count = built.plan.topology.voices;
        test::RealtimeGuard guard;
        {
          const std::vector<ModularVoice> voices =
              build_modular_voices(count, built.program, *built.resources, built.plan);
          // Disarming inside the scope, while the voices are still alive, keeps their destruction
          // out of the measurement.
          guard.disarm();
        }
        const std::string name = std::string(debug(precision)) + (mono ? " mono" : " poly") + (timed ? " timed" : "");
        // The voices and the list that holds them.
        EXPECT_EQ(guard.bytes(), built.plan.voice.bytes * count + sizeof(ModularVoice) * count) << name;
        // The extra allocation is the list's buffer. It has to be sized once for all voices,
        // because growing it step by step would raise the count.
        EXPECT_EQ(guard.allocations(), built.plan.voice.allocations * count + 1) << name;
        // The voices are gone here, so a count of 1 shows that none of them leaked a reference to
        // the program.
        EXPECT_EQ(built.program.use_count(), 1u) << name;
      }
    }
  }
}

TEST(ModularVoice, FreshVoice) {
  const Built built(test::kind_zoo_program(kB32));
  const ModularVoice v = built.voice();
  EXPECT_EQ(v.note_pitch, 69.0f);
  EXPECT_EQ(v.key_hz, 440.0);
  EXPECT_EQ(v.velocity, 0.0f);
  EXPECT_EQ(v.gate(), 0);
  EXPECT_EQ(v.fade, 1.0f);
  EXPECT_TRUE(v.envelope.idle());
  EXPECT_EQ(beat_position(v.transport()), 0.0);
  EXPECT_EQ(v.transport().tempo, 120.0);
  EXPECT_EQ(v.transport().running, 1);
  EXPECT_EQ(v.note_serial, std::optional<std::uint64_t>(0));
  // NaN compares unequal to every pitch, itself included, so no real pitch can match this starting
  // value.
  EXPECT_TRUE(std::isnan(v.pitch_key));
  // The pattern of all ones is a NaN as well, so it is compared by its bits; comparing the doubles
  // would fail even when they hold the same value.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(v.freq_key_base), ~std::uint64_t{0});
  EXPECT_EQ(v.nodes.size(), built.program->nodes.size());
  EXPECT_EQ(v.signals.size(), built.program->signal_count);
  EXPECT_EQ(v.has_musical_clock, 1);  // the zoo holds a clock
  // The wide carrier belongs to binary64 programs and the separate glide to binary32 mono voices,
  // so a polyphonic binary32 voice has neither.
  EXPECT_EQ(v.carrier, nullptr);
  EXPECT_EQ(v.glide, nullptr);
  // 60 dB in 3 ms, and both 10 ms smoothers at their targets.
  EXPECT_EQ(v.fade_coefficient, std::exp(-6.9077554f / (0.003f * 48'000.0f)));
  EXPECT_EQ(v.voice_gain.current, v.voice_gain_target);
  // Ten milliseconds at 48 kHz are 480 samples, so each step closes about 0.2 percent of the
  // remaining gap.
  EXPECT_EQ(v.voice_gain.coefficient, 1.0f - std::exp(-1.0f / 480.0f));
  // One reference is held by the fixture and one by the voice.
  EXPECT_EQ(v.resources.use_count(), 2u);
}

TEST(ModularVoice, SeedsAndRatesReachTheNodes) {
  ModularProgram program = test::kind_zoo_program(kB64);
  program.oversampling_index = 2;
  const Built built(std::move(program), 2, 44'100.4f);
  const ModularVoice v = built.voice(1);
  EXPECT_EQ(v.sample_rate, 44'100.0f);
  // Index 2 means four sub-samples a frame. The factor applies to the rounded rate, 4 * 44,100 =
  // 176,400; the rate as given would have led to 176,401.6.
  EXPECT_EQ(v.control_rate, 176'400.0f);
  EXPECT_EQ(v.transport().frame_rate, 176'400.0);
  ASSERT_NE(v.carrier, nullptr);
  EXPECT_EQ(v.carrier->signals.size(), built.program->signal_count);
  EXPECT_EQ(v.carrier->outputs32.size(), 9u);  // the function generators' taps
  // A binary64 voice keeps its signals in the carrier and leaves the binary32 list empty.
  EXPECT_TRUE(v.signals.empty());
  EXPECT_TRUE(v.note_expression.keep_lanes);
}

// The voice takes its plan's sanitised rate, so a rate that is not finite
// never reaches the fade, which would then never fall to its reset level.
TEST(ModularVoice, NonFiniteRatesStopAtThePlan) {
  for (const float rate : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // The fixture is a temporary that dies at the end of this statement, so the voice lives on
    // with the references it holds itself.
    const ModularVoice v = Built(test::kind_zoo_program(kB32), 1, rate).voice();
    EXPECT_EQ(v.sample_rate, 48'000.0f);
    EXPECT_GT(v.fade_coefficient, 0.0f);
    // An infinite rate would make the exponent zero and the coefficient exactly 1, which never
    // lowers the fade; a NaN rate would make it NaN.
    EXPECT_LT(v.fade_coefficient, 1.0f);
    EXPECT_EQ(v.transport().frame_rate, 48'000.0);
  }
}

TEST(ModularVoice, GlideOfABinary32MonoVoice) {
  struct Case {
    MonoSettings given;
    MonoSettings built;
  };
  // What a voice falls back to when its settings are refused: glide off, the default rates 24 and
  // 36, and the default flags.
  const MonoSettings fallback{kGlideLawOff, 24.0f, 36.0f, 1, 0, 1, 0};
  // A refused number under an active law discards the whole set, flags included, as with the
  // exponential 0.001 and the linear -1. With the law off the rates 9 and 9 are replaced by 24 and
  // 36, while the flags 0, 1, 0, 2 stay.
  const Case cases[] = {
      {{kGlideLawExponential, 0.001f, 100.0f, 0, 1, 0, 2}, fallback},
      {{kGlideLawLinear, -1.0f, 10.0f, 0, 1, 0, 2}, fallback},
      {{kGlideLawLinear, 5.0f, 7.0f, 0, 1, 0, 2}, {kGlideLawLinear, 5.0f, 7.0f, 0, 1, 0, 2}},
      {{kGlideLawExponential, 0.01f, 60'000.0f, 0, 0, 0, 1}, {kGlideLawExponential, 0.01f, 60'000.0f, 0, 0, 0, 1}},
      // Law 0 keeps its flags.
      {{kGlideLawOff, 9.0f, 9.0f, 0, 1, 0, 2}, {kGlideLawOff, 24.0f, 36.0f, 0, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    ModularProgram program = test::kind_zoo_program(kB32);
    program.voice_mode = c.given;
    const Built built(std::move(program));
    const ModularVoice v = built.voice();
    ASSERT_NE(v.glide, nullptr);
    EXPECT_EQ(v.glide->settings, c.built) << c.given.glide_law << " " << c.given.rise;
    EXPECT_EQ(v.glide->target, 0.0);
  }
  // A binary64 voice glides inside its carrier's pitch.
  ModularProgram wide = test::kind_zoo_program(kB64);
  wide.voice_mode = MonoSettings{};
  const ModularVoice v = Built(std::move(wide)).voice();
  // The narrow glide stays null even in mono mode, so code that needs the glide of a wide voice
  // has to look in the carrier.
  EXPECT_EQ(v.glide, nullptr);
  EXPECT_TRUE(v.carrier->pitch.glide.has_value());
}

TEST(ModularVoice, MasterTuningOffset) {
  struct Case {
    float transpose;
    float fine;
    std::optional<double> reference;
    bool equal_tempered;
    double target;
    std::uint8_t active;
  };
  // The target is in semitones: transpose 2, plus 50 cents as 0.5, plus 12 for a reference of 880
  // Hz, an octave above 440, makes 14.5. A program outside equal temperament is marked active even
  // at an offset of zero.
  const Case cases[] = {
      {0, 0, std::nullopt, true, 0.0, 0}, {0, 0, std::nullopt, false, 0.0, 1},    {0, 0, 440.0, true, 0.0, 0},
      {2, 50, 880.0, true, 14.5, 1},      {-12, 0, std::nullopt, true, -12.0, 1},
  };
  for (const Case& c : cases) {
    ModularProgram program = test::kind_zoo_program(kB32);
    program.master_tuning = PerformanceTuning{c.reference, c.transpose, c.fine};
    program.equal_temperament = c.equal_tempered;
    const ModularVoice v = Built(std::move(program)).voice();
    EXPECT_DOUBLE_EQ(v.offset_target, c.target);
    // A new voice starts at its offset and does not ramp up to it from zero.
    EXPECT_EQ(v.pitch_offset.current(), v.offset_target);
    EXPECT_EQ(v.offset_active, c.active) << c.target << " " << c.equal_tempered;
  }
}

// The storage of a 16-voice zoo admitted to the engine's own pool: the pool
// grows by exactly the plans while the instrument's parts live, and returns
// to where it was once they are dropped.
TEST(ModularVoiceStorage, AdmittedToTheEnginesPool) {
  auto pool = ResourcePool::create({1ull << 32, 1ull << 16});
  auto engine = build_engine(48'000.0f, EngineConfig{}, pool);
  ASSERT_TRUE(engine.has_value());
  // The engine has already drawn on the pool, so the later checks are made against this baseline
  // and not against zero.
  const StorageSize before = engine->pool()->used();
  const SharedBlock<ModularProgram> program = shared(test::kind_zoo_program(kB32));
  const VoiceStoragePlan plan = *plan_voice_storage(*program, 48'000.0f, 16, program->voice_mode);
  const ResourcePlan resource_plan =
      *plan_program_resources(program, plan.sample_rate, program->initial_macro_values());
  {
    // Both shares are reserved before anything is built. This one is not const because it is moved
    // into the resources below, which then hold it for as long as they live.
    SynthesisReservation resource_share =
        engine->pool()->reserve(resource_plan.total.bytes, resource_plan.total.allocations).value();
    const SynthesisReservation voice_share = engine->pool()->reserve(plan.total.bytes, plan.total.allocations).value();
    const StorageSize admitted = *checked_add(resource_plan.total, plan.total);
    EXPECT_EQ(engine->pool()->used(), *checked_add(before, admitted));
    const PreparedResources resources =
        prepare_program_resources(resource_plan, resource_shape(*program), std::move(resource_share));
    const std::vector<ModularVoice> voices = build_modular_voices(16, program, resources, plan);
    // Building must leave the pool's count alone, because the reservations have already charged
    // for the storage.
    EXPECT_EQ(engine->pool()->used(), *checked_add(before, admitted));
    // Sixteen voices hold one reference each, and the resources object holds the seventeenth.
    EXPECT_EQ(resources.anchor.use_count(), 17u);
  }
  EXPECT_EQ(engine->pool()->used(), before);
}

TEST(VoiceTransport, FoldsAtTheEndOfItsCounter) {
  VoiceTransport t;
  t.frame_rate = 48'000.0;
  advance_transport(t);
  EXPECT_EQ(t.frames, 1u);
  // With every bit of the counter set, one more frame would wrap it to zero and lose the position.
  t.frames = ~VoiceTransport::Frames{0};
  advance_transport(t);
  EXPECT_EQ(t.frames, 1u);
  // The elapsed frames move into the beat origin as frames * tempo / (60 * rate), and the counter
  // goes on from 1 for the new frame. The full 128-bit count, 2^128 - 1, rounds to 2^128 as a
  // double.
  EXPECT_EQ(t.beat_origin, std::ldexp(1.0, 128) * 120.0 / (60.0 * 48'000.0));
}

// Each case spoils one part of a plan that fits and expects the constructor to stop. EXPECT_DEATH
// runs its statement in a child process, so the fixtures here remain usable from one case to the
// next.
TEST(ModularVoiceDeathTest, PlansThatDoNotFitTheProgramStop) {
  const Built narrow(test::kind_zoo_program(kB32));
  const Built wide(test::kind_zoo_program(kB64));
  ModularProgram timed = test::kind_zoo_program(kB32);
  timed.timing = TimingPlan{24, 8, std::nullopt};
  const Built timed32(std::move(timed));
  ModularProgram timed_wide = test::kind_zoo_program(kB64);
  timed_wide.timing = TimingPlan{24, 8, std::nullopt};
  const Built timed64(std::move(timed_wide));

  // A carrier for a binary32 program.
  VoiceStoragePlan plan = narrow.plan;
  // The binary64 plan's carrier is put into an otherwise matching binary32 plan.
  plan.carrier = wide.plan.carrier;
  EXPECT_DEATH(ModularVoice(narrow.program.clone(), 0, *narrow.resources, plan), "compiled wide carrier domain");
  // Histories for programs without timing metadata.
  plan = narrow.plan;
  plan.timing32 = timed32.plan.timing32;
  EXPECT_DEATH(ModularVoice(narrow.program.clone(), 0, *narrow.resources, plan), "compiled transport metadata");
  plan = wide.plan;
  plan.carrier = timed64.plan.carrier;
  EXPECT_DEATH(ModularVoice(wide.program.clone(), 0, *wide.resources, plan), "wide timing plan");
  // The carrier now goes with the timed program it was planned for, but its ring length no longer
  // agrees with that program's timing.
  plan.carrier->history->ring_length = 16;
  EXPECT_DEATH(ModularVoice(timed64.program.clone(), 0, *timed64.resources, plan), "wide timing plan");
  // A missing row, or another node count.
  plan = narrow.plan;
  // The node count still matches the program here, so the check that fires is the one for the
  // missing row. The next case does the reverse, keeping the rows and lowering the count.
  plan.rows.pop_back();
  EXPECT_DEATH(ModularVoice(narrow.program.clone(), 0, *narrow.resources, plan), "compiled node storage row");
  plan = narrow.plan;
  plan.node_count -= 1;
  EXPECT_DEATH(ModularVoice(narrow.program.clone(), 0, *narrow.resources, plan),
               "voice plan matches its program's nodes");
  // A program reference that cannot be taken.
  SharedBlock<ModularProgram> program = SharedBlock<ModularProgram>::new_reserved(std::nullopt, *narrow.program);
  // With the count at its maximum, taking another reference must stop the process; a wrapped count
  // could free the program while voices still use it.
  program.set_count_for_test(kSharedBlockMaxCount);
  EXPECT_DEATH(build_modular_voices(1, program, *narrow.resources, narrow.plan),
               "shared strong-reference count overflow");
  // The count is put back to the one real reference, so that the block is released normally at the
  // end of the test.
  program.set_count_for_test(1);
}

// ---- note and control operations ------------------------------------------

// Renders until the voice falls silent; the frames it took (at most `limit`).
std::size_t render_until_silent(ModularVoice& v, std::size_t limit) {
  std::array<float, 64> left{};
  std::array<float, 64> right{};
  std::size_t frames = 0;
  while (v.sounds() && frames < limit) {
    v.render(left, right);
    // Whole blocks are counted, even when the voice ends inside one: a sound of 144 frames is
    // reported as 192.
    frames += left.size();
  }
  return frames;
}

TEST(ModularVoice, NoteStartSanitisesItsArguments) {
  struct Case {
    std::uint8_t key;
    float cents;
    float velocity;
    float pitch;
    float stored_velocity;
    double offset;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Keys stop at 127 and cents at 9,600 either way, so 12,000 cents on key 60 give an offset of 96
  // and a pitch of 156. NaN cents count as 0, a NaN velocity becomes 0, and other velocities are
  // held within 0 to 1.
  const Case cases[] = {
      {200, 0.0f, 0.5f, 127.0f, 0.5f, 0.0},        {60, 12'000.0f, nan, 156.0f, 0.0f, 96.0},
      {60, -20'000.0f, 2.0f, -36.0f, 1.0f, -96.0}, {60, nan, -1.0f, 60.0f, 0.0f, 0.0},
      {60, 50.0f, 0.25f, 60.5f, 0.25f, 0.5},
  };
  const Built built(test::kind_zoo_program(kB32));
  for (const Case& c : cases) {
    // A new voice for each case keeps the note counter at 1 after a single start.
    ModularVoice v = built.voice();
    v.start(c.key, c.cents, c.velocity);
    EXPECT_EQ(v.note_pitch, c.pitch) << int{c.key} << " " << c.cents;
    EXPECT_EQ(v.velocity, c.stored_velocity) << c.velocity;
    EXPECT_EQ(v.note_offset, c.offset) << c.cents;
    // The key frequency comes from the program's tuning table at the limited key and leaves the
    // cents out; those are kept in note_offset.
    EXPECT_EQ(v.key_hz, built.program->tuning[std::min<std::uint8_t>(c.key, 127)]);
    EXPECT_EQ(v.gate(), 1);
    EXPECT_FALSE(v.fading());
    EXPECT_TRUE(v.held());
    EXPECT_EQ(v.envelope.stage(), AdsrStage::Attack);
    EXPECT_EQ(v.note_counter(), 1u);
    EXPECT_FALSE(v.rendered_since_start());
    EXPECT_TRUE(v.note_expression.started);
  }
}

// Gate, stop byte and envelope through a note's life, and the counter and the
// rendered flag the probe reads.
TEST(ModularVoice, GateFadeAndEnvelopeMoveAsTheContractSays) {
  const Built built(test::kind_zoo_program(kB32));
  ModularVoice v = built.voice();
  v.close_gate();  // an idle voice stays idle
  EXPECT_FALSE(v.sounds());

  v.start_with_expression(64, 0.0f, 0.8f, {1.0f, 0.5f, 0.0f, 0.0f});
  std::array<float, 32> left{};
  std::array<float, 32> right{};
  v.render(left, right);
  EXPECT_TRUE(v.rendered_since_start());
  // Releasing closes the gate at once, but the voice goes on sounding until its envelope has run
  // out.
  v.release();
  EXPECT_EQ(v.gate(), 0);
  EXPECT_TRUE(v.releasing());
  EXPECT_EQ(v.envelope.stage(), AdsrStage::Release);
  EXPECT_TRUE(v.sounds());
  EXPECT_LT(render_until_silent(v, 96'000), 96'000u);  // a 250 ms release ends

  v.start(64, 0.0f, 0.8f);
  EXPECT_EQ(v.note_counter(), 2u);
  v.start_fading();
  EXPECT_TRUE(v.fading());
  // Fading counts as releasing too, although release was not called for this note.
  EXPECT_TRUE(v.releasing());
  // 3 ms at 48 kHz is 144 frames.
  EXPECT_LE(render_until_silent(v, 1'000), 192u);
  // The end of the fade also clears the stop state, returns the fade gain to 1 and idles the
  // envelope, so the next note does not start muted.
  EXPECT_FALSE(v.fading());
  EXPECT_EQ(v.fade, 1.0f);
  EXPECT_TRUE(v.envelope.idle());
}

TEST(ModularVoice, MonoStartsRetuneOrStartAfresh) {
  ModularProgram program = test::kind_zoo_program(kB32);
  program.voice_mode = MonoSettings{kGlideLawLinear, 12.0f, 12.0f, 1, 1, 0, 0};
  const Built built(std::move(program));
  ModularVoice v = built.voice();
  // Glide targets are semitones from key 69: this note gives 0, key 81 gives 12 and key 57 gives
  // -12.
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.5f, 69}, 0);
  EXPECT_EQ(v.glide->target, 0.0);
  EXPECT_EQ(v.glide->slew.value(), 0.0);  // the first note jumps
  // One tick moves the envelope into its attack, giving the legato start below a running level to
  // preserve.
  v.envelope.tick();
  const double level = v.envelope.level();

  // Legato, keeping the first velocity: the envelope runs on, the glide moves.
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.9f, 81},
                    kMonoStartLegato | kMonoStartOverlap | kMonoStartKeepVelocity);
  EXPECT_EQ(v.velocity, 0.5f);
  EXPECT_EQ(v.note_pitch, 81.0f);
  EXPECT_EQ(v.envelope.level(), level);
  EXPECT_EQ(v.note_counter(), 2u);
  EXPECT_DOUBLE_EQ(v.glide->target, 12.0);
  // The start sets a new target but leaves the slewed value where it was; nothing has been
  // rendered yet to move it towards 12.
  EXPECT_EQ(v.glide->slew.value(), 0.0);
  EXPECT_EQ(v.glide->overlapping, 1);

  // A detached note, glide on every note: glides too; invalid settings change nothing.
  v.set_glide(MonoSettings{kGlideLawExponential, 0.0f, 5.0f, 1, 0, 0, 0});
  EXPECT_EQ(v.glide->settings.glide_law, kGlideLawLinear);
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.9f, 57}, 0);
  // Without the keep flag the note brings its own velocity, 0.9 in place of the 0.5 held so far.
  EXPECT_EQ(v.velocity, 0.9f);
  EXPECT_DOUBLE_EQ(v.glide->target, -12.0);
  EXPECT_EQ(v.glide->slew.value(), 0.0);
  // Overlapping notes only: a detached note jumps.
  v.set_glide(MonoSettings{kGlideLawLinear, 12.0f, 12.0f, 1, 1, 1, 0});
  EXPECT_EQ(v.glide->settings.glide_application, 1);
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.9f, 69}, 0);
  // The slew was already at 0 and key 69 also targets 0, so this check alone would pass with a
  // glide as well. The next note, which lands on -12 at once, is the one that proves the jump.
  EXPECT_EQ(v.glide->slew.value(), 0.0);
  v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.9f, 57}, 0);
  EXPECT_DOUBLE_EQ(v.glide->slew.value(), -12.0);
}

// Twins are voices of one program and its resources; a copy takes the note's
// state, and a voice of another program is refused with nothing copied.
TEST(ModularVoice, TwinCopiesTakeTheNoteState) {
  const Built built(test::kind_zoo_program(kB32));
  ModularVoice live = built.voice(0);
  ModularVoice twin = built.voice(1);
  live.start(62, 0.0f, 0.7f);
  // Ticking moves the envelope off its starting level, so the comparison below cannot pass merely
  // because both voices are new.
  for (int i = 0; i < 10; ++i) live.envelope.tick();
  live.start_fading();
  live.fade = 0.5f;
  live.voice_transport.frames = 99;
  ASSERT_TRUE(twin.is_twin_of(live));
  EXPECT_TRUE(state_copied(twin, live));
  EXPECT_EQ(twin.gate(), 0);
  EXPECT_TRUE(twin.fading());
  EXPECT_EQ(twin.fade, 0.5f);
  EXPECT_EQ(twin.velocity, 0.7f);
  EXPECT_EQ(twin.note_pitch, 62.0f);
  EXPECT_EQ(twin.envelope.stage(), live.envelope.stage());
  EXPECT_EQ(twin.envelope.level(), live.envelope.level());
  EXPECT_EQ(twin.note_counter(), 1u);
  EXPECT_EQ(twin.transport().frames, 99u);

  // An equal zoo in a block of its own: being a twin depends on sharing the same program object,
  // not on equal contents.
  const Built other(test::kind_zoo_program(kB32));
  ModularVoice stranger = other.voice();
  EXPECT_FALSE(stranger.is_twin_of(live));
  EXPECT_TRUE(stranger.copy_state_from(live));  // inverted: true means refused
  EXPECT_EQ(stranger.velocity, 0.0f);
  EXPECT_EQ(stranger.gate(), 0);
}

// A written value becomes its column's target and marks it active; after a
// reset snaps the controls, the probe reads it back in both forms.
TEST(ModularVoice, ParameterWritesReachTheProbe) {
  for (const ControlPrecision precision : {kB32, kB64}) {
    const Built built(test::kind_zoo_program(precision));
    ModularVoice v = built.voice();
    for (std::size_t row = 0; row < v.nodes.size(); ++row) {
      NodeControls& controls = v.nodes[row].controls;
      // Nodes without smoothed controls have no column 0 to write.
      if (controls.smoother_count() == 0) continue;
      // The smoothers' width decides the form of the value, because binary32 controls refuse
      // binary64 values.
      const bool narrow = std::holds_alternative<std::vector<Smoother32>>(controls.smoothers);
      // Clearing the mask first means that the bit found below can only come from the writes.
      controls.active = 0;
      v.set_parameter(row, 0, narrow ? ParameterValue::binary32(0.375f) : ParameterValue::binary64(0.375));
      v.set_parameter(row, 0, ParameterValue::binary32(std::numeric_limits<float>::quiet_NaN()));  // ignored
      // Bit 0 stands for column 0, the column written.
      EXPECT_EQ(controls.active & 1u, 1u) << row;
    }
    // Reset returns true for a program outside equal temperament. It also snaps each smoother to
    // its target, so the values can be read back without rendering first.
    EXPECT_EQ(v.reset(), !built.program->equal_temperament);
    for (std::size_t row = 0; row < v.nodes.size(); ++row) {
      if (v.nodes[row].controls.smoother_count() == 0) continue;
      // 0.375 is 3/8, exact in both precisions, so equality holds without a tolerance. It also
      // shows that the NaN write left the earlier target in place.
      EXPECT_EQ(v.smoothed_value(row, 0).value, 0.375) << debug(precision) << " " << row;
      EXPECT_EQ(v.smoothed_value(row, 0).has_value32, 1);
      EXPECT_EQ(v.probe_value(row, 0), 0.375) << debug(precision) << " " << row;
    }
  }
}

TEST(ModularVoice, ResetReturnsToIdle) {
  ModularProgram program = test::kind_zoo_program(kB32);
  program.equal_temperament = false;
  const Built built(std::move(program));
  ModularVoice v = built.voice();
  v.start(60, 0.0f, 1.0f);
  v.start_fading();
  v.fade = 0.25f;
  EXPECT_TRUE(v.reset());
  EXPECT_FALSE(v.sounds());
  EXPECT_EQ(v.gate(), 0);
  EXPECT_FALSE(v.fading());
  EXPECT_EQ(v.fade, 1.0f);
  EXPECT_FALSE(v.rendered_since_start());
  // Unequal temperament keeps the offset path active after a reset, even with no tuning offset
  // set.
  EXPECT_EQ(v.offset_active, 1);
}

TEST(ModularVoiceDeathTest, OperationsGuardTheirInvariants) {
  ModularProgram program = test::kind_zoo_program(kB32);
  // A frequency of zero marks key 61 as unmapped, and both ways of starting a note must refuse it.
  program.tuning[61] = 0.0;
  const Built built(std::move(program));
  ModularVoice v = built.voice();
  EXPECT_DEATH(v.start(61, 0.0f, 0.5f), "host accepts only mapped keys");
  EXPECT_DEATH(v.start_mono_note(MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.5f, 61}, kMonoStartLegato),
               "host accepts only mapped keys");
  // The row count itself is the first index past the end.
  EXPECT_DEATH(v.set_parameter(v.nodes.size(), 0, ParameterValue::binary32(0.0f)), "index out of bounds");
  // Finds the first row with a smoothed control. The search has no bound of its own and relies on
  // the zoo containing such a node.
  std::size_t row = 0;
  while (v.nodes[row].controls.smoother_count() == 0) ++row;
  EXPECT_DEATH(v.set_parameter(row, 0, ParameterValue::binary64(0.5)), "binary32 controls take binary32 values");
}

}  // namespace
}  // namespace tambrelo
