#pragma once
// How much room the window has, with 24 px of hysteresis around each band so
// that a resize near a boundary does not flicker between layouts. Kept in
// the toolkit's temporary memory under "tambrelo-responsive-density".

#include <cstdint>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo {

enum class ResponsiveDensity : std::uint8_t { Comfortable = 0, Compact = 1, Minimal = 2 };

inline constexpr const char* kResponsiveDensityId = "tambrelo-responsive-density";

// The band of a content size of w by h logical pixels, seen from the stored
// band (none at start). A size that is not finite is Minimal.
ResponsiveDensity density_for_size(float w, float h, const ResponsiveDensity* stored);

// This pass's density: the stored one while the primary button is held,
// else the band of the content rectangle; stored for the next pass.
ResponsiveDensity responsive_density(toolkit::Context& ctx);

}  // namespace tambrelo
