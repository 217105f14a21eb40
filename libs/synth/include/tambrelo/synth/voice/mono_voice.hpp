#pragma once
// A monophonic modular patch plays through one voice wrapped in a MonoVoice:
// a stack of the notes that are held (or kept by the pedal or a latch), the
// note priority that picks which of them sounds, and the moves of the one
// voice between them: a fresh start, or a legato retune with optional glide.
// Key notes come from the instrument's note-on and note-off, identified notes
// from its identified events. Owned by the instrument and used on the thread
// that renders it; nothing here locks or allocates.

#include <array>
#include <concepts>
#include <cstdint>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/voice/held_note_stack.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"

namespace tambrelo {

// The flags of a mono start.
inline constexpr std::uint32_t kMonoStartLegato = 1u << 0;   // retune only, nodes keep running
inline constexpr std::uint32_t kMonoStartOverlap = 1u << 8;  // a held note was sounding
inline constexpr std::uint32_t kMonoStartKeepVelocity = 1u << 16;

// What a mono voice asks of its voice:
//   sounds()      its envelope is not idle, or its output still has a tail;
//   gate()        1 while its note is held; fading() set by all-sound-off;
//   close_gate()  gate to 0 and the amplitude envelope to release unless idle;
//   start_mono_note(note, flags)  a fresh start, or a legato retune;
//   set_glide(settings);  expression() its per-note expression state.
template <class V>
concept MonoVoiceOperations = requires(V& voice, const V& view, const MonoNote& note, std::uint32_t flags,
                                       const MonoSettings& settings) {
  { view.sounds() } -> std::convertible_to<bool>;
  { view.gate() } -> std::convertible_to<std::uint8_t>;
  { view.fading() } -> std::convertible_to<bool>;
  voice.close_gate();
  voice.start_mono_note(note, flags);
  voice.set_glide(settings);
  { voice.expression() } -> std::same_as<NoteExpression&>;
};

// Linear rise and fall finite within 0..1e9, exponential ones within
// 0.01..60000; the off law has no condition, and no other law is a mono law.
inline bool mono_glide_valid(const MonoSettings& s) noexcept {
  switch (s.glide_law) {
    case kGlideLawOff: return true;
    case kGlideLawLinear: return linear_glide_pair_valid(s.rise, s.fall);
    case kGlideLawExponential: return exponential_glide_pair_valid(s.rise, s.fall);
    default: return false;
  }
}

template <MonoVoiceOperations V>
class MonoVoice {
 public:
  using Expression = std::array<float, 4>;

  // Invalid glide settings become law 0 with legato on, "Keep first note",
  // glide on overlapping notes only and the last played priority (rise and fall
  // kept). The stack starts empty, no note played, the pedal up.
  MonoVoice(V voice, const MonoSettings& settings) noexcept : voice_(std::move(voice)), settings_(settings) {
    if (!mono_glide_valid(settings_)) {
      settings_ = MonoSettings{kGlideLawOff, settings.rise, settings.fall, 1, 0, 1, 0};
    }
    voice_.set_glide(settings_);
  }

  void note_on(std::uint8_t key, float cents, float velocity) noexcept {
    key = clamp_key(key);
    if (velocity_byte(velocity) == 0) {
      note_off(NoteSelector::of_key(key), 0, 0);
      return;
    }
    const MonoNote note{MonoNoteTag::Key, {}, cents, velocity, key};
    const NoteSelector selector = NoteSelector::of_key(key);
    const bool overlap = overlapping();
    if (stack_.push(note, selector, Expression{})) resolve(selector, overlap);
  }

  // True when a stack entry had the note, or when it is the note sounding.
  bool note_off(const NoteSelector& selector, std::uint8_t latch, std::uint8_t latch_source) noexcept {
    const bool overlap = overlapping();
    if (stack_.release(selector, pedal_, latch, latch_source)) {
      resolve(NoteSelector::none(), overlap);
      return true;
    }
    return same_note(current_, selector) && voice_.sounds();
  }

  void set_sustain(std::uint8_t pedal) noexcept {
    const bool down = pedal != 0;
    if (down == pedal_) return;
    pedal_ = down;
    if (down) return;
    const bool overlap = overlapping();
    stack_.remove_released();
    resolve(NoteSelector::none(), overlap);
  }

  // False, changing nothing, for invalid glide settings.
  bool set_settings(const MonoSettings& settings) noexcept {
    if (!mono_glide_valid(settings)) return false;
    const bool overlap = overlapping();
    settings_ = settings;
    voice_.set_glide(settings_);
    resolve(NoteSelector::none(), overlap);
    return true;
  }

