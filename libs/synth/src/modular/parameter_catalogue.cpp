/*
 * Holds the control layout of the modular node kinds as constant tables. A row gives one
 * parameter's name, code, range, default, smoothing, unit and scale, and its index is the column
 * of that control. parameter_descriptors picks the table, or the leading part of it, that fits a
 * kind and its count. parameter_column goes from code and group to column: kinds with repeated
 * groups use hand-written formulas, and the others scan their table. The formulas restate the row
 * order, so a row that is moved, added or removed must be changed in both places.
 */
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "tambrelo/base/overloaded.hpp"

namespace tambrelo {

namespace {

using D = ParameterDescriptor;
constexpr auto HZ = ParameterUnit::Hertz;
constexpr auto MS = ParameterUnit::Milliseconds;
constexpr auto ST = ParameterUnit::Semitones;
constexpr auto CENT = ParameterUnit::Cents;
constexpr auto PLAIN = ParameterUnit::Plain;
constexpr auto CYCLE = ParameterUnit::Cycles;
constexpr auto INDEX = ParameterUnit::ModulationIndex;
// The rows with this unit are whole-number selections: they all use the INT scale and a smoothing
// of 0, so a selection does not glide through the values between.
constexpr auto CHOICE = ParameterUnit::Choice;
constexpr auto DB = ParameterUnit::Decibels;
constexpr auto DB_OCT = ParameterUnit::DecibelsPerOctave;
constexpr auto Q = ParameterUnit::Quality;
constexpr auto PER_S = ParameterUnit::PerSecond;
constexpr auto LIN = ParameterScale::Linear;
// The rows on this scale all have a minimum above zero, since a logarithm has no value at 0.
// Ranges that must reach 0, such as the contour envelope's times, stay linear.
constexpr auto LOG = ParameterScale::Logarithmic;
constexpr auto INT = ParameterScale::Integer;

// The argument order differs from the field order of the descriptor: code comes second here so
// that the tables read as name, code, range. The group stays 0 unless grouped stamps another one
// later.
constexpr D row(std::string_view name, std::uint8_t code, float min, float max, float def, float smoothing,
                ParameterUnit unit, ParameterScale scale = LIN, std::uint8_t group = 0) {
  return D{name, min, max, def, smoothing, code, group, unit, scale};
}
// Takes the row by value, so one shared template row can be stamped with a different group for
// each repeat.
constexpr D in_group(D d, std::size_t group) {
  d.group = static_cast<std::uint8_t>(group);
  return d;
}

// The rows of a come first, so a shared head keeps its columns in each list that extends it, and b
// starts at column A.
template <std::size_t A, std::size_t B>
constexpr std::array<D, A + B> concat(const std::array<D, A>& a, const std::array<D, B>& b) {
  std::array<D, A + B> rows{};
  for (std::size_t i = 0; i < A; ++i) rows[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) rows[A + i] = b[i];
  return rows;
}

// ---- kinds with one list ------------------------------------------------------

// The pitched sources' first rows.
constexpr std::array kPitchRows{
    row("Frequency ratio", 0, 0, 64, 1, 5, PLAIN),
    row("Transpose", 1, -96, 96, 0, 5, ST),
    row("Fine tune", 2, -1200, 1200, 0, 5, CENT),
    row("Level", 3, 0, 4, 1, 10, PLAIN),
};
// Adds columns 4 and 5 to the four pitch rows. Codes are identifiers and not positions: the start
// phase has code 7 but sits in column 5.
constexpr std::array kOscillatorHead = concat(kPitchRows, std::array{
                                                              row("Pulse width", 4, 0.05f, 0.95f, 0.5f, 5, PLAIN),
                                                              row("Note start phase", 7, 0, 1, 0, 0, CYCLE),
                                                          });

// Seven rows, with the restart switch in column 6. The unison head starts with this list, so a row
// added here would shift the unison globals that UnisonNode reads by fixed index.
constexpr std::array kOscillator = concat(kOscillatorHead, std::array{
                                                               row("Restart phase on note", 8, 0, 1, 0, 0, CHOICE, INT),
                                                           });

// Fifteen rows, and not in code order: code 6 comes last, in column 14. The column is therefore
// found by scanning and cannot be worked out from the code.
constexpr std::array kSyncOscillator =
    concat(kOscillatorHead, std::array{
                                row("Restart both phases on note", 8, 0, 1, 1, 0, CHOICE, INT),
                                row("Following frequency ratio", 160, 0, 64, 2.5f, 5, PLAIN),
                                row("Following transpose", 161, -96, 96, 0, 5, ST),
                                row("Following fine tune", 162, -1200, 1200, 0, 5, CENT),
                                row("Following note start phase", 163, 0, 1, 0, 0, CYCLE),
                                row("Sync mode: free / hard / reverse / soft", 168, 0, 3, 1, 0, CHOICE, INT),
                                row("Sync reset/pull target", 169, 0, 1, 0, 5, CYCLE),
                                row("Soft circular phase pull", 170, 0, 1, 1, 5, PLAIN),
                                row("Following read phase modulation index", 6, 0, 64, 0, 5, INDEX),
                            });

// Has the same fifteen-column shape as the sync oscillator's list, with codes 164 to 167 in place
// of 160 to 163. The defaults differ: sync mode starts at 0 here and at 1 there, and the second
// ratio at 1 in place of 2.5.
constexpr std::array kMultiWaveOscillator =
    concat(kOscillatorHead, std::array{
                                row("Restart audible and sync phases on note", 8, 0, 1, 1, 0, CHOICE, INT),
                                row("Sync clock frequency ratio", 164, 0, 64, 1, 5, PLAIN),
                                row("Sync clock transpose", 165, -96, 96, 0, 5, ST),
                                row("Sync clock fine tune", 166, -1200, 1200, 0, 5, CENT),
                                row("Sync clock note start phase", 167, 0, 1, 0, 0, CYCLE),
                                row("Sync mode: free / hard / reverse / soft", 168, 0, 3, 0, 0, CHOICE, INT),
                                row("Audible sync reset/pull target", 169, 0, 1, 0, 5, CYCLE),
                                row("Soft circular phase pull", 170, 0, 1, 1, 5, PLAIN),
                                row("Audible read phase modulation index", 6, 0, 64, 0, 5, INDEX),
                            });

// Seven rows that also serve as the head of the additive and spectral morph lists.
// additive_head_column spells out this order (codes 6, 7 and 8 in columns 4, 5 and 6), so the two
// must change together.
constexpr std::array kFmOperator = concat(kPitchRows, std::array{
                                                          row("Phase modulation index", 6, 0, 64, 1, 5, INDEX),
                                                          row("Note start phase", 7, 0, 1, 0, 0, CYCLE),
                                                          row("Restart phase on note", 8, 0, 1, 0, 0, CHOICE, INT),
                                                      });

// Code 5 takes column 4 here, which pushes the modulation index to column 7; in the FM operator's
// list that index is in column 4.
constexpr std::array kWavetable = concat(kPitchRows, std::array{
                                                         row("Frame position", 5, 0, 1, 0, 10, PLAIN),
                                                         row("Note start phase", 7, 0, 1, 0, 0, CYCLE),
                                                         row("Restart phase on note", 8, 0, 1, 0, 0, CHOICE, INT),
                                                         row("Phase modulation index", 6, 0, 64, 1, 5, INDEX),
                                                     });

// The first six rows are the controls c[0] to c[5] that WavefolderSettings::from_controls reads by
// index. Their ranges and defaults are repeated in WavefolderSettings::sanitized, so a change to a
// limit belongs in both. The lowest threshold, 0.01, also keeps the division by it away from zero.
constexpr std::array kWavefolder{
    row("Fold drive", 21, 0, 32, 2, 5, PLAIN),
    row("Input bias", 66, -8, 8, 0, 5, PLAIN),
    row("Fold threshold", 154, 0.01f, 4, 1, 5, PLAIN, LOG),
    row("Aligned dry / folded mix", 32, 0, 1, 1, 5, PLAIN),
    row("Output gain", 25, -4, 4, 1, 10, PLAIN),
    row("Output offset", 10, -4, 4, 0, 10, PLAIN),
    row("Reset folding history on note", 8, 0, 1, 1, 0, CHOICE, INT),
};

// The feedback range stops just short of 1 in either sign, which keeps the magnitude of this
// coefficient below one.
constexpr std::array kCombFeedback{
    row("Fundamental ratio", 0, 0, 64, 1, 5, PLAIN),
    row("Transpose", 1, -96, 96, 0, 5, ST),
    row("Fine tune", 2, -1200, 1200, 0, 5, CENT),
    row("Signed loop feedback", 17, -0.999999f, 0.999999f, 0.8f, 5, PLAIN),
    row("Loop damping memory", 18, 0, 0.95f, 0.25f, 5, PLAIN),
    row("Excitation gain", 26, 0, 4, 1, 10, PLAIN),
    row("Output gain", 25, -4, 4, 1, 10, PLAIN),
    row("Dry/resonant mix", 32, 0, 1, 1, 10, PLAIN),
    row("Clear resonance on note", 8, 0, 1, 1, 0, CHOICE, INT),
};

// The decay modes differ from the feedback mode in column 3 only.
constexpr std::array kCombDecay = [] {
  // Works on a copy, so the feedback list stays as it is. Code 17 is gone from the result and code
  // 19 takes its column: looking up code 17 on a decay comb finds nothing, while the other columns
  // agree between the modes.
  auto rows = kCombFeedback;
  rows[3] = row("Fundamental decay target", 19, 50, 60000, 1000, 10, MS, LOG);
  return rows;
}();

// Codes are shared between kinds, but ranges are not: code 3 stops at 1 here and at 4 in the
// pitched sources, and code 10 runs from -1 to 1 here but from 0 to 1 in the musical clock. A
// range must be read from the list of the kind in question.
constexpr std::array kLfo{
    row("Rate", 9, 0, 40, 1, 5, HZ),
    row("Depth", 3, 0, 1, 1, 10, PLAIN),
    row("Offset", 10, -1, 1, 0, 10, PLAIN),
    row("Restart on note", 8, 0, 1, 0, 0, CHOICE, INT),
};

// The times are on a log scale and so start above zero, at 0.5, 1 and 2 ms. The contour envelope
// uses the same codes 11 to 14 with linear times that may be 0.
constexpr std::array kEnvelope{
    row("Attack", 11, 0.5f, 20000, 5, 0, MS, LOG), row("Decay", 12, 1, 20000, 150, 0, MS, LOG),
    row("Sustain", 13, 0, 1, 0.7f, 0, PLAIN),      row("Release", 14, 2, 30000, 250, 0, MS, LOG),
    row("Level", 3, 0, 4, 1, 10, PLAIN),
};

constexpr std::array kFilter{
    row("Cutoff", 15, 20, 20000, 1200, 5, HZ, LOG),
    row("Resonance", 16, 0, 1, 0.2f, 10, PLAIN),
    row("Key tracking around MIDI 60", 20, -2, 2, 0, 5, PLAIN),
};

// The default Q is 1/sqrt(2), the Butterworth value, and the default mix gains of 1, 0 and 0 pass
// the lowpass output alone. Input and output gain are in decibels, so their default of 0 means no
// change.
constexpr std::array kStateVariableFilter{
    row("Cutoff", 15, 20, 20000, 1200, 5, HZ, LOG),
    row("Q", 30, 0.25f, 32, 0.70710677f, 5, Q, LOG),
    row("Key tracking around MIDI 60", 20, -2, 2, 0, 5, PLAIN),
    row("Lowpass mix gain", 27, -4, 4, 1, 10, PLAIN),
    row("Raw bandpass mix gain", 28, -4, 4, 0, 10, PLAIN),
    row("Highpass mix gain", 29, -4, 4, 0, 10, PLAIN),
    row("Input gain", 26, -96, 24, 0, 10, DB),
    row("Output gain", 25, -96, 24, 0, 10, DB),
};

// Code 21 is a drive in decibels here but a plain factor in the wavefolder. The gains default to 0
// dB, and the resonance range goes on past 1 up to 1.25.
constexpr std::array kLadderFilter{
    row("Stage cutoff / resonance tuning", 15, 20, 20000, 1200, 5, HZ, LOG),
    row("Resonance (1 = self-oscillation threshold)", 16, 0, 1.25f, 0.2f, 10, PLAIN),
    row("Key tracking around MIDI 60", 20, -2, 2, 0, 5, PLAIN),
    row("Input drive", 21, -24, 36, 0, 10, DB),
    row("Stage saturation", 22, 0, 1, 1, 10, PLAIN),
    row("Low-frequency gain compensation", 23, 0, 1, 0, 10, PLAIN),
    row("Output tap slope", 24, 6, 24, 24, 10, DB_OCT),
    row("Output gain", 25, -36, 12, 0, 10, DB),
};

// Thirty-four rows: eight globals, fourteen levels and twelve centres. Band b, counted from 1, has
// its level at code 35 + b in column 8 + b and its centre at code 48 + b in column 21 + b; band 12
// thus uses codes 47 and 60 in columns 20 and 33. The default centres double every two bands, as
// in 125, 175, 250, 350 and 500 Hz.
constexpr std::array kFilterBank{
    row("Global tuning", 1, -48, 48, 0, 5, ST),
    row("Bandpass Q", 30, 0.5f, 32, 7, 5, Q, LOG),
    row("Log-frequency spacing around 1 kHz", 31, 0.25f, 4, 1, 5, PLAIN, LOG),
    row("Lowpass cutoff", 33, 20, 20000, 100, 5, HZ, LOG),
    row("Highpass cutoff", 34, 20, 20000, 7500, 5, HZ, LOG),
    row("Output gain", 25, -36, 12, 0, 10, DB),
    row("Dry/wet", 32, 0, 1, 1, 10, PLAIN),
    row("Key tracking around MIDI 60", 20, -2, 2, 0, 5, PLAIN),
    row("Lowpass level", 35, -4, 4, 1, 10, PLAIN),
    row("Band 1 level", 36, -4, 4, 1, 10, PLAIN),
    row("Band 2 level", 37, -4, 4, 1, 10, PLAIN),
    row("Band 3 level", 38, -4, 4, 1, 10, PLAIN),
    row("Band 4 level", 39, -4, 4, 1, 10, PLAIN),
    row("Band 5 level", 40, -4, 4, 1, 10, PLAIN),
    row("Band 6 level", 41, -4, 4, 1, 10, PLAIN),
    row("Band 7 level", 42, -4, 4, 1, 10, PLAIN),
    row("Band 8 level", 43, -4, 4, 1, 10, PLAIN),
    row("Band 9 level", 44, -4, 4, 1, 10, PLAIN),
    row("Band 10 level", 45, -4, 4, 1, 10, PLAIN),
    row("Band 11 level", 46, -4, 4, 1, 10, PLAIN),
    row("Band 12 level", 47, -4, 4, 1, 10, PLAIN),
    row("Highpass level", 48, -4, 4, 1, 10, PLAIN),
    row("Band 1 center", 49, 20, 20000, 125, 5, HZ, LOG),
    row("Band 2 center", 50, 20, 20000, 175, 5, HZ, LOG),
    row("Band 3 center", 51, 20, 20000, 250, 5, HZ, LOG),
    row("Band 4 center", 52, 20, 20000, 350, 5, HZ, LOG),
    row("Band 5 center", 53, 20, 20000, 500, 5, HZ, LOG),
    row("Band 6 center", 54, 20, 20000, 700, 5, HZ, LOG),
    row("Band 7 center", 55, 20, 20000, 1000, 5, HZ, LOG),
    row("Band 8 center", 56, 20, 20000, 1400, 5, HZ, LOG),
    row("Band 9 center", 57, 20, 20000, 2000, 5, HZ, LOG),
    row("Band 10 center", 58, 20, 20000, 2800, 5, HZ, LOG),
    row("Band 11 center", 59, 20, 20000, 4000, 5, HZ, LOG),
    row("Band 12 center", 60, 20, 20000, 5600, 5, HZ, LOG),
};

// Codes 61 to 63 are used again for the three row gains of the control sequencer, where the range
// is -16 to 16.
constexpr std::array kMixer{
    row("Input 1", 61, -4, 4, 1, 10, PLAIN),
    row("Input 2", 62, -4, 4, 1, 10, PLAIN),
    row("Input 3", 63, -4, 4, 1, 10, PLAIN),
    row("Input 4", 64, -4, 4, 1, 10, PLAIN),
};

constexpr std::array kVca{
    row("Gain", 65, 0, 4, 1, 10, PLAIN),
    row("Control bias", 66, -1, 1, 0, 10, PLAIN),
    row("Exponential response (0 = linear)", 67, 0, 8, 0, 10, PLAIN),
};

constexpr std::array kMath{
    row("Scale", 68, -16, 16, 1, 10, PLAIN),
    row("Offset", 10, -16, 16, 0, 10, PLAIN),
};

constexpr std::array kNoise{
    row("Level", 3, 0, 4, 1, 10, PLAIN),
};

// The default slope of -3.0103 dB per octave is 10 log10(1/2), which halves the power density with
// each octave, as in pink noise. The seed ends at 2^24 - 1, inside the range where a float holds
// each whole number exactly.
constexpr std::array kColoredNoise{
    row("Output level", 3, 0, 4, 1, 10, PLAIN),
    row("Bilinear spectrum slope", 24, -6, 6, -3.0103f, 5, DB_OCT),
    row("Approximation range start", 33, 1, 20000, 20, 5, HZ, LOG),
    row("Approximation range end", 34, 1, 20000, 20000, 5, HZ, LOG),
    row("Unity magnitude frequency", 146, 1, 20000, 1000, 5, HZ, LOG),
    row("Note-start seed", 135, 0, 16777215, 0, 0, CHOICE, INT),
    row("Restart history on note", 8, 0, 1, 0, 0, CHOICE, INT),
    row("Output offset", 10, -4, 4, 0, 10, PLAIN),
};

// Only the name in column 1 differs; codes, ranges and columns are those of the other coloured
// noise list.
constexpr std::array kPhysicalNoise = [] {
  auto rows = kColoredNoise;
  rows[1].name = "Physical-Hz spectrum slope";
  return rows;
}();

// Rates are in units per second and may be 0. Columns 0 and 1 are the pair that the exponential
// list replaces with time constants.
constexpr std::array kSlewLinear{
    row("Rise rate", 143, 0, 1000000000, 24, 5, PER_S),
    row("Fall rate", 144, 0, 1000000000, 36, 5, PER_S),
    row("Reset value", 145, -1000000, 1000000, 0, 0, PLAIN),
    row("Reset on note", 8, 0, 1, 0, 0, CHOICE, INT),
    row("Output gain", 65, -4, 4, 1, 10, PLAIN),
    row("Output offset", 10, -1000000, 1000000, 0, 10, PLAIN),
};

// The exponential law differs in columns 0 and 1 only.
constexpr std::array kSlewExponential = [] {
  // Codes 143 and 144 give way to 141 and 142 in the same two columns, so a rate saved under the
  // linear codes is not found in the exponential mode. The remaining four rows keep both code and
  // column.
  auto rows = kSlewLinear;
  rows[0] = row("Rise time constant", 141, 0.01f, 60000, 120, 5, MS, LOG);
  rows[1] = row("Fall time constant", 142, 0.01f, 60000, 250, 5, MS, LOG);
  return rows;
}();

// Three head rows and 32 steps. Each step has a code of its own and not a group: step index i is
// code 73 + i in column 3 + i, so index 8 is code 81 in column 11. The last is code 104, just
// before the contour delay's 105. All 32 rows are listed whatever the step count control says.
constexpr std::array kStepSequencer = [] {
  std::array<D, 35> rows{};
  rows[0] = row("Internal step clock", 9, 0, 40, 4, 5, HZ);
  rows[1] = row("Steps", 71, 1, 32, 8, 0, CHOICE, INT);
  rows[2] = row("Gate fraction", 72, 0.01f, 0.99f, 0.5f, 5, PLAIN);
  for (std::size_t i = 0; i < 32; ++i) {
    rows[3 + i] = row("Step pitch offset", static_cast<std::uint8_t>(73 + i), -96, 96, 0, 0, ST);
  }
  return rows;
}();

// The ratio runs from 1/64 to 64, which puts its default of 1 at the middle of the log scale.
constexpr std::array kMusicalClock{
    row("Cycles / quarter", 0, 0.015625f, 64, 1, 0, PLAIN, LOG),
    row("Phase offset", 10, 0, 1, 0, 0, CYCLE),
    row("Pulse duty", 72, 0, 1, 0.5f, 0, PLAIN),
};

constexpr std::array kConstant{
    row("Value", 69, -1000000, 1000000, 0, 10, PLAIN),
};

constexpr std::array kOutput{
    row("Gain", 65, 0, 4, 1, 10, PLAIN),
    row("Stereo balance", 70, -1, 1, 0, 10, PLAIN),
};

// Times may be 0 here, hence the linear scale, unlike the plain envelope's list. Curvature 0 lies
// at the middle of its range from -8 to 8.
constexpr std::array kContourEnvelope{
    row("Delay", 105, 0, 20000, 0, 0, MS),
    row("Attack", 11, 0, 20000, 5, 0, MS),
    row("Hold", 106, 0, 20000, 0, 0, MS),
    row("Decay", 12, 0, 20000, 150, 0, MS),
    row("Sustain", 13, 0, 1, 0.7f, 0, PLAIN),
    row("Release", 14, 0, 30000, 250, 0, MS),
    row("Attack curvature", 107, -8, 8, 0, 5, PLAIN),
    row("Decay curvature", 108, -8, 8, 0, 5, PLAIN),
    row("Release curvature", 109, -8, 8, 0, 5, PLAIN),
    row("Reset envelope level on gate", 8, 0, 1, 0, 0, CHOICE, INT),
    row("Contour level", 3, 0, 4, 1, 10, PLAIN),
};

// Fifteen rows. Region start, end and note start are fractions from 0 to 1, and the default region
// 0 to 1 covers the whole source. Code 5 is a signed displacement from -1 to 1 in this list,
// whereas the granular and wavetable lists give it the range 0 to 1.
constexpr std::array kSamplePlayer =
    concat(kPitchRows, std::array{
                           row("Signed playback speed", 114, -4, 4, 1, 5, PLAIN),
                           row("Source region start", 115, 0, 1, 0, 5, PLAIN),
                           row("Source region end", 116, 0, 1, 1, 5, PLAIN),
                           row("Note start within source region", 117, 0, 1, 0, 0, PLAIN),
                           row("One shot / forward / ping pong", 118, 0, 2, 0, 0, CHOICE, INT),
                           row("Source loop overlap", 119, 0, 2000, 0, 5, MS),
                           row("Linear to cosine overlap", 120, 0, 1, 1, 5, PLAIN),
                           row("Restart on note", 8, 0, 1, 1, 0, CHOICE, INT),
                           row("Freeze source cursor/scan", 121, 0, 1, 0, 0, CHOICE, INT),
                           row("Live read-position displacement", 5, -1, 1, 0, 5, PLAIN),
                           row("Source position CV amount", 122, -4, 4, 1, 5, PLAIN),
                       });

// Twenty-seven rows. The spreads and the reverse probability all default to 0, so the default
// settings add no variation from grain to grain. The seed has the same limit of 2^24 - 1 as the
// noise seed.
constexpr std::array kGranular =
    concat(kPitchRows, std::array{
                           row("Signed playback speed", 114, -4, 4, 1, 5, PLAIN),
                           row("Grain scan position", 5, 0, 1, 0.5f, 5, PLAIN),
                           row("Source region start", 115, 0, 1, 0, 5, PLAIN),
                           row("Source region end", 116, 0, 1, 1, 5, PLAIN),
                           row("Grain density", 9, 0, 1000, 40, 5, HZ),
                           row("Grain duration", 123, 1, 2000, 100, 5, MS),
                           row("Birth-position spread", 124, 0, 1, 0, 5, PLAIN),
                           row("Birth-pitch spread", 125, 0, 2400, 0, 5, CENT),
                           row("Stereo balance", 70, -1, 1, 0, 10, PLAIN),
                           row("Birth-pan spread", 126, 0, 1, 0, 5, PLAIN),
                           row("Birth-gain spread", 127, 0, 24, 0, 5, DB),
                           row("Birth-duration spread", 128, 0, 1, 0, 5, PLAIN),
                           row("Launch-interval spread", 129, 0, 1, 0, 5, PLAIN),
                           row("Reverse-grain probability", 130, 0, 1, 0, 5, PLAIN),
                           row("Hann / triangle / Gaussian / Tukey", 131, 0, 3, 0, 0, CHOICE, INT),
                           row("Gaussian width / Tukey taper", 132, 0.05f, 1, 0.5f, 5, PLAIN),
                           row("Window peak position", 133, 0.05f, 0.95f, 0.5f, 5, PLAIN),
                           row("Independent source scan rate", 136, -4, 4, 0, 5, HZ),
                           row("Restart on note", 8, 0, 1, 1, 0, CHOICE, INT),
                           row("Freeze source cursor/scan", 121, 0, 1, 0, 0, CHOICE, INT),
                           row("Clamp / wrap / reflect grains", 134, 0, 2, 0, 0, CHOICE, INT),
                           row("Birth-randomness seed", 135, 0, 16777215, 0, 0, CHOICE, INT),
                           row("Source position CV amount", 122, -4, 4, 1, 5, PLAIN),
                       });

// ---- kinds with repeated groups ------------------------------------------------
// A list is its head rows followed by the group rows for g = 0 .. n-1. Where
// only the group index changes a row, one table at the largest count serves
// every count as a prefix.

template <std::size_t Head, std::size_t Group, std::size_t Count, class GroupRow>
constexpr std::array<D, Head + Group * Count> grouped(const std::array<D, Head>& head, GroupRow group_row) {
  // Row k of group g lands in column Head + Group * g + k and is stamped with g, since the rows of
  // different groups share their codes and only the stamp tells them apart. group_column repeats
  // this sum for the lookups.
  std::array<D, Head + Group * Count> rows{};
  for (std::size_t i = 0; i < Head; ++i) rows[i] = head[i];
  for (std::size_t g = 0; g < Count; ++g) {
    for (std::size_t k = 0; k < Group; ++k) rows[Head + Group * g + k] = in_group(group_row(g, k), g);
  }
  return rows;
}

// Eleven rows: the oscillator's seven, then codes 137 to 140 in columns 7 to 10. UnisonNode reads
// these as c[7] to c[10], and tick falls back to the same defaults of 15, 0.6 and 1 for detune,
// spread and exponent.
constexpr std::array kUnisonHead =
    concat(kOscillator, std::array{
                            row("Outer unison detune", 137, 0, 2400, 15, 5, CENT),
                            row("Symmetric stereo spread", 138, 0, 1, 0.6f, 10, PLAIN),
                            row("Restart phase span", 139, 0, 1, 0, 0, CYCLE),
                            row("Count gain normalization exponent", 140, 0, 1, 1, 10, PLAIN),
                        });
// The order must match RowColumn in the unison node and the defaults must match its kRowDefaults.
// The codes rise by one from 185, which lets unison_column take the position as code - 185.
constexpr std::array kUnisonGroup{
    row("Oscillator frequency ratio", 185, 0, 64, 1, 5, PLAIN),
    row("Oscillator fine tune", 186, -2400, 2400, 0, 5, CENT),
    row("Oscillator signed level", 187, -4, 4, 1, 10, PLAIN),
    row("Oscillator pan offset", 188, -1, 1, 0, 10, PLAIN),
    row("Oscillator restart phase offset", 189, -1, 1, 0, 0, CYCLE),
    row("Oscillator pulse width offset", 190, -0.45f, 0.45f, 0, 5, PLAIN),
};
// The table has 11 + 6 * 16 = 107 rows. A node with three oscillators uses the first 29 of them.
constexpr auto kUnison = grouped<11, 6, 16>(kUnisonHead, [](std::size_t, std::size_t k) { return kUnisonGroup[k]; });

// The additive head rows are the FM operator's list.
constexpr std::array kAdditiveHead = kFmOperator;
// Rows 4..13 of a partial; the additive and morph kinds share them.
constexpr std::array kPartialEnvelope{
    row("Partial envelope amount", 174, 0, 1, 0, 5, PLAIN),
    row("Delay", 175, 0, 20000, 0, 0, MS),
    row("Attack", 176, 0, 20000, 5, 0, MS),
    row("Hold", 177, 0, 20000, 0, 0, MS),
    row("Decay", 178, 0, 20000, 150, 0, MS),
    row("Sustain", 179, 0, 1, 0.7f, 0, PLAIN),
    row("Release", 180, 0, 30000, 250, 0, MS),
    row("Attack curvature", 181, -8, 8, 0, 5, PLAIN),
    row("Decay curvature", 182, -8, 8, 0, 5, PLAIN),
    row("Release curvature", 183, -8, 8, 0, 5, PLAIN),
    row("Reset envelope level on gate", 184, 0, 1, 0, 0, CHOICE, INT),
};
// By default partial g has ratio g + 1, a harmonic series, but only the first has a level, so the
// untouched sound is a single sine. Positions 3 to 13 come from the eleven shared envelope rows,
// which makes fourteen rows a partial and codes 171 to 184 in unbroken order.
constexpr auto kAdditive = grouped<7, 14, 64>(kAdditiveHead, [](std::size_t g, std::size_t k) {
  switch (k) {
    case 0: return row("Partial frequency ratio", 171, 0, 64, static_cast<float>(g + 1), 5, PLAIN);
    case 1: return row("Partial signed level", 172, -4, 4, g == 0 ? 1.0f : 0.0f, 10, PLAIN);
    case 2: return row("Partial phase offset", 173, -1, 1, 0, 5, CYCLE);
    default: return kPartialEnvelope[k - 3];
  }
});

// Copies the seven additive head rows and then puts codes 110 to 113 in columns 7 to 10.
// spectral_morph_column relies on these four staying consecutive.
constexpr std::array<D, 11> kSpectralMorphHead = [] {
  std::array<D, 11> rows{};
  for (std::size_t i = 0; i < 7; ++i) rows[i] = kAdditiveHead[i];
  rows[7] = row("Morph position", 110, 0, 1, 0, 5, PLAIN);
  rows[8] = row("Morph position CV amount", 111, -4, 4, 1, 5, PLAIN);
  rows[9] = row("Scan start", 112, 0, 1, 0, 5, PLAIN);
  rows[10] = row("Scan end", 113, 0, 1, 1, 5, PLAIN);
  return rows;
}();
// Ratio and level act as multipliers here, so they default to 1 for each partial, where the
// additive list defaults to harmonic numbers and one sounding partial.
constexpr auto kSpectralMorph = grouped<11, 14, 64>(kSpectralMorphHead, [](std::size_t, std::size_t k) {
  switch (k) {
    case 0: return row("Partial frequency multiplier", 171, 0, 64, 1, 5, PLAIN);
    case 1: return row("Partial signed level multiplier", 172, -4, 4, 1, 10, PLAIN);
    case 2: return row("Partial phase offset", 173, -1, 1, 0, 5, CYCLE);
    default: return kPartialEnvelope[k - 3];
  }
});

constexpr std::array kSampleHoldBankHead{
    row("Reset hold bank on note", 8, 0, 1, 1, 0, CHOICE, INT),
};
// Codes 207 to 212 must stay consecutive and in this order, since the lookup takes the position as
// code - 207.
constexpr std::array kSampleHoldBankGroup{
    row("Capture (0 rising, 1 falling, 2 both, 3 track high, 4 track low)", 207, 0, 4, 0, 0, CHOICE, INT),
    row("Clock threshold", 208, -16, 16, 0.5f, 0, PLAIN),
    row("Clock hysteresis width", 209, 0, 32, 0, 0, PLAIN),
    row("Live mapped gain", 210, -16, 16, 1, 5, PLAIN),
    row("Live mapped offset", 211, -1000000, 1000000, 0, 5, PLAIN),
    row("Reset held value", 212, -1000000, 1000000, 0, 0, PLAIN),
};
// One head row and 32 groups of six make 193 rows. Channel 2's gain, counting from 0, is position
// 3 of its group, in column 1 + 12 + 3 = 16.
constexpr auto kSampleHoldBank =
    grouped<1, 6, 32>(kSampleHoldBankHead, [](std::size_t, std::size_t k) { return kSampleHoldBankGroup[k]; });

constexpr std::array kTriggerDelayHead{
    row("Coupling (0 independent, 1 parallel, 2 series)", 159, 0, 2, 1, 0, CHOICE, INT),
    row("Reset bank on note", 8, 0, 1, 1, 0, CHOICE, INT),
};
// Codes 201 to 206 in order, as trigger_delay_column expects. Delay and width may be 0.
constexpr std::array kTriggerDelayGroup{
    row("Delay (latched on arrival)", 201, 0, 60000, 0, 0, MS),
    row("Pulse width (latched on arrival)", 202, 0, 60000, 10, 0, MS),
    row("Trigger threshold", 203, -16, 16, 0.5f, 0, PLAIN),
    row("Trigger hysteresis width", 204, 0, 32, 0, 0, PLAIN),
    row("Busy retrigger (0 ignore, 1 restart, 2 extend)", 205, 0, 2, 1, 0, CHOICE, INT),
    row("Live pulse level", 206, -16, 16, 1, 5, PLAIN),
};
constexpr auto kTriggerDelay =
    grouped<2, 6, 32>(kTriggerDelayHead, [](std::size_t, std::size_t k) { return kTriggerDelayGroup[k]; });

// The three kinds whose head ranges depend on the count: one table per count.

template <std::size_t N>
constexpr auto sequential_switch_rows() {
  constexpr float n = static_cast<float>(N);
  const std::array head{
      row("Active stages", 71, 1, n, n, 0, CHOICE, INT),
      row("Reset stage (zero-based)", 152, 0, n - 1, 0, 0, CHOICE, INT),
      row("Direction (0 forward, 1 reverse, 2 ping-pong)", 153, 0, 2, 0, 0, CHOICE, INT),
      row("Clock/reset threshold", 154, -16, 16, 0.5f, 0, PLAIN),
      row("Clock/reset hysteresis width", 155, 0, 32, 0, 0, PLAIN),
      row("Reset on note", 8, 0, 1, 1, 0, CHOICE, INT),
      row("Output gain", 65, -16, 16, 1, 5, PLAIN),
      row("Output offset", 10, -1000000, 1000000, 0, 5, PLAIN),
  };
  return grouped<8, 1, N>(
      head, [](std::size_t, std::size_t) { return row("Channel signed gain", 194, -16, 16, 1, 5, PLAIN); });
}

// Fourteen head rows and six for each step, so eight steps give 62 rows. The limits of active
// steps and reset step depend on N, which is why a prefix of one large table would not do.
template <std::size_t N>
constexpr auto control_sequencer_rows() {
  constexpr float n = static_cast<float>(N);
  const std::array head{
      row("Internal rate", 9, 0, 1000, 4, 5, HZ),
      row("Active steps", 71, 1, n, n, 0, CHOICE, INT),
      row("Reset step (zero-based)", 152, 0, n - 1, 0, 0, CHOICE, INT),
      row("Direction (0 forward, 1 reverse, 2 ping-pong)", 153, 0, 2, 0, 0, CHOICE, INT),
      row("Trigger threshold", 154, -16, 16, 0.5f, 0, PLAIN),
      row("Trigger hysteresis width", 155, 0, 32, 0, 0, PLAIN),
      row("Reset on note", 8, 0, 1, 1, 0, CHOICE, INT),
      row("Traversal (0 once, 1 loop)", 118, 0, 1, 1, 0, CHOICE, INT),
      row("Row 1 gain", 61, -16, 16, 1, 5, PLAIN),
      row("Row 2 gain", 62, -16, 16, 1, 5, PLAIN),
      row("Row 3 gain", 63, -16, 16, 1, 5, PLAIN),
      row("Row 1 offset", 156, -1000000, 1000000, 0, 5, PLAIN),
      row("Row 2 offset", 157, -1000000, 1000000, 0, 5, PLAIN),
      row("Row 3 offset", 158, -1000000, 1000000, 0, 5, PLAIN),
  };
  // The six cases follow codes 195 to 200 in order; control_sequencer_column uses code - 195 as
  // the position within the step. The last case is the default label, so k must stay below 6.
  return grouped<14, 6, N>(head, [](std::size_t, std::size_t k) {
    switch (k) {
      case 0: return row("Row 1 value", 195, -1000000, 1000000, 0, 5, PLAIN);
      case 1: return row("Row 2 value", 196, -1000000, 1000000, 0, 5, PLAIN);
      case 2: return row("Row 3 value", 197, -1000000, 1000000, 0, 5, PLAIN);
      case 3: return row("Step duration multiplier (latched on entry)", 198, 0.125f, 128, 1, 0, PLAIN);
      case 4: return row("Internal gate fraction", 199, 0, 1, 0.5f, 0, PLAIN);
      default: return row("Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 200, 0, 2, 0, 0, CHOICE, INT);
    }
  });
}

// Segment limits follow N. With four segments, the last loop segment defaults to 3, the hold runs
// from 0 (off) to 4, and the release segment defaults to 3 but may be 4. The two numberings
// differ: loop and release segments count from 0, while the hold counts from 1 so that 0 is free
// to mean off.
template <std::size_t N>
constexpr auto function_generator_rows() {
  constexpr float n = static_cast<float>(N);
  const std::array head{
      row("Initial value", 145, -1000000, 1000000, 0, 0, PLAIN),
      row("Segment time multiplier", 147, 0.001f, 1000, 1, 5, PLAIN, LOG),
      row("Loop: off / while gate / always", 118, 0, 2, 0, 0, CHOICE, INT),
      row("First loop segment (zero based)", 148, 0, n - 1, 0, 0, CHOICE, INT),
      row("Last loop segment (inclusive)", 149, 0, n - 1, n - 1, 0, CHOICE, INT),
      row("Hold after segment: 0 off, 1..count", 150, 0, n, 0, 0, CHOICE, INT),
      row("Release segment (count completes)", 151, 0, n, n - 1, 0, CHOICE, INT),
      row("Restart level: current / initial", 8, 0, 1, 1, 0, CHOICE, INT),
      row("Function gain", 65, -4, 4, 1, 10, PLAIN),
      row("Function offset", 10, -1000000, 1000000, 0, 10, PLAIN),
  };
  // Positions 0, 1 and 2 are codes 191, 192 and 193. For segment 2 the curvature is in column 10 +
  // 6 + 2 = 18.
  return grouped<10, 3, N>(head, [](std::size_t, std::size_t k) {
    switch (k) {
      case 0: return row("Segment duration", 191, 0, 60000, 100, 0, MS);
      case 1: return row("Segment target", 192, -1000000, 1000000, 0, 0, PLAIN);
      default: return row("Segment curvature", 193, -8, 8, 0, 5, PLAIN);
    }
  });
}

// Tables for counts 1..Max, each built once; index 0 is unused.
template <std::size_t N>
struct SequentialSwitchTable {
  // A static member has static storage, so the spans collected below stay valid for the life of
  // the program; a span over an array local to a function would dangle.
  static constexpr auto rows = sequential_switch_rows<N>();
};
template <std::size_t N>
struct ControlSequencerTable {
  static constexpr auto rows = control_sequencer_rows<N>();
};
template <std::size_t N>
struct FunctionGeneratorTable {
  static constexpr auto rows = function_generator_rows<N>();
};

// Expands the indices 0 to Max - 1 into Table<1> to Table<Max>, after an empty span at index 0. A
// count can then index the array directly, and the array has Max + 1 entries.
template <template <std::size_t> class Table, std::size_t... I>
constexpr std::array<std::span<const D>, sizeof...(I) + 1> spans_by_count(std::index_sequence<I...>) {
  return {std::span<const D>{}, std::span<const D>(Table<I + 1>::rows)...};
}

// The lengths 16, 32 and 64 here are the highest counts for these kinds. control_sequencer_column
// and function_generator_column repeat the last two as their own limits.
constexpr auto kSequentialSwitchByCount = spans_by_count<SequentialSwitchTable>(std::make_index_sequence<16>{});
constexpr auto kControlSequencerByCount = spans_by_count<ControlSequencerTable>(std::make_index_sequence<32>{});
constexpr auto kFunctionGeneratorByCount = spans_by_count<FunctionGeneratorTable>(std::make_index_sequence<64>{});

// Works because group g has the same rows whatever the total count is, so a smaller node is just
// the start of the full table. Five additive partials, for example, take 7 + 14 * 5 = 77 rows.
template <class Table>
std::span<const D> prefix(const Table& table, std::size_t head, std::size_t group, std::size_t count,
                          std::size_t max_count) noexcept {
  // An empty span stands for a count out of range; parameter_column turns it into no column.
  if (count < 1 || count > max_count) return {};
  return std::span<const D>(table.data(), head + group * count);
}

std::span<const D> by_count(std::span<const std::span<const D>> tables, std::size_t count) noexcept {
  // The tables hold one entry more than the highest count, so the highest valid count is size() -
  // 1.
  if (count < 1 || count >= tables.size()) return {};
  return tables[count];
}

// ---- key lookup ------------------------------------------------------------------

using Column = std::optional<std::uint32_t>;

// column = head + size x group + position, for a group below the count.
Column group_column(std::uint32_t head, std::uint32_t size, std::uint32_t position, std::uint8_t group,
                    std::uint32_t count) noexcept {
  // Without this test a group past the count would give a column beyond the node's list. Callers
  // check the code range before they subtract, so position cannot wrap below zero.
  if (group >= count) return std::nullopt;
  return head + size * group + position;
}

// Restates the order of the FM operator's list, shared by the additive and spectral morph kinds.
// These codes are not grouped, so the callers ignore the group for them.
Column additive_head_column(std::uint8_t code) noexcept {
  switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return std::nullopt;
  }
}

// Head codes return from the switch and the six per-oscillator codes are worked out below it. Code
// 188 for oscillator 2 gives 11 + 12 + 3 = 26, the column that row_control reads in the unison
// node.
Column unison_column(std::uint8_t code, std::uint8_t group, std::uint32_t n) noexcept {
  switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    case 7: return 5;
    case 8: return 6;
    case 137: return 7;
    case 138: return 8;
    case 139: return 9;
    case 140: return 10;
    default: break;
  }
  if (code >= 185 && code <= 190) return group_column(11, 6, code - 185u, group, n);
  return std::nullopt;
}

Column spectral_morph_column(std::uint8_t code, std::uint8_t group, std::uint32_t n) noexcept {
  if (Column head = additive_head_column(code)) return head;
  // Columns 7 to 10 follow the additive head; code 112 gives 7 + 2 = 9.
  if (code >= 110 && code <= 113) return 7u + (code - 110u);
  if (code >= 171 && code <= 184) return group_column(11, 14, code - 171u, group, n);
  return std::nullopt;
}

// Column 0 is the reset switch, so the groups start at 1. Code 210 on channel 2 gives 1 + 12 + 3 =
// 16.
Column sample_hold_bank_column(std::uint8_t code, std::uint8_t group, std::uint32_t n) noexcept {
  if (code == 8) return 0;
  if (code >= 207 && code <= 212) return group_column(1, 6, code - 207u, group, n);
  return std::nullopt;
}

// The coupling comes before the reset switch in this list, so code 8 is in column 1 here and in
// column 0 for the hold bank.
Column trigger_delay_column(std::uint8_t code, std::uint8_t group, std::uint32_t n) noexcept {
  if (code == 159) return 0;
  if (code == 8) return 1;
  if (code >= 201 && code <= 206) return group_column(2, 6, code - 201u, group, n);
  return std::nullopt;
}

Column sequential_switch_column(std::uint8_t code, std::uint8_t group, std::uint32_t n) noexcept {
  switch (code) {
    case 71: return 0;
    case 152: return 1;
    case 153: return 2;
    case 154: return 3;
    case 155: return 4;
    case 8: return 5;
    case 65: return 6;
    case 10: return 7;
    // With a single row per channel, the column is simply 8 plus the channel.
    case 194: return group_column(8, 1, 0, group, n);
    default: return std::nullopt;
  }
}

}  // namespace

