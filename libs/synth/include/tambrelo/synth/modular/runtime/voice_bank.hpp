#pragma once
// The voices of one modular instrument: one mono voice with its held-note
// stack (allocated on its own), or a pool of voices. Every operation that
// touches voices dispatches on the mode and walks the pool's voices in order.
// Built on the owner thread; everything else runs on the thread that renders
// the instrument and allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

// What the bank asks of a voice beyond the pool's, the mono voice's and the
// twins' operations: the oversampling factor its transport counts in.
template <class V>
concept BankVoice = PoolVoice<V> && MonoVoiceOperations<V> && TwinVoice<V> && requires(V& voice, const V& view) {
  { view.oversampling_factor() } -> std::convertible_to<std::uint64_t>;
  { voice.transport() } -> std::same_as<VoiceTransport&>;
};

// What the instrument asks of a bank voice to render and silence it:
//   render(left, right)   one block added into both buffers (equal lengths);
//   render_staged_frame(left, right, work)  one frame stored into the cells,
//                         its work counted into the caller's record;
//   start_fading()        all-sound-off: gate 0 and the stop byte set;
//   reset()               back to the idle state it was built in;
//   and for the parameter probe: whether it rendered since its note started,
//   its note counter, a control's smoothed value and the value it read after
//   modulation (none when the runtime exposes no values).
template <class V>
concept InstrumentVoice = BankVoice<V> && IdentifiedVoice<V> &&
    requires(V& voice, const V& view, std::span<float> buffer, float& cell, RenderWork& work, std::size_t row,
             std::uint32_t column) {
  voice.render(buffer, buffer);
  { voice.render_staged_frame(cell, cell, work) } -> std::same_as<StagedFrameResult>;
  voice.start_fading();
  voice.reset();
  { view.rendered_since_start() } -> std::convertible_to<bool>;
  { view.note_counter() } -> std::convertible_to<std::optional<std::uint64_t>>;
  { view.smoothed_value(row, column) } -> std::same_as<SmoothedParameter>;
  { view.probe_value(row, column) } -> std::same_as<std::optional<double>>;
};

// The note a voice plays, as the parameter probe reports it.
template <class V>
struct CurrentNote {
  std::uint8_t identified = 0;  // 1: `word` is a note identity, 0: a key
  std::uint64_t word = 0;
  std::uint8_t released = 0;      // gate off, or fading
  std::uint8_t mono_playing = 0;  // the mono voice has a note played
  V* voice = nullptr;
};

// A voice's transport at its own rate: frames and rate times its factor; a
// frame count whose product overflows 128 bits restarts at 0 with the beats
// its frames stand for folded into the anchor.
inline VoiceTransport transport_at_factor(const Transport& block, std::uint64_t factor) noexcept {
  using Frames = VoiceTransport::Frames;
  const Frames frames = block.frames();
  const Frames most = ~Frames{0};
  VoiceTransport t;
  t.beat_origin = block.anchor_beat;
  if (factor != 0 && frames > most / factor) {
    t.frames = 0;
    t.beat_origin += static_cast<double>(frames) * block.tempo_bpm / (60.0 * block.sample_rate);
  } else {
    t.frames = frames * factor;
  }
  t.tempo = block.tempo_bpm;
  t.frame_rate = block.sample_rate * static_cast<double>(factor);
  t.running = block.running;
  return t;
}

template <BankVoice V>
class VoiceBank {
 public:
  using Mono = MonoVoice<V>;
  using Poly = VoicePool<V>;

  explicit VoiceBank(std::unique_ptr<Mono> mono) : voices_(std::move(mono)) {
    TAMBRELO_INVARIANT(std::get<0>(voices_) != nullptr, "mono bank holds its voice");
  }
  explicit VoiceBank(Poly pool) : voices_(std::move(pool)) {}

