#pragma once
// The polyphonic voice store of every polyphonic instrument: a fixed array of
// voices of one type and, beside it, who holds each voice's note. It chooses
// voices for new notes (same key, then oldest idle, oldest releasing, oldest
// sounding), releases notes by key and by identity, keeps its own sustain flag
// and visits every voice for the whole-pool operations.
//
// Construction and storage_size run on the owner thread; everything else on the
// thread that owns the instrument (the audio thread), allocating nothing: each
// operation is one linear pass over at most 64 voices.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"
#include "tambrelo/synth/voice/voice_selector.hpp"

namespace tambrelo {

// What the pool asks of a voice, and nothing else:
//   active()    not idle (releasing voices included);
//   releasing() the voice is on its way out (released, or fading);
//   held()      still held by its note: a note-off candidate;
//   start(key, cents, velocity) starts a note, on a fresh or a taken-over voice;
//   release()   the instrument's release action.
template <class V>
concept PoolVoice = requires(V& voice, const V& view, std::uint8_t key, float cents, float velocity) {
  { view.active() } -> std::convertible_to<bool>;
  { view.releasing() } -> std::convertible_to<bool>;
  { view.held() } -> std::convertible_to<bool>;
  voice.start(key, cents, velocity);
  voice.release();
};

// Who holds a voice's note.
struct NoteRecord {
  std::uint8_t gated = 0;        // held by its own key or identity
  std::uint8_t held_by_key = 0;  // after its identity ended, a key still holds it
  std::uint8_t holding_key = 0;  // that key
  friend bool operator==(const NoteRecord&, const NoteRecord&) = default;
};
static_assert(sizeof(NoteRecord) == 3);

// Count and element size of one of the pool's arrays.
struct ArrayLayout {
  std::uint64_t count = 0;
  std::uint64_t element_bytes = 0;
};

// The pool's five arrays, as the modular storage planner reserves them.
struct VoicePoolLayout {
  ArrayLayout voices;
  ArrayLayout keys;
  ArrayLayout identities;
  ArrayLayout stamps;
  ArrayLayout notes;
};

// The arrays of a pool of that many voices of that size.
inline VoicePoolLayout voice_pool_layout(std::uint64_t voice_count, std::uint64_t voice_bytes) noexcept {
  return {{voice_count, voice_bytes},
          {voice_count, sizeof(std::uint8_t)},
          {voice_count, sizeof(std::optional<std::uint64_t>)},
          {voice_count, sizeof(std::uint64_t)},
          {voice_count, sizeof(NoteRecord)}};
}

// Sum of the arrays' bytes, one allocation for each array that is not empty;
// CapacityOverflow when the sum does not fit.
tl::expected<StorageSize, LayoutError> voice_pool_storage_size(const VoicePoolLayout& layout) noexcept;

template <class V>
struct VoiceSummary {
  std::optional<std::uint64_t> identity;
  std::uint8_t released = 0;  // the voice's releasing answer (modular: gate off, or its fast fade)
  std::uint8_t index = 0;
  std::uint8_t key = 0;
  V* voice = nullptr;
};

// The modular voice's amplitude-envelope record.
struct VoiceEnvelopeSettings {
  AdsrSettings adsr;
  float voice_gain = 1.0f;
  float velocity_amount = 1.0f;
};

// What the cold-twin operations ask of a voice besides the pool's:
//   sounds()            its envelope is not idle, or its output has a tail;
//   is_twin_of(other)   built on the same program, resources and rates;
//   copy_state_from(other)  takes a twin's whole state; true when the two are
//                       not twins and nothing was copied (read it through
//                       state_copied);
//   transport()         its own copy of the instrument's transport.
template <class V>
concept TwinVoice = requires(V& voice, const V& view, const V& other) {
  { view.sounds() } -> std::convertible_to<bool>;
  { view.is_twin_of(other) } -> std::convertible_to<bool>;
  { voice.copy_state_from(other) } -> std::same_as<bool>;
  voice.transport() = view.transport();
};

// The one reading of copy_state_from's inverted answer.
template <TwinVoice V>
bool state_copied(V& into, const V& from) noexcept {
  return !into.copy_state_from(from);
}

// What identified starts ask of a voice besides the pool's: a start with the
// note's base expression (the voice starts its pitch too), and its per-note
// expression state.
template <class V>
concept IdentifiedVoice = requires(V& voice, std::uint8_t key, float cents, float velocity,
                                   const NoteExpression::Values& base) {
  voice.start_with_expression(key, cents, velocity, base);
  { voice.expression() } -> std::same_as<NoteExpression&>;
};

inline constexpr std::size_t kMaxPoolVoices = 64;

template <PoolVoice V>
class VoicePool {
 public:
  using Voice = V;

