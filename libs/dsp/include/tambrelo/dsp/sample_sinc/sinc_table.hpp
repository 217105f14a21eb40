#pragma once
// Windowed-sinc reads of stereo samples at fractional positions and rates.
// One immutable table of taps is shared by every reader on every thread: 33
// bandwidth levels (level L serves the rate 1 + L/32) of 513 phase rows (row p
// serves the fraction p/512) of 64 binary32 taps. A read blends the four rows
// around its phase and level and takes each channel's dot product with a
// 64-sample window around the position.
//
// The table is built off the audio thread; the reads keep no state, allocate
// nothing and take no lock, so they may run on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tambrelo/base/stereo_frame.hpp"

namespace tambrelo::dsp {

inline constexpr std::size_t kSincTaps = 64;
inline constexpr std::size_t kSincPhases = 512;
inline constexpr std::size_t kSincPhaseRows = kSincPhases + 1;
inline constexpr std::size_t kSincLevels = 33;
inline constexpr std::size_t kSincTableValues = kSincLevels * kSincPhaseRows * kSincTaps;
inline constexpr std::size_t kSincTableBytes = kSincTableValues * sizeof(float);
static_assert(kSincTableBytes == 4'333'824);

// One lane of a batch. The left channel's length governs wrap-around, clamping
// and the in-place test; the right channel must hold at least as many samples
// as the window needs.
struct SincReadRequest {
  std::span<const float> left;
  std::span<const float> right;
  double position = 0.0;  // in samples, 0 = the first sample
  double rate = 1.0;      // samples advanced per output sample
};

// Row (level r, phase o) is r * 513 + o; the fractions lead toward the next
// phase row and the next level.
struct SincAddress {
  std::uint32_t row;
  double phase_fraction;
  double level_fraction;
};

// The weights of rows (r, o), (r, o + 1), (r + 1, o), (r + 1, o + 1) in a
// read's blend, in binary32.
struct SincBlendWeights {
  float w00;
  float w01;
  float w10;
  float w11;
};
SincBlendWeights sinc_blend_weights(const SincAddress& address) noexcept;

// The 64 taps of each channel: straight from the sample, or from a gather
// buffer.
struct SincWindowPair {
  const float* left;
  const float* right;
};

// 64 left taps, then 64 right taps.
using SincGatherBuffer = std::array<float, 2 * kSincTaps>;

// Immutable once built.
class SincTable {
 public:
  // Builds a table (binary64 design, about 30 ms, 4.3 MB). Programs take the
  // process's one table from shared_sinc_table() instead.
  static std::shared_ptr<const SincTable> build();

  std::span<const float> taps() const noexcept { return taps_; }
  std::span<const float, kSincTaps> row(std::size_t level, std::size_t phase_row) const noexcept;

  // Reads, on any thread, the audio thread included.
  StereoFrame read_stereo(std::span<const float> left, std::span<const float> right, double position, double rate,
                          bool looping) const noexcept;
  void read_batch4(std::span<StereoFrame, 4> output, std::span<const SincReadRequest, 4> requests,
                   bool looping) const noexcept;
  void read_batch8(std::span<StereoFrame, 8> output, std::span<const SincReadRequest, 8> requests,
                   bool looping) const noexcept;

  // Kernels: lanes give the same bits as read_one of their own address and
  // windows.
  StereoFrame read_one(const SincAddress& address, SincWindowPair windows) const noexcept;
  void read_four(std::span<const SincAddress, 4> addresses, std::span<const SincWindowPair, 4> windows,
                 std::span<StereoFrame, 4> output) const noexcept;
  void read_eight(std::span<const SincAddress, 8> addresses, std::span<const SincWindowPair, 8> windows,
                  std::span<StereoFrame, 8> output) const noexcept;

 private:
  SincTable() = default;
  std::vector<float> taps_;
};

// The process's table, built by the first call and shared after it. The first
// call takes tens of milliseconds: make it when a sample reader is prepared,
// never on the audio thread.
std::shared_ptr<const SincTable> shared_sinc_table();

}  // namespace tambrelo::dsp
