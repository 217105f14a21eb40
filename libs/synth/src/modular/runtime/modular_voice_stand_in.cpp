// The modular voice's note, control, render and copy operations in their
// plainest form, until the voice runtime's note events, block render, staged
// frames and twin copies are built: the gate, fade, velocity, envelope,
// per-note expression and glide move as the voice contract says, controls
// take their targets, renders add silence while the envelope runs, and a twin
// copy takes these. Nodes are neither started nor rendered here.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/runtime/voice_bank.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"

namespace tambrelo {

static_assert(InstrumentVoice<ModularVoice>);

namespace {

float sanitized(float x, float low, float high) noexcept { return std::isfinite(x) ? std::clamp(x, low, high) : 0.0f; }

void snap(Smoother32& s) noexcept {
  if (std::isfinite(s.target)) s.current = s.target;
}

// A new note of the voice: the counter on (absent once it would wrap), not
// rendered yet.
void count_note(ModularVoice& v) noexcept {
  v.sounded = 0;
  if (v.note_serial)
    v.note_serial = *v.note_serial == ~std::uint64_t{0} ? std::nullopt : std::optional(*v.note_serial + 1);
}

// The note's pitch: cents within +-9600, the key at most 127 and mapped.
void tune(ModularVoice& v, std::uint8_t key, float cents) noexcept {
  const float c = sanitized(cents, -9600.0f, 9600.0f);
  const std::uint8_t k = clamp_key(key);
  v.note_pitch = static_cast<float>(k) + c / 100.0f;
  v.note_offset = static_cast<double>(c) / 100.0;
  v.key_hz = v.program->tuning[k];
  TAMBRELO_INVARIANT(v.key_hz > 0.0, "host accepts only mapped keys");
}

// The master tuning offset at its target; it takes part in the pitch when not
// zero or when the patch is not equally tempered.
void snap_offset(ModularVoice& v) noexcept {
  if (std::isfinite(v.offset_target)) v.pitch_offset.jump_to(v.offset_target);
  v.offset_active =
      !v.program->equal_temperament || v.pitch_offset.current() != 0.0 || v.pitch_offset.target() != 0.0 ? 1 : 0;
}

// One law's glide: off at 24 and 36, or the law's valid times; anything else
// leaves it as it was.
void configure_glide(MonoSettings& stored, SlewLimiter& slew, const MonoSettings& s) noexcept {
  const float reset_value = slew.settings().reset_value;
  if (s.glide_law == kGlideLawOff) {
    slew.configure(SlewMode::Linear, SlewSettings{24.0f, 36.0f, reset_value});
  } else if (s.glide_law == kGlideLawLinear && linear_glide_pair_valid(s.rise, s.fall)) {
    slew.configure(SlewMode::Linear, SlewSettings{s.rise, s.fall, reset_value});
  } else if (s.glide_law == kGlideLawExponential && exponential_glide_pair_valid(s.rise, s.fall)) {
    slew.configure(SlewMode::Exponential, SlewSettings{s.rise, s.fall, reset_value});
  } else {
    return;
  }
  stored = s;
}

}  // namespace

void ModularVoice::start_note(std::uint8_t key, float cents, float v,
                              const std::optional<NoteExpression::Values>& start_values) noexcept {
  count_note(*this);
  // A voice still sounding glides its expression; a silent one starts
  // afresh with its smoothers at their targets.
  if (!envelope.idle() || output.silence_counter() != 0) {
    note_expression.start(true, start_values);
  } else {
    note_expression.start(false, start_values);
    snap_offset(*this);
    for (NodeStorage& node : nodes) node.controls.snap_to_targets();
    snap(velocity_amount);
    snap(voice_gain);
  }
  tune(*this, key, cents);
  velocity = sanitized(v, 0.0f, 1.0f);
  gate_byte = 1;
  fading_byte = 0;
  fade = 1.0f;
  envelope.start();
}

void ModularVoice::start(std::uint8_t key, float cents, float v) noexcept {
  start_note(key, cents, v, NoteExpression::Values{});
}

void ModularVoice::start_with_expression(std::uint8_t key, float cents, float v,
                                         const NoteExpression::Values& base) noexcept {
  start_note(key, cents, v, base);
}

void ModularVoice::start_mono_note(const MonoNote& note, std::uint32_t flags) noexcept {
  if ((flags & kMonoStartLegato) != 0) {
    // A retune: nodes, envelope and gate keep running.
    count_note(*this);
    note_expression.start(true, note.base_expression);
    tune(*this, note.key, note.cents);
    if ((flags & kMonoStartKeepVelocity) == 0) velocity = sanitized(note.velocity, 0.0f, 1.0f);
  } else {
    start_note(note.key, note.cents, note.velocity, note.base_expression);
  }
  const bool overlap = (flags & kMonoStartOverlap) != 0;
  if (glide && std::isfinite(key_hz) && key_hz >= 1e-6 && key_hz <= 1e6 && std::isfinite(note_offset) &&
      std::abs(note_offset) <= 96.0) {
    Binary32GlideState& g = *glide;
    g.target = note_offset + 12.0 * std::log2(key_hz / 440.0);
    g.overlapping = overlap ? 1 : 0;
    const bool glides =
        g.has_target == 1 && g.settings.glide_law != kGlideLawOff && (overlap || g.settings.glide_application == 0);
    if (!glides) g.slew.tick({.target = g.target, .gate = false, .hold = false, .jump = true});
    g.has_target = 1;
  }
  if (carrier) start_voice_pitch(carrier->pitch, clamp_key(note.key), key_hz, note_offset, overlap);
}

void ModularVoice::set_glide(const MonoSettings& settings) noexcept {
  if (carrier && carrier->pitch.glide) {
    GlideState& g = *carrier->pitch.glide;
    configure_glide(g.settings, g.slew, settings);
  }
  if (glide) configure_glide(glide->settings, glide->slew, settings);
}

void ModularVoice::close_gate() noexcept {
  gate_byte = 0;
  if (!envelope.idle()) envelope.release();
}

void ModularVoice::start_fading() noexcept {
  gate_byte = 0;
  fading_byte = 1;
}

void ModularVoice::set_parameter(std::size_t row, std::uint32_t column, ParameterValue value) noexcept {
  TAMBRELO_INVARIANT(row < nodes.size(), "index out of bounds");
  NodeControls& controls = nodes[row].controls;
  TAMBRELO_INVARIANT(column < controls.smoother_count(), "index out of bounds");
  std::visit(
      [&](auto& rows) {
        auto& s = rows[column];
        using Row = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Row, Smoother32>) {
          TAMBRELO_INVARIANT(!value.is_binary64(), "binary32 controls take binary32 values");
          if (std::isfinite(value.narrow())) s.target = value.narrow();
        } else if constexpr (std::is_same_v<Row, Smoother64>) {
          if (std::isfinite(value.wide())) s.target = value.wide();
        } else {
          const double x = value.wide();
          if (std::isfinite(x) && std::abs(x) <= static_cast<double>(std::numeric_limits<float>::max())) s.target = x;
        }
      },
      controls.smoothers);
  if (column < 64) {
    controls.active |= std::uint64_t{1} << column;
    return;
  }
  const std::size_t word = column / 64 - 1;
  TAMBRELO_INVARIANT(word < controls.active_words.size(), "index out of bounds");
  controls.active_words[word] |= std::uint64_t{1} << (column % 64);
  controls.active_summary |= std::uint64_t{1} << word;
}

