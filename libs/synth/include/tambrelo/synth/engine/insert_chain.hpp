#pragma once
// A track's insert chain: everything the track produces in a segment (its
// instrument and its old tails) passes through its insert graph before it
// joins the mix. Without a graph the track renders straight into the mix.

#include "tambrelo/synth/engine/master_effects.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"

namespace tambrelo {

struct TrackState;

// audio thread. Adds the track's segment (n = target.left.size()) into the
// target; dry is the scratch the sources render into first. The staged form
// takes staged views where the instruments offer them.
template <bool Staged>
void render_track_with_inserts(TrackState& track, MasterEffects* effects, StereoBuffers dry,
                               StereoBuffers target) noexcept;

extern template void render_track_with_inserts<false>(TrackState&, MasterEffects*, StereoBuffers,
                                                      StereoBuffers) noexcept;
extern template void render_track_with_inserts<true>(TrackState&, MasterEffects*, StereoBuffers,
                                                     StereoBuffers) noexcept;

}  // namespace tambrelo
