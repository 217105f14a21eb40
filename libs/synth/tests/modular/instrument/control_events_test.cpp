/*
 * Tests how control events change a modular instrument, in three layers. The first calls the pure
 * rules that resolve a reference, convert a value to the patch's precision and decide whether
 * anything changed. The second sends events through apply_control to instruments whose voices
 * record their calls, then compares the stored base, effective, macro and settings state with what
 * the voices were told. The last runs the same kinds of change on production voices. Many case
 * tables reuse one instrument from case to case, so the order of their rows matters.
 */
#include "tambrelo/synth/modular/control_event_rules.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "support/recording_runtime.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Node 3 comes first and node 8 second, so their matrix rows are 0 and 1 whatever their ids are.
// Macro 2 is entered twice, 0.25 then 0.5, to give the lookup of an authored value a duplicate to
// settle. Its values are made at the patch's own precision.
ModularProgram oscillator_and_unison(ControlPrecision precision) {
  return test::ProgramBuilder(precision)
      .node(3, K::Oscillator{})
      .outputs(NodeId{3}, 0, 1)
      .node(8, K::Unison{Waveform::Saw, 4})
      .outputs(NodeId{8}, 1, 6)
      .signals(7)
      .macro(2, precision == ControlPrecision::Binary64 ? MappingValue::binary64(0.25) : MappingValue::binary32(0.25f))
      .macro(2, precision == ControlPrecision::Binary64 ? MappingValue::binary64(0.5) : MappingValue::binary32(0.5f))
      .build_program()
      .value();
}

// ---- pure rules ----------------------------------------------------------

TEST(ControlEventRules, AReferenceCarriesItsCodeAndGroup) {
  const ModularProgram patch = oscillator_and_unison(ControlPrecision::Binary32);
  struct Case {
    std::uint32_t node;
    std::uint16_t code;
    std::optional<ParameterLocation> found;
  };
  // The low byte of a code names the parameter and the bits above it the group: 186 | (3 << 8) is
  // 954, group 3. The location found holds the node's position in the patch, not its id, so node 8
  // gives row 1.
  const Case cases[] = {
      {3, 3, ParameterLocation{0, 3}},                 // level
      {8, 186 | (3u << 8), ParameterLocation{1, 30}},  // a grouped code: oscillator 3's
      {8, 186 | (4u << 8), std::nullopt},              // only four oscillators
      {3, 3 | (5u << 8), ParameterLocation{0, 3}},     // a group on an ungrouped code is ignored
      {3, 99, std::nullopt},                           // not an oscillator's code
      {4, 3, std::nullopt},                            // no such node
  };
  for (const Case& c : cases) {
    const ParameterReference reference = ParameterReference::of(NodeId{c.node}, c.code);
    EXPECT_EQ(resolve_parameter_reference(patch, reference), c.found) << c.node << " " << c.code;
  }
}

