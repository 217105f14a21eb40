// The modular voice's note and control events, its reset and the probe's
// reads, between render blocks on the audio thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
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

// The slew at the value at once, with no rounding carry and the reset gate
// taken as low.
void jump_slew(SlewLimiter& slew, double value) noexcept {
  slew.tick({.target = value, .gate = false, .hold = false, .jump = true});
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

// A binary64 voice's pitch back at A440 with no cache; its glide keeps its
// settings and stands at its reset value.
void reset_pitch(VoicePitch& pitch) noexcept {
  std::optional<GlideState> glide = pitch.glide;
  pitch = VoicePitch{};
  pitch.glide = glide;
  if (!pitch.glide) return;
  GlideState& g = *pitch.glide;
  g = GlideState{g.settings, g.slew};
  jump_slew(g.slew, g.slew.settings().reset_value);
}

// The column's active bit set; the word it is in.
std::uint64_t mark_active(NodeControls& controls, std::uint32_t column) noexcept {
  if (column < 64) {
    controls.active |= std::uint64_t{1} << column;
    return controls.active;
  }
  const std::size_t word = column / 64 - 1;
  std::uint64_t& bits = checked_at(controls.active_words, word);
  bits |= std::uint64_t{1} << (column % 64);
  controls.active_summary |= std::uint64_t{1} << word;
  return bits;
}

}  // namespace

void ModularVoice::start_note(std::uint8_t key, float cents, float v,
                              const std::optional<NoteExpression::Values>& start_values) noexcept {
  // 1.
  count_note(*this);
  // 2. A voice still sounding glides its expression; a silent one starts
  // afresh with its smoothers at their targets.
  if (!envelope.idle() || output.silence_counter() != 0) {
    note_expression.start(true, start_values);
  } else {
    note_expression.start(false, start_values);
    snap_offset(*this);
    for (NodeStorage& node : nodes) snap_to_targets(node);
    snap(velocity_amount);
    snap(voice_gain);
  }
  // 3.-5.
  tune(*this, key, cents);
  // 6.
  velocity = sanitized(v, 0.0f, 1.0f);
  // 7.
  gate_byte = 1;
  fading_byte = 0;
  fade = 1.0f;
  // 8.
  envelope.start();
  // 9. Overlay bases back before the node-start actions read the controls.
  const std::size_t count = std::min(nodes.size(), program->nodes.size());
  for (std::size_t i = 0; i < count; ++i) {
    write_overlay_bases(nodes[i], program->nodes[i].modulation);
    start_node(nodes[i], program->nodes[i]);
  }
}

void ModularVoice::start(std::uint8_t key, float cents, float v) noexcept {
  start_with_expression(key, cents, v, NoteExpression::Values{});
}

void ModularVoice::start_with_expression(std::uint8_t key, float cents, float v,
                                         const NoteExpression::Values& base) noexcept {
  start_note(key, cents, v, base);
  if (carrier) start_voice_pitch(carrier->pitch, clamp_key(key), key_hz, note_offset, false);
}

