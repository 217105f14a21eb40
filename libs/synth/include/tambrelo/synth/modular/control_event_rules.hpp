#pragma once
// The rules by which a running modular instrument takes control events: how
// an event's value is made fit for the patch, which changes reach the voices,
// and the tuning offset the voices hear. Pure functions over the patch and
// the performance records; nothing allocates, so they run on the thread that
// owns the instrument (the audio thread for events).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/synth/modular/control_event.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

// What control events ask of a voice:
//   set_parameter(row, column, value)  the value becomes that control's
//                                      smoothing target;
//   apply_envelope_settings(settings)  its amplitude envelope's law takes the
//                                      ADSR values, gain and velocity amount
//                                      follow when finite;
//   set_tuning_offset(semitones)       the master tuning offset becomes its
//                                      target, and at once its current value
//                                      when finite;
//   expression()                       the state the channel values go into.
template <class V>
concept ControlledVoice = requires(V& voice, std::size_t row, std::uint32_t column, ParameterValue value,
                                   const VoiceEnvelopeSettings& envelope, double semitones) {
  voice.set_parameter(row, column, value);
  voice.apply_envelope_settings(envelope);
  voice.set_tuning_offset(semitones);
  { voice.expression() } -> std::same_as<NoteExpression&>;
};

// The node of a reference (binary search) and the column its code names in
// the node kind's catalogue: the code in the low byte, the repeated group of a
// grouped code in the high byte. None when either is absent.
std::optional<ParameterLocation> resolve_parameter_reference(const ModularProgram& patch,
                                                             ParameterReference reference) noexcept;

// A node parameter event's value as its row stores it: in the patch's
// precision (a binary32 value widened on a binary64 patch), clamped to the
// column's row at the rate; none for a binary64 value on a binary32 patch.
std::optional<ParameterValue> parameter_event_value(const ModularProgram& patch, std::size_t node, std::uint32_t column,
                                                    MappingValue value, float sample_rate) noexcept;

// The value the patch authored for a macro: its last entry in the macro list
// (the one the build stores); none when the list has no entry of that id.
std::optional<MappingValue> authored_macro_value(const ModularProgram& patch, std::uint32_t macro) noexcept;

// A macro event's value as stored: none for a binary64 value on a binary32
// patch; a non-finite value takes the authored one (0 when that is not finite
// either); then clamped to 0..1 in the patch's precision.
std::optional<MappingValue> macro_event_value(MappingValue value, MappingValue authored,
                                              ControlPrecision precision) noexcept;

// Whether a new effective value must reach the voices: binary64 rows keep
// bit-identical values, binary32 rows equal ones (a NaN always changes).
bool effective_value_changed(ParameterValue stored, ParameterValue next) noexcept;

// Writes a value into a node's row: a binary64 row takes a binary32 value
// widened; a binary32 row takes only binary32 values (a stop otherwise).
void store_row_value(ParameterValues& row, std::size_t column, ParameterValue value) noexcept;

// The envelope record every voice takes from an amplitude envelope.
VoiceEnvelopeSettings voice_envelope_settings(const AmplitudeSettings& amplitude) noexcept;

// All six amplitude fields bit for bit.
bool same_amplitude_bits(const AmplitudeSettings& a, const AmplitudeSettings& b) noexcept;

// The tuning a settings record holds.
PerformanceTuning tuning_of(const PerformanceSettings& settings) noexcept;

// The settings' memory, or none when the record remembers nothing.
std::optional<PerformanceMemory> memory_of(const PerformanceSettings& settings) noexcept;

// Whether the voices must retune: transpose or fine tune differ bitwise, the
// override is switched on or off, or its value changed while on.
bool tuning_differs(const PerformanceTuning& current, const PerformanceTuning& next) noexcept;

// transpose + fine / 100 + 12 log2(reference / patch reference), in
// semitones; the reference is the override when on, else the patch's.
double tuning_offset_semitones(const PerformanceTuning& tuning, double patch_reference_hz) noexcept;

// Whether a mono voice playing `current` must take `next`: another glide law,
// another rise or fall under the linear or exponential law, or another value
// of any of the four option bytes.
bool mono_settings_differ(const MonoSettings& current, const MonoSettings& next) noexcept;

}  // namespace tambrelo
