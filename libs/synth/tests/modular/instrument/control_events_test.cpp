#include "tambrelo/synth/modular/control_event_rules.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

ModularProgram oscillator_and_unison(ControlPrecision precision) {
  return test::ProgramBuilder(precision)
      .node(3, K::Oscillator{})
      .outputs(NodeId{3}, 0, 1)
      .node(8, K::Unison{Waveform::Saw, 4})
      .outputs(NodeId{8}, 1, 2)
      .signals(3)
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
  EXPECT_EQ(authored_macro_value(narrow, 2u + (1u << 8)), std::nullopt);

  using P = ControlPrecision;
  struct Case {
    MappingValue value;
    MappingValue authored;
    P precision;
    std::optional<MappingValue> stored;
  };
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
  ParameterValues wide{std::vector<double>{0.0, 0.0}};
  store_row_value(wide, 1, ParameterValue::binary32(0.1f));
  EXPECT_EQ(wide.at(1), ParameterValue::binary64(static_cast<double>(0.1f)));
  ParameterValues narrow{std::vector<float>{0.0f, 0.0f}};
  store_row_value(narrow, 0, ParameterValue::binary32(0.75f));
  EXPECT_EQ(narrow.at(0), ParameterValue::binary32(0.75f));
  EXPECT_DEATH(store_row_value(narrow, 0, ParameterValue::binary64(0.75)), "binary32 matrix row holds binary32 values");
}

TEST(ControlEventRules, TheTuningOffsetAndWhenItChanges) {
  struct Case {
    PerformanceTuning tuning;
    double offset;
  };
  const Case cases[] = {
      {{std::nullopt, 12.0f, 0.0f}, 12.0}, {{880.0, 12.0f, 0.0f}, 24.0},  // twice the patch's reference: another octave
      {{220.0, 0.0f, 0.0f}, -12.0},        {{440.0, 0.0f, 50.0f}, 0.5},  {{std::nullopt, -3.0f, -250.0f}, -5.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(tuning_offset_semitones(c.tuning, 440.0), c.offset);

  const PerformanceTuning off{std::nullopt, 0.0f, 0.0f};
  const PerformanceTuning on{440.0, 0.0f, 0.0f};
  EXPECT_FALSE(tuning_differs(off, off));
  EXPECT_FALSE(tuning_differs(on, on));
  EXPECT_TRUE(tuning_differs(off, on));  // switched on at the patch's own reference
  EXPECT_TRUE(tuning_differs(on, off));
  EXPECT_TRUE(tuning_differs(on, {441.0, 0.0f, 0.0f}));
  EXPECT_TRUE(tuning_differs(off, {std::nullopt, -0.0f, 0.0f}));  // bitwise
  EXPECT_TRUE(tuning_differs(off, {std::nullopt, 0.0f, 1.0f}));
}

TEST(ControlEventRules, MonoSettingsDifferByLawTimesOrOptions) {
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

// ---- the production voice ------------------------------------------------

SharedBlock<ModularProgram> shared_program(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

// One voice of a program, with its plan and resources (no pool).
ModularVoice production_voice(ModularProgram p) {
  const SharedBlock<ModularProgram> program = shared_program(std::move(p));
  const VoiceStoragePlan plan = plan_voice_storage(*program, 48'000.0f, 1, program->voice_mode).value();
  const ResourcePlan resources =
      plan_program_resources(program, plan.sample_rate, program->initial_macro_values()).value();
  const PreparedResources prepared = prepare_program_resources(resources, resource_shape(*program), std::nullopt);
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
  const Case cases[] = {{12.0, 12.0, 1}, {0.0, 0.0, 0}, {kNan, 0.0, 1}, {-0.5, -0.5, 1}};
  for (const Case& c : cases) {
    voice.set_tuning_offset(c.offset);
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
  voice.apply_envelope_settings({adsr, kNanF, 0.25f});
  EXPECT_EQ(voice.envelope_settings, adsr);
  EXPECT_EQ(voice.envelope.settings(), adsr);
  EXPECT_TRUE(voice.envelope.idle());
  EXPECT_EQ(voice.voice_gain_target, 0.5f);  // the patch's, kept
  EXPECT_EQ(voice.voice_gain.target, 0.5f);
  EXPECT_EQ(voice.velocity_amount_target, 0.25f);
  EXPECT_EQ(voice.velocity_amount.target, 0.25f);
  EXPECT_EQ(voice.velocity_amount.current, 1.0f);  // smoothed towards it
}

}  // namespace
}  // namespace tambrelo
