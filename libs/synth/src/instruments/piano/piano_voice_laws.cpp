/*
 * Turns the raw sample reads of piano notes into filtered, widened, panned and enveloped stereo. A
 * note and a tone are reduced to a few coefficients up front, and set_step derives how far the
 * read position moves per output frame. For voices shaped together, load_lanes copies their state
 * into per-field arrays, a four- or eight-voice kernel runs on those, and store_lanes writes the
 * filter memory and sustain level back.
 */
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"

#include <xmmintrin.h>

#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

// The result is finite and at least 8000, so later divisions by the rate never meet zero; NaN and
// infinity become 48000, while 0 becomes 8000.
float piano_voice_rate(float rate) noexcept { return std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f; }

// The square root keeps the summed power of both sides constant: 1 - lean and 1 + lean add up to 2
// as long as neither falls to the 0.1 floor.
float pan_gain(float x) noexcept { return std::sqrt(std::isfinite(x) ? std::max(0.1f, x) : 0.1f); }

// ln(1000) over 3 ms of frames.
VoiceFade::VoiceFade(float rate) noexcept
    : multiplier_(std::exp(-6.9077554f / (std::max(finite_or(rate, 48000.0f), 8000.0f) * 0.003f))) {}

SampledVoiceShape::SampledVoiceShape(float rate, const PianoTone& tone) noexcept
    : rate_(piano_voice_rate(rate)), envelope_(rate_) {
  apply_tone(tone);
}

void SampledVoiceShape::apply_tone(const PianoTone& tone) noexcept {
  brightness_ = tone.brightness;
  width_ = tone.width;
  detune_cents_ = tone.detune_cents;
  // Only the release follows the tone. Its limits here are wider than those of
  // PianoTone::sanitized, so a sanitized release passes through unchanged.
  AdsrSettings settings{0.5f, 1.0f, 1.0f, sanitize(tone.release_ms, 250.0f, 2.0f, 30000.0f)};
  envelope_.set_settings(settings);
  update_coefficients();
}

void SampledVoiceShape::begin_note(std::uint8_t key, float velocity_gain) noexcept {
  key_ = key;
  velocity_gain_ = velocity_gain;
  // Zeroed so that the previous note's filter memory does not leak into this one. The key and gain
  // must be set before update_coefficients reads them.
  filter_left_ = filter_right_ = 0.0f;
  update_coefficients();
  envelope_.start();
}

void SampledVoiceShape::clear() noexcept {
  envelope_.reset();
  key_ = 60;
  velocity_gain_ = 0.0f;
  filter_left_ = filter_right_ = 0.0f;
  update_coefficients();
}

// The cutoff and pan depend only on the note and the tone, so they are worked
// out here rather than per frame.
void SampledVoiceShape::update_coefficients() noexcept {
  // Softer notes are darker. With brightness 0.62, a velocity gain of 1 gives an opening of 0.62
  // and a cutoff of 12360 Hz; a gain of 0.25 gives about 0.49 and 10016 Hz.
  const float opening = std::clamp((velocity_gain_ * 0.28f + 0.72f) * brightness_, 0.0f, 1.0f);
  const float cutoff = opening * 18000.0f + 1200.0f;
  // One-pole smoothing factor, between 0 and 1 for a positive rate, so the filter cannot overshoot
  // its input. 12360 Hz at 48000 gives about 0.80.
  filter_coefficient_ = 1.0f - std::exp(-6.2831855f * cutoff / rate_);
  // Key 64 sits in the centre and higher keys lean right. Key 96 at width 0.72 leans by 0.1008,
  // giving gains of about 0.948 left and 1.049 right.
  const float lean = (static_cast<float>(key_) - 64.0f) / 64.0f * 0.28f * width_;
  pan_left_ = pan_gain(1.0f - lean);
  pan_right_ = pan_gain(1.0f + lean);
}

void SampledVoiceBase::set_step(std::uint8_t root_key, float tune, std::uint32_t source_rate) noexcept {
  // One key is 100 cents. Key 72 on root 60 with no tuning is 1200 cents, so a 44100 Hz sample
  // played at 48000 steps 0.91875 * 2 = 1.8375 samples per frame.
  float cents = (static_cast<float>(shape_.key()) - static_cast<float>(root_key)) * 100.0f + note_cents_ +
                shape_.detune_cents() + tune;
  cents = sanitize(cents, 0.0f, -9600.0f, 9600.0f);
  step_ = static_cast<double>(source_rate) / static_cast<double>(shape_.rate()) *
          std::exp2(static_cast<double>(cents) / 1200.0);
}

