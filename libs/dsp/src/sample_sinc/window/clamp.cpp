/*
 * Finds the run of kSincTaps stereo samples that a sinc read multiplies with its taps. A window
 * wholly inside the sample is handed out as pointers into the sample data. Otherwise it is
 * assembled in the caller's buffer, wrapping round for a looping sample and repeating the edge
 * samples for any other. Bounds are decided on the left channel and the right one is then checked
 * against the same range, so a right channel too short for it stops the program. The returned
 * pointers own nothing and last only as long as the sample or buffer behind them.
 */
#include <algorithm>
#include <cstdint>
#include <utility>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {

namespace {

constexpr SincIndex kTaps = static_cast<SincIndex>(kSincTaps);

// Stops when the channel does not hold [first, first + count).
void check_slice(std::span<const float> channel, SincIndex first, SincIndex count) noexcept {
  TAMBRELO_INVARIANT(first >= 0 && first + count <= static_cast<SincIndex>(channel.size()), "slice index out of range");
}

// Left taps fill the first kSincTaps places of the buffer and right taps the next ones; both
// gather functions write in this layout.
SincWindowPair buffer_windows(const SincGatherBuffer& buffer) noexcept {
  return {buffer.data(), buffer.data() + kSincTaps};
}

}  // namespace

std::size_t clamp_sample_index(SincIndex index, std::int64_t last) noexcept {
  // An empty sample arrives here as last = -1 and stops the program before an edge sample that
  // does not exist is read.
  if (last < 0) stop_program_fmt("min > max. min = {}, max = {}", 0, last);
  if (index < 0) return 0;
  if (index > last) return static_cast<std::size_t>(last);
  return static_cast<std::size_t>(index);
}

std::optional<SincWindowPair> sinc_direct_window(std::span<const float> left, std::span<const float> right,
                                                 SincIndex start) noexcept {
  // With 64 taps and 100 samples, start 36 still qualifies since 36 + 64 = 100, and start 37 needs
  // a gathered window.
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
  // The remainder takes the sign of start, so a negative one needs one more length: start -3 in a
  // sample of 10 gives -3, then 7.
  SincIndex from = start % length;
  if (from < 0) from += length;

  // A run to the end of the sample, then runs from its first sample.
  SincIndex filled = 0;
  // A sample shorter than the window is read several times over: length 10 from index 7 fills 64
  // taps with a run of 3, six runs of 10 and a last run of 1.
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

SincWindowPair gather_sinc_window_clamped(std::span<const float> left, std::span<const float> right, SincIndex start,
                                          SincGatherBuffer& buffer) noexcept {
  const auto last = static_cast<std::int64_t>(left.size()) - 1;
  // Tap j is sample clamp(start + j): a run repeating the first sample, the
  // samples inside, then a run repeating the last one.
  const std::size_t first = clamp_sample_index(start, last);
  const std::size_t end_index = clamp_sample_index(start + kTaps - 1, last);
  check_slice(right, 0, static_cast<SincIndex>(end_index) + 1);
  const auto before = static_cast<std::size_t>(std::clamp<SincIndex>(-start, 0, kTaps));
  // When the window lies entirely to one side, both ends clamp to the same index and the
  // difference would still count one sample, hence the explicit 0. With 10 samples and start -3,
  // before is 3, inside 10 and after 51.
  const std::size_t inside = start + kTaps - 1 < 0 || start > last ? 0 : end_index - first + 1;
  const std::size_t after = kSincTaps - before - inside;
  for (const auto& [from, to] :
       {std::pair{left.data(), buffer.data()}, std::pair{right.data(), buffer.data() + kSincTaps}}) {
    std::fill_n(to, before, from[0]);
    std::copy_n(from + first, inside, to + before);
    std::fill_n(to + before + inside, after, from[last]);
  }
  return buffer_windows(buffer);
}

void sinc_batch_windows(std::span<const SincReadRequest> requests, std::span<const SincIndex> window_starts,
                        bool looping, std::span<SincGatherBuffer> buffers, std::span<SincWindowPair> windows) noexcept {
  TAMBRELO_INVARIANT(
      window_starts.size() >= requests.size() && buffers.size() >= requests.size() && windows.size() >= requests.size(),
      "sinc batch spans shorter than its lanes");
  // A lane served directly leaves its buffer untouched; any other lane's window points into its
  // own buffer, so the buffers must outlive the windows.
  for (std::size_t lane = 0; lane < requests.size(); ++lane) {
    const SincReadRequest& r = requests[lane];
    if (const auto direct = sinc_direct_window(r.left, r.right, window_starts[lane])) {
      windows[lane] = *direct;
    } else {
      windows[lane] = gather_sinc_window(r.left, r.right, window_starts[lane], looping, buffers[lane]);
    }
  }
}

}  // namespace tambrelo::dsp
