#pragma once
// The streamed piano voice: it plays its layer's resident attack prefix, then
// the frames the decode worker delivers through its tail ring, with linear
// interpolation, the shared velocity low-pass, envelope and key pan. Built on
// the owner thread with the voice pool; everything else runs on the audio
// thread and neither allocates nor waits. A missing tail frame is an underrun
// (silence, the position kept); the end of the stream silences the voice at
// once.

#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"
#include "tambrelo/synth/instruments/piano/sample_cursor.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"

namespace tambrelo {

class StreamedVoice : public SampledVoiceBase {
 public:
  // Idle on layer 0 at key 60. Without an endpoint every note plays its prefix
  // only. The bank outlives the voice (the instrument holds it).
  StreamedVoice(const PianoBank& bank, std::optional<StreamEndpoint> endpoint, float rate, const PianoTone& tone);

  void start(std::uint8_t key, float note_cents, float velocity) noexcept;
  void reset() noexcept;
  void apply_tone(const PianoTone& tone) noexcept;
  // Adds up to `frames` frames into the mix buffers; stops once idle.
  void render(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept;
  // The same, one frame after another: the path a running fade takes.
  void render_each_frame(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept;
  // render, not fading, in two halves, so that the piano can shape several
  // voices' first runs together: the first run of up to n frames, then the
  // rest of the `frames` (its first run shaped already when `shaped`).
  void prepare(SampledRun& run, std::size_t n) noexcept;
  void finish(SampledRun& run, bool shaped, std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  float layer_gain() const noexcept { return bank_->layers()[layer_].gain; }

  double position() const noexcept { return cursor_.position(); }
  bool ended() const noexcept { return ended_; }
  bool stream_open() const noexcept { return endpoint_ && endpoint_->stream_open(); }
  const std::optional<StreamEndpoint>& endpoint() const noexcept { return endpoint_; }

 private:
  const AttackPrefixStore& prefix() const noexcept;
  // Gives the stream up when one is open.
  void stop_stream() noexcept;
  void update_step() noexcept;

  const PianoBank* bank_;
  std::optional<StreamEndpoint> endpoint_;
  SampleCursor cursor_;
  bool ended_ = true;
};

}  // namespace tambrelo
