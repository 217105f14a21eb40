/*
 * Plays one piano note whose first frames come from an attack prefix and whose later ones come
 * through an optional stream endpoint. start picks the layer, restarts the envelope and cursor and
 * asks the endpoint for the layer's asset; render then pulls frames through the cursor, shapes
 * them and mixes them. Blocks without a fade go through prepare and finish in runs, blocks with
 * one go frame by frame. Both paths share cursor_, shape_, step_ and ended_, and both stop the
 * stream once the envelope goes idle or the stream ends.
 */
#include "tambrelo/synth/instruments/piano/streamed_voice.hpp"

#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

StreamedVoice::StreamedVoice(const PianoBank& bank, std::optional<StreamEndpoint> endpoint, float rate,
                             const PianoTone& tone)
    : SampledVoiceBase(rate, tone), bank_(&bank), endpoint_(std::move(endpoint)) {
  // The first tier has no staged form and gets null, as does a tier for which for_simd_tier yields
  // nothing; the two higher tiers share the AVX2 function.
  cursor_.use_staged_reads(
      for_simd_tier<StagedReads>(simd_tier(), nullptr, staged_reads_avx2, staged_reads_avx2).value_or(nullptr));
  update_step();
}

// Resolved through layer_, so start has to set layer_ before it hands the prefix to the cursor.
const AttackPrefixStore& StreamedVoice::prefix() const noexcept {
  return *bank_->assets()[bank_->layers()[layer_].asset].prefix;
}

void StreamedVoice::start(std::uint8_t key, float note_cents, float velocity) noexcept {
  const std::uint8_t vb = velocity_byte(velocity);
  // A velocity that comes out as byte 0 is a note-off: it releases the sounding note and leaves
  // layer, cursor and stream as they are.
  if (vb == 0) {
    release();
    return;
  }
  key = clamp_key(key);
  note_cents_ = sanitize(note_cents, 0.0f, -1200.0f, 1200.0f);
  // The routing table is flat, with 128 velocity entries to a key: key 60 at velocity byte 100
  // reads entry 60 * 128 + 100 = 7780.
  layer_ = bank_->routing()[static_cast<std::size_t>(key) * 128 + vb];
  const PianoLayer& layer = bank_->layers()[layer_];
  // Percent to a factor from -1 to 1: an amp_veltrack of 50 gives 0.5.
  const float tracking = sanitize(layer.amp_veltrack, 100.0f, -100.0f, 100.0f) / 100.0f;
  shape_.begin_note(key, velocity_tracking(static_cast<float>(vb) / 127.0f, tracking));
  cursor_.begin(prefix());
  ended_ = false;
  // A refused start leaves the stream closed: the note plays its prefix only.
  if (endpoint_) endpoint_->start(static_cast<std::uint16_t>(layer.asset));
  update_step();
}

// The step depends on the current layer's root key and tuning and on its asset's sample rate, so
// start, reset and apply_tone call this after their changes.
void StreamedVoice::update_step() noexcept {
  const PianoLayer& layer = bank_->layers()[layer_];
  set_step(layer.root_key, layer.tune, bank_->assets()[layer.asset].metadata.sample_rate);
}

void StreamedVoice::stop_stream() noexcept {
  if (endpoint_) endpoint_->stop();
}

void StreamedVoice::render(std::span<float> left, std::span<float> right, std::size_t frames,
                           VoiceFade& fade) noexcept {
  // A fade changes the gain on each frame and can end the voice in the middle of a block, so it
  // takes the frame-by-frame path.
  if (fade.fading()) return render_each_frame(left, right, frames, fade);
  if (frames == 0 || !active()) return;
  SampledRun run;
  prepare(run, frames);
  finish(run, false, left, right, frames);
}

void StreamedVoice::prepare(SampledRun& run, std::size_t n) noexcept {
  const AttackPrefixStore& attack = prefix();
  StreamEndpoint* endpoint = endpoint_ ? &*endpoint_ : nullptr;
  // Starts as Ended because the reader below leaves it alone when ended_ is set; finish then sees
  // an end and not a missing frame.
  SampleCursor::Read stopped = SampleCursor::Read::Ended;
  prepare_run(run, n, [&](float* l, float* r, std::size_t count) -> std::size_t {
    if (ended_) return 0;
    return cursor_.read_run(attack, endpoint, step_, l, r, count, stopped);
  });
  run.stopped = static_cast<std::uint8_t>(stopped);
}

void StreamedVoice::finish(SampledRun& run, bool shaped, std::span<float> left, std::span<float> right,
                           std::size_t frames) noexcept {
  render_runs(
      run, shaped, frames, layer_gain(), left.data(), right.data(),
      [this](SampledRun& next, std::size_t n) { prepare(next, n); },
      [this](const SampledRun& done, std::size_t& i) {
        if (!done.short_read) {
          // A run without a short read can still finish the note, when its release runs out; the
          // stream has no more use then.
          if (shape_.envelope().idle()) stop_stream();
          return true;
        }
        // The end of the stream ends the voice at once, without a release; a
        // missing frame is silent and keeps the position.
        if (static_cast<SampleCursor::Read>(done.stopped) == SampleCursor::Read::Ended) {
          ended_ = true;
          shape_.envelope().reset();
          stop_stream();
          return false;
        }
        // Only the output index moves on, so the same source frame is tried again one output frame
        // later.
        ++i;
        return true;
      });
}

void StreamedVoice::render_each_frame(std::span<float> left, std::span<float> right, std::size_t frames,
                                      VoiceFade& fade) noexcept {
  const float layer_gain = bank_->layers()[layer_].gain;
  const AttackPrefixStore& attack = prefix();
  StreamEndpoint* endpoint = endpoint_ ? &*endpoint_ : nullptr;
  for (std::size_t i = 0; i < frames && active(); ++i) {
    StereoFrame sample;
    const SampleCursor::Read read = ended_ ? SampleCursor::Read::Ended : cursor_.read(attack, endpoint, sample);
    // A missing frame is silent and keeps the position; the end of the stream
    // ends the voice at once, without a release.
    if (read == SampleCursor::Read::Ended) {
      ended_ = true;
      shape_.envelope().reset();
      stop_stream();
    }
    SampledVoiceShape::Output out{0.0f, 0.0f};
    if (read == SampleCursor::Read::Frame) {
      cursor_.advance(step_);
      out = shape_.shape(sample, layer_gain);
      if (shape_.envelope().idle()) stop_stream();
    } else if (!fade.fading()) {
      continue;
    }
    // A fade runs on through silent frames too, so an underrunning voice
    // still ends within its 3 ms.
    if (mix_through_fade(left, right, i, out.left, out.right, fade)) {
      // The faded voice is reset first, which also stops its stream, and then the fade itself is
      // ended.
      reset();
      fade.end();
    }
  }
}

// Returns to an idle voice on layer 0. With ended_ set, reads report an end until start clears it,
// and the step is worked out again because layer_ has changed.
void StreamedVoice::reset() noexcept {
  stop_stream();
  shape_.clear();
  layer_ = 0;
  note_cents_ = 0.0f;
  cursor_.clear();
  ended_ = true;
  update_step();
}

void StreamedVoice::apply_tone(const PianoTone& tone) noexcept {
  shape_.apply_tone(tone);
  update_step();
}

}  // namespace tambrelo