  // Owner thread. The arrays are sized here and never again.
  VoicePool(std::vector<V> voices, bool no_same_key_reuse)
      : voices_(std::move(voices)),
        keys_(voices_.size(), 0),
        identities_(voices_.size()),
        stamps_(voices_.size(), 0),
        notes_(voices_.size()),
        no_same_key_reuse_(no_same_key_reuse) {
    TAMBRELO_INVARIANT(voices_.size() <= kMaxPoolVoices, "voice pool holds at most 64 voices");
  }
  // From a storage plan, whose voice count must be the number of voices given.
  VoicePool(std::vector<V> voices, bool no_same_key_reuse, std::size_t planned_voices)
      : VoicePool(std::move(voices), no_same_key_reuse) {
    TAMBRELO_INVARIANT(planned_voices == voices_.size(), "voice pool matches its storage plan");
  }

  static VoicePoolLayout layout_for(std::uint64_t voice_count) noexcept {
    return voice_pool_layout(voice_count, sizeof(V));
  }
  static tl::expected<StorageSize, LayoutError> storage_size(const VoicePoolLayout& layout) noexcept {
    return voice_pool_storage_size(layout);
  }

  // ---- audio thread -------------------------------------------------------

  // The same-key voice (only when allowed both here and by the pool; active,
  // no identity, newest), else the oldest idle, the oldest releasing, the
  // oldest sounding voice. Ties keep the lower index. None only when empty.
  std::optional<std::size_t> choose_voice(std::uint8_t key, bool allow_same_key) const noexcept {
    const bool reuse = allow_same_key && !no_same_key_reuse_;
    std::size_t same = kNone, idle = kNone, releasing = kNone, sounding = kNone;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      const V& voice = voices_[i];
      const std::uint64_t stamp = stamps_[i];
      if (!voice.active()) {
        if (idle == kNone || stamp < stamps_[idle]) idle = i;
        continue;
      }
      if (reuse && !identities_[i] && keys_[i] == key && (same == kNone || stamp > stamps_[same])) same = i;
      if (voice.releasing() && (releasing == kNone || stamp < stamps_[releasing])) releasing = i;
      if (sounding == kNone || stamp < stamps_[sounding]) sounding = i;
    }
    for (std::size_t candidate : {same, idle, releasing, sounding}) {
      if (candidate != kNone) return candidate;
    }
    return std::nullopt;
  }

  // Chooses a voice for a note and records it; `start(voice)` then starts it by
  // the instrument's rule (the pool fades nothing it takes over). Notes with an
  // identity never take over the voice of their key. Returns the voice index.
  template <class Start>
  std::optional<std::size_t> start_note(std::uint8_t key, std::optional<std::uint64_t> identity,
                                        Start&& start) noexcept {
    const std::optional<std::size_t> chosen = choose_voice(key, !identity.has_value());
    if (!chosen) return std::nullopt;
    const std::size_t i = *chosen;
    stamps_[i] = ++start_counter_;
    keys_[i] = key;
    identities_[i] = identity;
    notes_[i].gated = 1;
    notes_[i].held_by_key = 0;  // holding_key keeps its old value
    std::forward<Start>(start)(voices_[i]);
    return i;
  }

  // Does nothing on an empty pool.
  void note_on(std::uint8_t key, float cents, float velocity) noexcept {
    start_note(key, std::nullopt, [&](V& voice) { voice.start(key, cents, velocity); });
  }

