#pragma once
// The engine's piano instrument, for all three piano sources: the streamed
// sample bank (with its decode worker and, when the bank has them, release,
// resonance and pedal one-shots), resident samples and the built-in modal
// piano. Around its voices it keeps its own key, velocity and pedal state,
// mixes in chunks of 256 frames and applies a smoothed output gain. It
// handles the pedal, zero velocities and key releases itself, so the factory
// does not wrap it in the note adapter.
//
// Built on the engine-building thread; after that every operation runs on the
// audio thread, allocating and waiting for nothing. Dropping a streamed piano
// stops and joins its decode worker, so it is never dropped on the audio
// thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/piano/modal_lanes.hpp"
#include "tambrelo/synth/instruments/piano/one_shot.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"
#include "tambrelo/synth/instruments/piano/piano_tone.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"
#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

class StreamedPiano final : public Instrument {
 public:
  ~StreamedPiano() override;
  StreamedPiano(const StreamedPiano&) = delete;
  StreamedPiano& operator=(const StreamedPiano&) = delete;

  // ---- audio thread -------------------------------------------------------
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void set_sustain(bool down) noexcept override;
  void all_notes_off() noexcept override;
  void all_sound_off() noexcept override;
  // Kind 7 carries a PianoTone; every other kind is ignored.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void render(std::span<float> left, std::span<float> right) noexcept override;
  bool is_silent() const noexcept override;
  std::uint64_t active_voice_count() const noexcept override;
  bool is_key_sounding(std::uint8_t key) const noexcept override;
  // The modal source re-strikes its sounding voice; the sampled ones take a
  // new voice for every note.
  bool restrike_without_admission() const noexcept override { return !pool_.no_same_key_reuse(); }
  void reset() noexcept override;

  // ---- views --------------------------------------------------------------
  float rate() const noexcept { return rate_; }
  const PianoTone& tone() const noexcept { return tone_; }
  const PianoSource& source() const noexcept { return source_; }
  const VoicePool<PianoVoice>& pool() const noexcept { return pool_; }
  const AuxRuntime* aux_runtime() const noexcept { return aux_ ? &*aux_ : nullptr; }
  const PianoStreamRuntime* runtime() const noexcept { return runtime_ ? &*runtime_ : nullptr; }
  bool pedal() const noexcept { return pedal_; }
  bool held(std::uint8_t key) const noexcept { return held_[clamp_key(key)]; }
  std::uint64_t held_frames(std::uint8_t key) const noexcept { return held_frames_[clamp_key(key)]; }
  const GainSmoother& output_gain() const noexcept { return output_gain_; }
  // The SIMD tier chosen when the piano was built.
  SimdTier simd_tier() const noexcept { return tier_; }

 private:
  friend tl::expected<std::unique_ptr<StreamedPiano>, PcmError> start_piano_streaming(
      float, std::uint64_t, const PianoSource&, const PianoTone&, std::shared_ptr<const DecodeBackend>);

  StreamedPiano(PianoSource source, std::vector<PianoVoice> voices, bool no_same_key_reuse, float rate,
                const PianoTone& tone, std::optional<PianoStreamRuntime> runtime);

  // Keys, velocities, hold times and the pedal back to rest.
  void clear_keys() noexcept;
  // The modal voices of one mix chunk through the tier's lane kernel, when
  // every sounding voice fits the lanes; false (nothing done) otherwise.
  bool render_modal_lanes(std::size_t frames) noexcept;
  // The sounding voices into the lanes: only the changed ones while the same
  // voices sound in the same order, else all of them afresh.
  LaneLoad load_modal_lanes() noexcept;
  // A note, pedal or tone changed voice i, or every voice, since the lanes
  // took them.
  void voice_changed(std::size_t i) noexcept { lanes_changed_ |= std::uint64_t{1} << i; }
  void voices_changed() noexcept { lanes_loaded_ = false; }
  // The voices of one mix chunk in the pool's order, the streamed and
  // resident ones not fading in groups of up to kSampledGroup: their first
  // runs are read, then shaped together, eight or four at a time, where each
  // filled the chunk.
  void render_voices(std::size_t frames) noexcept;
  void render_sampled_group(PianoVoice* const* group, std::size_t count, std::size_t frames) noexcept;
  static constexpr std::size_t kSampledGroup = 8;

  PianoSource source_;
  std::optional<PianoStreamRuntime> runtime_;
  VoicePool<PianoVoice> pool_;
  std::optional<AuxRuntime> aux_;
  std::array<float, kPianoChunkFrames> mix_left_{};
  std::array<float, kPianoChunkFrames> mix_right_{};
  std::array<bool, 128> held_{};
  std::array<std::uint8_t, 128> velocity_{};
  std::array<std::uint64_t, 128> held_frames_{};
  bool pedal_ = false;
  PianoTone tone_;
  GainSmoother output_gain_;
  float rate_;
  // Lane rendering, for the modal source only.
  SimdTier tier_;
  std::optional<ModalLaneTier> modal_lanes_;
  std::vector<ModalLaneBlock> modal_blocks_;
  std::vector<std::uint8_t> modal_lane_voices_;
  // The eight-voice shaping of the tier, if it has one; else four at a time.
  SampledShapeEight shape_eight_ = nullptr;
  // The voices stay in their lanes from chunk to chunk (they take their state
  // back after every chunk); only voices that changed between chunks load
  // again, and all of them when the sounding voices are no longer the same.
  bool lanes_loaded_ = false;
  LaneLoad lanes_used_;
  std::uint64_t lanes_changed_ = 0;  // one bit per voice
  // The first runs of a group of sampled voices.
  std::array<SampledRun, kSampledGroup> sampled_runs_{};
};

// Builds the piano for any source; only the streamed one starts a decode
// worker ("tonewell-piano-stream"). The rate is raised to at least 8000 (48000
// when not finite), the tone sanitised, the main voices clamped to 1..64; a
// streamed bank must also leave room for its one-shot voices. Fails with the
// runtime's message, or when the source lacks its bank or tables.
tl::expected<std::unique_ptr<StreamedPiano>, PcmError> start_piano_streaming(
    float rate, std::uint64_t voices, const PianoSource& source, const PianoTone& tone,
    std::shared_ptr<const DecodeBackend> backend = vorbis_backend());

// The factory's piano constructor: a failure stops the program, since the
// bank was validated and the factory passes a voice count it permits.
std::unique_ptr<Instrument> build_piano_instrument(float rate, std::uint64_t voices, const PianoSource& source,
                                                   const PianoTone& tone);

}  // namespace tambrelo
