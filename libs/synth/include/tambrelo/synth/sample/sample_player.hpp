#pragma once
// Plays one prepared sample: a region of it once, looped forward with a
// crossfaded seam, or back and forth, started by a note, a rising gate or a
// retrigger pulse, optionally frozen, read at a displaced position. One
// render per output sample on the audio thread: no allocation, at most two
// level reads.

#include <cstdint>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/sample/prepared_sample.hpp"

namespace tambrelo {

enum class PlaybackMode : std::uint8_t { OneShot = 0, Forward = 1, PingPong = 2 };

struct SamplePlayerSettings {
  float region_start = 0.0f;  // fractions of the sample
  float region_end = 1.0f;
  float note_start = 0.0f;  // fraction of the region
  float overlap_ms = 0.0f;
  float cosine_mix = 1.0f;
  PlaybackMode mode = PlaybackMode::OneShot;
  bool restart_on_note = true;
  bool freeze = false;
};

struct SamplePlayerOutput {
  double position = 0.0;  // the playhead before this sample's advance
  float left = 0.0f;
  float right = 0.0f;
  bool ended = false;
};

// The frames [start, end) of a region given as fractions of F frames (F at
// least 1): start below F, at least one frame; a non-finite start counts as
// 0, a non-finite end as 1.
struct SampleRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 1;
  std::uint64_t length() const noexcept { return end - start; }
};
SampleRegion sample_region(float region_start, float region_end, std::uint64_t frames) noexcept;

// fmod(x, m) lifted into [0, |m|) when negative.
double wrapped_phase(double x, double m) noexcept;

// Stops when the sample holds no frames, which a prepared sample never does.
void expect_sample_frames(std::uint64_t frames) noexcept;

struct SamplePlayerState {
  std::uint64_t region_start = 0;
  std::uint64_t region_end = 0;  // one past the region's last frame
  double rate_ratio = 1.0;       // source rate over output rate
  double position = 0.0;         // source frames
  double phase = 0.0;            // from region_start; in PingPong within [0, 2(len - 1))
  SharedBlock<PreparedSample> prepared;
  PlaybackMode mode = PlaybackMode::OneShot;
  bool started = false;
  bool ended = false;
  bool restart_request = false;  // a note start the voice posted
  bool gate_was_high = false;
  bool retrigger_was_high = false;

  // An output rate that is not finite counts as 48000 Hz; others are clamped
  // to 8000..1,536,000 Hz.
  SamplePlayerState(SharedBlock<PreparedSample> sample, double output_rate) noexcept;

  // `rate`: source frames per output sample at the source's own rate.
  SamplePlayerOutput render(const SamplePlayerSettings& settings, double rate, float position_signal, bool gate,
                            bool retrigger) noexcept;
  // Back to the built state; the rate ratio stays.
  void reset() noexcept;
  // Every field but the sample handle.
  void copy_state_from(const SamplePlayerState& twin) noexcept;
};

}  // namespace tambrelo
