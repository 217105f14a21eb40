#pragma once
// Addressing and windows of the windowed-sinc reads: how a position and a rate
// become a table row with two fractions, and how the 64-sample window of each
// channel is taken in place or gathered with loop wrap-around or edge clamping.
// Index arithmetic is exact: window starts and the indices around them are
// 128-bit, so nothing wraps whatever the position. No allocation, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"

namespace tambrelo::dsp {

// Wide enough for s = i - 31 at i = -2^63 and for s + 64 at i = 2^63 - 1.
__extension__ typedef __int128 SincIndex;

// The window starts this many samples before the integer part.
inline constexpr std::int64_t kSincWindowLead = 31;

// For a finite position of magnitude 2^63 or more: loop mode takes it modulo
// the length (plus the length when negative), edge mode puts the window wholly
// before the first sample (-64) or after the last (length + 64). Every other
// position, non-finite ones included, is returned unchanged.
double normalise_sinc_position(double position, std::size_t length, bool looping) noexcept;

struct SincAddressing {
  SincAddress address;
  std::int64_t integer_part = 0;
  SincIndex window_start() const noexcept { return SincIndex{integer_part} - kSincWindowLead; }
};

// The integer part saturates (NaN gives 0); a NaN rate counts as 1. Phase rows
// stop at 511 and levels at 31, whose fraction reaches 1 from rate 2.
SincAddressing sinc_address(double position, double rate) noexcept;

// The windows straight from the sample when [start, start + 64) lies inside the
// left channel; the right channel must then hold them too, or the program
// stops ("slice index out of range").
std::optional<SincWindowPair> sinc_direct_window(std::span<const float> left, std::span<const float> right,
                                                 SincIndex start) noexcept;

// The direct windows of one lane of a batch, or none when its window crosses an
// end. A lane beyond the batch stops the program.
std::optional<SincWindowPair> sinc_lane_window(std::span<const SincReadRequest> requests,
                                               std::span<const SincIndex> window_starts, std::size_t lane) noexcept;

// The windows of a batch's lanes, in lane order: direct where a lane's window
// lies inside its sample, else gathered into that lane's own buffer (the other
// buffers are not touched).
void sinc_batch_windows(std::span<const SincReadRequest> requests, std::span<const SincIndex> window_starts,
                        bool looping, std::span<SincGatherBuffer> buffers, std::span<SincWindowPair> windows) noexcept;

// Fills the buffer with the window, wrapped (looping) or clamped, and returns
// the two windows inside it. Loop mode copies runs: from start mod L to the end
// of the sample, then from 0 in runs of at most L. An empty left channel stops
// the program, and so does a right channel shorter than the samples taken.
SincWindowPair gather_sinc_window(std::span<const float> left, std::span<const float> right, SincIndex start,
                                  bool looping, SincGatherBuffer& buffer) noexcept;
// Edge mode: tap j is sample clamp_sample_index(start + j, L - 1).
SincWindowPair gather_sinc_window_clamped(std::span<const float> left, std::span<const float> right, SincIndex start,
                                          SincGatherBuffer& buffer) noexcept;

// The index clamped into [0, last]; a negative last (an empty sample) stops the
// program ("min > max. min = 0, max = -1").
std::size_t clamp_sample_index(SincIndex index, std::int64_t last) noexcept;

}  // namespace tambrelo::dsp