TEST(ControlEventRules, ParameterValuesTakeThePatchPrecisionAndTheirRow) {
  const ModularProgram narrow = oscillator_and_unison(ControlPrecision::Binary32);
  const ModularProgram wide = oscillator_and_unison(ControlPrecision::Binary64);
  struct Case {
    const ModularProgram* patch;
    std::uint32_t column;
    MappingValue value;
    std::optional<ParameterValue> stored;
  };
  // A value is first matched to the patch's width, then to its row: 100 clamps to 64, NaN takes
  // the default and 0.6 becomes the whole number 1. A binary64 value on a binary32 patch is
  // refused rather than rounded. The other way round it is widened exactly, so 0.1f stays the
  // double nearest to nothing but itself and does not turn into 0.1.
  const Case cases[] = {
      {&narrow, 0, MappingValue::binary32(100.0f), ParameterValue::binary32(64.0f)},  // ratio 0..64
      {&narrow, 3, MappingValue::binary32(kNanF), ParameterValue::binary32(1.0f)},    // level's default
      {&narrow, 6, MappingValue::binary32(0.6f), ParameterValue::binary32(1.0f)},     // an integer row
      {&narrow, 3, MappingValue::binary64(0.5), std::nullopt},
      {&wide, 3, MappingValue::binary32(0.1f), ParameterValue::binary64(static_cast<double>(0.1f))},
      {&wide, 3, MappingValue::binary64(0.1), ParameterValue::binary64(0.1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parameter_event_value(*c.patch, 0, c.column, c.value, 48'000.0f), c.stored) << c.column;
  }
}

TEST(ControlEventRules, MacroValuesFallBackAndClamp) {
  const ModularProgram narrow = oscillator_and_unison(ControlPrecision::Binary32);
  const ModularProgram wide = oscillator_and_unison(ControlPrecision::Binary64);
  // The later entry of an id is the authored one.
  EXPECT_EQ(authored_macro_value(narrow, 2), MappingValue::binary32(0.5f));
  EXPECT_EQ(authored_macro_value(wide, 2), MappingValue::binary64(0.5));
  EXPECT_EQ(authored_macro_value(narrow, 1), std::nullopt);
  // The id is 258, whose low byte is 2. It must not match macro 2, so the lookup has to compare
  // the whole id.
  EXPECT_EQ(authored_macro_value(narrow, 2u + (1u << 8)), std::nullopt);

  using P = ControlPrecision;
  struct Case {
    MappingValue value;
    MappingValue authored;
    P precision;
    std::optional<MappingValue> stored;
  };
  // A finite value is clamped to 0..1 and NaN falls back to the authored value, or to 0 if that is
  // NaN too. The fallback is converted like a sent value: on a binary64 patch an authored 0.3f is
  // stored widened. Only a binary64 value on a binary32 patch gives no result.
  const Case cases[] = {
      {MappingValue::binary32(1.7f), MappingValue::binary32(0.5f), P::Binary32, MappingValue::binary32(1.0f)},
      {MappingValue::binary32(-0.2f), MappingValue::binary32(0.5f), P::Binary32, MappingValue::binary32(0.0f)},
      {MappingValue::binary32(kNanF), MappingValue::binary32(0.5f), P::Binary32, MappingValue::binary32(0.5f)},
      {MappingValue::binary32(kNanF), MappingValue::binary32(kNanF), P::Binary32, MappingValue::binary32(0.0f)},
      {MappingValue::binary64(0.5), MappingValue::binary32(0.5f), P::Binary32, std::nullopt},
      {MappingValue::binary32(0.1f), MappingValue::binary64(0.5), P::Binary64,
       MappingValue::binary64(static_cast<double>(0.1f))},
      {MappingValue::binary64(kNan), MappingValue::binary32(0.3f), P::Binary64,
       MappingValue::binary64(static_cast<double>(0.3f))},
      {MappingValue::binary64(1.7), MappingValue::binary64(0.5), P::Binary64, MappingValue::binary64(1.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(macro_event_value(c.value, c.authored, c.precision), c.stored) << debug(c.value);
  }
}

TEST(ControlEventRules, WhatCountsAsANewEffectiveValue) {
  struct Case {
    ParameterValue stored;
    ParameterValue next;
    bool changed;
  };
  // The two widths follow different laws. Binary32 values compare as numbers, so 0 equals -0 and
  // NaN differs even from itself. Binary64 values compare by their bits, which turns both answers
  // round. Using one law for both would change which events reach the voices.
  const Case cases[] = {
      {ParameterValue::binary32(0.5f), ParameterValue::binary32(0.5f), false},
      {ParameterValue::binary32(0.0f), ParameterValue::binary32(-0.0f), false},  // equal values
      {ParameterValue::binary32(kNanF), ParameterValue::binary32(kNanF), true},  // a NaN always changes
      {ParameterValue::binary64(0.0), ParameterValue::binary64(-0.0), true},     // other bits
      {ParameterValue::binary64(kNan), ParameterValue::binary64(kNan), false},   // the same bits
      {ParameterValue::binary64(1.0), ParameterValue::binary64(std::nextafter(1.0, 2.0)), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_value_changed(c.stored, c.next), c.changed) << debug(c.stored) << " " << debug(c.next);
  }
}

TEST(ControlEventRules, RowsTakeValuesAtTheirWidth) {
  // The row's own width decides how a value is kept, so a binary32 value is widened as it goes in.
  ParameterValues wide{std::vector<double>{0.0, 0.0}};
  store_row_value(wide, 1, ParameterValue::binary32(0.1f));
  EXPECT_EQ(wide.at(1), ParameterValue::binary64(static_cast<double>(0.1f)));
  ParameterValues narrow{std::vector<float>{0.0f, 0.0f}};
  store_row_value(narrow, 0, ParameterValue::binary32(0.75f));
  EXPECT_EQ(narrow.at(0), ParameterValue::binary32(0.75f));
  // A wide value is never narrowed silently here: the process stops instead. Callers must bring
  // the value to the patch's precision first, as parameter_event_value does by refusing it. The
  // death test runs the call in a child process.
  EXPECT_DEATH(store_row_value(narrow, 0, ParameterValue::binary64(0.75)), "binary32 matrix row holds binary32 values");
}

TEST(ControlEventRules, TheTuningOffsetAndWhenItChanges) {
  struct Case {
    PerformanceTuning tuning;
    double offset;
  };
  // The offset is the transpose, plus the fine tune in hundredths of a semitone, plus 12 for each
  // doubling of the reference. So 880 against 440 with a transpose of 12 gives 12 + 12 = 24, and
  // -3 with -250 gives -3 - 2.5 = -5.5.
  const Case cases[] = {
      {{std::nullopt, 12.0f, 0.0f}, 12.0}, {{880.0, 12.0f, 0.0f}, 24.0},  // twice the patch's reference: another octave
      {{220.0, 0.0f, 0.0f}, -12.0},        {{440.0, 0.0f, 50.0f}, 0.5},  {{std::nullopt, -3.0f, -250.0f}, -5.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(tuning_offset_semitones(c.tuning, 440.0), c.offset);

  const PerformanceTuning off{std::nullopt, 0.0f, 0.0f};
  const PerformanceTuning on{440.0, 0.0f, 0.0f};
  // Both tunings give an offset of 0 on a 440 patch, yet they count as different, because the
  // presence of the override is compared as well as its value.
  EXPECT_FALSE(tuning_differs(off, off));
  EXPECT_FALSE(tuning_differs(on, on));
  EXPECT_TRUE(tuning_differs(off, on));  // switched on at the patch's own reference
  EXPECT_TRUE(tuning_differs(on, off));
  EXPECT_TRUE(tuning_differs(on, {441.0, 0.0f, 0.0f}));
  EXPECT_TRUE(tuning_differs(off, {std::nullopt, -0.0f, 0.0f}));  // bitwise
  EXPECT_TRUE(tuning_differs(off, {std::nullopt, 0.0f, 1.0f}));
}

TEST(ControlEventRules, MonoSettingsDifferByLawTimesOrOptions) {
  // Each variant changes a single field of the record it is copied from, so each answer below can
  // be traced to that field or to the law in force.
  const MonoSettings linear{kGlideLawLinear, 24.0f, 36.0f, 1, 0, 1, 0};
  MonoSettings off = linear;
  off.glide_law = kGlideLawOff;
  MonoSettings off_other_times = off;
  off_other_times.rise = 99.0f;
  MonoSettings linear_other_fall = linear;
  linear_other_fall.fall = 37.0f;
  MonoSettings priority = linear;
  priority.note_priority = 2;
  EXPECT_FALSE(mono_settings_differ(linear, linear));
  EXPECT_TRUE(mono_settings_differ(linear, off));
  EXPECT_FALSE(mono_settings_differ(off, off_other_times));  // times mean nothing without a law
  EXPECT_TRUE(mono_settings_differ(linear, linear_other_fall));
  EXPECT_TRUE(mono_settings_differ(linear, priority));
}

// ---- the instrument ------------------------------------------------------

using test::RecordingRuntime;
using test::RecordingVoice;
using Call = RecordingVoice::Call;
using Modular = test::RecordingInstrument;

// Rows 0 and 1 are constants (value -1e6..1e6, default 0). Macro 0 (authored
// 0.25) drives row 0 twice and row 1 once; macro 3 (authored 0.5) drives row 1.
test::ProgramBuilder constants(ControlPrecision precision = ControlPrecision::Binary32) {
  const bool wide = precision == ControlPrecision::Binary64;
  auto amount = [&](double a) {
    return wide ? MappingValue::binary64(a) : MappingValue::binary32(static_cast<float>(a));
  };
  test::ProgramBuilder b(precision);
  // Both bases are 0, so row 0 starts at 0.25 x 1 + 0.25 x 2 = 0.75 and row 1 at 0.25 x 1 + 0.5 x
  // 4 = 2.25. The doubled assignment on row 0 shows whether a target is written once per macro
  // change or once per assignment.
  b.node(1, K::Constant{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, K::Constant{})
      .outputs(NodeId{2}, 1, 1)
      .signals(2)
      .macro(0, amount(0.25))
      .macro(3, amount(0.5))
      .assign(0, 0, 0, amount(1.0))
      .assign(0, 0, 0, amount(2.0))
      .assign(0, 1, 0, amount(1.0))
      .assign(3, 1, 0, amount(4.0));
  return b;
}

// The voice count matters to the tests: they multiply the expected writes per voice by it.
Modular build(const test::ProgramBuilder& builder, std::uint64_t voices = 4) {
  return test::recording_instrument(builder.build().value(), voices);
}
// Takes a finished program, so that a test can first set fields by hand, such as the amplitude
// attack.
Modular build(ModularProgram program, std::uint64_t voices = 4) {
  return test::recording_instrument(test::shared_program(std::move(program)), voices);
}

// Adds up one kind of call over the whole bank, so a change sent once to each of 4 voices counts
// as 4. The counts only grow, so tests take the difference between two readings.
std::size_t calls(const Modular& instrument, Call call) {
  std::size_t n = 0;
  instrument.bank().for_each_voice([&](const RecordingVoice& v) { n += v.count(call); });
  return n;
}
// Counts calls of whatever kind, so that contact with a voice shows even where a test did not
// expect that kind.
std::size_t all_calls(const Modular& instrument) {
  std::size_t n = 0;
  instrument.bank().for_each_voice([&](const RecordingVoice& v) { n += v.calls; });
  return n;
}

// What a refused event must leave as it was, compared bit for bit.
struct Observed {
  // Rows are widened to double so that patches of either precision fit one snapshot; widening a
  // float loses nothing.
  std::vector<std::vector<double>> base;
  std::vector<std::vector<double>> effective;
  std::array<double, kMacroCount> macros{};
  std::array<float, 6> amplitude{};
  std::array<double, 4> tuning{};
  std::uint8_t memory = 0;
  std::size_t voice_calls = 0;

  // Copies everything out of the instrument, so the snapshot stays as it was when later events
  // change the instrument.
  static Observed of(const Modular& i) {
    Observed o;
    for (const ParameterValues& row : i.base_values()) o.base.push_back(row.to_f64());
    for (const ParameterValues& row : i.effective_values()) o.effective.push_back(row.to_f64());
    o.macros = i.macro_values().values;
    const AmplitudeSettings& a = i.amplitude();
    o.amplitude = {a.attack, a.decay, a.sustain, a.release, a.velocity_amount, a.voice_gain};
    const PerformanceTuning& t = i.tuning();
    // The first slot records whether an override is present; without it, no override and an
    // override of 0 would look alike.
    o.tuning = {t.override_reference ? 1.0 : 0.0, t.override_reference.value_or(0.0), t.transpose, t.fine_tune};
    // 0xFF stands for an instrument that remembers no performance yet.
    o.memory = i.remembered_performance() ? i.remembered_performance()->flags : 0xFF;
    o.voice_calls = all_calls(i);
    return o;
  }
  // The defaulted comparison takes in each member, so a member added to the snapshot is compared
  // without further work.
  friend bool operator==(const Observed&, const Observed&) = default;
};

// The kind and the record are passed to make separately, so these helpers keep the pair matched.
// Tests that want a mismatch call make themselves.
ControlEvent parameter32(std::uint32_t node, std::uint16_t code, float value) {
  return ControlEvent::make(ControlEvent::Kind::Parameter32,
                            NodeParameter32{value, ParameterReference::of(NodeId{node}, code)});
}
ControlEvent parameter64(std::uint32_t node, std::uint16_t code, double value) {
  return ControlEvent::make(ControlEvent::Kind::Parameter64,
                            NodeParameter64{value, ParameterReference::of(NodeId{node}, code)});
}
ControlEvent macro32(std::uint32_t macro, float value) {
  return ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{macro, value});
}
ControlEvent macro64(std::uint32_t macro, double value) {
  return ControlEvent::make(ControlEvent::Kind::Macro64, Macro64{value, macro});
}
// Picks the kind from the record's own override. A record sent under the other kind is refused, as
// the mislabelled case in the next test shows.
ControlEvent settings_event(const PerformanceSettings& s) {
  return ControlEvent::make(
      s.override_reference() ? ControlEvent::Kind::SettingsWithOverride : ControlEvent::Kind::Settings, s);
}

// Resolves to column 0 of a constant node's row.
constexpr std::uint16_t kValueCode = 69;

TEST(ModularControlEvents, RefusedEventsChangeNothing) {
  Modular instrument = build(constants());
  // A note is started first, so that refusals are checked on an instrument in play and with voice
  // calls already recorded.
  instrument.note_on(60, 0.0f, 0.5f);
  PerformanceSettings other_reference =
      PerformanceSettings::from_state({}, MonoSettings::polyphonic(), {}, std::nullopt, 432.0);
  // Keeps the patch's reference of 440, so the change of play mode is the only ground for refusing
  // it.
  PerformanceSettings mono = PerformanceSettings::from_state({}, MonoSettings{}, {}, std::nullopt, 440.0);
  PerformanceSettings mislabelled = *instrument.performance_settings();
  mislabelled.set_field(18, 1.0);  // override on, sent as kind 0
  struct Case {
    const char* what;
    ControlEvent event;
  };
  // Each event breaks one rule and is otherwise well formed. Macro 1 is below the id limit but the
  // patch has only 0 and 3, while 8 is beyond the limit itself.
  const Case cases[] = {
      {"absent node", parameter32(7, kValueCode, 0.5f)},
      {"a code the kind lacks", parameter32(1, 3, 0.5f)},
      {"binary64 on a binary32 patch", parameter64(1, kValueCode, 0.5)},
      {"absent macro", macro32(1, 0.5f)},
      {"macro id beyond 7", macro32(8, 0.5f)},
      {"binary64 macro on a binary32 patch", macro64(0, 0.5)},
      {"another reference frequency", settings_event(other_reference)},
      {"polyphonic to mono", settings_event(mono)},
      {"the sub-kind contradicts the record", ControlEvent::make(ControlEvent::Kind::Settings, mislabelled)},
      {"mono settings while polyphonic", ControlEvent::make(ControlEvent::Kind::Mono, MonoSettings{})},
      {"the play mode by field", ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{6, 1.0})},
      {"a field value out of its row", ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{0, 0.4})},
      {"no such kind", ControlEvent::make(static_cast<ControlEvent::Kind>(11), FieldUpdate{})},
  };
  // The snapshot is taken afresh for each case, so one event that did leak a change would not make
  // the later cases fail as well.
  for (const Case& c : cases) {
    const Observed before = Observed::of(instrument);
    EXPECT_FALSE(instrument.apply_control(c.event)) << c.what;
    EXPECT_EQ(Observed::of(instrument), before) << c.what;
  }
}

TEST(ModularControlEvents, ANodeParameterIsClampedStoredAndSentToEveryVoice) {
  Modular instrument = build(constants());
  // Effective row 1 = base + 0.25 x 1 + 0.5 x 4.
  ASSERT_EQ(instrument.effective_values()[1].at(0), ParameterValue::binary32(2.25f));
  struct Case {
    float value;
    float base;
    float effective;
    std::size_t writes;  // per voice
  };
  // The macros add 2.25 to the base, so 0.75 becomes 3.0. The sum is clamped again: with the base
  // at 1e6 the effective value stays 1e6, not 1000002.25. The second case relies on the first
  // having stored the same value.
  const Case cases[] = {
      {0.75f, 0.75f, 3.0f, 1},
      {0.75f, 0.75f, 3.0f, 0},  // the same value again: no voice hears of it
      {2e6f, 1e6f, 1e6f, 1},    // clamped to the row
      {kNanF, 0.0f, 2.25f, 1},  // the row's default
  };
  for (const Case& c : cases) {
    const std::size_t before = calls(instrument, Call::SetParameter);
    EXPECT_TRUE(instrument.apply_control(parameter32(2, kValueCode, c.value))) << c.value;
    EXPECT_EQ(instrument.base_values()[1].at(0), ParameterValue::binary32(c.base)) << c.value;
    EXPECT_EQ(instrument.effective_values()[1].at(0), ParameterValue::binary32(c.effective)) << c.value;
    // The factor 4 is the number of voices. No note has been started here, so idle voices must
    // receive the write too; otherwise a later note would sound with old values.
    EXPECT_EQ(calls(instrument, Call::SetParameter) - before, 4 * c.writes) << c.value;
  }
  // The voices hold the effective value, not the base; row 0 was never touched.
  instrument.bank().for_each_voice([](const RecordingVoice& v) {
    const RecordingVoice::Entry& last = v.entries().back();
    EXPECT_EQ(last.call, Call::SetParameter);
    EXPECT_EQ(last.row, 1u);
    EXPECT_EQ(last.value, ParameterValue::binary32(2.25f));
  });
  EXPECT_EQ(instrument.base_values()[0].at(0), ParameterValue::binary32(0.0f));
}

TEST(ModularControlEvents, MacrosClampFallBackAndRefreshTheirTargetsOnce) {
  Modular instrument = build(constants(), 2);
  struct Case {
    float value;
    float stored;
    float row0;          // 3 x macro 0
    float row1;          // macro 0 + 4 x macro 3 (2.0)
    std::size_t writes;  // per voice
  };
  // A target is worked out anew from its base and all its macros, not only the one that moved.
  // With macro 0 at 1.0, row 0 is 1 + 2 = 3 and row 1 is 1 + 4 x 0.5 = 3. With macro 0 at 0, row 1
  // keeps the 2.0 that macro 3 gives it.
  const Case cases[] = {
      {1.7f, 1.0f, 3.0f, 3.0f, 2},      // each target once, row 0 for both its assignments
      {1.0f, 1.0f, 3.0f, 3.0f, 0},      // its own value: no voice touched
      {kNanF, 0.25f, 0.75f, 2.25f, 2},  // the authored value
      {-1.0f, 0.0f, 0.0f, 2.0f, 2},
  };
  for (const Case& c : cases) {
    const std::size_t before = calls(instrument, Call::SetParameter);
    EXPECT_TRUE(instrument.apply_control(macro32(0, c.value))) << c.value;
    EXPECT_EQ(instrument.macro_values().get(0), MappingValue::binary32(c.stored)) << c.value;
    EXPECT_EQ(instrument.effective_values()[0].at(0), ParameterValue::binary32(c.row0)) << c.value;
    EXPECT_EQ(instrument.effective_values()[1].at(0), ParameterValue::binary32(c.row1)) << c.value;
    EXPECT_EQ(calls(instrument, Call::SetParameter) - before, 2 * c.writes) << c.value;
  }
}

TEST(ModularControlEvents, ABinary64PatchTakesBothWidthsAtItsOwn) {
  Modular instrument = build(constants(ControlPrecision::Binary64), 1);
  EXPECT_TRUE(instrument.apply_control(macro32(3, 0.1f)));
  // Widening keeps the float's exact value, so the expected double is made from 0.1f; a plain 0.1
  // would not be equal.
  EXPECT_EQ(instrument.macro_values().get(3), MappingValue::binary64(static_cast<double>(0.1f)));
  EXPECT_TRUE(instrument.apply_control(macro64(3, 1.7)));
  EXPECT_EQ(instrument.macro_values().get(3), MappingValue::binary64(1.0));
  EXPECT_TRUE(instrument.apply_control(macro64(3, kNan)));
  // NaN brings back the authored 0.5, not the 1.0 stored just before.
  EXPECT_EQ(instrument.macro_values().get(3), MappingValue::binary64(0.5));
  EXPECT_TRUE(instrument.apply_control(parameter32(1, kValueCode, 0.1f)));
  EXPECT_EQ(instrument.base_values()[0].at(0), ParameterValue::binary64(static_cast<double>(0.1f)));
  EXPECT_TRUE(instrument.apply_control(parameter64(1, kValueCode, 0.1)));
  EXPECT_EQ(instrument.base_values()[0].at(0), ParameterValue::binary64(0.1));
  // Macro 0 still has its authored 0.25 and adds 0.25 x 3 = 0.75. The events above moved macro 3
  // only, which does not drive row 0.
  EXPECT_EQ(instrument.effective_values()[0].at(0), ParameterValue::binary64(0.1 + 0.75));
}

TEST(ModularControlEvents, TheEnvelopeIsSanitisedAndGivenToEveryVoice) {
  // In order: the NaN attack takes its default 5, the decay rises to 1, the sustain falls to 1,
  // the release falls to 30000, the NaN velocity amount becomes 1 and the gain falls to 4. An
  // envelope event is repaired like this rather than refused.
  const AmplitudeSettings sent{kNanF, 0.2f, 2.0f, 50'000.0f, kNanF, 9.0f};
  const AmplitudeSettings stored{5.0f, 1.0f, 1.0f, 30'000.0f, 1.0f, 4.0f};
  for (const bool mono : {false, true}) {
    test::ProgramBuilder b = constants();
    if (mono) b.mono(MonoSettings{});
    Modular instrument = build(b, 3);
    ASSERT_EQ(instrument.bank().is_mono(), mono);
    EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Envelope, sent)));
    EXPECT_EQ(instrument.amplitude(), stored);
    // The settings record must follow the envelope too, because a later settings event is commonly
    // built from this record and compared with the state.
    EXPECT_EQ(instrument.performance_settings()->amplitude(), stored);
    instrument.bank().for_each_voice([&](const RecordingVoice& v) {
      EXPECT_EQ(v.count(Call::Envelope), 1u);
      EXPECT_EQ(v.envelope.adsr, (AdsrSettings{5.0f, 1.0f, 1.0f, 30'000.0f}));
      EXPECT_EQ(v.envelope.voice_gain, 4.0f);
      EXPECT_EQ(v.envelope.velocity_amount, 1.0f);
    });
  }
}

TEST(ModularControlEvents, ASettingsRecordChangesOnlyWhatDiffers) {
  Modular instrument = build(constants().mono(MonoSettings{}), 1);
  const RecordingVoice& voice = instrument.bank().mono().voice();
  PerformanceSettings s = *instrument.performance_settings();
  ASSERT_TRUE(s.set_field(3, 400.0));  // release only
  // Taken as a baseline, so that glide calls recorded before this point do not count.
  const std::size_t glides = voice.count(Call::SetGlide);
  EXPECT_TRUE(instrument.apply_control(settings_event(s)));
  EXPECT_EQ(instrument.amplitude().release, 400.0f);
  EXPECT_EQ(voice.count(Call::Envelope), 1u);
  EXPECT_EQ(voice.envelope.adsr.release_ms, 400.0f);
  // The record carries tuning and glide as well, but each part is compared on its own and only the
  // release differs, so the voice hears of the envelope alone.
  EXPECT_EQ(voice.count(Call::Tuning), 0u);
  EXPECT_EQ(voice.count(Call::SetGlide), glides);
  // The same record again touches nothing.
  const std::size_t before = voice.calls;
  EXPECT_TRUE(instrument.apply_control(settings_event(s)));
  EXPECT_EQ(voice.calls, before);
  // Another glide law reaches the mono voice.
  ASSERT_TRUE(s.set_field(11, 1.0));
  EXPECT_TRUE(instrument.apply_control(settings_event(s)));
  EXPECT_EQ(voice.count(Call::SetGlide), glides + 1);
  EXPECT_EQ(instrument.bank().mono().settings().glide_law, kGlideLawLinear);
  EXPECT_EQ(voice.count(Call::Envelope), 1u);
}

TEST(ModularControlEvents, TuningReachesEveryVoiceInSemitones) {
  Modular instrument = build(constants(), 2);
  struct Case {
    PerformanceTuning tuning;
    double offset;
  };
  // The third case adds up as 12 for the doubled reference, 12 for the transpose and 0.5 for 50
  // hundredths. The last case must switch the override off again, since the check on the
  // remembered reference after the loop depends on it.
  const Case cases[] = {
      {{std::nullopt, 12.0f, 0.0f}, 12.0},
      {{880.0, 12.0f, 0.0f}, 24.0},  // twice the patch's reference
      {{880.0, 12.0f, 50.0f}, 24.5},
      {{std::nullopt, 0.0f, 0.0f}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Tuning, c.tuning))) << c.offset;
    EXPECT_EQ(instrument.tuning().transpose, c.tuning.transpose);
    EXPECT_EQ(instrument.tuning().override_reference, c.tuning.override_reference);
    instrument.bank().for_each_voice([&](const RecordingVoice& v) { EXPECT_DOUBLE_EQ(v.tuning_offset, c.offset); });
  }
  // Switching the override off remembers its value for a later switch back.
  ASSERT_TRUE(instrument.remembered_performance());
  EXPECT_EQ(instrument.remembered_performance()->reference, 880.0);
  // The same tuning again retunes nobody.
  const std::size_t before = calls(instrument, Call::Tuning);
  EXPECT_TRUE(instrument.apply_control(
      ControlEvent::make(ControlEvent::Kind::Tuning, PerformanceTuning{std::nullopt, 0.0f, 0.0f})));
  EXPECT_EQ(calls(instrument, Call::Tuning), before);
}

// A tuning change the settings refuse is reported as refused.
TEST(ModularControlEvents, ARefusedTuningChangeReturnsFalse) {
  ModularProgram program = constants().build_program().value();
  // Written straight into the program, so it does not pass through the repair that an envelope
  // event makes.
  program.amplitude.attack = 0.1f;  // below the settings' row: every update fails validation
  Modular instrument = build(std::move(program), 2);
  const Observed before = Observed::of(instrument);
  EXPECT_FALSE(instrument.apply_control(
      ControlEvent::make(ControlEvent::Kind::Tuning, PerformanceTuning{std::nullopt, 12.0f, 0.0f})));
  EXPECT_EQ(Observed::of(instrument), before);
  // Field 16 is the transpose and 12 is a good value for it. The update is still refused, because
  // the whole record is validated and not just the field that changes.
  EXPECT_FALSE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{16, 12.0})));
  // Once an envelope event has sanitised the envelope, the same change is taken.
  EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Envelope, AmplitudeSettings{})));
  EXPECT_TRUE(instrument.apply_control(
      ControlEvent::make(ControlEvent::Kind::Tuning, PerformanceTuning{std::nullopt, 12.0f, 0.0f})));
  instrument.bank().for_each_voice([](const RecordingVoice& v) { EXPECT_EQ(v.tuning_offset, 12.0); });
}

