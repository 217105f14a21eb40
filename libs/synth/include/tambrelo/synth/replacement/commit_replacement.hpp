#pragma once
// The audio thread's half of hot replacement, run at the start of a block
// before any command: the effect hand-off of the control mailbox, then the
// waiting replacement request in two phases. Phase one checks every member
// against the engine and changes nothing; a refusal is written into the
// request, which goes back through its lease. After phase one nothing may
// fail. Nothing here allocates, frees or waits.

#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/replacement/replacement_request.hpp"

namespace tambrelo {

class RecordingWriter;
class SynthEngine;
class SourceProgramRuntime;
struct TrackState;

// ---- audio thread ----

// Leases the waiting request and commits it whole, or refuses it whole.
// callback_frames: the frames of the current device callback (0 without a
// source-program runtime). None when nothing was committed.
std::optional<CommitOutcome> commit_replacement(SynthEngine& engine, SourceProgramRuntime* runtime,
                                                std::uint64_t callback_frames) noexcept;

// Checks one entry against the engine; the first failing check decides.
tl::expected<ReplacementPlan, TrackReplacementError> preflight_track_replacement(
    const SynthEngine& engine, const TrackReplacement& entry) noexcept;

// Installs a preflighted continuation on its track's instrument.
void commit_mapping_continuation(SynthEngine& engine, TrackReplacement& entry, std::uint64_t generation) noexcept;

// Renders every occupied old-tail slot of the track into the target, then
// releases each slot whose instrument is silent with an empty latency line.
void render_old_tails(TrackState& track, StereoBuffers scratch, StereoBuffers target) noexcept;
// The same through staged views where the old instruments offer them.
void render_old_tails_staged(TrackState& track, StereoBuffers scratch, StereoBuffers target) noexcept;

// Commits the hand-off waiting in the control mailbox, or writes its refusal
// into it; either way it goes back. The recording owner's token, if any.
std::optional<RecordingToken> consume_control_mailbox(SynthEngine& engine) noexcept;

// What the command recording learns of the two steps: the hand-off of the
// control mailbox as an event; a commit's hand-off and its own outcome as
// events, then (the render loop's form, `markers`) one marker per committed
// entry. The block render's form records the commands the commit executed
// first and its own outcome only when it holds a committed entry.
void record_control_outcome(RecordingWriter& recording, std::uint64_t host_frame,
                            const std::optional<RecordingToken>& token) noexcept;
void record_commit_outcome(RecordingWriter& recording, std::uint64_t host_frame, const CommitOutcome& outcome,
                           bool markers) noexcept;

}  // namespace tambrelo
