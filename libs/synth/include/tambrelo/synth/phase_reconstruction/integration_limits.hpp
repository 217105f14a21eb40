#pragma once
// The limits of one source's phase-mixture integrations, and the settings
// record that carries them with the packed-evaluation flag.

#include <cstdint>
#include <optional>
#include <string>

namespace tambrelo::reconstruction {

// The tolerance split between ordinary panels and hull-admitted boundary panels.
struct ToleranceShares {
  double panel = 0.0;
  double boundary = 0.0;
  double per_boundary = 0.0;  // the boundary share over the boundary budget
};

struct IntegrationLimits {
  double tolerance = 0.0;       // accuracy target of every moment
  double boundary_share = 0.0;  // share of the tolerance kept for hull-admitted panels
  std::uint32_t panel_budget = 0;
  std::uint32_t component_budget = 0;
  std::uint32_t boundary_budget = 0;  // hull-admitted panels per sub-interval
  std::uint8_t depth_limit = 0;       // deepest panel split

  // Each share rounded down; none unless all three are greater than 0.
  static std::optional<ToleranceShares> tolerance_shares(const IntegrationLimits& limits) noexcept;
  friend bool operator==(const IntegrationLimits&, const IntegrationLimits&) = default;
};

inline constexpr std::uint8_t kMaxDepthLimit = 52;  // a deeper split has no binary64 midpoint

class IntegrationSettings {
 public:
  // The one way to make the record: none when the depth limit passes 52.
  // `packed` is the processor's AVX2 flag (under the test tier ceiling).
  static std::optional<IntegrationSettings> make(const IntegrationLimits& limits) noexcept;

  const IntegrationLimits& limits() const noexcept { return limits_; }
  bool packed() const noexcept { return packed_; }

 private:
  IntegrationSettings(const IntegrationLimits& limits, bool packed) noexcept : limits_(limits), packed_(packed) {}
  IntegrationLimits limits_;
  bool packed_;
};

std::string debug(const IntegrationLimits& limits);

}  // namespace tambrelo::reconstruction
