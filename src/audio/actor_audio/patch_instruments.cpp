/*
 * Turns patch rows into engine tracks. collect_patch_instruments walks the rows in order and asks
 * instrument_spec_for_patch for each sound source. Both piano patches use the same source and
 * voice count and differ only in tone.
 */
#include "audio/actor_audio/patch_instruments.hpp"

#include <utility>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

InstrumentSpec instrument_spec_for_patch(PatchId patch, const PianoLibrary& library) {
  switch (patch) {
    case PatchId::StudioGrand:
      return InstrumentSpec{InstrumentSpec::Piano{library.piano_source(), kPianoPatchVoices, kStudioGrandTone}};
    case PatchId::FeltRoom:
      return InstrumentSpec{InstrumentSpec::Piano{library.piano_source(), kPianoPatchVoices, kFeltRoomTone}};
    case PatchId::ClassicEp: return InstrumentSpec{InstrumentSpec::Fm{kClassicEpVoices, kClassicEpPatch}};
    case PatchId::GlassPiano: return InstrumentSpec{InstrumentSpec::Additive{kGlassPianoSpec, kGlassPianoVoices}};
  }
  // Without a default case a compiler can warn about an unhandled PatchId. Only a value outside
  // the four, such as one cast from an integer, gets here.
  stop_program("patch id is one of the four patches");
}

std::vector<TrackSpec> collect_patch_instruments(std::span<const PatchInfo> patches, const PianoLibrary& library,
                                                 PatchId selected) {
  // 1. Room for every row.
  std::vector<TrackSpec> tracks;
  tracks.reserve(patches.size());
  // 2. Track n is patch n; only the selected one is heard.
  for (const PatchInfo& row : patches) {
    TrackSpec track;
    track.instrument = instrument_spec_for_patch(row.id, library);
    // If the selected id matches no row, every track stays at 0.0.
    track.gain = row.id == selected ? 1.0f : 0.0f;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace tambrelo