TEST(ModularControlEvents, FieldsAndMonoSettingsGoThroughTheSettings) {
  Modular instrument = build(constants().mono(MonoSettings{}), 1);
  const RecordingVoice& voice = instrument.bank().mono().voice();
  EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{3, 500.0})));
  EXPECT_EQ(voice.envelope.adsr.release_ms, 500.0f);
  // Field 17 is the fine tune in hundredths of a semitone, so -50 reaches the voice as -0.5.
  EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{17, -50.0})));
  EXPECT_DOUBLE_EQ(voice.tuning_offset, -0.5);
  const MonoSettings exponential{kGlideLawExponential, 10.0f, 20.0f, 0, 1, 0, 2};
  EXPECT_TRUE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Mono, exponential)));
  // The settings are held in three places: the mono bank, its voice and the performance record.
  // All three are checked, since they must not drift apart.
  EXPECT_EQ(instrument.bank().mono().settings(), exponential);
  EXPECT_EQ(voice.glide, exponential);
  EXPECT_EQ(instrument.performance_settings()->field(14), 10.0);
  const MonoSettings too_fast{kGlideLawExponential, 0.0f, 20.0f, 0, 1, 0, 2};
  // A time of 0 is refused under the exponential law, and the settings taken just before stay in
  // force.
  EXPECT_FALSE(instrument.apply_control(ControlEvent::make(ControlEvent::Kind::Mono, too_fast)));
  EXPECT_EQ(instrument.bank().mono().settings(), exponential);
}

