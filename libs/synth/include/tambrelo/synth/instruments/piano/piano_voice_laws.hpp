#pragma once
// Laws the piano's voices share: the 3 ms all-sound-off fade of every voice,
// the velocity tracking curve of sustain and one-shot layers, and the shaping
// of the two sampled voices (velocity low-pass, fixed envelope, key pan).
// Audio thread, except construction.

#include <algorithm>
#include <cstdint>
#include <span>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/synth/instruments/piano/piano_tone.hpp"
#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

// Frames in one mixing chunk of the piano.
inline constexpr std::size_t kPianoChunkFrames = 256;

// Fractions of a frame this small read the current frame without
// interpolating (2^-23 + 2^-47).
inline constexpr double kPianoFrameSnap = 1.1920929665620860e-7;

// The output rate of a voice: at least 8000, 48000 when not finite.
float piano_voice_rate(float rate) noexcept;

// v = velocity byte / 127, b = tracking in -1..1: full velocity always plays at
// 1; b = 1 scales by v^2, b = -1 plays soft notes loudest.
constexpr float velocity_tracking(float v, float b) noexcept {
  const float spread = 1.0f - v * v;
  return b >= 0.0f ? 1.0f - spread * b : spread * -b;
}

// Floor of a non-negative position as a frame index, saturating.
constexpr std::uint64_t frame_floor(double position) noexcept {
  if (!(position > 0.0)) return 0;
  if (position >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(position);
}

// A 60 dB fall in 3 ms that overrides every stage and ends in a reset.
class VoiceFade {
 public:
  explicit VoiceFade(float rate) noexcept;

  void begin() noexcept {
    fading_ = true;
    gain_ = 1.0f;
  }
  void end() noexcept {
    fading_ = false;
    gain_ = 1.0f;
  }
  // The gain of this frame (1 while not fading). Sets `finished` once the gain
  // has fallen below 0.001: the owner then resets the voice and ends the fade.
  float next(bool& finished) noexcept {
    if (!fading_) return 1.0f;
    const float g = gain_;
    gain_ *= multiplier_;
    finished = gain_ < 0.001f;
    return g;
  }

  // Takes back what lane rendering computed for it.
  void restore(bool fading, float gain) noexcept {
    fading_ = fading;
    gain_ = gain;
  }

  bool fading() const noexcept { return fading_; }
  float gain() const noexcept { return gain_; }
  float multiplier() const noexcept { return multiplier_; }

 private:
  bool fading_ = false;
  float gain_ = 1.0f;
  float multiplier_;
};

// Adds one frame of a voice into the mix buffers through its fade. True when
// the fade has just run out: the voice then resets and ends the fade.
inline bool mix_through_fade(std::span<float> left, std::span<float> right, std::size_t i, float l, float r,
                             VoiceFade& fade) noexcept {
  bool finished = false;
  const float g = fade.next(finished);
  left[i] += l * g;
  right[i] += r * g;
  return finished;
}

// One run of a sampled voice between its read and its shaping: the source's
// samples and the envelope levels they take (none in the sustain stage, whose
// steps the shaping takes).
struct SampledRun {
  float levels[kPianoChunkFrames];
  float in_left[kPianoChunkFrames];
  float in_right[kPianoChunkFrames];
  std::size_t frames = 0;    // read, and to be shaped
  bool sustained = false;    // the envelope is in its sustain stage
  bool short_read = false;   // the read gave fewer samples than asked for
  std::uint8_t stopped = 0;  // the voice's own reason for a short read
};

// The state of up to eight voices shaped together, one column per voice.
struct SampledShapeLanes {
  static constexpr std::size_t kVoices = 8;
  float filter_left[kVoices];
  float filter_right[kVoices];
  float coefficient[kVoices];
  float width[kVoices];
  float pan_left[kVoices];
  float pan_right[kVoices];
  float note_gain[kVoices];  // layer gain times velocity gain
  float level[kVoices];
  float sustain[kVoices];
  float decay[kVoices];
  std::int32_t sustained[kVoices];  // -1 in the sustain stage, else 0
};

// The eight voices' runs of n frames added into left and right, frame by
// frame in the voices' order, their filters and levels kept in the lanes.
using SampledShapeEight = void (*)(const SampledRun* const* runs, SampledShapeLanes& lanes, std::size_t n, float* left,
                                   float* right) noexcept;
// Its build for the tiers with 8-float lanes.
void shape_eight_avx2(const SampledRun* const* runs, SampledShapeLanes& lanes, std::size_t n, float* left,
                      float* right) noexcept;

// Filter, envelope and pan of the streamed and resident voices. The envelope
// is a LegacyAdsr with attack 0.5 ms, decay 1 ms, sustain 1 and the tone's
// release; the filter opens with velocity and brightness; higher keys lean
// right.
class SampledVoiceShape {
 public:
  SampledVoiceShape(float rate, const PianoTone& tone) noexcept;

  struct Output {
    float left;
    float right;
  };

  // Brightness, width, detune and the release time (2..30000 ms, 250 when not
  // finite); coefficients and pan again. Stage and level stay.
  void apply_tone(const PianoTone& tone) noexcept;
  // A note on this key: filter cleared, envelope to attack from its current
  // level.
  void begin_note(std::uint8_t key, float velocity_gain) noexcept;
  // Idle at level 0, key 60, velocity gain 0, filter cleared.
  void clear() noexcept;

  // One frame: the low-pass, one envelope step and the pan law.
  Output shape(StereoFrame in, float layer_gain) noexcept {
    filter_left_ += (in.left - filter_left_) * filter_coefficient_;
    filter_right_ += (in.right - filter_right_) * filter_coefficient_;
    const float e = envelope_.tick();
    const float mid = (filter_left_ + filter_right_) / 2.0f;
    const float side = (filter_left_ - filter_right_) / 2.0f * width_;
    const float gain = layer_gain * velocity_gain_ * e;
    return {gain * (mid + side) * pan_left_, gain * (mid - side) * pan_right_};
  }

  // n frames of shape() at once, given the envelope levels the frames took
  // (LegacyAdsr::tick_run), added into left and right unfaded: the same sums
  // as n frames of shape() mixed through a fade that is not running.
  void shape_run(const float* in_left, const float* in_right, const float* levels, std::size_t n, float layer_gain,
                 float* left, float* right) noexcept {
    shape_frames(in_left, in_right, n, layer_gain, left, right, [levels](std::size_t i) { return levels[i]; });
  }
  // shape_run for an envelope in its sustain stage, which it never leaves by
  // itself: its steps are taken here, beside the filter's.
  void shape_sustained_run(const float* in_left, const float* in_right, std::size_t n, float layer_gain, float* left,
                           float* right) noexcept {
    float level = envelope_.level();
    const float sustain = envelope_.settings().sustain;
    const float decay = envelope_.decay_coefficient();
    shape_frames(in_left, in_right, n, layer_gain, left, right, [&](std::size_t) {
      level += (sustain - level) * decay;
      return std::clamp(level, 0.0f, 1.0f);
    });
    envelope_.restore(AdsrStage::Sustain, level);
  }

  // The prepared run added into left and right unfaded.
  void shape_prepared(const SampledRun& run, float layer_gain, float* left, float* right) noexcept {
    if (run.sustained) {
      shape_sustained_run(run.in_left, run.in_right, run.frames, layer_gain, left, right);
    } else {
      shape_run(run.in_left, run.in_right, run.levels, run.frames, layer_gain, left, right);
    }
  }

  // shape_prepared of four voices' runs of n frames each, voice after voice
  // in every frame: the same sums as shaping them one after another, with
  // the four voices' filters and envelopes side by side in SSE lanes.
  static void shape_four(SampledVoiceShape* const* shapes, const SampledRun* const* runs, const float* layer_gains,
                         std::size_t n, float* left, float* right) noexcept;
  // shape_four of eight voices through a kernel with 8-float lanes: the same
  // sums as two shape_four calls, the first four voices before the others.
  static void shape_eight(SampledShapeEight kernel, SampledVoiceShape* const* shapes, const SampledRun* const* runs,
                          const float* layer_gains, std::size_t n, float* left, float* right) noexcept;

  LegacyAdsr& envelope() noexcept { return envelope_; }
  const LegacyAdsr& envelope() const noexcept { return envelope_; }
  std::uint8_t key() const noexcept { return key_; }
  float velocity_gain() const noexcept { return velocity_gain_; }
  float detune_cents() const noexcept { return detune_cents_; }
  float rate() const noexcept { return rate_; }
  float filter_coefficient() const noexcept { return filter_coefficient_; }
  float pan_left() const noexcept { return pan_left_; }
  float pan_right() const noexcept { return pan_right_; }

 private:
  // The filter, gain and pan of shape() over n frames; level(i) gives frame
  // i's envelope level. Locals keep the state, which the outputs cannot alias.
  template <class Level>
  void shape_frames(const float* in_left, const float* in_right, std::size_t n, float layer_gain, float* left,
                    float* right, Level&& level) noexcept {
    float fl = filter_left_;
    float fr = filter_right_;
    const float a = filter_coefficient_;
    const float width = width_;
    const float pan_left = pan_left_;
    const float pan_right = pan_right_;
    const float note_gain = layer_gain * velocity_gain_;
    for (std::size_t i = 0; i < n; ++i) {
      fl += (in_left[i] - fl) * a;
      fr += (in_right[i] - fr) * a;
      const float mid = (fl + fr) / 2.0f;
      const float side = (fl - fr) / 2.0f * width;
      const float gain = note_gain * level(i);
      left[i] += gain * (mid + side) * pan_left;
      right[i] += gain * (mid - side) * pan_right;
    }
    filter_left_ = fl;
    filter_right_ = fr;
  }

  void update_coefficients() noexcept;
  // The grouped shaping's state of `count` voices, and back.
  static void load_lanes(SampledVoiceShape* const* shapes, const SampledRun* const* runs, const float* layer_gains,
                         std::size_t count, SampledShapeLanes& lanes) noexcept;
  static void store_lanes(SampledVoiceShape* const* shapes, const SampledRun* const* runs, std::size_t count,
                          const SampledShapeLanes& lanes) noexcept;

  float rate_;
  float brightness_ = 0.62f;
  float width_ = 0.72f;
  float detune_cents_ = 0.0f;
  LegacyAdsr envelope_;
  std::uint8_t key_ = 60;
  float velocity_gain_ = 0.0f;
  float filter_left_ = 0.0f;
  float filter_right_ = 0.0f;
  float filter_coefficient_ = 1.0f;
  float pan_left_ = 1.0f;
  float pan_right_ = 1.0f;
};

// What the streamed and resident voices share: the shaping, the playing
// layer, the note's cents and the step through the source.
class SampledVoiceBase {
 public:
  void release() noexcept { shape_.envelope().release(); }
  bool active() const noexcept { return !shape_.envelope().idle(); }
  bool releasing() const noexcept { return shape_.envelope().stage() == AdsrStage::Release; }

  // shape_prepared of four voices' full runs of n frames, frame by frame in
  // the voices' order (SampledVoiceShape::shape_four).
  static void shape_four(SampledVoiceBase* const* voices, const SampledRun* const* runs, const float* layer_gains,
                         std::size_t n, float* left, float* right) noexcept {
    SampledVoiceShape* shapes[4];
    for (std::size_t v = 0; v < 4; ++v) shapes[v] = &voices[v]->shape_;
    SampledVoiceShape::shape_four(shapes, runs, layer_gains, n, left, right);
  }
  // The same for eight voices (SampledVoiceShape::shape_eight).
  static void shape_eight(SampledShapeEight kernel, SampledVoiceBase* const* voices, const SampledRun* const* runs,
                          const float* layer_gains, std::size_t n, float* left, float* right) noexcept {
    SampledVoiceShape* shapes[8];
    for (std::size_t v = 0; v < 8; ++v) shapes[v] = &voices[v]->shape_;
    SampledVoiceShape::shape_eight(kernel, shapes, runs, layer_gains, n, left, right);
  }

  std::uint64_t layer() const noexcept { return layer_; }
  std::uint8_t key() const noexcept { return shape_.key(); }
  float velocity_gain() const noexcept { return shape_.velocity_gain(); }
  double step() const noexcept { return step_; }
  const SampledVoiceShape& shape() const noexcept { return shape_; }

 protected:
  SampledVoiceBase(float rate, const PianoTone& tone) noexcept : shape_(rate, tone) {}

  // Source frames per output frame: the key's distance from the root in
  // cents, plus the note's cents, the detune and the layer's tune (0 when not
  // finite, then -9600..9600).
  void set_step(std::uint8_t root_key, float tune, std::uint32_t source_rate) noexcept;

  // Up to n frames (at most one chunk) of a voice whose fade is not running,
  // in two halves. prepare_run takes the envelope's levels first, then
  // read(left, right, count) fills up to count source samples and returns how
  // many it gave; a short read takes the envelope back to where the frames
  // that were read left it. shape_prepared then adds them into the mix. The
  // same output and state as rendering those frames one by one.
  template <class Read>
  void prepare_run(SampledRun& run, std::size_t n, Read&& read) noexcept {
    n = std::min(n, kPianoChunkFrames);
    LegacyAdsr& envelope = shape_.envelope();
    const AdsrStage stage = envelope.stage();
    run.sustained = stage == AdsrStage::Sustain;
    if (run.sustained) {
      // Every frame sounds: the shaping steps the envelope.
      run.frames = read(run.in_left, run.in_right, n);
      run.short_read = run.frames < n;
      return;
    }
    const float level = envelope.level();
    const std::size_t wanted = envelope.tick_run(run.levels, n);
    run.frames = read(run.in_left, run.in_right, wanted);
    run.short_read = run.frames < wanted;
    if (run.short_read) {
      envelope.restore(stage, level);
      envelope.tick_run(run.levels, run.frames);
    }
  }

  // The voice's runs over `frames` frames while it stays active: the first
  // one already prepared (and shaped into the mix when `shaped`), then
  // prepare(run, count) for each further one. after(run, frames done) follows
  // every run and may move the count on; false stops the voice for the block.
  template <class Prepare, class After>
  void render_runs(SampledRun& run, bool shaped, std::size_t frames, float layer_gain, float* left, float* right,
                   Prepare&& prepare, After&& after) noexcept {
    std::size_t i = 0;
    while (true) {
      if (!shaped) shape_.shape_prepared(run, layer_gain, left + i, right + i);
      shaped = false;
      i += run.frames;
      if (!after(run, i) || i >= frames || !active()) return;
      prepare(run, frames - i);
    }
  }

  SampledVoiceShape shape_;
  std::uint64_t layer_ = 0;
  float note_cents_ = 0.0f;
  double step_ = 1.0;
};

// sqrt(max(0.1, x)), with a non-finite x counting as 0.1: the pan gains of
// every piano voice.
float pan_gain(float x) noexcept;

}  // namespace tambrelo
