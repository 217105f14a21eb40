/*
 * Stands in for a real instrument: calls that change or render it are logged first, then update
 * simple voice state or return a scripted answer. Plain keys live in a bitset and identified notes
 * in a fixed table; together they give the voice count, which sets the rendered level and decides
 * silence. Rendering advances the position that stamps later log entries.
 */
#include "support/scripted_instrument.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace tambrelo::test {

ScriptedInstrument::ScriptedInstrument(Script script, std::size_t log_capacity) : script_(script) {
  calls_.reserve(log_capacity);
}

void ScriptedInstrument::log(Call call) noexcept {
  call.position = position_;
  // Once the reserved capacity is used up, further calls go unrecorded, since growing the vector
  // would allocate during rendering.
  if (calls_.size() < calls_.capacity()) calls_.push_back(call);
}

std::string ScriptedInstrument::trace() const {
  std::string out;
  for (const Call& c : calls_) {
    if (!out.empty()) out += ", ";
    switch (c.slot) {
      case Slot::NoteOn: out += fmt::format("on {}", c.key); break;
      case Slot::NoteOff: out += fmt::format("off {}", c.key); break;
      case Slot::SetSustain: out += c.flag ? "sustain down" : "sustain up"; break;
      case Slot::AllNotesOff: out += "all notes off"; break;
      case Slot::AllSoundOff: out += "all sound off"; break;
      case Slot::ApplyEvent: out += fmt::format("event {}", c.event_kind); break;
      case Slot::Render: out += fmt::format("render {}", c.frames); break;
      case Slot::SyncTransport: out += "transport"; break;
      case Slot::IdentifiedEvent: out += fmt::format("identified {}", c.identity); break;
      case Slot::SetExpression: out += "expression"; break;
      case Slot::Reset: out += "reset"; break;
      case Slot::PreflightMapping: out += "preflight mapping"; break;
      case Slot::InstallMapping: out += "install mapping"; break;
    }
  }
  return out;
}

bool ScriptedInstrument::set_expression(const ChannelExpression& expression) noexcept {
  log({.slot = Slot::SetExpression});
  // The expression is stored even when the script makes the answer false.
  expression_ = expression.sanitized();
  return script_.accepts_identified;
}

bool ScriptedInstrument::identified_event(const IdentifiedEvent& event) noexcept {
  log({.slot = Slot::IdentifiedEvent,
       .key = event.start.key,
       .velocity = event.start.velocity,
       .identity = event.identity()});
  if (!script_.accepts_identified) return false;
  if (event.is_start()) {
    // Zero marks a free entry. With all 16 taken, a start is refused and the count stays as it
    // was.
    for (auto& slot : identities_) {
      if (slot == 0) {
        slot = event.identity();
        ++identified_count_;
        return true;
      }
    }
    return false;
  }
  if (event.is_end()) {
    // Ending an identity that is not held returns false, so the count cannot drop below the
    // entries in use.
    for (auto& slot : identities_) {
      if (slot != 0 && slot == event.identity()) {
        slot = 0;
        --identified_count_;
        return true;
      }
    }
    return false;
  }
  // Events that neither start nor end a note are accepted without checking that their identity is
  // held.
  return true;
}

bool ScriptedInstrument::identified_key_held(std::uint64_t identity) const noexcept {
  // Zero is ruled out first because it would match any free entry.
  return identity != 0 && std::find(std::begin(identities_), std::end(identities_), identity) != std::end(identities_);
}

void ScriptedInstrument::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  log({.slot = Slot::NoteOn, .key = key, .cents = cents, .velocity = velocity});
  // The log above keeps the key as it was passed; only the voice state uses the clamped one, which
  // must fit the 128-bit set.
  key = clamp_key(key);
  // A velocity that converts to byte 0 acts as a note-off. Striking a sounding key again leaves
  // its bit set, so it still counts as one voice.
  if (velocity_byte(velocity) == 0) {
    sounding_.reset(key);
    return;
  }
  sounding_.set(key);
}

void ScriptedInstrument::note_off(std::uint8_t key) noexcept {
  log({.slot = Slot::NoteOff, .key = key});
  sounding_.reset(clamp_key(key));
}

void ScriptedInstrument::set_sustain(bool down) noexcept {
  log({.slot = Slot::SetSustain, .flag = down});
  sustain_ = down;
}

void ScriptedInstrument::all_notes_off() noexcept {
  log({.slot = Slot::AllNotesOff});
  // Releases plain keys only; identified notes keep sounding until their end event, all_sound_off
  // or reset.
  sounding_.reset();
}

void ScriptedInstrument::all_sound_off() noexcept {
  log({.slot = Slot::AllSoundOff});
  sounding_.reset();
  // The table and its count must be cleared together, or the voice count would include notes no
  // longer held. The sustain state stays.
  std::fill(std::begin(identities_), std::end(identities_), 0);
  identified_count_ = 0;
}

void ScriptedInstrument::apply_event(const InstrumentEvent& event) noexcept {
  log({.slot = Slot::ApplyEvent, .event_kind = event.kind});
  last_event_ = event;
}

void ScriptedInstrument::render(std::span<float> left, std::span<float> right) noexcept {
  log({.slot = Slot::Render, .frames = static_cast<std::uint32_t>(left.size())});
  // Two keys and one identified note at level 0.25 give 0.75 per sample. It is added to what the
  // buffers already hold, and right must be at least as long as left.
  const float value = script_.always_silent ? 0.0f : script_.level * static_cast<float>(active_voice_count());
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] += value;
    right[i] += value;
  }
  // Moved after logging, so a render entry carries the position of its first frame.
  position_ += left.size();
}

void ScriptedInstrument::sync_transport(const Transport& transport) noexcept {
  log({.slot = Slot::SyncTransport});
  transport_ = transport;
}

bool ScriptedInstrument::is_silent() const noexcept {
  if (script_.always_silent) return true;
  // With silent_when_idle off, an idle instrument reports itself as not silent although it adds
  // only zeros.
  return script_.silent_when_idle && active_voice_count() == 0;
}

// Clears voices and sustain, but keeps the log, position, transport, last event and expression, so
// a trace can run across a reset.
void ScriptedInstrument::reset() noexcept {
  log({.slot = Slot::Reset});
  sounding_.reset();
  std::fill(std::begin(identities_), std::end(identities_), 0);
  identified_count_ = 0;
  sustain_ = false;
}

tl::expected<void, ReplacementError> ScriptedInstrument::preflight_mapping(const MappingContinuation&) noexcept {
  log({.slot = Slot::PreflightMapping});
  // Preflight and install have separate refusals, so a script can pass the first and fail the
  // second. Neither reads the mapping.
  if (script_.mapping_refusal) return tl::unexpected(*script_.mapping_refusal);
  return {};
}

tl::expected<void, ReplacementError> ScriptedInstrument::install_mapping(MappingContinuation&) noexcept {
  log({.slot = Slot::InstallMapping});
  if (script_.install_refusal) return tl::unexpected(*script_.install_refusal);
  return {};
}

}  // namespace tambrelo::test
