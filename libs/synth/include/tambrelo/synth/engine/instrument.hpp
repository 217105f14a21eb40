#pragma once
// The one interface through which the engine drives every sound source of a
// track. Thirty operations in a fixed slot order; wrappers forward slot by
// slot. After construction every operation runs on the audio thread: none may
// block, wait, allocate or do I/O.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"
#include "tambrelo/synth/replacement/replacement_error.hpp"

namespace tambrelo {

// ---- records that cross the interface ------------------------------------

enum class InstrumentEventKind : std::uint32_t {
  Modular = 0,
  Subtractive = 1,
  Additive = 2,
  Fm = 3,
  Pluck = 4,
  Guitar = 5,
  Sampler = 6,
  Piano = 7,
  SingleString = 8,
};

inline constexpr std::size_t kInstrumentEventPayloadBytes = 140;

// A kind and a payload owned by the family the kind addresses. Every family
// applies its own kind only and ignores the others. Payloads are plain records
// copied in and out by memcpy.
struct InstrumentEvent {
  std::uint32_t kind = 0;
  alignas(4) std::array<std::byte, kInstrumentEventPayloadBytes> payload{};

  template <class Payload>
  static InstrumentEvent make(InstrumentEventKind kind, const Payload& value) noexcept {
    static_assert(std::is_trivially_copyable_v<Payload>);
    static_assert(sizeof(Payload) <= kInstrumentEventPayloadBytes, "payload does not fit an instrument event");
    InstrumentEvent event;
    event.kind = static_cast<std::uint32_t>(kind);
    std::memcpy(event.payload.data(), &value, sizeof(Payload));
    return event;
  }

  bool is(InstrumentEventKind k) const noexcept { return kind == static_cast<std::uint32_t>(k); }

  template <class Payload>
  Payload read() const noexcept {
    static_assert(std::is_trivially_copyable_v<Payload>);
    static_assert(sizeof(Payload) <= kInstrumentEventPayloadBytes);
    Payload value;
    std::memcpy(&value, payload.data(), sizeof(Payload));
    return value;
  }
};
static_assert(sizeof(InstrumentEvent) == 144);

// Pitch offset in semitones (-120..120), then pressure, modulation and timbre
// (0..1 each). Non-finite values read as 0 before clamping.
struct ChannelExpression {
  float pitch = 0.0f;
  float pressure = 0.0f;
  float modulation = 0.0f;
  float timbre = 0.0f;

  ChannelExpression sanitized() const noexcept;
  friend bool operator==(const ChannelExpression&, const ChannelExpression&) = default;
};

// The engine's musical clock: frames since the anchor (128-bit, low word
// first), the anchor's beat, tempo, rate and a running byte.
struct Transport {
  std::uint64_t frames_low = 0;
  std::uint64_t frames_high = 0;
  double anchor_beat = 0.0;
  double tempo_bpm = 120.0;
  double sample_rate = 48000.0;
  std::uint8_t running = 1;

  __extension__ using Frames = unsigned __int128;
  Frames frames() const noexcept { return (static_cast<Frames>(frames_high) << 64) | frames_low; }
  void set_frames(Frames f) noexcept {
    frames_low = static_cast<std::uint64_t>(f);
    frames_high = static_cast<std::uint64_t>(f >> 64);
  }
  // Advances the frame count while running.
  void advance(std::uint64_t frames_rendered) noexcept {
    if (running != 0) set_frames(frames() + frames_rendered);
  }
  // anchor + frames x tempo / (60 x rate)
  double beat_position() const noexcept {
    return anchor_beat + static_cast<double>(frames()) * tempo_bpm / (60.0 * sample_rate);
  }
  friend bool operator==(const Transport&, const Transport&) = default;
};

// The start of an identified note: base expression, identity, cents, velocity, key.
struct NoteStart {
  std::array<float, 4> base_expression{};
  std::uint64_t identity = 0;
  float cents = 0.0f;
  float velocity = 0.0f;
  std::uint8_t key = 0;
};

// A note event addressed by a 64-bit note identity instead of a key.
struct IdentifiedEvent {
  enum class Kind : std::uint8_t {
    Start = 0,
    End = 1,
    BaseExpression = 2,
    StartWithExpression = 3,
    NoteExpression = 4,
    EndWithLatch = 5,
    LatchRelease = 6,
  };
  Kind kind = Kind::Start;
  NoteStart start{};                // Start, StartWithExpression
  std::uint64_t note_identity = 0;  // End, BaseExpression, NoteExpression, EndWithLatch
  std::array<float, 4> values{};    // BaseExpression, NoteExpression, StartWithExpression
  std::uint8_t latch_flag = 0;      // EndWithLatch
  std::uint8_t latch_source = 0;    // EndWithLatch, LatchRelease