namespace {

// Four voices' frames i..i+3 of one buffer, one vector per frame.
struct FourFrames {
  __m128 f[4];
};
inline FourFrames transpose_in(const float* v0, const float* v1, const float* v2, const float* v3) noexcept {
  FourFrames t{{_mm_loadu_ps(v0), _mm_loadu_ps(v1), _mm_loadu_ps(v2), _mm_loadu_ps(v3)}};
  _MM_TRANSPOSE4_PS(t.f[0], t.f[1], t.f[2], t.f[3]);
  return t;
}

// std::clamp(v, 0, 1) in lanes, NaN and -0 included.
inline __m128 clamp_unit(__m128 v) noexcept {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  // Both compares are false for NaN, and the one against zero is false for -0, so the masks pass v
  // itself through. _mm_min_ps and _mm_max_ps would return their second operand instead.
  const __m128 high = _mm_cmplt_ps(one, v);
  __m128 r = _mm_or_ps(_mm_and_ps(high, one), _mm_andnot_ps(high, v));
  const __m128 low = _mm_cmplt_ps(v, zero);
  return _mm_or_ps(_mm_and_ps(low, zero), _mm_andnot_ps(low, r));
}

}  // namespace

void SampledVoiceShape::load_lanes(SampledVoiceShape* const* shapes, const SampledRun* const* runs,
                                   const float* layer_gains, std::size_t count, SampledShapeLanes& lanes) noexcept {
  for (std::size_t v = 0; v < count; ++v) {
    const SampledVoiceShape& s = *shapes[v];
    lanes.filter_left[v] = s.filter_left_;
    lanes.filter_right[v] = s.filter_right_;
    lanes.coefficient[v] = s.filter_coefficient_;
    lanes.width[v] = s.width_;
    lanes.pan_left[v] = s.pan_left_;
    lanes.pan_right[v] = s.pan_right_;
    lanes.note_gain[v] = layer_gains[v] * s.velocity_gain_;
    lanes.level[v] = s.envelope_.level();
    lanes.sustain[v] = s.envelope_.settings().sustain;
    lanes.decay[v] = s.envelope_.decay_coefficient();
    // -1 sets every bit, so shape_four can use the same memory as a select mask; 0 selects
    // nothing.
    lanes.sustained[v] = runs[v]->sustained ? -1 : 0;
  }
}

void SampledVoiceShape::store_lanes(SampledVoiceShape* const* shapes, const SampledRun* const* runs, std::size_t count,
                                    const SampledShapeLanes& lanes) noexcept {
  for (std::size_t v = 0; v < count; ++v) {
    SampledVoiceShape& s = *shapes[v];
    s.filter_left_ = lanes.filter_left[v];
    s.filter_right_ = lanes.filter_right[v];
    // The kernel steps a level for the other voices too, but their output used the levels in the
    // run, so that value is dropped.
    if (runs[v]->sustained) s.envelope_.restore(AdsrStage::Sustain, lanes.level[v]);
  }
}

void SampledVoiceShape::shape_eight(SampledShapeEight kernel, SampledVoiceShape* const* shapes,
                                    const SampledRun* const* runs, const float* layer_gains, std::size_t n, float* left,
                                    float* right) noexcept {
  SampledShapeLanes lanes;
  load_lanes(shapes, runs, layer_gains, 8, lanes);
  kernel(runs, lanes, n, left, right);
  store_lanes(shapes, runs, 8, lanes);
}

