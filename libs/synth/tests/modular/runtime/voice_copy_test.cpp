/*
 * Checks that a voice's running state can be copied into another voice, that an unsuitable copy is
 * refused or ends the process, and that node constructions compare by shape. The main test plays
 * one voice through notes, a glide change, parameter writes and a release, gives its twin a
 * different past, copies, then compares state and later sound. Voices that are not twins get an
 * answer and stay as they were, while voices of one program altered after building die with a
 * phrase. The last test needs no voice and compares NodeKind values in pairs.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::drive;
constexpr auto kB32 = ControlPrecision::Binary32;
constexpr auto kB64 = ControlPrecision::Binary64;

// The fields are filled by position: the fourth is the velocity, fixed at 0.8, so notes made here
// differ by key alone.
MonoNote key_note(std::uint8_t key) { return MonoNote{MonoNoteTag::Key, {}, 0.0f, 0.8f, key}; }

struct Variant {
  const char* name;
  ControlPrecision precision;
  bool mono;
  bool timed;
  // An index rather than a factor: the row named x4 stores 2.
  std::uint8_t oversampling;
};

const Variant kVariants[] = {
    {"binary32", kB32, false, false, 0},          {"binary32 mono timed", kB32, true, true, 1},
    {"binary32 x4", kB32, false, true, 2},        {"binary64", kB64, false, false, 0},
    {"binary64 mono timed", kB64, true, true, 1},
};

// Built takes the program over, so mode, timing and oversampling must be set before the move.
Built built_variant(const Variant& c) {
  ModularProgram program = test::kind_zoo_program(c.precision);
  if (c.mono) program.voice_mode = MonoSettings{kGlideLawLinear, 12.0f, 12.0f, 1, 0, 0, 0};
  if (c.timed) program.timing = TimingPlan{24, 8, std::nullopt};
  program.oversampling_index = c.oversampling;
  return Built(std::move(program));
}

// A voice's life so far: notes, releases, renders and parameter writes.
void play(ModularVoice& v, ControlPrecision precision, std::uint64_t from) {
  const auto value = [&](float x) {
    return precision == kB32 ? ParameterValue::binary32(x) : ParameterValue::binary64(x);
  };
  v.start_with_expression(60, 30.0f, 0.6f, {0.5f, 0.25f, 0.0f, 1.0f});
  drive(v, from, 150);
  // Column 1 exists only where a node has at least two smoothers, so rows with none or one are
  // passed over.
  for (std::size_t row = 0; row < v.nodes.size(); ++row) {
    if (v.nodes[row].controls.smoother_count() > 1) v.set_parameter(row, 1, value(0.3f));
  }
  v.start_mono_note(key_note(67), kMonoStartLegato | kMonoStartOverlap);
  // Mono variants are built with the linear law, so from here their voice holds glide settings
  // that its program does not, and a twin can get them only through the copy.
  v.set_glide(MonoSettings{kGlideLawExponential, 20.0f, 30.0f, 1, 0, 0, 0});
  // The three renders join without a gap: offsets 0 to 149, 150 to 249 and 250 to 329 from the
  // start position, with the events at the seams.
  drive(v, from + 150, 100);
  for (NodeStorage& node : v.nodes) {
    // The kind is tested first because the typed access fits this state alone. Writing 0.25 by
    // hand sends the delay into the last render with known, nonzero content.
    if (node.state.kind() == NodeStorageKind::UnitDelay) node.state.as<UnitDelayState>().value = 0.25f;
  }
  v.release();
  drive(v, from + 250, 80);
}

// A twin that played other notes takes the live voice's whole state, and
// both go on sample for sample alike.
TEST(VoiceCopy, ATwinTakesEveryFieldAndRendersOnAlike) {
  for (const Variant& c : kVariants) {
    const Built built = built_variant(c);
    ModularVoice live = built.voice(0);
    ModularVoice twin = built.voice(1);  // other seeds
    play(live, c.precision, 0);
    // Key 40, position 1000 and a render of 33 give the twin a past unlike the live voice's, so a
    // field the copy left out can show up as a difference.
    twin.start(40, 0.0f, 0.1f);
    drive(twin, 1000, 33);
    ASSERT_TRUE(twin.is_twin_of(live));
    EXPECT_TRUE(state_copied(twin, live)) << c.name;
    test::expect_same_state(twin, live);
    // The state comparison is not given the variant's name, so the test stops here and reports it
    // before rendering adds sample mismatches on top.
    if (::testing::Test::HasFailure()) FAIL() << c.name;
    twin.start(72, 0.0f, 0.5f);
    live.start(72, 0.0f, 0.5f);
    // Both renders cover positions 400 to 649. C++ leaves the order of the two calls open, which
    // does no harm because each drives its own voice.
    test::expect_same_record(drive(twin, 400, 250), drive(live, 400, 250), c.name);
  }
}

// Voices of another program handle, other resources, or rates one unit in
// the last place apart are refused, and nothing of the destination changes.
TEST(VoiceCopy, NonTwinsAreRefusedUnchanged) {
  const Built built(test::kind_zoo_program(kB32));
  // Equal in content to the program above but held by its own handle, which is what the third case
  // turns on.
  const Built copy_of_program(test::kind_zoo_program(kB32));
  const ResourcePlan resource_plan =
      plan_program_resources(built.program, built.plan.sample_rate, built.program->initial_macro_values()).value();
  const PreparedResources other_resources =
      prepare_program_resources(resource_plan, resource_shape(*built.program), std::nullopt);

  struct Case {
    const char* name;
    std::function<ModularVoice()> source;
  };
  // Playing comes before the rate is altered, so the source carries plenty of state that would be
  // visible in the twin if a copy went through.
  const auto played = [&](ModularVoice v) {
    play(v, kB32, 0);
    return v;
  };
  const Case cases[] = {
      {"sample rate one ulp up",
       [&] {
         ModularVoice v = played(built.voice());
         // The neighbouring float is the smallest possible change: from 48000 it would be
         // 48000.00390625, which a comparison with a tolerance would take as equal.
         v.sample_rate = std::nextafter(v.sample_rate, std::numeric_limits<float>::infinity());
         return v;
       }},
      {"control rate one ulp down",
       [&] {
         ModularVoice v = played(built.voice());
         v.control_rate = std::nextafter(v.control_rate, 0.0f);
         return v;
       }},
      {"another program handle", [&] { return played(copy_of_program.voice()); }},
      {"other resources", [&] { return played(ModularVoice(built.program.clone(), 0, other_resources, built.plan)); }},
  };
  for (const Case& c : cases) {
    const ModularVoice source = c.source();
    ModularVoice twin = built.voice(1);
    twin.start(50, 0.0f, 0.3f);
    drive(twin, 0, 40);
    // This becomes a snapshot of the twin, taken through a copy that must succeed. It is asserted
    // because the check for an unchanged destination compares against it.
    ModularVoice before = built.voice(1);
    ASSERT_TRUE(state_copied(before, twin));
    EXPECT_FALSE(twin.is_twin_of(source)) << c.name;
    // A true answer here means refusal, the opposite sense to state_copied, which is true when the
    // copy was made.
    EXPECT_TRUE(twin.copy_state_from(source)) << c.name;
    test::expect_same_state(twin, before);
    if (::testing::Test::HasFailure()) FAIL() << c.name;
  }
}

// Copies in both directions allocate, free and share nothing.
TEST(VoiceCopy, AllocatesNothing) {
  for (const Variant& c : kVariants) {
    const Built built = built_variant(c);
    ModularVoice live = built.voice(0);
    ModularVoice twin = built.voice(1);
    play(live, c.precision, 0);
    const std::uint64_t program_count = built.program.use_count();
    const std::uint64_t resource_count = built.resources->anchor.use_count();
    // The guard starts after the voices are built and played, and is disarmed before its counts
    // are compared, so it covers the two copies and their checks.
    test::RealtimeGuard guard;
    EXPECT_TRUE(state_copied(twin, live));
    EXPECT_TRUE(state_copied(live, twin));
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u) << c.name;
    EXPECT_EQ(guard.frees(), 0u) << c.name;
    EXPECT_EQ(built.program.use_count(), program_count);
    EXPECT_EQ(built.resources->anchor.use_count(), resource_count);
  }
}

// Voices of one program that nonetheless differ in how they were built stop
// the copy with the phrase of what differs.
TEST(VoiceCopyDeathTest, ShapesThatTwinsCannotDiffer) {
  const Built narrow(test::kind_zoo_program(kB32));
  ModularProgram mono = test::kind_zoo_program(kB64);
  mono.voice_mode = MonoSettings{};
  mono.timing = TimingPlan{24, 8, std::nullopt};
  const Built wide(std::move(mono));
  const auto row_of = [](ModularVoice& v, NodeStorageKind kind) -> NodeStorage& {
    for (NodeStorage& node : v.nodes) {
      if (node.state.kind() == kind) return node;
    }
    // Reached when the program has no node of that kind. Mutations run outside EXPECT_DEATH, so
    // this ends the test program itself instead of passing for the expected death.
    std::abort();
  };
  struct Case {
    // EXPECT_DEATH searches the dying process's error output for this as a regular expression, so
    // part of the message is enough.
    const char* text;
    const Built* built;
    std::function<void(ModularVoice&)> mutate;
  };
  const Case cases[] = {
      {"checkpoint node kind", &narrow,
       [&](ModularVoice& v) {
         row_of(v, NodeStorageKind::Noise).state = NodeState(NodeStorageKind::SampleHold, SampleHoldState{});
       }},
      {"checkpoint oscillator numerics", &narrow,
       [&](ModularVoice& v) { row_of(v, NodeStorageKind::Oscillator).state.as<OscillatorNodeState>().mode = 1; }},
      {"checkpoint construction precision", &narrow,
       [&](ModularVoice& v) { row_of(v, NodeStorageKind::Filter).controls.smoothers = std::vector<Smoother64>(3); }},
      {"checkpoint target precision", &wide,
       [&](ModularVoice& v) {
         NodeControls& controls = row_of(v, NodeStorageKind::Filter).controls;
         // The new vector keeps the old smoother count, so the lengths agree and only the element
         // type can differ.
         controls.smoothers = std::vector<Smoother64>(controls.smoother_count());
       }},
      {"checkpoint parameter domain", &narrow,
       [&](ModularVoice& v) { row_of(v, NodeStorageKind::Filter).controls.values64.emplace(3, 0.0); }},
      {"checkpoint buffer length", &narrow, [&](ModularVoice& v) { v.signals.pop_back(); }},
      {"checkpoint LFO phase law", &narrow,
       [&](ModularVoice& v) { row_of(v, NodeStorageKind::Lfo).state.as<LfoNodeState>().lfo.law = LfoBinary64Law{}; }},
      {"checkpoint envelope law is bound by its Program", &narrow,
       [&](ModularVoice& v) { v.envelope = AdsrEnvelope(48'000.0f, AdsrSettings{}, !v.envelope.binary64()); }},
      {"same program binds graph signal domain", &wide, [&](ModularVoice& v) { v.carrier.reset(); }},
      {"compiled signal domain binds transport", &wide, [&](ModularVoice& v) { v.carrier->history.reset(); }},
      {"one pitch topology owns the cold checkpoint shape", &wide,
       [&](ModularVoice& v) { v.carrier->pitch.glide.reset(); }},
      {"same program and resources bind transport shape", &narrow,
       [&](ModularVoice& v) {
         v.timing32.emplace(TimingPlan{8, 8, std::nullopt}, 8, 8);
       }},
      {"same program binds play mode", &narrow,
       [&](ModularVoice& v) { v.glide = std::make_unique<Binary32GlideState>(); }},
  };
  for (const Case& c : cases) {
    ModularVoice source = c.built->voice(0);
    ModularVoice into = c.built->voice(1);
    c.mutate(into);
    // The copy runs in a child process, so the parent survives its death and goes on to the next
    // case with two new voices.
    EXPECT_DEATH(static_cast<void>(into.copy_state_from(source)), c.text) << c.text;
  }
}

NodeConstruction construction_of(const NodeKind& kind) {
  NodeConstruction c;
  c.kind = kind;
  return c;
}

// The default of each variant, by kind code.
template <std::size_t... I>
std::vector<NodeKind> every_variant(std::index_sequence<I...>) {
  // The pack expands in index order, so element i holds alternative i with its default fields. The
  // test below relies on this when it uses a position as the kind code.
  return {NodeKind{std::variant_alternative_t<I, NodeKind::Variant>{}}...};
}

// Two constructions have the same shape exactly when their kinds are the
// same variant with every field equal.
TEST(NodeConstruction, SameShapeOverEveryVariant) {
  const std::vector<NodeKind> kinds = every_variant(std::make_index_sequence<kNodeKindCount>{});
  for (std::size_t a = 0; a < kinds.size(); ++a) {
    for (std::size_t b = 0; b < kinds.size(); ++b) {
      EXPECT_EQ(construction_of(kinds[a]).same_shape(construction_of(kinds[b])), a == b)
          << node_kind_name(static_cast<std::uint8_t>(a)) << " " << node_kind_name(static_cast<std::uint8_t>(b));
    }
  }
  struct Case {
    NodeKind a;
    NodeKind b;
    bool same;
  };
  // Default values cannot show that a field is being ignored, so most rows keep one variant and
  // change a single field: CombResonator goes from 40 to 41 with its mode kept, then changes mode
  // with 40 kept. Rows with equal fields catch an answer that is false too often. ColoredNoise{2}
  // and PhysicalNoise{2} hold the same number and must still differ.
  const Case cases[] = {
      {K::Oscillator{Waveform::Saw}, K::Oscillator{Waveform::Saw}, true},
      {K::Oscillator{Waveform::Saw}, K::Oscillator{Waveform::Pulse}, false},
      {K::SyncOscillator{Waveform::Sine}, K::SyncOscillator{Waveform::Triangle}, false},
      {K::CombResonator{40, CombMode::Feedback}, K::CombResonator{41, CombMode::Feedback}, false},
      {K::CombResonator{40, CombMode::Feedback}, K::CombResonator{40, CombMode::DecayNegative}, false},
      {K::CombResonator{40, CombMode::DecayPositive}, K::CombResonator{40, CombMode::DecayPositive}, true},
      {K::Unison{Waveform::Saw, 4}, K::Unison{Waveform::Saw, 5}, false},
      {K::Unison{Waveform::Saw, 4}, K::Unison{Waveform::Pulse, 4}, false},
      {K::Additive{8}, K::Additive{9}, false},
      {K::Wavetable{WavetableId{1}}, K::Wavetable{WavetableId{2}}, false},
      {K::Lfo{LfoShape::Sine}, K::Lfo{LfoShape::Triangle}, false},
      {K::Filter{FilterMode::Lowpass}, K::Filter{FilterMode::Highpass}, false},
      {K::LadderFilter{LadderMode::Lowpass}, K::LadderFilter{LadderMode::Highpass}, false},
      {K::Slew{SlewMode::Linear}, K::Slew{SlewMode::Exponential}, false},
      {K::Math{MathOperation::Add}, K::Math{MathOperation::Clamp}, false},
      {K::Math{MathOperation::Clamp}, K::Math{MathOperation::Clamp}, true},
      {K::ColoredNoise{2}, K::ColoredNoise{3}, false},
      {K::ColoredNoise{2}, K::PhysicalNoise{2}, false},
      {K::PhysicalNoise{2}, K::PhysicalNoise{3}, false},
      {K::SampleHoldBank{2}, K::SampleHoldBank{3}, false},
      {K::TriggerDelay{2}, K::TriggerDelay{3}, false},
      {K::SequentialSwitch{2}, K::SequentialSwitch{3}, false},
      {K::ControlSequencer{8}, K::ControlSequencer{16}, false},
      {K::FunctionGenerator{8, FunctionGeneratorMode::OneShot}, K::FunctionGenerator{9, FunctionGeneratorMode::OneShot},
       false},
      {K::FunctionGenerator{8, FunctionGeneratorMode::OneShot}, K::FunctionGenerator{8, FunctionGeneratorMode::Gated},
       false},
      {K::SpectralMorph{4, SpectrumId{1}, MorphInterpolation::Polar},
       K::SpectralMorph{5, SpectrumId{1}, MorphInterpolation::Polar}, false},
      {K::SpectralMorph{4, SpectrumId{1}, MorphInterpolation::Polar},
       K::SpectralMorph{4, SpectrumId{2}, MorphInterpolation::Polar}, false},
      {K::SpectralMorph{4, SpectrumId{1}, MorphInterpolation::Polar},
       K::SpectralMorph{4, SpectrumId{1}, MorphInterpolation::Cartesian}, false},
      {K::SamplePlayer{SampleId{1}}, K::SamplePlayer{SampleId{2}}, false},
      {K::Granular{SampleId{1}, 16}, K::Granular{SampleId{2}, 16}, false},
      {K::Granular{SampleId{1}, 16}, K::Granular{SampleId{1}, 32}, false},
      {K::Granular{SampleId{1}, 16}, K::Granular{SampleId{1}, 16}, true},
      {K::Mixer{}, K::Mixer{}, true},
      {K::Mixer{}, K::Vca{}, false},
  };
  for (const Case& c : cases) {
    // The first call passes a bare NodeKind and the second a whole construction with the sides
    // swapped, so the answer must be symmetric and agree for both forms of argument.
    EXPECT_EQ(construction_of(c.a).same_shape(c.b), c.same) << debug(c.a) << " " << debug(c.b);
    EXPECT_EQ(construction_of(c.b).same_shape(construction_of(c.a)), c.same) << debug(c.a) << " " << debug(c.b);
  }
}

}  // namespace
}  // namespace tambrelo
