/*
 * Encodes each request as a tag plus raw payload bytes, so that commands of different kinds share
 * one trivially copyable type. The static makers of EngineCommand pick the tag and hand a small
 * payload struct to make, which copies its bytes in; read copies them back out on the receiving
 * side. Nothing in the bytes records which struct was stored, so sender and receiver must agree on
 * it through the tag. Instrument events skip that path: their kind becomes the tag and their
 * payload array is copied whole, in both directions.
 */
#pragma once
// Everything other threads ask of a running engine travels as one fixed-size
// EngineCommand: a u32 tag, a 140-byte payload area read and written by
// memcpy, and a target track byte. Tags 0..8 are instrument events whose kind
// is the tag; 13 is never stored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/playback/playback_command.hpp"

namespace tambrelo {

// Named tags start at 9 because is_instrument claims every value up to kLastInstrumentTag; a new
// command needs a number above 8.
enum class EngineCommandTag : std::uint32_t {
  // 0..8: Instrument, tag = the event's kind
  Nop = 9,
  MpeMessage = 10,
  MpeReset = 11,
  Track = 12,
  TrackGain = 14,
  MasterGain = 15,
  TrackMute = 16,
  Playback = 17,
  Transport = 18,
  EffectParameter = 19,
  EffectReset = 20,
};

inline constexpr std::uint32_t kLastInstrumentTag = 8;

// The event of tag 12. Kinds 0..6 carry an identified event whole (its own
// kind equals this kind); 7 note-on, 8 note-off, 9 sustain, 10 all notes off,
// 11 all sound off.
struct TrackEvent {
  // Starts at 7 so that one byte can hold either an identified event's own kind or one of these;
  // is_identified relies on the gap.
  enum class Kind : std::uint8_t {
    NoteOn = 7,
    NoteOff = 8,
    Sustain = 9,
    AllNotesOff = 10,
    AllSoundOff = 11,
  };

  // A raw byte and not a Kind, since 0..6 have no enumerator. A default event is a note-on for key
  // 0 at velocity 0, so a maker has to set the kind.
  std::uint8_t kind = 7;
  IdentifiedEvent identified{};  // kinds 0..6
  float cents = 0.0f;            // note-on
  float velocity = 0.0f;         // note-on
  std::uint8_t key = 0;          // note-on, note-off
  std::uint8_t pedal = 0;        // sustain: 0 up, 1 down

  static TrackEvent note_on(std::uint8_t key, float cents, float velocity) noexcept {
    TrackEvent e;
    e.kind = static_cast<std::uint8_t>(Kind::NoteOn);
    e.key = key;
    e.cents = cents;
    e.velocity = velocity;
    return e;
  }
  static TrackEvent note_off(std::uint8_t key) noexcept { return with(Kind::NoteOff, key, 0); }
  static TrackEvent sustain(bool down) noexcept { return with(Kind::Sustain, 0, down ? 1 : 0); }
  static TrackEvent all_notes_off() noexcept { return with(Kind::AllNotesOff, 0, 0); }
  static TrackEvent all_sound_off() noexcept { return with(Kind::AllSoundOff, 0, 0); }
  // Takes the kind from the event itself, which keeps the outer and inner kinds equal; the key,
  // pedal, cents and velocity stay at their defaults.
  static TrackEvent of(const IdentifiedEvent& event) noexcept {
    TrackEvent e;
    e.kind = static_cast<std::uint8_t>(event.kind);
    e.identified = event;
    return e;
  }

  bool is(Kind k) const noexcept { return kind == static_cast<std::uint8_t>(k); }
  bool is_identified() const noexcept { return kind <= 6; }

 private:
  static TrackEvent with(Kind kind, std::uint8_t key, std::uint8_t pedal) noexcept {
    TrackEvent e;
    e.kind = static_cast<std::uint8_t>(kind);
    e.key = key;
    e.pedal = pedal;
    return e;
  }
};

struct MpeMessagePayload {
  std::uint32_t message = 0;  // a packed MIDI message
  std::uint8_t source = 0;
};

struct MpeResetPayload {
  std::uint8_t source = 0;
};

struct GainPayload {
  float gain = 0.0f;
};

struct MutePayload {
  std::uint8_t muted = 0;
};

// Tag 18: start keep or Beat(b), an optional tempo, a running byte.
struct TransportChange {
  enum class Start : std::uint8_t { Keep = 0, Beat = 1 };
  Start start = Start::Keep;
  // Tells a requested tempo from the 0.0 that keep and at_beat leave in the tempo field;
  // with_tempo sets the flag and the value together.
  std::uint8_t has_tempo = 0;
  std::uint8_t running = 1;  // 0 stopped, otherwise running
  double beat = 0.0;
  double tempo = 0.0;

