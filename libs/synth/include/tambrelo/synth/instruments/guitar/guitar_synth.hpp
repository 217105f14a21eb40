#pragma once
// The acoustic-guitar instrument (instrument kind 8): pooled guitar voices,
// mixed in mono and placed in the stereo field by a pan law under a smoothed
// master gain. It has no sustain handling of its own: the note adapter around
// it holds note-offs while the pedal is down. Built on the owner thread; every
// slot then runs on the audio thread without allocating.

#include <cstdint>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_voice.hpp"
#include "tambrelo/synth/voice/polyphonic_model.hpp"

namespace tambrelo {

static_assert(sizeof(GuitarSpec) <= kInstrumentEventPayloadBytes);

// 48000 when not finite, then 8000..384000: the string models' rate.
float string_model_sample_rate(float sample_rate) noexcept;

// The pan law: sqrt(1 - pan) on the left, sqrt(1 + pan) on the right.
struct PanGains {
  float left;
  float right;
};
PanGains pan_gains(float pan) noexcept;

class GuitarSynth final : public PolyphonicModel<GuitarVoice> {
 public:
  // Voices: 1 when 0, else at most 64; voice i is seeded from i and the spec's
  // seed. The spec is sanitised.
  GuitarSynth(float sample_rate, std::uint64_t voices, const GuitarSpec& spec);

  // Kind 5 only: the sanitised spec is stored, gain and pan glide to it and
  // every voice applies it.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void render(std::span<float> left, std::span<float> right) noexcept override;
  void reset() noexcept override;

  const GuitarSpec& spec() const noexcept { return spec_; }
  float sample_rate() const noexcept { return sample_rate_; }
  const GainSmoother& pan_left() const noexcept { return pan_left_; }
  const GainSmoother& pan_right() const noexcept { return pan_right_; }
  // Above the scalar tier the bodies of four voices at a time run side by
  // side in SIMD lanes (SSE2, which every x86-64 has), with the same samples.
  SimdTier simd_tier() const noexcept { return tier_; }

 private:
  // The bodies, output followers and fades of up to four voices (pool
  // indices) over `count` frames, added into `mono` in pool order.
  void render_body_lanes(const std::size_t* voices, std::size_t filled, std::span<float> mono,
                         std::size_t count) noexcept;

  std::vector<float> scratch_left_;
  std::vector<float> scratch_right_;
  float sample_rate_;
  GuitarSpec spec_;
  GainSmoother pan_left_;
  GainSmoother pan_right_;
  SimdTier tier_;
};

}  // namespace tambrelo