std::uint64_t ModularVoice::start_mono_note(const MonoNote& note, std::uint32_t flags) noexcept {
  // 1. A retune: nodes, envelope and gate keep running.
  if ((flags & kMonoStartLegato) != 0) {
    count_note(*this);
    note_expression.start(true, note.base_expression);
    tune(*this, note.key, note.cents);
    if ((flags & kMonoStartKeepVelocity) == 0) velocity = sanitized(note.velocity, 0.0f, 1.0f);
  } else {
    // 2.
    start_note(note.key, note.cents, note.velocity, note.base_expression);
  }
  // 3. The binary32 glide: it glides from a previous note when its law and
  // application allow, else it jumps.
  const bool overlap = (flags & kMonoStartOverlap) != 0;
  std::uint64_t glides = 0;
  if (glide && std::isfinite(key_hz) && key_hz >= 1e-6 && key_hz <= 1e6 && std::isfinite(note_offset) &&
      std::abs(note_offset) <= 96.0) {
    Binary32GlideState& g = *glide;
    g.target = note_offset + 12.0 * std::log2(key_hz / 440.0);
    g.overlapping = overlap ? 1 : 0;
    glides = g.has_target == 1 && g.settings.glide_law != kGlideLawOff && (overlap || g.settings.glide_application == 0)
                 ? 1
                 : 0;
    if (glides == 0) jump_slew(g.slew, g.target);
    g.has_target = 1;
  }
  // 4.
  if (carrier) return start_voice_pitch(carrier->pitch, clamp_key(note.key), key_hz, note_offset, overlap);
  return glides;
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

ParameterWrite ModularVoice::set_parameter(std::size_t row, std::uint32_t column, ParameterValue value) noexcept {
  // 1.
  NodeStorage& node = checked_at(nodes, row);
  NodeControls& controls = node.controls;
  TAMBRELO_INVARIANT(column < controls.smoother_count(), "index out of bounds");
  // 2. A finite value in the row's precision becomes the target.
  const ParameterValue written = std::visit(
      [&](auto& rows) {
        auto& s = rows[column];
        using Row = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<Row, Smoother32>) {
          TAMBRELO_INVARIANT(!value.is_binary64(), "binary32 controls take binary32 values");
          if (std::isfinite(value.narrow())) s.target = value.narrow();
          return ParameterValue::binary32(s.target);
        } else if constexpr (std::is_same_v<Row, Smoother64>) {
          if (std::isfinite(value.wide())) s.target = value.wide();
          return ParameterValue::binary64(s.target);
        } else {
          const double x = value.wide();
          if (std::isfinite(x) && std::abs(x) <= static_cast<double>(std::numeric_limits<float>::max())) s.target = x;
          return ParameterValue::binary64(s.target);
        }
      },
      controls.smoothers);
  // 3.
  const std::uint64_t word = mark_active(controls, column);
  // 4. Without modulation an Envelope node's stages change here.
  if (node.state.kind() == NodeStorageKind::Envelope && column < 4) {
    const std::array<float, 4> stages = {control_target(controls, 0), control_target(controls, 1),
                                         control_target(controls, 2), control_target(controls, 3)};
    if (node.state.as<EnvelopeNode>().apply_settings(stages)) return {0, written};
  }
  return {word, written};
}

bool ModularVoice::reset() noexcept {
  // 1.
  sounded = 0;
  // 2.
  for (NodeStorage& node : nodes) reset_node(node);
  // 3.
  std::fill(signals.begin(), signals.end(), 0.0f);
  if (carrier) {
    std::fill(carrier->signals.begin(), carrier->signals.end(), 0.0);
    if (carrier->history) carrier->history->clear();
    reset_pitch(carrier->pitch);
  }
  if (timing32) timing32->clear();
  // 4.
  output.reset();
  // 5.
  envelope.reset();
  // 6.
  if (glide) {
    Binary32GlideState& g = *glide;
    jump_slew(g.slew, g.slew.settings().reset_value);
    g.target = 0.0;
    g.has_target = 0;
    g.overlapping = 0;
  }
  // 7.
  gate_byte = 0;
  fading_byte = 0;
  fade = 1.0f;
  snap(voice_gain);
  snap(velocity_amount);
  note_expression.reset(false);
  snap_offset(*this);
  // 8.
  return !program->equal_temperament;
}

SmoothedParameter ModularVoice::smoothed_value(std::size_t row, std::uint32_t column) const noexcept {
  const NodeControls& controls = checked_at(nodes, row).controls;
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
  const NodeControls& controls = checked_at(nodes, row).controls;
  if (controls.values64) return checked_at(*controls.values64, column);
  return static_cast<double>(checked_at(controls.values32, column));
}

ProbeOutput ModularVoice::probe_output(std::size_t node, std::size_t tap) const noexcept {
  const ProgramNode& record = checked_at(program->nodes, node);
  TAMBRELO_INVARIANT(tap < record.output_count, "index out of bounds");
  // A clock without quadrature outputs leaves taps 2 and 3 unwritten; the
  // probe reads them from its phase.
  const NodeState& state = checked_at(nodes, node).state;
  if (state.kind() == NodeStorageKind::MusicalClock && (tap == 2 || tap == 3)) {
    const auto& clock = state.as<MusicalClockNode>();
    if (!clock.quadrature()) return {tap == 2 ? std::sin(clock.phase()) : std::cos(clock.phase()), false};
  }
  const std::size_t slot = record.first_output + tap;
  if (carrier) return {checked_at(carrier->signals, slot), true};
  return {static_cast<double>(checked_at(signals, slot)), false};
}

}  // namespace tambrelo
