#pragma once
// One sampler voice: the shared stereo sample read at a transposed speed by
// four-point Catmull-Rom interpolation, once to the end or looping, under a
// legacy ADSR envelope and the velocity's square. Positions and increments are
// binary64 so long samples keep their pitch. Audio thread after construction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tambrelo/synth/instruments/sampler/sampler_lanes.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_spec.hpp"
#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

class SamplerVoice {
 public:
  // The spec should be sanitised against the sample, which must not be null.
  SamplerVoice(float sample_rate, std::shared_ptr<const SamplerSample> sample, const SamplerSpec& spec);

  // Envelope coefficients and the increment from the new spec; stage, level
  // and position stay.
  void apply_spec(const SamplerSpec& spec) noexcept;
  // From the sample's first frame; the envelope attacks from its level. A
  // fading voice is cut short first.
  void start(std::uint8_t key, float cents, float velocity) noexcept;
  void release() noexcept { envelope_.release(); }
  void start_fade() noexcept { fading_ = true; }
  // Adds up to `frames` frames into the buffers; stops once the voice is idle.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  void reset() noexcept;
  // Into a lane of a block, and back from it after the kernel rendered it.
  void load_lane(SamplerLaneBlock& block, std::size_t lane) const noexcept;
  void store_lane(const SamplerLaneBlock& block, std::size_t lane) noexcept;

  bool active() const noexcept { return !envelope_.idle(); }
  bool releasing() const noexcept { return envelope_.stage() == AdsrStage::Release; }
  bool held() const noexcept { return active() && !releasing(); }

  double base_ratio() const noexcept { return base_ratio_; }
  double position() const noexcept { return position_; }
  double increment() const noexcept { return increment_; }
  const LegacyAdsr& envelope() const noexcept { return envelope_; }
  const SamplerSpec& spec() const noexcept { return spec_; }
  float pitch() const noexcept { return pitch_; }
  float velocity_gain() const noexcept { return velocity_gain_; }
  bool ended() const noexcept { return ended_; }
  bool fading() const noexcept { return fading_; }
  const SamplerSample& sample() const noexcept { return *sample_; }

 private:
  void update_increment() noexcept;
  void go_idle() noexcept;
  // Up to n frames of both channels from the position, which steps on (and
  // loops); a one-shot stops after the read that passes its end, setting
  // reached_end. Returns the frames read.
  std::size_t read_run(float* left, float* right, std::size_t n, bool& reached_end) noexcept;
  // At most 256 frames; each returns the frames it rendered, fewer only when
  // the voice went idle.
  std::size_t render_run(float* left, float* right, std::size_t n) noexcept;
  std::size_t render_fading(float* left, float* right, std::size_t n) noexcept;

  double base_ratio_;
  double position_ = 0.0;
  double increment_ = 0.0;
  std::shared_ptr<const SamplerSample> sample_;
  LegacyAdsr envelope_;
  float pitch_;
  float velocity_gain_ = 0.0f;
  float fade_ = 1.0f;
  float fade_coefficient_;
  SamplerSpec spec_;
  bool ended_ = false;
  bool fading_ = false;
};

}  // namespace tambrelo
