#pragma once
// A stereo recording prepared for reads at any fractional position and rate:
// its full-rate frames (level 0) and decimated copies (levels 1..L, each
// factor source frames per level frame), read by windowed-sinc interpolation
// whose bandwidth follows the rate. A read picks the level that suits its
// rate and fades linearly toward the next one. Immutable and shared between
// voices; the reads allocate nothing, take no lock and never fail, so they
// run on the audio thread. Preparation runs on the construction thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/stereo_frame.hpp"
#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"

namespace tambrelo {

// Level 0: the frames as recorded. Both channels hold the same count.
struct SampleSource {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 48000;  // Hz

  std::size_t frame_count() const noexcept { return left.size(); }
};

// Level frame j stands for source position j x factor.
struct SampleLevel {
  std::vector<float> left;
  std::vector<float> right;
  double factor = 2.0;

  std::size_t frame_count() const noexcept { return left.size(); }
};

// The level a read at some rate uses, the level rate it reads at, and the
// weight of the next level's read (0: no second read).
struct SampleLevelChoice {
  std::size_t level = 0;
  double magnitude = 0.0;  // |rate|, 0 when not finite
  double fade = 0.0;
};

struct PreparedSample {
  SharedBlock<SampleSource> source;
  std::vector<SampleLevel> levels;  // factors increasing, all above 1
  std::shared_ptr<const dsp::SincTable> sinc;
  bool looping = false;  // reads beyond an end wrap around, else repeat the edge frame

  std::size_t frame_count() const noexcept { return source->frame_count(); }
  // Level 0 is the source, factor 1; an index past the levels stops.
  double factor(std::size_t level) const noexcept { return level == 0 ? 1.0 : checked_at(levels, level - 1).factor; }
  SampleLevelChoice choose_level(double rate) const noexcept;
  // The windowed-sinc request of one read at a level (rate non-negative).
  dsp::SincReadRequest level_request(std::size_t level, double position, double rate) const noexcept;

  StereoFrame read_at_level(std::size_t level, double position, double rate) const noexcept;
  StereoFrame read(double position, double rate) const noexcept;
  // Lane i reads as read(positions[i], rates[i]) does. They return the batch
  // calls made: 1, or 2 when some lane fades.
  std::size_t read_batch4(std::span<StereoFrame, 4> output, std::span<const double, 4> positions,
                          std::span<const double, 4> rates) const noexcept;
  std::size_t read_batch8(std::span<StereoFrame, 8> output, std::span<const double, 8> positions,
                          std::span<const double, 8> rates) const noexcept;
};

inline constexpr std::size_t kMaxSampleLevels = 8;
inline constexpr std::size_t kMinSampleLevelFrames = 64;

using SamplePreparationError = std::variant<SampleRegionError, SampleAssetError>;

// The half-band low-pass each level is filtered by before 2:1 decimation:
// the odd-offset taps 1, 3, ..., of a Kaiser-windowed sinc whose centre tap
// is 0.5.
std::vector<double> sample_level_taps();

// Levels of factors 2, 4, 8, ... of ceil(n / 2) frames each, while a level
// keeps at least 64 frames, at most 8 of them. Refuses a source without
// frames, channels of unequal length and a rate of 0. Takes the process's
// sinc table (the first call builds it).
tl::expected<SharedBlock<PreparedSample>, SamplePreparationError> prepare_sample(std::span<const float> left,
                                                                                 std::span<const float> right,
                                                                                 std::uint32_t sample_rate,
                                                                                 bool looping);

}  // namespace tambrelo