  // The initialiser is positional, and has_tempo and running are both bytes, so swapping those two
  // fields would still compile and exchange their meanings.
  static TransportChange keep(std::uint8_t running) noexcept { return {Start::Keep, 0, running, 0.0, 0.0}; }
  static TransportChange at_beat(double beat, std::uint8_t running) noexcept {
    return {Start::Beat, 0, running, beat, 0.0};
  }
  // Returns a changed copy and leaves this object alone: at_beat(8.0, 1).with_tempo(90.0) yields
  // beat 8, running, tempo 90. The tempo is stored unchecked.
  TransportChange with_tempo(double bpm) const noexcept {
    TransportChange c = *this;
    c.has_tempo = 1;
    c.tempo = bpm;
    return c;
  }
};

enum class EffectScope : std::uint8_t { Master = 0, Track = 1 };

struct EffectParameterPayload {
  std::uint32_t node = 0;
  std::uint8_t parameter = 0;
  EffectScope scope = EffectScope::Master;
  double value = 0.0;
};

struct EffectResetPayload {
  EffectScope scope = EffectScope::Master;
};

// Equal to the instrument event's payload size, because instrument and instrument_event assign the
// whole array from one to the other.
inline constexpr std::size_t kEngineCommandPayloadBytes = kInstrumentEventPayloadBytes;

struct alignas(8) EngineCommand {
  std::uint32_t tag = static_cast<std::uint32_t>(EngineCommandTag::Nop);
  // Sits at offset 4, right after the tag, so a payload holding a double may be misaligned here.
  // Go through read's memcpy; never cast a pointer into this array.
  alignas(4) std::array<std::byte, kEngineCommandPayloadBytes> payload{};
  std::uint8_t track = 0;
  // Spells out bytes 145..151, which would otherwise be unnamed tail padding from the 8-byte
  // alignment.
  std::array<std::uint8_t, 7> reserved{};

  // Bytes beyond the payload stay zero from the default command: a GainPayload fills 4 of the 140.
  // An oversized payload is rejected at compile time.
  template <class Payload>
  static EngineCommand make(std::uint32_t tag, const Payload& value, std::uint8_t track = 0) noexcept {
    static_assert(std::is_trivially_copyable_v<Payload>);
    static_assert(sizeof(Payload) <= kEngineCommandPayloadBytes, "payload does not fit an engine command");
    EngineCommand c;
    c.tag = tag;
    c.track = track;
    std::memcpy(c.payload.data(), &value, sizeof(Payload));
    return c;
  }
  // Does not look at the tag; the caller checks it first and names the type that was stored.
  template <class Payload>
  Payload read() const noexcept {
    static_assert(std::is_trivially_copyable_v<Payload>);
    static_assert(sizeof(Payload) <= kEngineCommandPayloadBytes);
    Payload value;
    std::memcpy(&value, payload.data(), sizeof(Payload));
    return value;
  }

  // The kind is not range-checked: above 8 it would no longer count as an instrument event, and 9
  // would read as Nop.
  static EngineCommand instrument(std::uint8_t track, const InstrumentEvent& event) noexcept {
    EngineCommand c;
    c.tag = event.kind;
    c.track = track;
    c.payload = event.payload;
    return c;
  }
  static EngineCommand nop() noexcept { return EngineCommand{}; }
  static EngineCommand mpe_message(std::uint8_t source, std::uint32_t message) noexcept {
    return make(tag_of(EngineCommandTag::MpeMessage), MpeMessagePayload{message, source});
  }
  static EngineCommand mpe_reset(std::uint8_t source) noexcept {
    return make(tag_of(EngineCommandTag::MpeReset), MpeMessagePayload{0, source});
  }
  static EngineCommand track_event(std::uint8_t track, const TrackEvent& event) noexcept {
    return make(tag_of(EngineCommandTag::Track), event, track);
  }
  static EngineCommand track_gain(std::uint8_t track, float gain) noexcept {
    return make(tag_of(EngineCommandTag::TrackGain), GainPayload{gain}, track);
  }
  static EngineCommand master_gain(float gain) noexcept {
    return make(tag_of(EngineCommandTag::MasterGain), GainPayload{gain});
  }
  static EngineCommand track_mute(std::uint8_t track, std::uint8_t muted) noexcept {
    return make(tag_of(EngineCommandTag::TrackMute), MutePayload{muted}, track);
  }
  static EngineCommand playback(const PlaybackCommand& command) noexcept {
    return make(tag_of(EngineCommandTag::Playback), command);
  }
  static EngineCommand transport(const TransportChange& change) noexcept {
    return make(tag_of(EngineCommandTag::Transport), change);
  }
  // The track byte is written for either scope; the scope itself travels in the payload.
  static EngineCommand effect_parameter(EffectScope scope, std::uint8_t track, std::uint32_t node,
                                        std::uint8_t parameter, double value) noexcept {
    return make(tag_of(EngineCommandTag::EffectParameter), EffectParameterPayload{node, parameter, scope, value},
                track);
  }
  static EngineCommand effect_reset(EffectScope scope, std::uint8_t track) noexcept {
    return make(tag_of(EngineCommandTag::EffectReset), EffectResetPayload{scope}, track);
  }

  bool is_instrument() const noexcept { return tag <= kLastInstrumentTag; }
  // The instrument event of tags 0..8.
  InstrumentEvent instrument_event() const noexcept {
    // Reverses instrument, except that the track stays behind in the command. Call it only when
    // is_instrument holds, as the tag is copied unchecked.
    InstrumentEvent e;
    e.kind = tag;
    e.payload = payload;
    return e;
  }

  static constexpr std::uint32_t tag_of(EngineCommandTag t) noexcept { return static_cast<std::uint32_t>(t); }
};
// The layout adds up as 4 tag bytes + 140 payload = 144 for the track, then 1 + 7 reserved = 152,
// a multiple of 8.
static_assert(sizeof(EngineCommand) == 152);
static_assert(offsetof(EngineCommand, payload) == 4);
static_assert(offsetof(EngineCommand, track) == 144);
static_assert(std::is_trivially_copyable_v<EngineCommand>);
static_assert(sizeof(TrackEvent) <= kEngineCommandPayloadBytes);

}  // namespace tambrelo