  bool is_start() const noexcept { return kind == Kind::Start || kind == Kind::StartWithExpression; }
  bool is_end() const noexcept { return kind == Kind::End || kind == Kind::EndWithLatch; }
  // The identity the event addresses (none for LatchRelease, read as 0).
  std::uint64_t identity() const noexcept { return is_start() ? start.identity : note_identity; }
  // The expression of a StartWithExpression event.
  ChannelExpression expression() const noexcept { return {values[0], values[1], values[2], values[3]}; }

  static IdentifiedEvent make_start(const NoteStart& s) noexcept;
  static IdentifiedEvent make_start_with_expression(const NoteStart& s, const ChannelExpression& e) noexcept;
  static IdentifiedEvent make_end(std::uint64_t identity) noexcept;
};

// ---- the velocity rule ----------------------------------------------------

// Non-finite -> 0, clamp to 0..1, x127, round half away from zero. A note-on
// whose byte is 0 is a note-off for that key.
std::uint8_t velocity_byte(float velocity) noexcept;

// Keys above 127 are key 127.
constexpr std::uint8_t clamp_key(std::uint8_t key) noexcept { return key > 127 ? 127 : key; }

// ---- the interface --------------------------------------------------------

class Instrument {
 public:
  virtual ~Instrument() = default;

  // 0: the modular instrument's performance settings view.
  virtual const PerformanceSettings* performance_settings() const noexcept { return nullptr; }
  // 1: makes sure staged storage exists; false when the instrument has none.
  virtual bool admit_staged_storage() noexcept { return false; }
  // 2: makes sure staged storage exists, reporting a refusal; false when the
  // instrument has none.
  virtual tl::expected<bool, AdmissionError> check_layout_retention() noexcept { return false; }
  // 3: present only while staged storage exists; preferred to render().
  virtual StagedRender* as_staged() noexcept { return nullptr; }
  // 4: compact answer, or a refusal reason (0 by default).
  virtual tl::expected<void, ProbeRefusal> probe_parameter(const ParameterQuery& query,
                                                           CompactParameterAnswer& answer) const noexcept;
  // 5: full answer, or a refusal reason (0 by default).
  virtual tl::expected<void, ProbeRefusal> probe_parameter_wide(const ParameterQuery& query,
                                                                ParameterAnswer& answer) const noexcept;
  // 6: the per-voice work model.
  virtual std::optional<WorkModel> describe() const noexcept { return std::nullopt; }
  // 7: checks a mapping without changing anything.
  virtual tl::expected<void, ReplacementError> preflight_mapping(const MappingContinuation& mapping) noexcept;
  // 8: commits a mapping that passed slot 7.
  virtual tl::expected<void, ReplacementError> install_mapping(MappingContinuation& mapping) noexcept;
  // 9
  virtual bool accepts_parameter_events() const noexcept { return false; }
  // 10: the channel expression of every voice; true when applied.
  virtual bool set_expression(const ChannelExpression& expression) noexcept {
    (void)expression;
    return false;
  }
  // 11
  virtual bool accepts_identified_notes() const noexcept { return false; }
  // 12: true when accepted.
  virtual bool identified_event(const IdentifiedEvent& event) noexcept {
    (void)event;
    return false;
  }
  // 13
  virtual bool identified_key_held(std::uint64_t identity) const noexcept {
    (void)identity;
    return false;
  }
  // 14: output latency in frames, finite and within 0..=65536.
  virtual float latency_frames() const noexcept { return 0.0f; }
  // 15: velocity byte 0 releases the key instead (see velocity_byte).
  virtual void note_on(std::uint8_t key, float cents, float velocity) noexcept = 0;
  // 16
  virtual void note_off(std::uint8_t key) noexcept = 0;
  // 17
  virtual void set_sustain(bool down) noexcept { (void)down; }
  // 18: true when the instrument handles the pedal itself.
  virtual bool handles_sustain() const noexcept { return false; }
  // 19: a monophonic instrument's single voice is sounding.
  virtual bool mono_voice_active() const noexcept { return false; }
  // 20: every note released as a note-off would.
  virtual void all_notes_off() noexcept = 0;
  // 21: every voice silenced at once.
  virtual void all_sound_off() noexcept = 0;
  // 22: applied when the kind addresses this family, else ignored.
  virtual void apply_event(const InstrumentEvent& event) noexcept = 0;
  // 23: the next frames into two buffers of equal length (at most 256 frames).
  virtual void render(std::span<float> left, std::span<float> right) noexcept = 0;
  // 24
  virtual void sync_transport(const Transport& transport) noexcept { (void)transport; }
  // 25: rendering would produce only zeros.
  virtual bool is_silent() const noexcept = 0;
  // 26: voices sounding, releasing ones included.
  virtual std::uint64_t active_voice_count() const noexcept = 0;
  // 27: keys above 127 read as 127.
  virtual bool is_key_sounding(std::uint8_t key) const noexcept = 0;
  // 28: a note-on on a sounding key reuses its voice and needs no admission.
  virtual bool restrike_without_admission() const noexcept { return true; }
  // 29: back to the state after construction: voices free, pedal up.
  virtual void reset() noexcept = 0;
};

}  // namespace tambrelo
