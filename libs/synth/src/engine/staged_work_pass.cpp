#include "tambrelo/synth/engine/staged_work_pass.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo {

namespace {

// Calls visit(view, track, slot, generation) for every staged source in order:
// each track's instrument, then its occupied old tails in slot order. Stops
// early when visit answers false.
template <class Visit>
void for_each_staged_source(std::span<TrackState> tracks, Visit&& visit) noexcept {
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    TrackState& track = tracks[t];
    if (StagedRender* view = track.instrument->as_staged()) {
      if (!visit(*view, t, std::optional<std::uint64_t>{}, track.generation)) return;
    }
    for (std::size_t s = 0; s < track.old_tails.size(); ++s) {
      const OldTailSlot& slot = track.old_tails[s];
      if (!slot.occupied()) continue;
      if (slot.holds_mapping_owner()) stop_program("mapping owners never enter old-tail storage");
      if (StagedRender* view = slot.tail()->instrument->as_staged()) {
        if (!visit(*view, t, std::optional<std::uint64_t>{s}, slot.tail()->generation)) return;
      }
    }
  }
}

}  // namespace

StagedPassOutcome staged_work_pass(SynthEngine& engine, std::uint64_t frames, RenderWork& total) noexcept {
  const std::span<TrackState> tracks = engine.tracks();
  StagedPassOutcome done{StagedPassOutcome::Kind::Completed, frames, 0, std::nullopt, 0, {}};
  // 1. No tracks
  if (tracks.empty()) return done;
  // 2. Begin, each with the engine's transport
  const Transport transport = engine.transport();
  for_each_staged_source(tracks, [&](StagedRender& view, std::size_t, std::optional<std::uint64_t>, std::uint64_t) {
    view.begin(transport, static_cast<std::uint32_t>(frames));
    return true;
  });
  // 3. Frame by frame, all sources in lock step
  for (std::uint64_t g = 0; g < frames; ++g) {
    std::optional<StagedPassOutcome> fault;
    for_each_staged_source(tracks, [&](StagedRender& view, std::size_t track, std::optional<std::uint64_t> slot,
                                       std::uint64_t generation) {
      const StagedFrameAttempt attempt = view.attempt_frame();
      RenderWork::accumulate(total, attempt.work);
      if (!attempt.ok || total.overflow != 0) {
        const SourceRenderError cause =
            !attempt.ok ? attempt.fault : SourceRenderError{SourceRenderError::WorkOverflow{}};
        fault = StagedPassOutcome{StagedPassOutcome::Kind::Faulted, g, track, slot, generation, cause};
        return false;
      }
      return true;
    });
    if (fault) {
      // 5. Every taking-part source keeps what it accepted
      for_each_staged_source(tracks, [](StagedRender& view, std::size_t, std::optional<std::uint64_t>, std::uint64_t) {
        view.finish();
        return true;
      });
      return *fault;
    }
    for_each_staged_source(tracks, [](StagedRender& view, std::size_t, std::optional<std::uint64_t>, std::uint64_t) {
      view.accept_frame();
      return true;
    });
  }
  // 4.
  return done;
}

}  // namespace tambrelo
