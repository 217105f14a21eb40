#pragma once
// The engine's effects record: the master graph over the mixed block and the
// stereo scratch that track insert chains render into. It arrives, built off
// the audio thread, with an effect hand-off; the engine builds none itself.
// Whenever a track holds an insert graph, the record is present and both
// scratch arrays are at least as long as a sub-block.

#include <memory>
#include <vector>

#include "tambrelo/effects/effect_graph.hpp"

namespace tambrelo {

struct MasterEffects {
  std::unique_ptr<EffectGraph> master;
  std::vector<float> scratch_left;
  std::vector<float> scratch_right;
};

}  // namespace tambrelo
