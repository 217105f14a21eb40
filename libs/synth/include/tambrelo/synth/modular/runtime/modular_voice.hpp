#pragma once
// One voice of the modular instrument: every node's storage for this voice,
// the signal slots the nodes exchange values through, the note and pitch
// state, the amplitude envelope, gain smoothers and output stage. Built on
// the owner thread from its storage plan, allocating exactly what the plan
// counted; afterwards touched only by the audio thread that owns the
// instrument. Voices are moved, never copied; a twin takes another's state
// with copy_state_from.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/envelope/adsr_envelope.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/graph_return.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/signal_history.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"
#include "tambrelo/synth/voice/held_note_stack.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"
#include "tambrelo/synth/voice/slew_limiter.hpp"
#include "tambrelo/synth/voice/voice_pitch.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

// One frame on: the counter advances; at its all-ones value the beat origin
// absorbs 2^128 frames and the counter restarts at 1. Audio thread.
inline void advance_transport(VoiceTransport& t) noexcept {
  if (t.frames == ~VoiceTransport::Frames{0}) {
    t.beat_origin += std::ldexp(1.0, 128) * t.tempo / (60.0 * t.frame_rate);
    t.frames = 1;
    return;
  }
  ++t.frames;
}

// beat_origin + frames x tempo / (60 x frame_rate).
inline double beat_position(const VoiceTransport& t) noexcept {
  return t.beat_origin + static_cast<double>(t.frames) * t.tempo / (60.0 * t.frame_rate);
}

// The signals of a voice whose program renders in binary64.
struct WideCarrier {
  std::vector<double> signals;
  std::vector<double> inputs;
  std::vector<float> inputs32;   // binary32 views for the kinds reached through the binary32 kernels
  std::vector<float> outputs32;  // as long as the largest output count of any node
  std::optional<WideSignalHistory> history;
  VoicePitch pitch;
};

// The glide of a binary32 mono voice. Not the glide inside VoicePitch: this
// one keeps the target pitch itself (semitones from A440) and whether a note
// start overlapped a sounding note.
struct Binary32GlideState {
  MonoSettings settings;
  SlewLimiter slew;     // at the control rate; time-constant law for law 2
  double target = 0.0;  // offset + 12 log2(key Hz / 440)
  std::uint8_t has_target = 0;
  std::uint8_t overlapping = 0;
};

// A binary32 voice's glide settings: law 1 or 2 with valid times keeps them,
// an invalid law 1 or 2 becomes law 0 at 24 and 36 with the flags
// (1, 0, 1, 0), law 0 keeps its flags at 24 and 36.
MonoSettings validated_voice_glide(const MonoSettings& settings) noexcept;

// What a parameter write left: the activity word its bit went into, or 0
// when an Envelope node took new settings, and the value written.
struct ParameterWrite {
  std::uint64_t active = 0;
  ParameterValue value;
};

// One node output as the probe reads it.
struct ProbeOutput {
  double value = 0.0;
  bool from_carrier = false;  // read from the binary64 signals
};

struct MappedVoicePlan;

struct ModularVoice {
  // Nine steps, in order. The program handle carries the strong reference
  // the caller took for this voice; stops on a plan that does not fit the
  // program or the resources.
  ModularVoice(SharedBlock<ModularProgram> program, std::uint64_t voice_index, const PreparedResources& resources,
               const VoiceStoragePlan& plan);
  ModularVoice(ModularVoice&&) noexcept = default;
  ModularVoice& operator=(ModularVoice&&) noexcept = default;
  ModularVoice(const ModularVoice&) = delete;
  ModularVoice& operator=(const ModularVoice&) = delete;
  ~ModularVoice() = default;

  // ---- what the pool, the mono voice, the bank and the twins read ----
  // Its envelope is not idle, or its graph return still has a tail to run out.
  bool sounds() const noexcept { return !envelope.idle() || output.silence_counter() != 0; }
  bool active() const noexcept { return sounds(); }
  bool releasing() const noexcept { return gate_byte == 0 || fading_byte != 0; }
  bool held() const noexcept { return sounds() && !releasing(); }
  std::uint8_t gate() const noexcept { return gate_byte; }
  bool fading() const noexcept { return fading_byte != 0; }
  NoteExpression& expression() noexcept { return note_expression; }
  VoiceTransport& transport() noexcept { return voice_transport; }
  const VoiceTransport& transport() const noexcept { return voice_transport; }
  std::uint64_t oversampling_factor() const noexcept { return program->oversampling_factor(); }
  bool rendered_since_start() const noexcept { return sounded != 0; }
  std::optional<std::uint64_t> note_counter() const noexcept { return note_serial; }