  // The bank a voice plan lays out: one mono voice with the plan's glide
  // settings on an allocation of its own, or the pool's voices. Each voice is
  // the runtime's build and takes its own reference on the patch. Construction
  // thread; allocates exactly the plan's live size.
  template <class Runtime, class Plan>
  static VoiceBank build(const Plan& plan, const SharedBlock<ModularProgram>& patch, const ParameterMatrix& effective,
                         const PreparedResources& resources) {
    const VoiceTopology& topology = plan.topology;
    if (!topology.polyphonic) {
      return VoiceBank(
          std::make_unique<Mono>(Runtime::build_voice(plan, patch, resources, effective, 0), topology.glide));
    }
    std::vector<V> voices;
    voices.reserve(topology.voices);
    for (std::uint64_t i = 0; i < topology.voices; ++i) {
      voices.push_back(Runtime::build_voice(plan, patch, resources, effective, i));
    }
    return VoiceBank(Poly(std::move(voices), false, topology.voices));
  }

  bool is_mono() const noexcept { return voices_.index() == 0; }
  Mono& mono() noexcept { return *std::get<0>(voices_); }
  const Mono& mono() const noexcept { return *std::get<0>(voices_); }
  Poly& poly() noexcept { return std::get<1>(voices_); }
  const Poly& poly() const noexcept { return std::get<1>(voices_); }

  // Every voice in order (the mono voice alone).
  template <class F>
  void for_each_voice(F&& f) noexcept {
    if (is_mono()) {
      f(mono().voice());
      return;
    }
    for (V& voice : poly().voices()) f(voice);
  }
  template <class F>
  void for_each_voice(F&& f) const noexcept {
    if (is_mono()) {
      f(mono().voice());
      return;
    }
    for (const V& voice : poly().voices()) f(voice);
  }

  std::size_t voice_count() const noexcept { return is_mono() ? 1 : poly().size(); }
  std::size_t sounding_count() const noexcept {
    std::size_t n = 0;
    for_each_voice([&](const V& voice) { n += voice.sounds() ? 1 : 0; });
    return n;
  }

  // Holds and the pedal cleared; then every voice still held and not fading
  // has its gate closed. Fading and released voices are left alone.
  void all_notes_off() noexcept {
    if (is_mono()) {
      mono().clear_notes(false);
    } else {
      poly().clear_holds();
    }
    for_each_voice([](V& voice) {
      if (voice.sounds() && voice.gate() == 1 && !voice.fading()) voice.close_gate();
    });
  }

  void apply_transport(const Transport& block) noexcept {
    for_each_voice([&](V& voice) { voice.transport() = transport_at_factor(block, voice.oversampling_factor()); });
  }

