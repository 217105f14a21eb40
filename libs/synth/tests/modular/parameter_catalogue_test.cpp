/*
 * Checks the tables that describe the parameters of synth nodes, from the node kind as a key down
 * to the clamping of a single value. A kind, with its payload such as a partial count or comb
 * mode, selects a list of rows; a code and a group then select a column in that list, and the row
 * found there clamps incoming values. Lookup exists in two forms, one computed and one scanning
 * the rows, and they are held to each other, so a change to the row layout has to be matched in
 * the computed form.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;

TEST(NodeKind, CodesFollowTheVariantOrderAndEqualityTakesEveryField) {
  EXPECT_EQ(NodeKind(K::Performance{}).code(), 0);
  EXPECT_EQ(NodeKind(K::Unison{}).code(), 6);
  EXPECT_EQ(NodeKind(K::Slew{}).code(), 25);
  EXPECT_EQ(NodeKind(K::Granular{}).code(), 37);
  EXPECT_EQ(NodeKind(K::CombResonator{20, CombMode::Feedback}), NodeKind(K::CombResonator{20, CombMode::Feedback}));
  EXPECT_NE(NodeKind(K::CombResonator{20, CombMode::Feedback}),
            NodeKind(K::CombResonator{20, CombMode::DecayPositive}));
  // The payloads match here, so only the alternative itself tells the two kinds apart.
  EXPECT_NE(NodeKind(K::Additive{3}), NodeKind(K::SpectralMorph{3}));
  EXPECT_NE(NodeKind(K::Oscillator{Waveform::Saw}), NodeKind(K::SyncOscillator{Waveform::Saw}));
  // Ids of nodes and samples must not mix: a NodeId does not turn into a SampleId implicitly, and
  // a NodeId cannot be built from a SampleId even explicitly.
  static_assert(!std::is_convertible_v<NodeId, SampleId>);
  static_assert(!std::is_constructible_v<NodeId, SampleId>);
}

// Payload fields are printed by name, while Envelope prints as a bare name. Whole floating-point
// values keep a decimal point, so 1.0 does not read as an integer.
TEST(NodeKind, DiagnosticTexts) {
  EXPECT_EQ(debug(NodeId{7}), "NodeId(7)");
  EXPECT_EQ(debug(SampleId{3}), "SampleId(3)");
  EXPECT_EQ(debug(NodeKind(K::FunctionGenerator{8, FunctionGeneratorMode::Gated})),
            "FunctionGenerator { segments: 8, mode: Gated }");
  EXPECT_EQ(debug(NodeKind(K::Envelope{})), "Envelope");
  EXPECT_EQ(debug(NodeKind(K::Granular{SampleId{2}, 16})), "Granular { sample: SampleId(2), grains: 16 }");
  EXPECT_EQ(debug(NodeKind(K::CombResonator{20, CombMode::DecayNegative})),
            "CombResonator { minimum_frequency_hz: 20, mode: DecayNegative }");
  EXPECT_EQ(debug(ParameterValue::binary64(1.0)), "Binary64(1.0)");
}

// The texts stop messages print for the value, law and error records.
TEST(NodeKind, DiagnosticTextsOfValuesLawsAndErrors) {
  using E = SampleAssetError;
  // Each text is built when the table is, then compared as a string below. The comb layout row is
  // consistent in itself: 48000 / 20 = 2400 frames, one more makes 2401, and at 4 bytes each that
  // is 9604. SampleRegionError prints in the same Invalid form as the asset error, with its
  // message in quotes.
  const std::pair<std::string, std::string> cases[] = {
      {debug(ControlPrecision::Binary32), "Binary32"},
      {debug(ControlPrecision::Binary64), "Binary64"},
      {debug(SourceLaw::LegacyPoint), "LegacyPoint"},
      {debug(SourceLaw::Reconstructed20), "Reconstructed20"},
      {debug(SourceLaw::Moment20), "Moment20"},
      {debug(ParameterLaw::LegacyF32), "LegacyF32"},
      {debug(ParameterLaw::Binary64), "Binary64"},
      {debug(FmArithmetic::Original), "Original"},
      {debug(FmArithmetic::Binary64), "Binary64"},
      {debug(MappingValue::binary32(0.5f)), "Binary32(0.5)"},
      {debug(MappingValue::binary64(-2.0)), "Binary64(-2.0)"},
      {debug(CombLayoutError::InvalidSampleRate), "InvalidSampleRate"},
      {debug(CombLayoutError::InvalidMinimumFrequency), "InvalidMinimumFrequency"},
      {debug(CombLayoutError::HistoryCapacityOverflow), "HistoryCapacityOverflow"},
      {debug(CombLayout{48000.0, 20, 2401, 9604}),
       "CombLayout { sample_rate: 48000.0, minimum_frequency_hz: 20, capacity: 2401, bytes: 9604 }"},
      {debug(E{E::Storage{LayoutError::InvalidShape}}), "Storage(InvalidShape)"},
      {debug(E{E::Resource{AdmissionError{UnadmittedAssets{}}}}), "Resource(AdmissionError::UnadmittedAssets)"},
      {debug(E{E::Invalid{"no frames"}}), "Invalid(\"no frames\")"},
      {debug(E{E::TooLarge{}}), "TooLarge"},
      {debug(E{E::UnsupportedVersion{}}), "UnsupportedVersion"},
      {debug(E{E::InvalidSampleRate{}}), "InvalidSampleRate"},
      {debug(E{E::UnequalChannels{}}), "UnequalChannels"},
      {debug(SampleRegionError{"sample region requires source frames"}),
       "Invalid(\"sample region requires source frames\")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text, want);
}

TEST(ParameterCatalogue, RowCounts) {
  struct Case {
    NodeKind kind;
    std::size_t rows;
  };
  // For kinds with a count, the rows are a shared part plus a block for each element. Unison fits
  // 11 + 6n, giving 17, 35 and 107 for 1, 4 and 16; Additive fits 7 + 14n, giving 49 and 903 for 3
  // and 64. A count of zero or one above the maximum yields no rows at all rather than a table for
  // the nearest valid count.
  const Case cases[] = {
      {K::Performance{}, 0},
      {K::SampleHold{}, 0},
      {K::UnitDelay{}, 0},
      {K::Oscillator{}, 7},
      {K::SyncOscillator{}, 15},
      {K::MultiWaveOscillator{}, 15},
      {K::Wavefolder{}, 7},
      {K::CombResonator{}, 9},
      {K::FmOperator{}, 7},
      {K::Wavetable{}, 8},
      {K::Lfo{}, 4},
      {K::Envelope{}, 5},
      {K::Filter{}, 3},
      {K::StateVariableFilter{}, 8},
      {K::LadderFilter{}, 8},
      {K::FilterBank{}, 34},
      {K::Mixer{}, 4},
      {K::Vca{}, 3},
      {K::Math{}, 2},
      {K::Noise{}, 1},
      {K::ColoredNoise{}, 8},
      {K::PhysicalNoise{}, 8},
      {K::Slew{}, 6},
      {K::StepSequencer{}, 35},
      {K::MusicalClock{}, 3},
      {K::Constant{}, 1},
      {K::Output{}, 2},
      {K::ContourEnvelope{}, 11},
      {K::SamplePlayer{}, 15},
      {K::Granular{}, 27},
      {K::Unison{Waveform::Saw, 1}, 17},
      {K::Unison{Waveform::Saw, 4}, 35},
      {K::Unison{Waveform::Saw, 16}, 107},
      {K::Unison{Waveform::Saw, 0}, 0},
      {K::Unison{Waveform::Saw, 17}, 0},
      {K::Additive{3}, 49},
      {K::Additive{64}, 903},
      {K::Additive{0}, 0},
      {K::Additive{65}, 0},
      {K::SpectralMorph{3}, 53},
      {K::SampleHoldBank{32}, 193},
      {K::SampleHoldBank{33}, 0},
      {K::TriggerDelay{2}, 14},
      {K::SequentialSwitch{16}, 24},
      {K::SequentialSwitch{17}, 0},
      {K::ControlSequencer{32}, 206},
      {K::ControlSequencer{0}, 0},
      {K::FunctionGenerator{64}, 202},
      {K::FunctionGenerator{65}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parameter_descriptors(c.kind).size(), c.rows) << debug(c.kind);
}

TEST(ParameterCatalogue, SpotRows) {
  struct Case {
    NodeKind kind;
    std::size_t column;
    std::string_view name;
    // The code identifies the control and the group tells which repeated element it belongs to,
    // counted from 0. Shared rows in this table carry group 0.
    std::uint8_t code, group;
    float minimum, maximum, default_value, smoothing;
    ParameterUnit unit;
    ParameterScale scale;
  };
  using U = ParameterUnit;
  using S = ParameterScale;
  // The payload matters beyond the row count. The comb mode swaps column 3 between a signed
  // feedback (code 17) and a decay time (code 19), and the slew mode swaps column 0 between a rate
  // and a time constant. Counts set bounds: a switch with 5 stages lets the zero-based reset stage
  // run to 4, and a generator with 8 segments lets the release segment run to 8, one past the
  // last. Defaults can depend on the element: partial 0 starts at level 1, partial 2 at level 0.
  const Case cases[] = {
      {K::Oscillator{}, 6, "Restart phase on note", 8, 0, 0, 1, 0, 0, U::Choice, S::Integer},
      {K::SyncOscillator{}, 11, "Sync mode: free / hard / reverse / soft", 168, 0, 0, 3, 1, 0, U::Choice, S::Integer},
      {K::MultiWaveOscillator{}, 14, "Audible read phase modulation index", 6, 0, 0, 64, 0, 5, U::ModulationIndex,
       S::Linear},
      {K::Wavefolder{}, 2, "Fold threshold", 154, 0, 0.01f, 4, 1, 5, U::Plain, S::Logarithmic},
      {K::CombResonator{20, CombMode::Feedback}, 3, "Signed loop feedback", 17, 0, -0.999999f, 0.999999f, 0.8f, 5,
       U::Plain, S::Linear},
      {K::CombResonator{20, CombMode::DecayPositive}, 3, "Fundamental decay target", 19, 0, 50, 60000, 1000, 10,
       U::Milliseconds, S::Logarithmic},
      {K::CombResonator{20, CombMode::DecayNegative}, 8, "Clear resonance on note", 8, 0, 0, 1, 1, 0, U::Choice,
       S::Integer},
      {K::FmOperator{}, 4, "Phase modulation index", 6, 0, 0, 64, 1, 5, U::ModulationIndex, S::Linear},
      {K::Wavetable{}, 7, "Phase modulation index", 6, 0, 0, 64, 1, 5, U::ModulationIndex, S::Linear},
      {K::Lfo{}, 0, "Rate", 9, 0, 0, 40, 1, 5, U::Hertz, S::Linear},
      {K::Envelope{}, 3, "Release", 14, 0, 2, 30000, 250, 0, U::Milliseconds, S::Logarithmic},
      {K::Filter{}, 0, "Cutoff", 15, 0, 20, 20000, 1200, 5, U::Hertz, S::Logarithmic},
      {K::StateVariableFilter{}, 1, "Q", 30, 0, 0.25f, 32, 0.70710677f, 5, U::Quality, S::Logarithmic},
      {K::LadderFilter{}, 6, "Output tap slope", 24, 0, 6, 24, 24, 10, U::DecibelsPerOctave, S::Linear},
      {K::FilterBank{}, 33, "Band 12 center", 60, 0, 20, 20000, 5600, 5, U::Hertz, S::Logarithmic},
      {K::Mixer{}, 3, "Input 4", 64, 0, -4, 4, 1, 10, U::Plain, S::Linear},
      {K::Vca{}, 2, "Exponential response (0 = linear)", 67, 0, 0, 8, 0, 10, U::Plain, S::Linear},
      {K::Math{}, 0, "Scale", 68, 0, -16, 16, 1, 10, U::Plain, S::Linear},
      {K::Noise{}, 0, "Level", 3, 0, 0, 4, 1, 10, U::Plain, S::Linear},
      {K::ColoredNoise{}, 1, "Bilinear spectrum slope", 24, 0, -6, 6, -3.0103f, 5, U::DecibelsPerOctave, S::Linear},
      {K::PhysicalNoise{}, 1, "Physical-Hz spectrum slope", 24, 0, -6, 6, -3.0103f, 5, U::DecibelsPerOctave, S::Linear},
      {K::PhysicalNoise{}, 5, "Note-start seed", 135, 0, 0, 16777215, 0, 0, U::Choice, S::Integer},
      {K::Slew{SlewMode::Linear}, 0, "Rise rate", 143, 0, 0, 1e9f, 24, 5, U::PerSecond, S::Linear},
      {K::Slew{SlewMode::Exponential}, 0, "Rise time constant", 141, 0, 0.01f, 60000, 120, 5, U::Milliseconds,
       S::Logarithmic},
      {K::Slew{SlewMode::Exponential}, 5, "Output offset", 10, 0, -1e6f, 1e6f, 0, 10, U::Plain, S::Linear},
      {K::StepSequencer{}, 34, "Step pitch offset", 104, 0, -96, 96, 0, 0, U::Semitones, S::Linear},
      {K::MusicalClock{}, 0, "Cycles / quarter", 0, 0, 0.015625f, 64, 1, 0, U::Plain, S::Logarithmic},
      {K::Constant{}, 0, "Value", 69, 0, -1e6f, 1e6f, 0, 10, U::Plain, S::Linear},
      {K::Output{}, 1, "Stereo balance", 70, 0, -1, 1, 0, 10, U::Plain, S::Linear},
      {K::ContourEnvelope{}, 10, "Contour level", 3, 0, 0, 4, 1, 10, U::Plain, S::Linear},
      {K::SamplePlayer{}, 8, "One shot / forward / ping pong", 118, 0, 0, 2, 0, 0, U::Choice, S::Integer},
      {K::Granular{}, 21, "Independent source scan rate", 136, 0, -4, 4, 0, 5, U::Hertz, S::Linear},
      {K::Unison{Waveform::Saw, 4}, 30, "Oscillator fine tune", 186, 3, -2400, 2400, 0, 5, U::Cents, S::Linear},
      {K::Unison{Waveform::Saw, 4}, 34, "Oscillator pulse width offset", 190, 3, -0.45f, 0.45f, 0, 5, U::Plain,
       S::Linear},
      {K::Additive{3}, 35, "Partial frequency ratio", 171, 2, 0, 64, 3, 5, U::Plain, S::Linear},
      {K::Additive{3}, 36, "Partial signed level", 172, 2, -4, 4, 0, 10, U::Plain, S::Linear},
      {K::Additive{3}, 8, "Partial signed level", 172, 0, -4, 4, 1, 10, U::Plain, S::Linear},
      {K::SpectralMorph{3}, 52, "Reset envelope level on gate", 184, 2, 0, 1, 0, 0, U::Choice, S::Integer},
      {K::SpectralMorph{3}, 39, "Partial frequency multiplier", 171, 2, 0, 64, 1, 5, U::Plain, S::Linear},
      {K::SampleHoldBank{32}, 192, "Reset held value", 212, 31, -1e6f, 1e6f, 0, 0, U::Plain, S::Linear},
      {K::TriggerDelay{2}, 13, "Live pulse level", 206, 1, -16, 16, 1, 5, U::Plain, S::Linear},
      {K::SequentialSwitch{16}, 0, "Active stages", 71, 0, 1, 16, 16, 0, U::Choice, S::Integer},
      {K::SequentialSwitch{5}, 1, "Reset stage (zero-based)", 152, 0, 0, 4, 0, 0, U::Choice, S::Integer},
      {K::SequentialSwitch{16}, 23, "Channel signed gain", 194, 15, -16, 16, 1, 5, U::Plain, S::Linear},
      {K::ControlSequencer{32}, 205, "Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 200, 31, 0, 2, 0, 0,
       U::Choice, S::Integer},
      {K::ControlSequencer{7}, 1, "Active steps", 71, 0, 1, 7, 7, 0, U::Choice, S::Integer},
      {K::FunctionGenerator{64}, 4, "Last loop segment (inclusive)", 149, 0, 0, 63, 63, 0, U::Choice, S::Integer},
      {K::FunctionGenerator{8}, 6, "Release segment (count completes)", 151, 0, 0, 8, 7, 0, U::Choice, S::Integer},
      {K::FunctionGenerator{64}, 201, "Segment curvature", 193, 63, -8, 8, 0, 5, U::Plain, S::Linear},
  };
  for (const Case& c : cases) {
    const auto rows = parameter_descriptors(c.kind);
    // A fatal check, because the next line indexes the rows and would read past the end.
    ASSERT_LT(c.column, rows.size()) << debug(c.kind);
    const ParameterDescriptor& r = rows[c.column];
    const std::string where = debug(c.kind) + " column " + std::to_string(c.column);
    EXPECT_EQ(r.name, c.name) << where;
    EXPECT_EQ(r.code, c.code) << where;
    EXPECT_EQ(r.group, c.group) << where;
    // Bounds and default are compared as bits, so a -0.0 where 0.0 is expected fails too, which a
    // plain float comparison would let pass.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.minimum), std::bit_cast<std::uint32_t>(c.minimum)) << where;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.maximum), std::bit_cast<std::uint32_t>(c.maximum)) << where;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.default_value), std::bit_cast<std::uint32_t>(c.default_value)) << where;
    EXPECT_EQ(r.smoothing_ms, c.smoothing) << where;
    EXPECT_EQ(r.unit, c.unit) << where;
    EXPECT_EQ(r.scale, c.scale) << where;
  }
  // The two defaults given to the last bit.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(parameter_descriptors(K::StateVariableFilter{})[1].default_value),
            0x3F3504F3u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(parameter_descriptors(K::ColoredNoise{})[1].default_value),
            std::bit_cast<std::uint32_t>(-3.0103f));
}

// The group counts only for rows that repeat. Unison has 11 shared rows and then 6 for each voice,
// so code 186, second in its block, is at 11 + 6 * 3 + 1 = 30 for group 3, while group 4 of four
// voices finds nothing. Shared rows ignore the group: TriggerDelay has code 8 in column 1 for
// group 0 and for group 200 alike.
TEST(ParameterCatalogue, KeyLookup) {
  struct Case {
    NodeKind kind;
    std::uint8_t code, group;
    std::optional<std::uint32_t> column;
  };
  const Case cases[] = {
      {K::Unison{Waveform::Saw, 4}, 186, 3, 30},
      {K::Unison{Waveform::Saw, 4}, 186, 4, std::nullopt},
      {K::Unison{Waveform::Saw, 4}, 8, 9, 6},
      {K::TriggerDelay{2}, 8, 0, 1},
      {K::TriggerDelay{2}, 8, 200, 1},
      {K::TriggerDelay{2}, 159, 0, 0},
      {K::TriggerDelay{2}, 206, 1, 13},
      {K::TriggerDelay{2}, 206, 2, std::nullopt},
      {K::SpectralMorph{3}, 112, 0, 9},
      {K::SpectralMorph{3}, 171, 2, 39},
      {K::Additive{3}, 171, 2, 35},
      {K::Filter{}, 15, 7, 0},
      {K::Filter{}, 9, 0, std::nullopt},
      {K::StepSequencer{}, 104, 0, 34},
      {K::Additive{0}, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parameter_column(c.kind, c.code, c.group), c.column) << debug(c.kind) << " code " << int(c.code);
  }
}

// The arithmetic forms against the scan for every grouped kind, count, code
// and group; and a code a kind lacks is none everywhere.
TEST(ParameterCatalogue, ArithmeticColumnsEqualTheScan) {
  // Counts run from 0 to one above each maximum, so kinds without rows are included and both forms
  // must agree on those as well.
  std::vector<NodeKind> kinds;
  for (int n = 0; n <= 17; ++n) kinds.push_back(K::Unison{Waveform::Sine, static_cast<std::uint8_t>(n)});
  for (int n = 0; n <= 65; ++n) {
    kinds.push_back(K::Additive{static_cast<std::uint8_t>(n)});
    kinds.push_back(K::SpectralMorph{static_cast<std::uint8_t>(n)});
    kinds.push_back(K::FunctionGenerator{static_cast<std::uint8_t>(n)});
  }
  for (int n = 0; n <= 33; ++n) {
    kinds.push_back(K::SampleHoldBank{static_cast<std::uint8_t>(n)});
    kinds.push_back(K::TriggerDelay{static_cast<std::uint8_t>(n)});
    kinds.push_back(K::ControlSequencer{static_cast<std::uint8_t>(n)});
  }
  for (int n = 0; n <= 17; ++n) kinds.push_back(K::SequentialSwitch{static_cast<std::uint8_t>(n)});
  for (const NodeKind& kind : kinds) {
    // The counters are wider than the arguments: an 8-bit code would wrap from 255 to 0 and the
    // loop would not end. Groups go to 66, past the largest valid group of 63.
    for (int code = 0; code < 256; ++code) {
      for (int group = 0; group <= 66; ++group) {
        const auto c = static_cast<std::uint8_t>(code);
        const auto g = static_cast<std::uint8_t>(group);
        // Stops at the first mismatch, since 336 kinds times 256 codes times 67 groups make over
        // five million comparisons and one wrong formula would flood the output.
        ASSERT_EQ(parameter_column(kind, c, g), parameter_column_by_scan(kind, c, g))
            << debug(kind) << " code " << code << " group " << group;
      }
    }
  }
  // Mixes grouped and ungrouped kinds with Performance, whose list of rows is empty.
  const NodeKind every[] = {
      K::Oscillator{}, K::Lfo{},        K::Unison{Waveform::Saw, 4}, K::Additive{3}, K::FunctionGenerator{4},
      K::Granular{},   K::Performance{}};
  for (const NodeKind& kind : every) {
    EXPECT_EQ(parameter_column(kind, 213, 0), std::nullopt) << debug(kind);
    EXPECT_EQ(parameter_column(kind, 255, 0), std::nullopt) << debug(kind);
  }
}

TEST(ParameterClamp, FrequencyCapIntegerRoundingAndDefaults) {
  const ParameterDescriptor& cutoff = parameter_descriptors(K::Filter{})[0];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float rate;
    float expected;
  };
  // The cap is 0.45 of the sample rate where that is below the row's own maximum: 8000 gives 3600
  // and 44100 gives 19845. A rate of 4000 also gives 3600, so low rates are treated as 8000. A NaN
  // rate falls back to a cap of 21600, which is 0.45 of 48000, and the row's 20000 then wins.
  for (const Case c : {Case{8000, 3600}, Case{44100, 19845}, Case{nan, 20000}, Case{1e6f, 20000}, Case{4000, 3600}}) {
    EXPECT_EQ(cutoff.clamp(ParameterValue::binary32(20000), c.rate).narrow(), c.expected) << c.rate;
  }
  EXPECT_EQ(cutoff.upper_bound(nan), 20000.0f);  // the cap of 21600 lies above the row
  EXPECT_EQ(cutoff.upper_bound(1e6f), 20000.0f);
  const ParameterDescriptor& lfo_rate = parameter_descriptors(K::Lfo{})[0];
  // At 8000 the cap of 3600 is far above this row, so its own limit of 40 stands.
  EXPECT_EQ(lfo_rate.upper_bound(8000), 40.0f);
  // Non-finite values take the default.
  EXPECT_EQ(cutoff.clamp(ParameterValue::binary32(nan), 48000).narrow(), 1200.0f);
  // Negative infinity is not read as a very low value: the result is the default 1200, not the
  // minimum 20.
  EXPECT_EQ(cutoff.clamp(ParameterValue::binary64(-INFINITY), 48000).wide(), 1200.0);
  const ParameterDescriptor& sync = parameter_descriptors(K::SyncOscillator{})[11];
  // Integer rows round to the nearest whole number, and 2.5 becomes 3 where rounding halves to
  // even would give 2. The result stays within the row's 0 to 3.
  EXPECT_EQ(sync.clamp(ParameterValue::binary32(2.5f), 48000).narrow(), 3.0f);
  EXPECT_EQ(sync.clamp(ParameterValue::binary32(-0.4f), 48000).narrow(), 0.0f);
  EXPECT_EQ(sync.clamp(ParameterValue::binary64(1.5), 48000), ParameterValue::binary64(2.0));
  EXPECT_EQ(sync.clamp(ParameterValue::binary32(nan), 48000).narrow(), 1.0f);
  // Binary64 keeps its precision against exactly widened bounds.
  const ParameterDescriptor& feedback = parameter_descriptors(K::CombResonator{})[3];
  const ParameterValue high = feedback.clamp(ParameterValue::binary64(0.9999999), 48000);
  // The result keeps the precision of the input, even when a float bound replaces the value; the
  // last check holds the same for binary32.
  EXPECT_TRUE(high.is_binary64());
  // The bound is the float nearest to 0.999999 widened to double, which is not the double
  // 0.999999, so the cast is needed here.
  EXPECT_EQ(high.wide(), static_cast<double>(0.999999f));
  // No float holds this value exactly, so a detour through binary32 would change it and fail the
  // equality.
  const ParameterValue inside = feedback.clamp(ParameterValue::binary64(0.1234567890123), 48000);
  EXPECT_EQ(inside.wide(), 0.1234567890123);
  EXPECT_FALSE(feedback.clamp(ParameterValue::binary32(0.5f), 48000).is_binary64());
}

TEST(ParameterCatalogue, LookupAndClampAllocateNothing) {
  const NodeKind additive = K::Additive{64};
  // Fetched before the count starts, so the measurement covers lookup and clamping alone.
  const auto rows = parameter_descriptors(additive);
  float sum = 0.0f;
  const auto allocations = test::allocations_during([&] {
    // Valid groups for 64 partials are 0 to 63. Both lookups are dereferenced without a test, so a
    // group beyond that would read an empty optional.
    for (std::uint8_t group = 0; group < 64; ++group) {
      const auto column = parameter_column(additive, 180, group);
      const auto scanned = parameter_column_by_scan(additive, 180, group);
      sum += rows[*column].clamp(ParameterValue::binary32(1e9f), 48000).narrow() + static_cast<float>(*scanned);
    }
  });
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(sum, 0.0f);
}

}  // namespace
}  // namespace tambrelo