  // Releases the newest held voice of the key (no identity); under the pool's
  // pedal only its note record is cleared.
  void note_off(std::uint8_t key) noexcept {
    std::size_t newest = kNone;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (identities_[i] || keys_[i] != key || !voices_[i].held()) continue;
      if (newest == kNone || stamps_[i] > stamps_[newest]) newest = i;
    }
    if (newest == kNone) return;
    notes_[newest].gated = 0;
    notes_[newest].held_by_key = 0;
    if (!pedal_) voices_[newest].release();
  }

  // Piano: releases every sounding, not yet releasing voice of the key.
  void release_key(std::uint8_t key) noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (identities_[i] || keys_[i] != key || !sounding_unreleased(i)) continue;
      notes_[i].gated = 0;
      notes_[i].held_by_key = 0;
      if (!pedal_) voices_[i].release();
    }
  }

  // Modular: the key that kept ended identified notes sounding comes up.
  void release_key_hold(std::uint8_t key) noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      NoteRecord& note = notes_[i];
      if (note.held_by_key == 0 || note.holding_key != key) continue;
      note.held_by_key = 0;
      if (note.gated == 0 && !pedal_ && sounding_unreleased(i)) voices_[i].release();
    }
  }

  // Modular: ends the identified note. With held_by_key the key keeps it
  // sounding until release_key_hold(key). False when no active voice has the
  // identity.
  bool release_identified(std::uint64_t identity, bool held_by_key, std::uint8_t key) noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (identities_[i] != identity || !voices_[i].active()) continue;
      if (voices_[i].releasing()) return true;
      notes_[i] = {0, static_cast<std::uint8_t>(held_by_key ? 1 : 0), key};
      if (!held_by_key && !pedal_) voices_[i].release();
      return true;
    }
    return false;
  }

  // Modular: the pool's own pedal; pedal-up releases every voice nothing holds.
  void set_sustain(bool down) noexcept {
    if (down == pedal_) return;
    pedal_ = down;
    if (down) return;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (notes_[i].gated == 0 && notes_[i].held_by_key == 0 && sounding_unreleased(i)) voices_[i].release();
    }
  }

  // Clears every note record and the pedal.
  void clear_holds() noexcept {
    for (NoteRecord& note : notes_) note = {};
    pedal_ = false;
  }

  // Clears every hold and releases every voice that is not yet releasing.
  void release_all() noexcept {
    clear_holds();
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (sounding_unreleased(i)) voices_[i].release();
    }
  }

  // The bookkeeping back to construction; the instrument resets its voices.
  void clear() noexcept {
    start_counter_ = 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      keys_[i] = 0;
      identities_[i].reset();
      stamps_[i] = 0;
    }
    clear_holds();
  }

  // Some voice started by this key (no identity) is active.
  bool is_key_sounding(std::uint8_t key) const noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (!identities_[i] && keys_[i] == key && voices_[i].active()) return true;
    }
    return false;
  }

  // Modular. Latest: the active voice with the greatest stamp, the higher index
  // on ties. Index: that voice when active. Identity: the first active voice
  // carrying it.
  std::optional<VoiceSummary<V>> find_voice(VoiceSelector selector) noexcept {
    std::size_t found = kNone;
    switch (selector.kind) {
      case VoiceSelector::Kind::Latest:
        for (std::size_t i = 0; i < voices_.size(); ++i) {
          if (voices_[i].active() && (found == kNone || stamps_[i] >= stamps_[found])) found = i;
        }
        break;
      case VoiceSelector::Kind::Index:
        if (selector.value < voices_.size() && voices_[selector.value].active()) found = selector.value;
        break;
      case VoiceSelector::Kind::Identity:
        for (std::size_t i = 0; i < voices_.size() && found == kNone; ++i) {
          if (identities_[i] == selector.value && voices_[i].active()) found = i;
        }
        break;
    }
    if (found == kNone) return std::nullopt;
    return VoiceSummary<V>{identities_[found], static_cast<std::uint8_t>(voices_[found].releasing() ? 1 : 0),
                           static_cast<std::uint8_t>(found), keys_[found], &voices_[found]};
  }

  // ---- whole-pool visits, each needing one more voice operation ------------

  // Modular: raw channel values for every voice (see NoteExpression::set_channel).
  void set_expression(const ChannelExpression& expression) noexcept requires requires(V& voice) {
    { voice.expression() } -> std::same_as<NoteExpression&>;
  }
  {
    for (V& voice : voices_) voice.expression().set_channel(expression);
  }

  // Modular: every voice stores the record, its amplitude envelope takes the
  // ADSR values by its own precision's law (stage and level untouched), and
  // voice gain and velocity amount are copied only when finite.
  void apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept requires requires(V& voice) {
    voice.apply_envelope_settings(settings);
  }
  {
    for (V& voice : voices_) voice.apply_envelope_settings(settings);
  }

  // Additive: every voice takes the settings record.
  template <class Settings>
  void apply_settings(const Settings& settings) noexcept requires requires(V& voice) {
    voice.apply_settings(settings);
  }
  {
    for (V& voice : voices_) voice.apply_settings(settings);
  }

  // Piano: every voice reset at once.
  void reset_voices() noexcept requires requires(V& voice) { voice.reset(); }
  {
    for (V& voice : voices_) voice.reset();
  }

  // Pluck: every active voice adds its frames into both buffers.
  void render_voices(std::span<float> left, std::span<float> right) noexcept requires requires(V& voice) {
    voice.render(left, right);
  }
  {
    for (V& voice : voices_) {
      if (voice.active()) voice.render(left, right);
    }
  }

  // ---- identified notes (modular) ----------------------------------------

  // A velocity byte of 0 ends the identity instead; a start of an identity a
  // sounding voice carries is ignored. False when refused or no voice is left.
  bool start_identified(const NoteStart& start) noexcept requires IdentifiedVoice<V> {
    if (velocity_byte(start.velocity) == 0) return release_identified(start.identity, false, 0);
    if (sounding_with(start.identity) != kNone) return false;
    const std::uint8_t key = clamp_key(start.key);
    const NoteExpression::Values base = sanitized_note_expression(start.base_expression);
    return start_note(key, start.identity,
                      [&](V& voice) { voice.start_with_expression(key, start.cents, start.velocity, base); })
        .has_value();
  }

  // The started voice takes the per-note expression at once.
  bool start_identified_with_expression(const NoteStart& start,
                                        const NoteExpression::Values& expression) noexcept requires IdentifiedVoice<V> {
    if (velocity_byte(start.velocity) == 0) return release_identified(start.identity, false, 0);
    if (!start_identified(start)) return false;
    const std::size_t i = sounding_with(start.identity);
    TAMBRELO_INVARIANT(i != kNone, "new identified voice");
    voices_[i].expression().apply(sanitized_note_expression(expression), true);
    return true;
  }

  // The first sounding voice of the identity takes the base values at once.
  bool set_identified_base(std::uint64_t identity,
                           const NoteExpression::Values& values) noexcept requires IdentifiedVoice<V> {
    const std::size_t i = sounding_with(identity);
    if (i == kNone) return false;
    const NoteExpression::Values v = sanitized_note_expression(values);
    for (std::size_t lane = 0; lane < v.size(); ++lane) voices_[i].expression().note_start[lane].jump_to(v[lane]);
    return true;
  }

  // The first sounding voice of the identity glides to the values.
  bool set_identified_expression(std::uint64_t identity,
                                 const NoteExpression::Values& values) noexcept requires IdentifiedVoice<V> {
    const std::size_t i = sounding_with(identity);
    if (i == kNone) return false;
    voices_[i].expression().apply(sanitized_note_expression(values), false);
    return true;
  }

  // ---- cold twins (modular) ---------------------------------------------

  // Live into twin before a staged frame: a sounding voice is copied whole
  // and flagged, a silent one only has its transport copied, and only when
  // asked.
  void sync_cold_twin(VoicePool& twin, std::span<std::uint8_t, kMaxPoolVoices> sounding,
                      bool copy_transport) const noexcept requires TwinVoice<V> {
    TAMBRELO_INVARIANT(twin.voices_.size() == voices_.size(), "cold frame voice counts");
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      sounding[i] = voices_[i].sounds() ? 1 : 0;
      if (sounding[i] != 0) {
        TAMBRELO_INVARIANT(state_copied(twin.voices_[i], voices_[i]), "private frame twins retain exact resources");
      } else if (copy_transport) {
        twin.voices_[i].transport() = voices_[i].transport();
      }
    }
  }

  // Twin back into live after an undone frame, by the flags the sync took.
  void restore_from_twin(const VoicePool& twin, std::span<const std::uint8_t, kMaxPoolVoices> sounding,
                         bool copy_transport) noexcept requires TwinVoice<V> {
    TAMBRELO_INVARIANT(twin.voices_.size() == voices_.size(), "cold frame voice counts");
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (sounding[i] != 0) {
        TAMBRELO_INVARIANT(state_copied(voices_[i], twin.voices_[i]), "private frame twins retain exact resources");
      } else if (copy_transport) {
        voices_[i].transport() = twin.voices_[i].transport();
      }
    }
  }

  // Every voice's state and the whole bookkeeping from an equally built pool.
  void copy_checkpoint(const VoicePool& source) noexcept requires TwinVoice<V> {
    TAMBRELO_INVARIANT(source.voices_.size() == voices_.size(), "checkpoint voice counts must match");
    TAMBRELO_INVARIANT(bookkeeping_matches() && source.bookkeeping_matches(),
                       "checkpoint bookkeeping must match the voice count");
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      TAMBRELO_INVARIANT(voices_[i].is_twin_of(source.voices_[i]), "all voices admitted before copying any state");
    }
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      TAMBRELO_INVARIANT(state_copied(voices_[i], source.voices_[i]), "all voices admitted before copying any state");
      keys_[i] = source.keys_[i];
      identities_[i] = source.identities_[i];
      stamps_[i] = source.stamps_[i];
      notes_[i] = source.notes_[i];
    }
    start_counter_ = source.start_counter_;
    pedal_ = source.pedal_;
  }

  // Equal counts and bookkeeping, and every voice pair twins.
  bool same_topology(const VoicePool& other) const noexcept requires TwinVoice<V> {
    if (other.voices_.size() != voices_.size() || !bookkeeping_matches() || !other.bookkeeping_matches()) {
      return false;
    }
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (!voices_[i].is_twin_of(other.voices_[i])) return false;
    }
    return true;
  }

  // Voice i takes plan i: true only when every voice accepts its own.
  template <class Mapping, class Plan>
  bool accepts_mapping(const Mapping& mapping, std::span<const Plan> plans) const noexcept {
    if (plans.size() < voices_.size()) return false;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (!voices_[i].accepts_mapping(mapping, plans[i])) return false;
    }
    return true;
  }

  // ---- queries ----------------------------------------------------------

  std::size_t active_count() const noexcept {
    std::size_t n = 0;
    for (const V& voice : voices_) n += voice.active() ? 1 : 0;
    return n;
  }
  bool any_active() const noexcept {
    for (const V& voice : voices_) {
      if (voice.active()) return true;
    }
    return false;
  }

  std::size_t size() const noexcept { return voices_.size(); }
  bool empty() const noexcept { return voices_.empty(); }
  std::span<V> voices() noexcept { return voices_; }
  std::span<const V> voices() const noexcept { return voices_; }
  V& voice(std::size_t i) noexcept { return voices_[i]; }
  const V& voice(std::size_t i) const noexcept { return voices_[i]; }
  std::uint8_t key(std::size_t i) const noexcept { return keys_[i]; }
  std::optional<std::uint64_t> identity(std::size_t i) const noexcept { return identities_[i]; }
  std::uint64_t stamp(std::size_t i) const noexcept { return stamps_[i]; }
  const NoteRecord& note(std::size_t i) const noexcept { return notes_[i]; }
  std::uint64_t start_counter() const noexcept { return start_counter_; }
  bool pedal() const noexcept { return pedal_; }
  bool no_same_key_reuse() const noexcept { return no_same_key_reuse_; }
  VoicePoolLayout layout() const noexcept { return layout_for(voices_.size()); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Active and not on its way out: what the release operations act on.
  bool sounding_unreleased(std::size_t i) const noexcept { return voices_[i].active() && !voices_[i].releasing(); }

  // The first active voice carrying the identity.
  std::size_t sounding_with(std::uint64_t identity) const noexcept {
    for (std::size_t i = 0; i < voices_.size(); ++i) {
      if (identities_[i] == identity && voices_[i].active()) return i;
    }
    return kNone;
  }

  bool bookkeeping_matches() const noexcept {
    const std::size_t n = voices_.size();
    return keys_.size() == n && identities_.size() == n && stamps_.size() == n && notes_.size() == n;
  }

  std::vector<V> voices_;
  std::vector<std::uint8_t> keys_;
  std::vector<std::optional<std::uint64_t>> identities_;
  std::vector<std::uint64_t> stamps_;  // 0 never started, so oldest
  std::vector<NoteRecord> notes_;
  std::uint64_t start_counter_ = 0;  // the first start gets stamp 1
  bool no_same_key_reuse_;
  bool pedal_ = false;
};

}  // namespace tambrelo