TEST(ModularControlEvents, EventsOnASoundingInstrumentAllocateNothing) {
  Modular instrument = build(constants(), 4);
  instrument.note_on(60, 0.0f, 0.5f);
  instrument.note_on(64, 0.0f, 0.5f);
  PerformanceSettings s = *instrument.performance_settings();
  ASSERT_TRUE(s.set_field(3, 400.0));
  ASSERT_TRUE(s.set_field(16, 2.0));
  // The list mixes events that are taken with ones that are refused, such as the absent node 7 and
  // mono settings on a polyphonic instrument, because a refusal must not allocate either. It is
  // built before the guard starts, so its own cost is not counted.
  const ControlEvent events[] = {
      settings_event(s),
      parameter32(1, kValueCode, 0.5f),
      parameter32(7, kValueCode, 0.5f),
      macro32(0, 0.9f),
      macro32(3, kNanF),
      ControlEvent::make(ControlEvent::Kind::Envelope, AmplitudeSettings{}),
      ControlEvent::make(ControlEvent::Kind::Expression, ChannelExpression{1.0f, 0.5f, 0.5f, 0.5f}),
      ControlEvent::make(ControlEvent::Kind::Tuning, PerformanceTuning{880.0, 1.0f, 3.0f}),
      ControlEvent::make(ControlEvent::Kind::Mono, MonoSettings{}),
      ControlEvent::make(ControlEvent::Kind::Field, FieldUpdate{17, 5.0}),
  };
  test::RealtimeGuard guard;
  for (const ControlEvent& e : events) {
    (void)instrument.apply_control(e);
    // The same event goes in a second time in its instrument form, so the path that decodes it
    // runs under the guard as well.
    instrument.apply_event(e.as_instrument_event());
  }
  // Stops the counting before the checks, whose own allocations would otherwise be included.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  // Shows that the events did real work, so the zero counts do not come from an instrument that
  // ignored them.
  EXPECT_GT(calls(instrument, Call::SetParameter), 0u);
}

