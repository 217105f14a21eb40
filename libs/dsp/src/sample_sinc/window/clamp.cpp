#include <algorithm>
#include <cstdint>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {

namespace {

constexpr SincIndex kTaps = static_cast<SincIndex>(kSincTaps);

// Stops when the channel does not hold [first, first + count).
void check_slice(std::span<const float> channel, SincIndex first, SincIndex count) noexcept {
  TAMBRELO_INVARIANT(first >= 0 && first + count <= static_cast<SincIndex>(channel.size()),
                     "slice index out of range");
}

SincWindowPair buffer_windows(const SincGatherBuffer& buffer) noexcept {
  return {buffer.data(), buffer.data() + kSincTaps};
}

}  // namespace

std::size_t clamp_sample_index(SincIndex index, std::int64_t last) noexcept {
  if (last < 0) stop_program_fmt("min > max. min = {}, max = {}", 0, last);
  if (index < 0) return 0;
  if (index > last) return static_cast<std::size_t>(last);
  return static_cast<std::size_t>(index);
}

std::optional<SincWindowPair> sinc_direct_window(std::span<const float> left, std::span<const float> right,
                                                 SincIndex start) noexcept {
  if (start < 0 || start + kTaps > static_cast<SincIndex>(left.size())) return std::nullopt;
  check_slice(right, start, kTaps);
  const auto first = static_cast<std::size_t>(start);
  return SincWindowPair{left.data() + first, right.data() + first};
}

std::optional<SincWindowPair> sinc_lane_window(std::span<const SincReadRequest> requests,
                                               std::span<const SincIndex> window_starts, std::size_t lane) noexcept {
  TAMBRELO_INVARIANT(lane < requests.size() && lane < window_starts.size(), "sinc batch lane out of range");
  return sinc_direct_window(requests[lane].left, requests[lane].right, window_starts[lane]);
}

SincWindowPair gather_sinc_window(std::span<const float> left, std::span<const float> right, SincIndex start,
                                  bool looping, SincGatherBuffer& buffer) noexcept {
  if (!looping) return gather_sinc_window_clamped(left, right, start, buffer);

  const auto length = static_cast<SincIndex>(left.size());
  TAMBRELO_INVARIANT(length != 0, "remainder by zero: the sample is empty");
  SincIndex from = start % length;
  if (from < 0) from += length;

  // A run to the end of the sample, then runs from its first sample.
  SincIndex filled = 0;
  while (filled < kTaps) {
    const SincIndex run = std::min(kTaps - filled, length - from);
    check_slice(right, from, run);
    const auto first = static_cast<std::size_t>(from);
    const auto count = static_cast<std::size_t>(run);
    const auto at = static_cast<std::size_t>(filled);
    std::copy_n(left.data() + first, count, buffer.data() + at);
    std::copy_n(right.data() + first, count, buffer.data() + kSincTaps + at);
    filled += run;
    from = 0;
  }
  return buffer_windows(buffer);
}

SincWindowPair gather_sinc_window_clamped(std::span<const float> left, std::span<const float> right,
                                          SincIndex start, SincGatherBuffer& buffer) noexcept {
  const auto last = static_cast<std::int64_t>(left.size()) - 1;
  // The clamped indices rise with j, so the last tap's is the largest.
  check_slice(right, 0, static_cast<SincIndex>(clamp_sample_index(start + kTaps - 1, last)) + 1);
  for (std::size_t j = 0; j < kSincTaps; ++j) {
    const std::size_t index = clamp_sample_index(start + static_cast<SincIndex>(j), last);
    buffer[j] = left[index];
    buffer[kSincTaps + j] = right[index];
  }
  return buffer_windows(buffer);
}

}  // namespace tambrelo::dsp
