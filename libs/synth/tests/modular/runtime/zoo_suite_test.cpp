// The zoo suite: the playing zoo (every built kind in one patch) in each of
// its voice forms, binary32 and binary64, heard through the engine, copied
// into a twin, reset, planned and played on the audio thread. A kind built later joins the zoo
// program and this suite hears it; a voice form joins kZooForms.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using test::Built;

struct ZooForm {
  const char* name;
  std::uint8_t rate_class;
  bool mono;
  bool timed;
  ControlPrecision precision = ControlPrecision::Binary32;
  bool modulated = false;
};

void PrintTo(const ZooForm& form, std::ostream* os) { *os << form.name; }

const ZooForm kZooForms[] = {
    {"poly", 0, false, false},
    {"poly_x4", 2, false, false},
    {"mono_glide", 1, true, false},
    {"poly_timed", 0, false, true},
    {"wide_poly", 0, false, false, ControlPrecision::Binary64},
    {"wide_poly_x4", 2, false, false, ControlPrecision::Binary64},
    {"wide_mono_glide", 1, true, false, ControlPrecision::Binary64},
    {"wide_poly_timed", 0, false, true, ControlPrecision::Binary64},
    {"modulated_poly_timed", 0, false, true, ControlPrecision::Binary32, true},
    {"wide_modulated_mono_glide", 1, true, false, ControlPrecision::Binary64, true},
};

// Every node's first parameters (up to four) in one run moved by the first
// LFO through one shared expression, and a node's last parameter beyond them
// as a scattered target with a sum of its own.
void modulate(ModularProgram& program) {
  const std::uint64_t lfo = program.nodes.front().first_output;
  const auto term = [lfo](float scale, float offset) {
    return ModulationTerm{MappingValue::binary32(scale), MappingValue::binary32(offset), lfo};
  };
  for (ProgramNode& node : program.nodes) {
    const std::size_t n = parameter_descriptors(node.kind).size();
    if (n == 0) continue;
    const std::size_t run = std::min<std::size_t>(n, 4);
    ModulationPlan plan;
    plan.dense_runs.push_back({std::vector<std::uint64_t>(run, 0), 0});
    plan.sources.push_back({term(0.05f, 0.0f)});
    if (n > run) {
      plan.targets.push_back({n - 1, 1});
      plan.sources.push_back({std::vector<ModulationTerm>{term(0.01f, 0.0f), term(0.0f, 0.001f)}});
    }
    node.modulation = std::move(plan);
  }
}

ModularProgram zoo(const ZooForm& form) {
  ModularProgram program = test::playing_zoo_program(form.rate_class, form.precision);
  if (form.mono) program.voice_mode = MonoSettings{kGlideLawLinear, 40.0f, 40.0f, 1, 0, 0, 0};
  if (form.timed) program.timing = TimingPlan{24, 8, std::nullopt};
  if (form.modulated) modulate(program);
  return program;
}

MonoNote key_note(std::uint8_t key) { return MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.8f, key}; }

// Audio thread: allocates nothing.
void render_blocks(ModularVoice& v, std::size_t blocks, std::size_t frames = 128) {
  std::array<float, 128> left{}, right{};
  for (std::size_t b = 0; b < blocks; ++b) v.render(std::span(left).first(frames), std::span(right).first(frames));
}

// Notes, a glide, parameter changes (unless left out) and a release, with
// blocks between.
void play(ModularVoice& v, bool parameters = true) {
  v.start(60, 0.0f, 0.7f);
  render_blocks(v, 3);
  for (std::size_t row = 0; parameters && row < v.nodes.size(); ++row) {
    NodeControls& controls = v.nodes[row].controls;
    if (controls.smoother_count() == 0) continue;
    // Binary64-only controls (a precision-3 oscillator) keep no binary32 values.
    v.set_parameter(row, 0,
                    controls.values32.empty() ? ParameterValue::binary64((*controls.values64)[0] * 0.9 + 0.01)
                                              : ParameterValue::binary32(controls.values32[0] * 0.9f + 0.01f));
  }
  render_blocks(v, 2, 100);
  v.start_mono_note(key_note(67), kMonoStartLegato | kMonoStartOverlap);
  render_blocks(v, 2);
  v.release();
  render_blocks(v, 2, 77);
}

class ZooSuite : public ::testing::TestWithParam<ZooForm> {};

// C4, E4, G4, C5 in turn, then together, released; twice, alike.
TEST_P(ZooSuite, PlaysThroughTheEngine) {
  const ZooForm& form = GetParam();
  std::vector<test::TimedNote> events;
  constexpr std::uint8_t kKeys[] = {60, 64, 67, 72};
  for (std::size_t i = 0; i < 4; ++i) {
    events.push_back({0.5 * static_cast<double>(i), TrackEvent::note_on(kKeys[i], 0.0f, 0.8f)});
    events.push_back({0.5 * static_cast<double>(i) + 0.4, TrackEvent::note_off(kKeys[i])});
  }
  for (const std::uint8_t key : kKeys) events.push_back({2.0, TrackEvent::note_on(key, 0.0f, 0.8f)});
  for (const std::uint8_t key : kKeys) events.push_back({3.0, TrackEvent::note_off(key)});
  const ModularProgram program = zoo(form);
  const test::Rendered out = test::render_patch(program, events, 4.5);
  test::write_sound(std::string("zoo-") + form.name, out);
  ASSERT_TRUE(test::all_finite(out.left) && test::all_finite(out.right));
  EXPECT_GT(test::peak_abs(out.left), 0.02f);
  EXPECT_LT(test::peak_abs(out.left), 1.0f);
  EXPECT_NE(out.left, out.right);  // the output node's balance
  EXPECT_EQ(test::peak_abs(test::stretch(out.left, 4.2, 4.5)), 0.0f);
  const test::Rendered again = test::render_patch(program, events, 4.5);
  EXPECT_EQ(again.left, out.left);
  EXPECT_EQ(again.right, out.right);
}