// ---- the production voice ------------------------------------------------

// One voice of a program, with its plan and resources (no pool).
ModularVoice production_voice(ModularProgram p) {
  const SharedBlock<ModularProgram> program = test::shared_program(std::move(p));
  // The steps build on one another: the plan settles the sample rate, the resources are planned at
  // that rate rather than at the raw one, and the voice needs both the prepared resources and the
  // plan. The value calls expect each plan to succeed, so the program passed in must be a valid
  // one.
  const VoiceStoragePlan plan = plan_voice_storage(*program, 48'000.0f, 1, program->voice_mode).value();
  const ResourcePlan resources =
      plan_program_resources(program, plan.sample_rate, program->initial_macro_values()).value();
  const PreparedResources prepared = prepare_program_resources(resources, resource_shape(*program), std::nullopt);
  // The voice gets a handle of its own, as the local one ends with this function.
  return ModularVoice(program.clone(), 0, prepared, plan);
}

ModularProgram one_constant() {
  return test::ProgramBuilder().node(1, K::Constant{}).outputs(NodeId{1}, 0, 1).signals(1).build_program().value();
}

TEST(ModularVoiceControls, TheTuningOffsetJumpsWhenFiniteAndKeepsTheOffsetPathInStep) {
  ModularVoice voice = production_voice(one_constant());
  ASSERT_EQ(voice.offset_active, 0);
  struct Case {
    double offset;
    double current;
    std::uint8_t active;
  };
  // A finite offset moves the target and the current value at once. NaN moves only the target, so
  // the current value keeps the 0.0 of the case before it. The offset path is active for each
  // offset other than 0, which includes NaN.
  const Case cases[] = {{12.0, 12.0, 1}, {0.0, 0.0, 0}, {kNan, 0.0, 1}, {-0.5, -0.5, 1}};
  for (const Case& c : cases) {
    voice.set_tuning_offset(c.offset);
    // Compared by bits, because NaN is not equal to itself and the third case would fail with a
    // plain comparison.
    EXPECT_TRUE(same_bits(voice.offset_target, c.offset)) << c.offset;
    EXPECT_TRUE(same_bits(voice.pitch_offset.target(), c.offset)) << c.offset;
    EXPECT_EQ(voice.pitch_offset.current(), c.current) << c.offset;
    EXPECT_EQ(voice.offset_active, c.active) << c.offset;
  }
  // A patch playing from its tuning table keeps the offset path at offset 0.
  ModularProgram tuned = one_constant();
  tuned.equal_temperament = false;
  ModularVoice table_voice = production_voice(std::move(tuned));
  table_voice.set_tuning_offset(0.0);
  EXPECT_EQ(table_voice.offset_active, 1);
}

TEST(ModularVoiceControls, TheEnvelopeTakesItsLawsValuesAndFiniteGains) {
  ModularVoice voice = production_voice(one_constant());
  const AdsrSettings adsr{10.0f, 20.0f, 0.5f, 300.0f};
  // The two numbers after the envelope are the voice gain and the velocity amount. The gain is NaN
  // and leaves the patch's 0.5 in place, while the amount beside it is still taken.
  voice.apply_envelope_settings({adsr, kNanF, 0.25f});
  EXPECT_EQ(voice.envelope_settings, adsr);
  EXPECT_EQ(voice.envelope.settings(), adsr);
  // New settings do not start the envelope; a voice at rest stays at rest.
  EXPECT_TRUE(voice.envelope.idle());
  EXPECT_EQ(voice.voice_gain_target, 0.5f);  // the patch's, kept
  EXPECT_EQ(voice.voice_gain.target, 0.5f);
  EXPECT_EQ(voice.velocity_amount_target, 0.25f);
  EXPECT_EQ(voice.velocity_amount.target, 0.25f);
  EXPECT_EQ(voice.velocity_amount.current, 1.0f);  // smoothed towards it
}

// The production instrument's events reach its real voices.
TEST(ModularVoiceControls, AProductionInstrumentRetunesAndReshapesItsVoices) {
  ModularInstrument<ModularRuntime> instrument =
      build_modular_instrument<ModularRuntime>(48'000.0f, 2, test::two_constants_patch());
  // Only one note is started, yet the checks at the end go over the whole bank, so the idle voice
  // must have taken the events as well.
  instrument.note_on(60, 0.0f, 0.5f);
  // These values lie inside their ranges, so they must arrive unchanged.
  const AmplitudeSettings envelope{10.0f, 20.0f, 0.5f, 300.0f, 0.25f, 2.0f};
  const ControlEvent events[] = {
      ControlEvent::make(ControlEvent::Kind::Envelope, envelope),
      ControlEvent::make(ControlEvent::Kind::Tuning, PerformanceTuning{880.0, 1.0f, 0.0f}),
      ControlEvent::make(ControlEvent::Kind::Parameter32,
                         NodeParameter32{0.5f, ParameterReference::of(NodeId{2}, kValueCode)}),
  };
  test::RealtimeGuard guard;
  for (const ControlEvent& e : events) EXPECT_TRUE(instrument.apply_control(e));
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  instrument.bank().for_each_voice([&](const ModularVoice& v) {
    EXPECT_EQ(v.envelope.settings(), (AdsrSettings{10.0f, 20.0f, 0.5f, 300.0f}));
    // Only the targets of the gain and the velocity amount are checked, because the current values
    // are smoothed towards them while audio runs.
    EXPECT_EQ(v.voice_gain.target, 2.0f);
    EXPECT_EQ(v.velocity_amount.target, 0.25f);
    // Twice the reference gives 12 and the transpose adds 1. Unlike the gains, the pitch offset
    // jumps, so its current value is 13 at once.
    EXPECT_DOUBLE_EQ(v.offset_target, 13.0);
    EXPECT_DOUBLE_EQ(v.pitch_offset.current(), 13.0);
    EXPECT_EQ(v.offset_active, 1);
  });
}

}  // namespace
}  // namespace tambrelo
