#pragma once
// What the synthesised models share around their voices: the sanitised rate
// and voice count, the note frequency law, the all-sound-off fade, and the
// output stage (sub-blocks of at most 256 frames rendered into two scratch
// buffers, then mixed into the caller's buffers through a 15 ms master gain
// that skips ahead in closed form while nothing sounds).
//
// Construction on the owner thread; render on the audio thread, allocating
// nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/effects/smoother.hpp"

namespace tambrelo {

inline constexpr std::size_t kModelSubBlockFrames = 256;

// 48000 when not finite, else at least 8000.
float model_sample_rate(float sample_rate) noexcept;
// 1 when 0, else at most 64.
std::size_t model_voice_count(std::uint64_t voices) noexcept;
// A4 = note 69 = 440 Hz; a non-finite pitch reads as 69, then clamped to -150..150.
float note_frequency(float pitch) noexcept;
// Per-sample factor of a 3 ms fade to -60 dB: exp(ln(0.001) / (0.003 x rate)).
float fade_coefficient_3ms(float sample_rate) noexcept;

// One sample of the all-sound-off fade: the value under the fade, which then
// steps on; end() runs once it falls below 0.001 (this sample still counts).
template <class End>
float fade_sample(float value, float& fade, float coefficient, End&& end) noexcept {
  value *= fade;
  fade *= coefficient;
  if (fade < 0.001f) end();
  return value;
}

// Calls f(offset, count) for consecutive sub-blocks of at most 256 frames
// covering 0..frames.
template <class F>
void for_each_sub_block(std::size_t frames, F&& f) noexcept {
  for (std::size_t offset = 0; offset < frames;) {
    const std::size_t count = std::min(frames - offset, kModelSubBlockFrames);
    f(offset, count);
    offset += count;
  }
}

class ModelOutput {
 public:
  // Zeroed scratch buffers; the gain starts settled at `gain`.
  ModelOutput(float sample_rate, float gain);

  // Mixes the next min(left, right) frames into the buffers. Silent: only the
  // gain advances. Otherwise, per sub-block, render_voices(scratch_left,
  // scratch_right) adds the voices into cleared scratch spans of the
  // sub-block's length, which are then mixed in under the per-frame gain.
  template <class RenderVoices>
  void render(std::span<float> left, std::span<float> right, bool sounding, RenderVoices&& render_voices) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    if (!sounding) {
      gain_.skip(n);
      return;
    }
    for_each_sub_block(n, [&](std::size_t offset, std::size_t count) {
      const std::span<float> scratch_left(scratch_left_.data(), count);
      const std::span<float> scratch_right(scratch_right_.data(), count);
      std::fill(scratch_left.begin(), scratch_left.end(), 0.0f);
      std::fill(scratch_right.begin(), scratch_right.end(), 0.0f);
      render_voices(scratch_left, scratch_right);
      add_under_gain(gain_, scratch_left, scratch_right, left.subspan(offset, count), right.subspan(offset, count));
    });
  }

  GainSmoother& gain() noexcept { return gain_; }
  const GainSmoother& gain() const noexcept { return gain_; }

 private:
  std::vector<float> scratch_left_;
  std::vector<float> scratch_right_;
  GainSmoother gain_;
};

}  // namespace tambrelo
