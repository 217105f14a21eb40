#pragma once
// One plucked-string voice: a waveguide string and no envelope. A note plucks
// the string, which rings out over the spec's decay; a note-off damps it to a
// short decay. Mono. Audio thread after construction.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/instruments/pluck/pluck_spec.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {

// A released string rings out over this many seconds.
inline constexpr float kPluckReleaseSeconds = 0.08f;

class PluckVoice {
 public:
  // The spec should be sanitised. Every voice's string starts from the same
  // noise seed, so the same note gives the same burst on any voice.
  PluckVoice(float sample_rate, const PluckSpec& spec);

  // Damping, then (unless released) the decay, from the new spec.
  void apply_settings(const PluckSpec& spec) noexcept;
  // Plucks; a ringing string keeps ringing under the new burst, a fading one
  // is cleared first.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  // Damps the string to the short release decay.
  void release() noexcept;
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into both buffers; stops once the string is silent.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void reset() noexcept;

  bool active() const noexcept { return !string_.silent(); }
  bool releasing() const noexcept { return released_; }
  bool held() const noexcept { return active() && !released_; }

  const WaveguideString& string() const noexcept { return string_; }
  const PluckSpec& spec() const noexcept { return spec_; }
  bool fading() const noexcept { return fading_; }
  float fade() const noexcept { return fade_; }

 private:
  void end_fade() noexcept;

  WaveguideString string_;
  PluckSpec spec_;
  float fade_ = 1.0f;
  float fade_coefficient_;
  bool released_ = false;
  bool fading_ = false;
};

}  // namespace tambrelo