// A twin that played something else takes the live voice's state after its
// notes, glide, parameter changes and release; both then render ten blocks
// alike and end with the same slots and state.
TEST_P(ZooSuite, ATwinCopyRendersAlike) {
  const Built built(zoo(GetParam()));
  ModularVoice live = built.voice(0);
  ModularVoice twin = built.voice(1);
  play(live);
  twin.start(40, 0.0f, 0.2f);
  render_blocks(twin, 1);
  ASSERT_FALSE(twin.copy_state_from(live));
  test::expect_same_state(live, twin);
  for (int b = 0; b < 10; ++b) {
    std::vector<float> la(128, 0.0f), ra(128, 0.0f), lb(128, 0.0f), rb(128, 0.0f);
    live.render(la, ra);
    twin.render(lb, rb);
    for (std::size_t i = 0; i < la.size(); ++i) {
      ASSERT_TRUE(same_bits(la[i], lb[i]) && same_bits(ra[i], rb[i])) << "block " << b << " frame " << i;
    }
  }
  test::expect_same_state(live, twin);
}

// A reset voice is a fresh voice: same start state, same sound after.
// Parameter writes are the patch's, and a reset keeps them.
TEST_P(ZooSuite, AResetVoiceRendersLikeAFreshOne) {
  const Built built(zoo(GetParam()));
  ModularVoice used = built.voice(2);
  ModularVoice fresh = built.voice(2);
  play(used, false);
  used.reset();
  // Modulated controls leave what kernels cache on their values (an LFO's
  // increment, an envelope's settings), as parameter writes would; with an
  // overlay every evaluation reloads them, so the sound after is the same.
  if (!GetParam().modulated) test::expect_same_start_state(used, fresh, false);
  for (ModularVoice* v : {&used, &fresh}) v->start(64, 0.0f, 0.9f);
  for (int b = 0; b < 6; ++b) {
    std::vector<float> la(128, 0.0f), ra(128, 0.0f), lb(128, 0.0f), rb(128, 0.0f);
    used.render(la, ra);
    fresh.render(lb, rb);
    for (std::size_t i = 0; i < la.size(); ++i) {
      ASSERT_TRUE(same_bits(la[i], lb[i]) && same_bits(ra[i], rb[i])) << "block " << b << " frame " << i;
    }
  }
}

TEST_P(ZooSuite, BuildingAllocatesExactlyThePlan) {
  const Built built(zoo(GetParam()), 3);
  const std::uint64_t count = built.plan.topology.voices;
  test::RealtimeGuard guard;
  {
    const std::vector<ModularVoice> voices = build_modular_voices(count, built.program, *built.resources, built.plan);
    guard.disarm();
  }
  // The voices and the list that holds them.
  EXPECT_EQ(guard.bytes(), built.plan.voice.bytes * count + sizeof(ModularVoice) * count);
  EXPECT_EQ(guard.allocations(), built.plan.voice.allocations * count + 1);
  EXPECT_EQ(built.program.use_count(), 1u);
}

// Note-ons with stealing, releases, glides, parameter writes, resets,
// renders, staged frames and copies allocate and free nothing.
TEST_P(ZooSuite, TheAudioThreadAllocatesNothing) {
  const ZooForm& form = GetParam();
  const SharedBlock<ModularProgram> patch = test::shared(zoo(form));
  ModularInstrument<ModularRuntime> instrument = build_modular_instrument<ModularRuntime>(48'000.0f, 4, patch);
  ASSERT_TRUE(instrument.reserve_staged_storage());
  const std::uint8_t code = parameter_descriptors(patch->nodes[0].kind)[0].code;
  const NodeParameter32 change{3.0f, ParameterReference::of(patch->nodes[0].id, code)};
  const InstrumentEvent event = ControlEvent::make(ControlEvent::Kind::Parameter32, change).as_instrument_event();
  EXPECT_EQ(test::heap_traffic_while_playing(instrument, event, 9), 0u);

  const Built built(zoo(form));
  ModularVoice v = built.voice(0);
  ModularVoice twin = built.voice(1);
  std::array<float, 64> left{}, right{};
  test::RealtimeGuard guard;
  instrument.note_on(60, 0.0f, 0.8f);
  instrument.note_on(64, 0.0f, 0.8f);
  instrument.begin(instrument.transport(), 16);
  for (int i = 0; i < 16; ++i) {
    if (instrument.attempt_frame().ok) instrument.accept_frame();
  }
  instrument.finish();
  (void)instrument.render_staged_block(left, right);
  play(v);
  v.set_glide(MonoSettings{kGlideLawExponential, 10.0f, 20.0f, 1, 0, 0, 0});
  v.start_mono_note(key_note(72), kMonoStartOverlap);
  RenderWork work;
  for (int i = 0; i < 32; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    (void)v.render_staged_frame(l, r, work);
  }
  (void)twin.copy_state_from(v);
  twin.render(left, right);
  v.reset();
  v.render(left, right);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BuiltKinds, ZooSuite, ::testing::ValuesIn(kZooForms),
                         [](const ::testing::TestParamInfo<ZooForm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tambrelo