void SampledVoiceShape::shape_four(SampledVoiceShape* const* shapes, const SampledRun* const* runs,
                                   const float* layer_gains, std::size_t n, float* left, float* right) noexcept {
  SampledShapeLanes lanes;
  load_lanes(shapes, runs, layer_gains, 4, lanes);
  // Four shapes, runs and gains are required. The levels of a run are loaded even for a sustained
  // voice, where the mask discards them, so they must still cover n frames.
  __m128 fl = _mm_loadu_ps(lanes.filter_left);
  __m128 fr = _mm_loadu_ps(lanes.filter_right);
  const __m128 a = _mm_loadu_ps(lanes.coefficient);
  const __m128 width = _mm_loadu_ps(lanes.width);
  const __m128 pan_left = _mm_loadu_ps(lanes.pan_left);
  const __m128 pan_right = _mm_loadu_ps(lanes.pan_right);
  const __m128 note_gain = _mm_loadu_ps(lanes.note_gain);
  __m128 level = _mm_loadu_ps(lanes.level);
  const __m128 sustain = _mm_loadu_ps(lanes.sustain);
  const __m128 decay = _mm_loadu_ps(lanes.decay);
  const __m128 sustained = _mm_loadu_ps(reinterpret_cast<const float*>(lanes.sustained));
  // x / 2 and x * 0.5 round the same real number.
  const __m128 half = _mm_set1_ps(0.5f);
  // One frame of the four voices: shape() with the level taken from the run
  // or, in the sustain stage, stepped here.
  auto frame = [&](__m128 in_l, __m128 in_r, __m128 run_level, __m128& out_l, __m128& out_r) {
    // The filter memory and level carry from one frame to the next, so frames must pass through
    // here in time order.
    fl = _mm_add_ps(fl, _mm_mul_ps(_mm_sub_ps(in_l, fl), a));
    fr = _mm_add_ps(fr, _mm_mul_ps(_mm_sub_ps(in_r, fr), a));
    const __m128 mid = _mm_mul_ps(_mm_add_ps(fl, fr), half);
    // Width 0 collapses the voice to mono and 1 keeps the filtered stereo image.
    const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(fl, fr), half), width);
    level = _mm_add_ps(level, _mm_mul_ps(_mm_sub_ps(sustain, level), decay));
    // The clamp shapes this frame's gain but not the carried level.
    const __m128 e = _mm_or_ps(_mm_and_ps(sustained, clamp_unit(level)), _mm_andnot_ps(sustained, run_level));
    const __m128 gain = _mm_mul_ps(note_gain, e);
    out_l = _mm_mul_ps(_mm_mul_ps(gain, _mm_add_ps(mid, side)), pan_left);
    out_r = _mm_mul_ps(_mm_mul_ps(gain, _mm_sub_ps(mid, side)), pan_right);
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const FourFrames in_l =
        transpose_in(runs[0]->in_left + i, runs[1]->in_left + i, runs[2]->in_left + i, runs[3]->in_left + i);
    const FourFrames in_r =
        transpose_in(runs[0]->in_right + i, runs[1]->in_right + i, runs[2]->in_right + i, runs[3]->in_right + i);
    const FourFrames lv =
        transpose_in(runs[0]->levels + i, runs[1]->levels + i, runs[2]->levels + i, runs[3]->levels + i);
    FourFrames out_l, out_r;
    for (std::size_t f = 0; f < 4; ++f) frame(in_l.f[f], in_r.f[f], lv.f[f], out_l.f[f], out_r.f[f]);
    // Back to one vector per voice, added in the voices' order.
    _MM_TRANSPOSE4_PS(out_l.f[0], out_l.f[1], out_l.f[2], out_l.f[3]);
    _MM_TRANSPOSE4_PS(out_r.f[0], out_r.f[1], out_r.f[2], out_r.f[3]);
    __m128 sum_l = _mm_loadu_ps(left + i);
    __m128 sum_r = _mm_loadu_ps(right + i);
    // Float addition depends on order, so voices join the sum one at a time, just as in the loop
    // for leftover frames.
    for (std::size_t v = 0; v < 4; ++v) {
      sum_l = _mm_add_ps(sum_l, out_l.f[v]);
      sum_r = _mm_add_ps(sum_r, out_r.f[v]);
    }
    _mm_storeu_ps(left + i, sum_l);
    _mm_storeu_ps(right + i, sum_r);
  }
  // Handles what does not fill a vector: with n = 10, frames 8 and 9. Loading single values avoids
  // reading past the runs.
  for (; i < n; ++i) {
    const __m128 in_l = _mm_setr_ps(runs[0]->in_left[i], runs[1]->in_left[i], runs[2]->in_left[i], runs[3]->in_left[i]);
    const __m128 in_r =
        _mm_setr_ps(runs[0]->in_right[i], runs[1]->in_right[i], runs[2]->in_right[i], runs[3]->in_right[i]);
    const __m128 lv = _mm_setr_ps(runs[0]->levels[i], runs[1]->levels[i], runs[2]->levels[i], runs[3]->levels[i]);
    __m128 out_l, out_r;
    frame(in_l, in_r, lv, out_l, out_r);
    float ol[4], orr[4];
    _mm_storeu_ps(ol, out_l);
    _mm_storeu_ps(orr, out_r);
    for (std::size_t v = 0; v < 4; ++v) {
      left[i] += ol[v];
      right[i] += orr[v];
    }
  }
  _mm_storeu_ps(lanes.filter_left, fl);
  _mm_storeu_ps(lanes.filter_right, fr);
  _mm_storeu_ps(lanes.level, level);
  store_lanes(shapes, runs, 4, lanes);
}

}  // namespace tambrelo
