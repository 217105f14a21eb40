/*
 * Bounds a frame over a phase interval that may lie in any period. The floors of both ends pick
 * the period: equal floors take one hull, adjacent ones take two hulls that are merged, and
 * anything longer, reversed across periods or NaN yields nothing. The indexed form turns that into
 * the caller's fallback.
 */
#include "tambrelo/dsp/periodic/frames/grid.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/periodic/enclosure/hull.hpp"

namespace tambrelo::dsp {

Enclosure FrameGrid::enclosure_or(std::size_t index, double t0, double t1, Enclosure fallback) const noexcept {
  TAMBRELO_INVARIANT(index < frames.size(), "frame index out of bounds");
  return frame_phase_enclosure(frames[index], t0, t1).value_or(fallback);
}

std::optional<Enclosure> frame_phase_enclosure(Frame frame, double t0, double t1) noexcept {
  TAMBRELO_INVARIANT(!frame.empty(), "frame without cells");
  const double fa = std::floor(t0);
  const double fb = std::floor(t1);
  if (fa == fb) {
    return frame_cells_hull(frame, t0, t1, fa);
  }
  if (fb - fa == 1.0 && std::isfinite(t0) && std::isfinite(t1) && std::isfinite(fb)) {
    // Split at the period boundary fb.
    const std::optional<Enclosure> first = frame_cells_hull(frame, t0, fb, fa);
    // For 0.9 to 1.1 the pieces are [0.9, 1] with origin 0 and [1, 1.1] with origin 1.
    const std::optional<Enclosure> second = frame_cells_hull(frame, fb, t1, fb);
    if (!first || !second) {
      return std::nullopt;
    }
    return Enclosure{std::min(first->lower, second->lower), std::max(first->upper, second->upper)};
  }
  return std::nullopt;
}

}  // namespace tambrelo::dsp
