#include "tambrelo/synth/wavetable/mip_table.hpp"

#include <utility>

namespace tambrelo::reconstruction {

WavetableSource::WavetableSource(std::vector<std::vector<Cells>> cells) : cells_(std::move(cells)) {
  views_.reserve(cells_.size());
  for (const std::vector<Cells>& level : cells_) {
    std::vector<FrameView>& views = views_.emplace_back();
    views.reserve(level.size());
    for (const Cells& frame : level) views.push_back(FrameView{frame});
  }
}

}  // namespace tambrelo::reconstruction