// The group counts only for codes that repeat per group. For the others it is ignored, so a caller
// may pass whatever group it has and still match the row.
bool descriptor_matches_code(const ParameterDescriptor& row, std::uint8_t code, std::uint8_t group) noexcept {
  return row.code == code && (!parameter_code_is_grouped(code) || row.group == group);
}

// Takes a bare step count and so checks the range itself, where parameter_column relies on the
// empty list. Head codes give columns 0 to 13 for any group; code 198 at step 1 gives 14 + 6 + 3 =
// 23.
std::optional<std::uint32_t> control_sequencer_column(std::uint32_t n, std::uint8_t code, std::uint8_t group) noexcept {
  if (n < 1 || n > 32) return std::nullopt;
  switch (code) {
    case 9: return 0;
    case 71: return 1;
    case 152: return 2;
    case 153: return 3;
    case 154: return 4;
    case 155: return 5;
    case 8: return 6;
    case 118: return 7;
    case 61: return 8;
    case 62: return 9;
    case 63: return 10;
    case 156: return 11;
    case 157: return 12;
    case 158: return 13;
    default: break;
  }
  if (code >= 195 && code <= 200) return group_column(14, 6, code - 195u, group, n);
  return std::nullopt;
}

// Checks the segment count itself, since callers may come without a NodeKind. Head codes are tried
// first, and the three segment codes then need a group below n.
std::optional<std::uint32_t> function_generator_column(std::uint32_t n, std::uint8_t code,
                                                       std::uint8_t group) noexcept {
  if (n < 1 || n > 64) return std::nullopt;
  switch (code) {
    case 145: return 0;
    case 147: return 1;
    case 118: return 2;
    case 148: return 3;
    case 149: return 4;
    case 150: return 5;
    case 151: return 6;
    case 8: return 7;
    case 65: return 8;
    case 10: return 9;
    default: break;
  }
  if (code >= 191 && code <= 193) return group_column(10, 3, code - 191u, group, n);
  return std::nullopt;
}

