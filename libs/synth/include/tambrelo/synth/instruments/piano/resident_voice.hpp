#pragma once
// The resident sampled piano: every note plays from samples held entirely in
// memory, read with four-point Catmull-Rom interpolation, shaped like the
// streamed voice (velocity low-pass, envelope, key pan) with a fixed velocity
// curve, and ending when its sample runs out. No decode worker.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"

namespace tambrelo {

// Shared and immutable. The channels may differ in length; playback ends at
// the end of the left one.
struct ResidentSample {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 48000;
};

struct ResidentLayer {
  std::shared_ptr<const ResidentSample> sample;
  float tune = 0.0f;  // cents
  float gain = 1.0f;  // linear
  std::uint8_t root_key = 60;
};

inline constexpr std::size_t kResidentRoutingEntries = 128 * 128;

// The resident source of a piano spec. Refuses no layer, a layer without a
// sample or with sample rate 0, fewer than 16384 routing entries and an entry
// that names no layer; the voices rely on all of it.
tl::expected<PianoSource::Resident, PcmError> make_resident_source(
    std::shared_ptr<const std::vector<ResidentLayer>> layers,
    std::shared_ptr<const std::vector<std::uint16_t>> routing);
// The same checks on a source that already exists.
tl::expected<void, PcmError> check_resident_source(const PianoSource::Resident& source);

// The four-point Catmull-Rom curve through p1 (t = 0) and p2 (t = 1), for a
// float or, lane by lane in the same order of operations, a vector of them.
template <class V>
[[gnu::always_inline]] inline V catmull_rom_lanes(V p0, V p1, V p2, V p3, V t) noexcept {
  return (((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
          (0.5f * p2 - 0.5f * p0)) *
             t +
         p1;
}
inline float catmull_rom(float p0, float p1, float p2, float p3, float t) noexcept {
  return catmull_rom_lanes(p0, p1, p2, p3, t);
}

// Catmull-Rom at x over count samples, the indices clamped to the ends: exact
// at integer positions. 0 for an empty array.
float catmull_rom_read(const float* samples, std::size_t count, double x) noexcept;
inline float catmull_rom_read(std::span<const float> samples, double x) noexcept {
  return catmull_rom_read(samples.data(), samples.size(), x);
}

// Catmull-Rom reads of both channels, each `frames` long at least, at
// positions position + k * increment for k < m, every floor at least 1, two
// short of `frames` and below 2^31: frame k into left[k] and right[k], as
// catmull_rom gives it.
using ResidentReads = void (*)(const float* sample_left, const float* sample_right, std::size_t frames, double position,
                               double increment, std::size_t m, float* left, float* right) noexcept;
// Its builds: four frames to a vector (SSE2, every processor), eight (avx2)
// and sixteen (avx-512).
void resident_reads_sse2(const float* sample_left, const float* sample_right, std::size_t frames, double position,
                         double increment, std::size_t m, float* left, float* right) noexcept;
void resident_reads_avx2(const float* sample_left, const float* sample_right, std::size_t frames, double position,
                         double increment, std::size_t m, float* left, float* right) noexcept;
void resident_reads_avx512(const float* sample_left, const float* sample_right, std::size_t frames, double position,
                           double increment, std::size_t m, float* left, float* right) noexcept;

class ResidentVoice : public SampledVoiceBase {
 public:
  // Idle on layer 0 at key 60. The source must have passed its checks; the
  // instrument keeps its tables alive.
  ResidentVoice(const PianoSource::Resident& source, float rate, const PianoTone& tone);

  void start(std::uint8_t key, float note_cents, float velocity) noexcept;
  void reset() noexcept;
  void apply_tone(const PianoTone& tone) noexcept;
  void render(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept;
  // The same, one frame after another: the path a running fade takes.
  void render_each_frame(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept;
  // render, not fading, in two halves, so that the piano can shape several
  // voices' first runs together: the first run of up to n frames, then the
  // rest of the `frames` (its first run shaped already when `shaped`).
  void prepare(SampledRun& run, std::size_t n) noexcept;
  void finish(SampledRun& run, bool shaped, std::span<float> left, std::span<float> right, std::size_t frames) noexcept;
  float layer_gain() const noexcept { return (*layers_)[layer_].gain; }
  // The reads of a SIMD tier other than the one the voice chose.
  void use_reads(ResidentReads reads) noexcept { reads_ = reads; }

  double position() const noexcept { return position_; }

 private:
  void update_step() noexcept;
  // Up to n interpolated samples of both channels, stepping after each;
  // stops at the end of the left channel.
  std::size_t read_samples(float* left, float* right, std::size_t n) noexcept;

  const std::vector<ResidentLayer>* layers_;
  const std::uint16_t* routing_;
  ResidentReads reads_;
  double position_ = 0.0;
};

}  // namespace tambrelo