  // Mono: a stack entry carries it, or the note played is it and sounds.
  // Poly: a sounding voice carries it.
  bool identified_key_held(std::uint64_t identity) const noexcept {
    const NoteSelector selector = NoteSelector::of_identity(identity);
    if (is_mono()) {
      if (mono().stack().contains(selector)) return true;
      return same_note(mono().current(), selector) && mono().voice().sounds();
    }
    const Poly& pool = poly();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (pool.identity(i) == identity && pool.voice(i).sounds()) return true;
    }
    return false;
  }

  bool is_key_sounding(std::uint8_t key) const noexcept {
    const std::uint8_t k = clamp_key(key);
    if (is_mono()) return same_note(mono().current(), NoteSelector::of_key(k)) && mono().voice().sounds();
    const Poly& pool = poly();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!pool.identity(i) && pool.key(i) == k && pool.voice(i).sounds()) return true;
    }
    return false;
  }

  // "Latest" is any voice: the mono voice, or the pool's newest.
  std::optional<CurrentNote<V>> current_note(VoiceSelector selector) noexcept {
    if (is_mono()) {
      Mono& m = mono();
      const NoteSelector& playing = m.current();
      if (!m.voice().sounds() || playing.kind == NoteSelector::Kind::None) return std::nullopt;
      const bool by_identity = playing.kind == NoteSelector::Kind::Identity;
      const bool matches =
          selector.kind == VoiceSelector::Kind::Latest ||
          (selector.kind == VoiceSelector::Kind::Index && selector.value == 0) ||
          (selector.kind == VoiceSelector::Kind::Identity && by_identity && playing.identity == selector.value);
      if (!matches) return std::nullopt;
      return CurrentNote<V>{static_cast<std::uint8_t>(by_identity ? 1 : 0),
                            by_identity ? playing.identity : playing.key, released(m.voice()), 1, &m.voice()};
    }
    const auto found = poly().find_voice(selector);
    if (!found) return std::nullopt;
    return CurrentNote<V>{static_cast<std::uint8_t>(found->identity ? 1 : 0), found->identity.value_or(found->key),
                          released(*found->voice), 0, found->voice};
  }

  // A key note-off: the mono stack's by key (no latch), the pool's newest held
  // voice of the key.
  void release_key(std::uint8_t key) noexcept {
    if (is_mono()) {
      mono().note_off(NoteSelector::of_key(key), 0, 0);
    } else {
      poly().note_off(key);
    }
  }

  // The source's latches end (the pool keeps a latch as a key hold).
  void release_latch(std::uint8_t source) noexcept {
    if (is_mono()) {
      mono().release_latch(source);
    } else {
      poly().release_key_hold(source);
    }
  }

  // Every voice accepts its plan of the copy (the mono voice the first).
  template <class Mapping, class Plan>
  bool accepts_mapping(const Mapping& mapping, std::span<const Plan> plans) const noexcept {
    if (is_mono()) return !plans.empty() && mono().voice().accepts_mapping(mapping, plans.front());
    return poly().accepts_mapping(mapping, plans);
  }

  // Both mono with twin voices, or both pools of twin voices.
  bool same_topology(const VoiceBank& other) const noexcept {
    if (is_mono() != other.is_mono()) return false;
    if (is_mono()) return mono().voice().is_twin_of(other.mono().voice());
    return poly().same_topology(other.poly());
  }

  // The whole state of an equally built bank; returns the pedal flag.
  bool copy_checkpoint(const VoiceBank& source) noexcept {
    TAMBRELO_INVARIANT(is_mono() == source.is_mono(), "checkpoint bank modes must match");
    if (!is_mono()) {
      poly().copy_checkpoint(source.poly());
      return poly().pedal();
    }
    TAMBRELO_INVARIANT(state_copied(mono().voice(), source.mono().voice()),
                       "all voices admitted before copying any state");
    mono().copy_notes_from(source.mono());
    return mono().pedal();
  }

  // Live into twin before a staged frame: sounding voices whole, flagged;
  // silent ones their transport only, when asked.
  void sync_cold_twin(VoiceBank& twin, std::span<std::uint8_t, kMaxPoolVoices> sounding,
                      bool copy_transport) const noexcept {
    TAMBRELO_INVARIANT(is_mono() == twin.is_mono(), "cold frame twins retain one bank topology");
    if (!is_mono()) {
      poly().sync_cold_twin(twin.poly(), sounding, copy_transport);
      return;
    }
    const V& live = mono().voice();
    V& cold = twin.mono().voice();
    sounding[0] = live.sounds() ? 1 : 0;
    if (sounding[0] != 0) {
      TAMBRELO_INVARIANT(state_copied(cold, live), "private frame twins retain exact resources");
    } else if (copy_transport) {
      cold.transport() = live.transport();
    }
  }

  // Twin back into live by the flags the sync took.
  void restore_from_twin(const VoiceBank& twin, std::span<const std::uint8_t, kMaxPoolVoices> sounding,
                         bool copy_transport) noexcept {
    TAMBRELO_INVARIANT(is_mono() == twin.is_mono(), "cold frame twins retain one bank topology");
    if (!is_mono()) {
      poly().restore_from_twin(twin.poly(), sounding, copy_transport);
      return;
    }
    V& live = mono().voice();
    const V& cold = twin.mono().voice();
    if (sounding[0] != 0) {
      TAMBRELO_INVARIANT(state_copied(live, cold), "private frame twins retain exact resources");
    } else if (copy_transport) {
      live.transport() = cold.transport();
    }
  }

 private:
  static std::uint8_t released(const V& voice) noexcept {
    return static_cast<std::uint8_t>(voice.gate() == 0 || voice.fading() ? 1 : 0);
  }

  std::variant<std::unique_ptr<Mono>, Poly> voices_;
};

}  // namespace tambrelo