// Tries the shared head first, then fourteen columns a partial. The level of partial 2, code 172,
// is in column 7 + 28 + 1 = 36, and a partial at or above n has none.
std::optional<std::uint32_t> additive_column(std::uint32_t n, std::uint8_t code, std::uint8_t group) noexcept {
  if (n < 1 || n > 64) return std::nullopt;
  if (Column head = additive_head_column(code)) return head;
  if (code >= 171 && code <= 184) return group_column(7, 14, code - 171u, group, n);
  return std::nullopt;
}

// The returned spans refer to constant tables and need no owner; kinds without parameters, and
// counts out of range, give an empty one. There is no catch-all overload, so a new kind fails to
// build until it is given a list here. The numbers passed to prefix must equal the Head, Group and
// Count of the matching table.
std::span<const ParameterDescriptor> parameter_descriptors(const NodeKind& kind) noexcept {
  using K = NodeKind;
  using S = std::span<const D>;
  return std::visit(
      Overloaded{
          [](const K::Performance&) { return S{}; },
          [](const K::Oscillator&) { return S(kOscillator); },
          [](const K::SyncOscillator&) { return S(kSyncOscillator); },
          [](const K::MultiWaveOscillator&) { return S(kMultiWaveOscillator); },
          [](const K::Wavefolder&) { return S(kWavefolder); },
          [](const K::CombResonator& k) { return k.mode == CombMode::Feedback ? S(kCombFeedback) : S(kCombDecay); },
          [](const K::Unison& k) { return prefix(kUnison, 11, 6, k.oscillators, 16); },
          [](const K::FmOperator&) { return S(kFmOperator); },
          [](const K::Additive& k) { return prefix(kAdditive, 7, 14, k.partials, 64); },
          [](const K::Wavetable&) { return S(kWavetable); },
          [](const K::Lfo&) { return S(kLfo); },
          [](const K::Envelope&) { return S(kEnvelope); },
          [](const K::Filter&) { return S(kFilter); },
          [](const K::StateVariableFilter&) { return S(kStateVariableFilter); },
          [](const K::LadderFilter&) { return S(kLadderFilter); },
          [](const K::FilterBank&) { return S(kFilterBank); },
          [](const K::Mixer&) { return S(kMixer); },
          [](const K::Vca&) { return S(kVca); },
          [](const K::Math&) { return S(kMath); },
          [](const K::Noise&) { return S(kNoise); },
          [](const K::ColoredNoise&) { return S(kColoredNoise); },
          [](const K::PhysicalNoise&) { return S(kPhysicalNoise); },
          [](const K::SampleHold&) { return S{}; },
          [](const K::SampleHoldBank& k) { return prefix(kSampleHoldBank, 1, 6, k.channels, 32); },
          [](const K::TriggerDelay& k) { return prefix(kTriggerDelay, 2, 6, k.channels, 32); },
          [](const K::Slew& k) { return k.mode == SlewMode::Linear ? S(kSlewLinear) : S(kSlewExponential); },
          [](const K::StepSequencer&) { return S(kStepSequencer); },
          [](const K::MusicalClock&) { return S(kMusicalClock); },
          [](const K::SequentialSwitch& k) { return by_count(kSequentialSwitchByCount, k.channels); },
          [](const K::ControlSequencer& k) { return by_count(kControlSequencerByCount, k.steps); },
          [](const K::UnitDelay&) { return S{}; },
          [](const K::Constant&) { return S(kConstant); },
          [](const K::Output&) { return S(kOutput); },
          [](const K::ContourEnvelope&) { return S(kContourEnvelope); },
          [](const K::FunctionGenerator& k) { return by_count(kFunctionGeneratorByCount, k.segments); },
          [](const K::SpectralMorph& k) { return prefix(kSpectralMorph, 11, 14, k.partials, 64); },
          [](const K::SamplePlayer&) { return S(kSamplePlayer); },
          [](const K::Granular&) { return S(kGranular); },
      },
      kind.value);
}

