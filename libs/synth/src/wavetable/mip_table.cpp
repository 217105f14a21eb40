/*
 * Checks the bounds stored with a wavetable frame and builds a source that owns its cells beside
 * matching views, by level and frame.
 */
#include "tambrelo/synth/wavetable/mip_table.hpp"

#include <cmath>
#include <utility>

namespace tambrelo::reconstruction {

bool WavetableFrame::has_valid_bounds(const WavetableFrame& frame) noexcept {
  for (const double b : frame.taylor_bounds) {
    // Written as a negated test so that NaN fails along with infinities and negatives.
    if (!(std::isfinite(b) && b >= 0.0)) return false;
  }
  return true;
}

WavetableSource::WavetableSource(std::vector<std::vector<Cells>> cells) : cells_(std::move(cells)) {
  views_.reserve(cells_.size());
  for (const std::vector<Cells>& level : cells_) {
    std::vector<FrameView>& views = views_.emplace_back();
    views.reserve(level.size());
    for (const Cells& frame : level) views.push_back(FrameView{frame});
  }
}

}  // namespace tambrelo::reconstruction