  bool start_identified(const NoteStart& start, const Expression& expression) noexcept {
    const NoteSelector selector = NoteSelector::of_identity(start.identity);
    // 1.
    if (velocity_byte(start.velocity) == 0) return note_off(selector, 0, 0);
    // 2. A repeated start.
    if (stack_.contains(selector) || (same_note(current_, selector) && voice_.sounds())) return false;
    // 3.
    const MonoNote note{MonoNoteTag::Identified, sanitized_note_expression(start.base_expression), start.cents,
                        start.velocity, clamp_key(start.key)};
    // 4.
    const bool overlap = overlapping();
    const bool pushed = stack_.push(note, selector, sanitized_note_expression(expression));
    if (pushed) resolve(selector, overlap);
    return pushed;
  }

  // Into every entry of the identity, and at once (unsmoothed) into the voice
  // when it plays that note.
  bool set_identified_base(std::uint64_t identity, const Expression& values) noexcept {
    const NoteSelector selector = NoteSelector::of_identity(identity);
    if (!applies_to(selector)) return false;
    const Expression v = sanitized_note_expression(values);
    for (HeldNote& entry : stack_.entries()) {
      if (same_note(entry.selector, selector)) entry.note.base_expression = v;
    }
    if (same_note(current_, selector)) {
      for (std::size_t i = 0; i < v.size(); ++i) voice_.expression().note_start[i].jump_to(v[i]);
    }
    return true;
  }

  // Into every entry of the identity, and smoothed into the voice when it
  // plays that note.
  bool set_identified_expression(std::uint64_t identity, const Expression& values) noexcept {
    const NoteSelector selector = NoteSelector::of_identity(identity);
    if (!applies_to(selector)) return false;
    const Expression v = sanitized_note_expression(values);
    for (HeldNote& entry : stack_.entries()) {
      if (same_note(entry.selector, selector)) entry.expression = v;
    }
    if (same_note(current_, selector)) voice_.expression().apply(v, false);
    return true;
  }

  void release_latch(std::uint8_t source) noexcept {
    const bool overlap = overlapping();
    stack_.release_latch(source, pedal_);
    resolve(NoteSelector::none(), overlap);
  }

  // The voice follows the stack: it closes its gate when no note is left, and
  // starts the pick when it is not the note playing (or when `changed` names
  // it again).
  void resolve(const NoteSelector& changed, bool overlap) noexcept {
    // 1.
    const HeldNote* pick = stack_.select(settings_.note_priority);
    // 2.
    if (pick == nullptr) {
      if (voice_.sounds() && voice_.gate() == 1 && !voice_.fading()) voice_.close_gate();
      return;
    }
    // 3.
    if (same_note(pick->selector, current_) && !same_note(changed, pick->selector)) return;
    // 4.
    const bool legato = settings_.legato == 1 && overlap;
    std::uint32_t flags = 0;
    if (legato) flags |= kMonoStartLegato;
    if (overlap) flags |= kMonoStartOverlap;
    if (legato && settings_.legato_velocity == 0) flags |= kMonoStartKeepVelocity;
    const HeldNote picked = *pick;
    voice_.start_mono_note(picked.note, flags);
    voice_.expression().apply(picked.expression, true);
    current_ = picked.selector;
    last_key_ = picked.note.key;
  }

  // All sound off empties the stack and lifts the pedal; a reset also forgets
  // the note played.
  void clear_notes(bool forget_current) noexcept {
    stack_.clear();
    pedal_ = false;
    if (forget_current) current_ = NoteSelector::none();
  }

  // A twin's note state: the stack, the note played, the pedal, the last key
  // and the settings; its voice is copied apart.
  void copy_notes_from(const MonoVoice& source) noexcept {
    stack_ = source.stack_;
    current_ = source.current_;
    pedal_ = source.pedal_;
    last_key_ = source.last_key_;
    settings_ = source.settings_;
  }

  V& voice() noexcept { return voice_; }
  const V& voice() const noexcept { return voice_; }
  const MonoSettings& settings() const noexcept { return settings_; }
  const NoteSelector& current() const noexcept { return current_; }
  const HeldNoteStack& stack() const noexcept { return stack_; }
  bool pedal() const noexcept { return pedal_; }
  std::uint8_t last_key() const noexcept { return last_key_; }

 private:
  // Computed before an operation changes anything: the voice sounds with its
  // gate open, and the note it plays is still in the stack.
  bool overlapping() const noexcept {
    return voice_.sounds() && voice_.gate() == 1 && !voice_.fading() && current_.kind != NoteSelector::Kind::None &&
           stack_.contains(current_);
  }

  bool applies_to(const NoteSelector& selector) const noexcept {
    return stack_.contains(selector) || (same_note(current_, selector) && voice_.sounds());
  }

  V voice_;
  MonoSettings settings_;
  NoteSelector current_ = NoteSelector::none();
  HeldNoteStack stack_;
  bool pedal_ = false;
  std::uint8_t last_key_ = 0;
};

}  // namespace tambrelo