// Compares row by row and returns the first match, so a code used twice for one group would hide
// its later row. As it reads the tables themselves, it shows which column a hand-written formula
// has to give for the same code and group.
std::optional<std::uint32_t> parameter_column_by_scan(const NodeKind& kind, std::uint8_t code,
                                                      std::uint8_t group) noexcept {
  const std::span<const D> rows = parameter_descriptors(kind);
  for (std::size_t column = 0; column < rows.size(); ++column) {
    if (descriptor_matches_code(rows[column], code, group)) return static_cast<std::uint32_t>(column);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parameter_column(const NodeKind& kind, std::uint8_t code, std::uint8_t group) noexcept {
  using K = NodeKind;
  // A count outside its range gives an empty list, so no column.
  if (parameter_descriptors(kind).empty()) return std::nullopt;
  // Kinds with counted groups go to a formula and skip a walk over what can be 907 rows. The
  // generic overload takes the remaining kinds, whose lists are short; the exact overloads win
  // over it where both fit. A new kind with groups works through the scan even before it has a
  // formula.
  return std::visit(
      Overloaded{
          [&](const K::Unison& k) { return unison_column(code, group, k.oscillators); },
          [&](const K::Additive& k) { return additive_column(k.partials, code, group); },
          [&](const K::SpectralMorph& k) { return spectral_morph_column(code, group, k.partials); },
          [&](const K::SampleHoldBank& k) { return sample_hold_bank_column(code, group, k.channels); },
          [&](const K::TriggerDelay& k) { return trigger_delay_column(code, group, k.channels); },
          [&](const K::SequentialSwitch& k) { return sequential_switch_column(code, group, k.channels); },
          [&](const K::ControlSequencer& k) { return control_sequencer_column(k.steps, code, group); },
          [&](const K::FunctionGenerator& k) { return function_generator_column(k.segments, code, group); },
          [&](const auto&) { return parameter_column_by_scan(kind, code, group); },
      },
      kind.value);
}

}  // namespace tambrelo
