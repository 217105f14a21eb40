// A modular voice takes the whole running state of its twin, a voice built
// from the same program and resources at the same rates, so that it renders
// on exactly as the twin would. Audio thread: plain field and buffer copies
// into storage of equal shape; nothing is allocated, freed or shared anew.

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"

namespace tambrelo {

namespace {

void copy_carrier(WideCarrier& into, const WideCarrier& from) noexcept {
  copy_same_length(into.signals, from.signals);
  copy_same_length(into.inputs, from.inputs);
  copy_same_length(into.inputs32, from.inputs32);
  copy_same_length(into.outputs32, from.outputs32);
  TAMBRELO_INVARIANT(into.history.has_value() == from.history.has_value(), "compiled signal domain binds transport");
  if (from.history) into.history->copy_checkpoint(*from.history);
  into.pitch.copy_checkpoint(from.pitch);
}

}  // namespace

bool ModularVoice::is_twin_of(const ModularVoice& other) const noexcept {
  return program.get() == other.program.get() && resources.get() == other.resources.get() &&
         same_bits(sample_rate, other.sample_rate) && same_bits(control_rate, other.control_rate);
}

bool ModularVoice::copy_state_from(const ModularVoice& from) noexcept {
  // 1. Not twins: refused, nothing copied.
  if (!is_twin_of(from)) return true;
  // 2. Every node.
  TAMBRELO_INVARIANT(nodes.size() == from.nodes.size(), "checkpoint buffer length");
  for (std::size_t i = 0; i < nodes.size(); ++i) copy_node(nodes[i], from.nodes[i]);
  // 3. The binary32 signals.
  copy_same_length(signals, from.signals);
  copy_same_length(inputs, from.inputs);
  // 4. The binary64 carrier.
  TAMBRELO_INVARIANT((carrier == nullptr) == (from.carrier == nullptr), "same program binds graph signal domain");
  if (carrier) copy_carrier(*carrier, *from.carrier);
  // 5. The binary32 timing history.
  TAMBRELO_INVARIANT(timing32.has_value() == from.timing32.has_value(),
                     "same program and resources bind transport shape");
  if (timing32) timing32->copy_checkpoint(*from.timing32);
  // 6. The binary32 glide.
  TAMBRELO_INVARIANT((glide == nullptr) == (from.glide == nullptr), "same program binds play mode");
  if (glide) *glide = *from.glide;
  // 7. The rest of the voice.
  voice_transport = from.voice_transport;
  note_serial = from.note_serial;
  has_musical_clock = from.has_musical_clock;
  sounded = from.sounded;
  pitch_key = from.pitch_key;
  pitch_hz = from.pitch_hz;
  freq_key_base = from.freq_key_base;
  freq_key_semitones = from.freq_key_semitones;
  freq_hz = from.freq_hz;
  pitch_offset = from.pitch_offset;
  offset_active = from.offset_active;
  offset_target = from.offset_target;
  key_hz = from.key_hz;
  note_offset = from.note_offset;
  output.copy_checkpoint(from.output);
  TAMBRELO_INVARIANT(envelope.binary64() == from.envelope.binary64(),
                     "checkpoint envelope law is bound by its Program");
  envelope = from.envelope;
  voice_gain_target = from.voice_gain_target;
  velocity_amount_target = from.velocity_amount_target;
  envelope_settings = from.envelope_settings;
  velocity_amount = from.velocity_amount;
  voice_gain = from.voice_gain;
  gate_byte = from.gate_byte;
  note_expression = from.note_expression;
  fading_byte = from.fading_byte;
  note_pitch = from.note_pitch;
  velocity = from.velocity;
  fade = from.fade;
  fade_coefficient = from.fade_coefficient;
  // 8.
  return false;
}

}  // namespace tambrelo