bool ModularVoice::reset() noexcept {
  sounded = 0;
  for (NodeStorage& node : nodes) node.controls.snap_to_targets();
  std::fill(signals.begin(), signals.end(), 0.0f);
  envelope.reset();
  if (glide) {
    Binary32GlideState& g = *glide;
    g.slew.tick({.target = g.slew.settings().reset_value, .gate = false, .hold = false, .jump = true});
    g.target = 0.0;
    g.has_target = 0;
    g.overlapping = 0;
  }
  gate_byte = 0;
  fading_byte = 0;
  fade = 1.0f;
  snap(voice_gain);
  snap(velocity_amount);
  note_expression.reset(false);
  snap_offset(*this);
  return !program->equal_temperament;
}

bool ModularVoice::is_twin_of(const ModularVoice& other) const noexcept {
  return program.get() == other.program.get() && resources.get() == other.resources.get() &&
         std::bit_cast<std::uint32_t>(sample_rate) == std::bit_cast<std::uint32_t>(other.sample_rate) &&
         std::bit_cast<std::uint32_t>(control_rate) == std::bit_cast<std::uint32_t>(other.control_rate) &&
         nodes.size() == other.nodes.size() && (carrier == nullptr) == (other.carrier == nullptr) &&
         (glide == nullptr) == (other.glide == nullptr);
}

bool ModularVoice::copy_state_from(const ModularVoice& other) noexcept {
  if (!is_twin_of(other)) return true;
  note_serial = other.note_serial;
  output.copy_checkpoint(other.output);
  voice_transport = other.voice_transport;
  envelope = other.envelope;
  note_expression = other.note_expression;
  if (carrier) carrier->pitch = other.carrier->pitch;
  pitch_key = other.pitch_key;
  pitch_hz = other.pitch_hz;
  if (glide) *glide = *other.glide;
  freq_key_base = other.freq_key_base;
  freq_key_semitones = other.freq_key_semitones;
  freq_hz = other.freq_hz;
  pitch_offset = other.pitch_offset;
  offset_target = other.offset_target;
  key_hz = other.key_hz;
  note_offset = other.note_offset;
  envelope_settings = other.envelope_settings;
  velocity_amount_target = other.velocity_amount_target;
  voice_gain_target = other.voice_gain_target;
  voice_gain = other.voice_gain;
  velocity_amount = other.velocity_amount;
  note_pitch = other.note_pitch;
  velocity = other.velocity;
  fade = other.fade;
  sounded = other.sounded;
  offset_active = other.offset_active;
  gate_byte = other.gate_byte;
  fading_byte = other.fading_byte;
  return false;
}

SmoothedParameter ModularVoice::smoothed_value(std::size_t row, std::uint32_t column) const noexcept {
  TAMBRELO_INVARIANT(row < nodes.size(), "index out of bounds");
  const NodeControls& controls = nodes[row].controls;
  TAMBRELO_INVARIANT(column < controls.smoother_count(), "index out of bounds");
  SmoothedParameter out;
  std::visit(
      [&](const auto& rows) {
        const auto& s = rows[column];
        using Row = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Row, ScaledSmoother>) {
          out.value = scaled_value(s);
        } else {
          out.value = static_cast<double>(s.current);
        }
      },
      controls.smoothers);
  if (column < controls.values32.size()) {
    out.value32 = controls.values32[column];
    out.has_value32 = 1;
  }
  return out;
}

std::optional<double> ModularVoice::probe_value(std::size_t row, std::uint32_t column) const noexcept {
  TAMBRELO_INVARIANT(row < nodes.size(), "index out of bounds");
  const NodeControls& controls = nodes[row].controls;
  if (controls.values64) {
    TAMBRELO_INVARIANT(column < controls.values64->size(), "index out of bounds");
    return (*controls.values64)[column];
  }
  TAMBRELO_INVARIANT(column < controls.values32.size(), "index out of bounds");
  return static_cast<double>(controls.values32[column]);
}

}  // namespace tambrelo