  // ---- note and control events, rendering, copies (audio thread) ----
  // A note start: the key (at most 127) must have a tuning frequency above 0
  // (a stop otherwise), cents within +-9600, velocity within 0..1; gate open,
  // fade cleared, the per-note expression started with the start values, the
  // envelope's attack from its present level, and every node started as its
  // kind starts on a note. A voice that was silent first snaps its controls.
  void start_note(std::uint8_t key, float cents, float velocity,
                  const std::optional<NoteExpression::Values>& start_values) noexcept;
  // The pool's starts: the note, then a binary64 voice's pitch from the
  // key's frequency and cents, without glide.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void start_with_expression(std::uint8_t key, float cents, float velocity,
                             const NoteExpression::Values& base) noexcept;
  // A legato start (flag kMonoStartLegato) retunes the running voice; any
  // other is a full start. Then the glide starts or jumps towards the pitch.
  // A binary32 voice answers 1 when its glide glides; a binary64 one the key
  // its pitch took.
  std::uint64_t start_mono_note(const MonoNote& note, std::uint32_t flags) noexcept;
  // An invalid law or pair of times leaves the glide unchanged.
  void set_glide(const MonoSettings& settings) noexcept;
  // Gate to 0 and the envelope to release unless idle.
  void close_gate() noexcept;
  void release() noexcept { close_gate(); }
  // The envelope's own law takes the ADSR values (stage and level stay); gain
  // and velocity amount become their smoothers' targets when finite.
  void apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept;
  // The master tuning offset in semitones becomes the target, and at once the
  // current offset when finite; the offset path runs while either is not 0 or
  // the patch plays from its tuning table.
  void set_tuning_offset(double semitones) noexcept;
  // All-sound-off: gate 0 and the stop byte set; the render fades the voice
  // out in 3 ms and resets it.
  void start_fading() noexcept;
  // A finite value becomes the smoothing target of the node's column, which
  // becomes active; an Envelope node takes new stage targets at once.
  ParameterWrite set_parameter(std::size_t row, std::uint32_t column, ParameterValue value) noexcept;
  // Back to idle, every node in the state it was built in; true when the patch
  // is not in equal temperament.
  bool reset() noexcept;
  // Adds min(left, right) frames into both buffers through the variant of the
  // voice's glide and timing history, and marks the voice as sounded. A
  // binary64 voice runs every substep as one epoch of its carrier.
  void render(std::span<float> left, std::span<float> right) noexcept;
  // The variants, chosen by render: a glide variant stops on a voice without
  // a glide, a timed one on a voice or program without a timing history.
  void render_plain(std::span<float> left, std::span<float> right) noexcept;
  void render_glide(std::span<float> left, std::span<float> right) noexcept;
  void render_timed(std::span<float> left, std::span<float> right) noexcept;
  void render_glide_timed(std::span<float> left, std::span<float> right) noexcept;
  // One frame of the block render stored into the cells, with checked node
  // kernels whose work adds into `work`; the first node failure ends it.
  StagedFrameResult render_staged_frame(float& left, float& right, RenderWork& work) noexcept;
  // Built on the same program and resources at the same rates.
  bool is_twin_of(const ModularVoice& other) const noexcept;
  // A twin's whole state. True when the two are not twins and nothing was
  // copied: read it through state_copied.
  bool copy_state_from(const ModularVoice& other) noexcept;
  // Whether a mapping's plan fits this voice unchanged: prepared against the
  // voice's program, resources and rates, for as many nodes, with overlays
  // that fit the mapped nodes' plans in both programs.
  bool accepts_mapping(const MappingContinuation& mapping, const MappedVoicePlan& plan) const noexcept;
  // Each mapped node's pending bases written back and its overlay exchanged
  // with the plan's, then the program handle; the plan then holds what the
  // voice gave up. Allocates and frees nothing; node state runs on.
  void install_mapping(MappedVoicePlan& plan, std::span<const std::size_t> nodes) noexcept;
  // The probe's reads of a node's control: its smoother, and the value the
  // kernel last read.
  SmoothedParameter smoothed_value(std::size_t row, std::uint32_t column) const noexcept;
  std::optional<double> probe_value(std::size_t row, std::uint32_t column) const noexcept;
  // A node's output tap from the signals the voice renders into; a musical
  // clock without quadrature outputs answers taps 2 and 3 from its phase.
  ProbeOutput probe_output(std::size_t node, std::size_t tap) const noexcept;

  std::optional<std::uint64_t> note_serial = 0;  // absent once it would wrap
  GraphReturn output;
  VoiceTransport voice_transport;
  AdsrEnvelope envelope;
  std::optional<SignalHistory> timing32;
  std::vector<NodeStorage> nodes;
  std::vector<float> signals;
  std::vector<float> inputs;
  NoteExpression note_expression;
  SharedBlock<ModularProgram> program;
  SharedBlock<ResourceAnchor> resources;
  std::unique_ptr<WideCarrier> carrier;
  float pitch_key = std::bit_cast<float>(~std::uint32_t{0});  // a NaN: the first lookup misses
  float pitch_hz = 0.0f;
  std::unique_ptr<Binary32GlideState> glide;
  double freq_key_base = std::bit_cast<double>(~std::uint64_t{0});
  double freq_key_semitones = std::bit_cast<double>(~std::uint64_t{0});
  float freq_hz = 0.0f;
  Smoother pitch_offset;
  double offset_target = 0.0;  // semitones
  double key_hz = 440.0;
  double note_offset = 0.0;  // semitones
  AdsrSettings envelope_settings;
  float velocity_amount_target = 1.0f;
  float voice_gain_target = 0.5f;
  float sample_rate = 48'000.0f;
  float control_rate = 48'000.0f;
  Smoother32 voice_gain;
  Smoother32 velocity_amount;
  float note_pitch = 69.0f;
  float velocity = 0.0f;
  float fade = 1.0f;
  float fade_coefficient = 1.0f;
  std::uint8_t has_musical_clock = 0;
  std::uint8_t sounded = 0;
  std::uint8_t offset_active = 0;
  std::uint8_t gate_byte = 0;
  std::uint8_t fading_byte = 0;
};

// Whether a mapped node's overlay, the voice's under `current` or the staged
// one under `target` (one per entry of `mapped`, in its order), lacks the
// shape its node's plan needs: present without modulation, absent with it,
// or built for another plan. A node index beyond the voice's nodes differs.
bool mapped_modulation_shape_differs(std::span<const std::size_t> mapped,
                                     std::span<const std::unique_ptr<EffectiveOverlay>> staged,
                                     const ModularVoice& voice, const ModularProgram& current,
                                     const ModularProgram& target) noexcept;

}  // namespace tambrelo
