#pragma once
// One guitar voice: a waveguide string faded in by a short pick transient and
// passed through the guitar body. A note-off shortens the string's decay to
// the release time; the voice ends once both the string and a 20 ms follower
// of its output have died away, or at the end of an all-sound-off fade. Mono.
// Audio thread after construction.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_lanes.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {

// Below this the output follower counts the voice as silent.
inline constexpr float kGuitarSilentOutput = 1e-10f;

// The smoothstep weight of the pick ramp at r: (3 - 2r) r^2.
inline float pick_ramp_weight(float r) noexcept { return (3.0f - 2.0f * r) * r * r; }

class GuitarVoice {
 public:
  // The spec should be sanitised; `index` is the voice's slot in the pool and
  // enters its noise seed.
  GuitarVoice(float sample_rate, std::uint32_t index, const GuitarSpec& spec);

  // A new seed reseeds the string without silencing it; damping, decay
  // (unless released), pick ramp and body from the new spec.
  void apply_spec(const GuitarSpec& spec) noexcept;
  // Re-striking the key of a ringing voice adds to its string; any other
  // start clears the string and the pick ramp first.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void release() noexcept;
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into both buffers; stops once the voice ends.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  // Ends the voice.
  void reset() noexcept { end(); }
  // The voice into a lane of a kernel block (its string's line stays its
  // own), and its state taken back; a voice that ended there ends.
  void load_lane(GuitarLaneBlock& block, std::size_t lane) noexcept;
  void store_lane(const GuitarLaneBlock& block, std::size_t lane) noexcept;

  bool active() const noexcept { return active_; }
  bool releasing() const noexcept { return released_; }
  bool held() const noexcept { return active_ && !released_; }

  const WaveguideString& string() const noexcept { return string_; }
  const GuitarBody& body() const noexcept { return body_; }
  const GuitarSpec& spec() const noexcept { return spec_; }
  std::uint32_t index() const noexcept { return index_; }
  float pick_ramp() const noexcept { return pick_ramp_; }
  float pick_ramp_step() const noexcept { return pick_ramp_step_; }
  float output_energy() const noexcept { return output_energy_; }
  bool struck() const noexcept { return struck_; }
  bool fading() const noexcept { return fading_; }
  std::uint8_t key() const noexcept { return key_; }

 private:
  void end() noexcept;
  // The string and the pick ramp for n frames (at most 256) into x[j x
  // stride]; returns how many leading frames left the string sounding.
  std::size_t string_run(float* x, std::size_t stride, std::size_t n) noexcept;

  WaveguideString string_;
  GuitarBody body_;
  GuitarSpec spec_;
  std::uint32_t index_;
  float sample_rate_;
  float output_energy_ = 0.0f;
  float output_energy_coefficient_;
  float pick_ramp_ = 0.0f;
  float pick_ramp_step_;
  float fade_ = 1.0f;
  float fade_coefficient_;
  bool struck_ = false;
  std::uint8_t key_ = 0;
  bool released_ = false;
  bool active_ = false;
  bool fading_ = false;
};

// 1 / max(rate x pick_attack_ms / 1000 x multiplier, 1).
float pick_ramp_step_for(float sample_rate, float pick_attack_ms, float multiplier = 1.0f) noexcept;
// 1 - exp(-1 / (0.02 x rate)): the 20 ms output follower.
float output_follower_coefficient(float sample_rate) noexcept;

}  // namespace tambrelo
