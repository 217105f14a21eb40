#include "tambrelo/synth/engine/insert_chain.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/engine/track_state.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"

namespace tambrelo {

namespace {

// The track's instrument, then its old tails, added into the target.
template <bool Staged>
void render_track_sources(TrackState& track, StereoBuffers dry, StereoBuffers target) noexcept {
  if constexpr (Staged) {
    render_staged_source(*track.instrument, track.alignment.line(), track.gain, dry, target);
    render_old_tails_staged(track, dry, target);
  } else {
    render_source(*track.instrument, track.alignment.line(), track.gain, dry, target);
    render_old_tails(track, dry, target);
  }
}

}  // namespace

template <bool Staged>
void render_track_with_inserts(TrackState& track, MasterEffects* effects, StereoBuffers dry,
                               StereoBuffers target) noexcept {
  const std::size_t n = target.left.size();
  // 1. No graph: straight into the mix
  if (!track.insert) {
    render_track_sources<Staged>(track, dry, target);
    return;
  }
  // 2., 3. The effects scratch, cleared for this track
  if (effects == nullptr) stop_program("track effect construction reserves stereo scratch");
  TAMBRELO_INVARIANT(effects->scratch_left.size() >= n && effects->scratch_right.size() >= n,
                     "track effect construction reserves stereo scratch");
  const StereoBuffers scratch{std::span<float>(effects->scratch_left).first(n),
                              std::span<float>(effects->scratch_right).first(n)};
  std::fill(scratch.left.begin(), scratch.left.end(), 0.0f);
  std::fill(scratch.right.begin(), scratch.right.end(), 0.0f);
  // 4. Sources into the scratch
  render_track_sources<Staged>(track, dry, scratch);
  // 5. The graph runs every segment, so its echoes ring out after the notes
  if (!track.insert->process_block(scratch.left, scratch.right)) stop_program("equal preallocated effect channels");
  // 6. Into the mix
  for (std::size_t i = 0; i < n; ++i) {
    target.left[i] += scratch.left[i];
    target.right[i] += scratch.right[i];
  }
}

template void render_track_with_inserts<false>(TrackState&, MasterEffects*, StereoBuffers, StereoBuffers) noexcept;
template void render_track_with_inserts<true>(TrackState&, MasterEffects*, StereoBuffers, StereoBuffers) noexcept;

}  // namespace tambrelo
