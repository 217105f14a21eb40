#include "tambrelo/synth/latency/track_alignment.hpp"

#include <cmath>
#include <limits>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

std::uint64_t floor_to_u64(float d) noexcept {
  const double f = std::floor(static_cast<double>(d));
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// The taps put their peak 31 frames (plus the fraction) into the window. A
// delay of 31 + f is the shortest a fractional line can realise: its taps then
// start at the frame just written.
constexpr std::uint64_t kShortestFractionalFrames = kFractionalDelayCentre;
constexpr std::uint64_t kCapacityLimit = std::uint64_t{1} << 60;

}  // namespace

tl::expected<TrackAlignment, ReservationError> TrackAlignment::try_new(float latency, float plan_latency,
                                                                       const std::shared_ptr<ResourcePool>& pool) {
  const float l = latency;
  const float p = plan_latency;
  // 1. Latencies
  if (!std::isfinite(l) || l < 0.0f || l > kMaxInstrumentLatency || !std::isfinite(p) || p < l) {
    return tl::unexpected(ReservationError{LayoutError::InvalidShape});
  }
  TrackAlignment alignment;
  alignment.latency = l;
  // 2. No delay
  const float d = p - l;
  alignment.delay = d;
  if (d <= 0.0f) return alignment;

  // 3. Whole and fractional parts
  const std::uint64_t n = floor_to_u64(d);
  const float f = d - std::trunc(d);

  std::uint64_t capacity = 0;
  std::uint64_t integer_delay = 0;
  bool fractional = false;
  bool overflow = false;
  if (f == 0.0f) {
    // 4. Integer line
    capacity = n;
  } else {
    // 5. Fractional line
    if (n < kShortestFractionalFrames) return tl::unexpected(ReservationError{LayoutError::InvalidShape});
    integer_delay = n - kShortestFractionalFrames;
    fractional = true;
    overflow = n > std::numeric_limits<std::uint64_t>::max() - 33;
    capacity = overflow ? 0 : n + 33;
  }
  // 6. Ring size
  if (overflow || capacity >= kCapacityLimit) return tl::unexpected(ReservationError{LayoutError::CapacityOverflow});

  // 7. Storage
  if (pool && capacity * sizeof(StereoFrame) != 0) {
    auto reserved = pool->reserve(capacity * sizeof(StereoFrame), 1);
    if (!reserved) return tl::unexpected(reserved.error());
    alignment.reservation.emplace(std::move(*reserved));
  }

  // 8. The line
  alignment.latency_line.emplace(fractional, f, capacity, integer_delay);
  return alignment;
}

TrackAlignment::TrackAlignment(float latency, float plan_latency) {
  auto built = try_new(latency, plan_latency, nullptr);
  if (!built) stop_program("valid addressable track alignment");
  *this = std::move(*built);
}

}  // namespace tambrelo
