/*
 * Reads four or eight interpolated stereo frames in one batch. Each lane's position and rate
 * become a sinc address and a window start, the windows are resolved for all lanes, and a kernel
 * of matching width writes the output. Batches with a huge position first go through a copy with
 * normalised positions.
 */
#include <array>
#include <cmath>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {

namespace {

// From 2^63 on, a whole position no longer fits a signed 64-bit integer. Infinities and NaN do not
// count as huge and take the ordinary path.
bool is_huge(double position) noexcept { return std::isfinite(position) && std::fabs(position) >= 0x1p63; }

// Addresses every lane, takes its windows and hands the batch to the kernel.
template <std::size_t N, class Kernel>
void read_normalised_batch(std::span<StereoFrame, N> output, std::span<const SincReadRequest, N> requests, bool looping,
                           Kernel&& kernel) noexcept {
  // Addressing, lane 0 first.
  std::array<SincAddress, N> addresses;
  std::array<SincIndex, N> starts;
  for (std::size_t lane = 0; lane < N; ++lane) {
    const SincAddressing a = sinc_address(requests[lane].position, requests[lane].rate);
    addresses[lane] = a.address;
    starts[lane] = a.window_start();
  }
  // Windows: in place, or each crossing lane gathered into its own buffer.
  std::array<SincGatherBuffer, N> buffers;
  std::array<SincWindowPair, N> windows;
  sinc_batch_windows(requests, starts, looping, buffers, windows);
  // The buffers must live until the kernel returns, as gathered windows are read from them.
  kernel(addresses, windows, output);
}

template <std::size_t N, class Kernel>
void read_batch(std::span<StereoFrame, N> output, std::span<const SincReadRequest, N> requests, bool looping,
                Kernel&& kernel) noexcept {
  bool any_huge = false;
  // A single huge lane sends the whole batch through the copy, since the kernel takes all lanes
  // together.
  for (const SincReadRequest& request : requests) any_huge = any_huge || is_huge(request.position);
  if (!any_huge) {
    read_normalised_batch<N>(output, requests, looping, kernel);
    return;
  }
  // Huge positions: normalise every lane once and read the normalised copy.
  std::array<SincReadRequest, N> normalised;
  for (std::size_t lane = 0; lane < N; ++lane) {
    normalised[lane] = requests[lane];
    // Only the position changes; each lane is normalised against its own sample length.
    normalised[lane].position = normalise_sinc_position(requests[lane].position, requests[lane].left.size(), looping);
  }
  read_normalised_batch<N>(output, normalised, looping, kernel);
}

}  // namespace

void SincTable::read_batch4(std::span<StereoFrame, 4> output, std::span<const SincReadRequest, 4> requests,
                            bool looping) const noexcept {
  read_batch<4>(output, requests, looping, [this](const auto& a, const auto& w, auto out) { read_four(a, w, out); });
}

void SincTable::read_batch8(std::span<StereoFrame, 8> output, std::span<const SincReadRequest, 8> requests,
                            bool looping) const noexcept {
  read_batch<8>(output, requests, looping, [this](const auto& a, const auto& w, auto out) { read_eight(a, w, out); });
}

}  // namespace tambrelo::dsp
