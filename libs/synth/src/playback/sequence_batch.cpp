#include "tambrelo/synth/playback/sequence_batch.hpp"

#include <algorithm>

#include "tambrelo/synth/engine/budgeted_instrument.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo {

void SynthEngine::release_all_sequences() noexcept {
  for (TrackState& track : tracks_) {
    BudgetedInstrument forward = BudgetedInstrument::forwarding(*track.instrument);
    track.sequence.release_sounding(forward);
  }
}

void SynthEngine::seek_all_sequences(std::uint64_t position) noexcept {
  for (TrackState& track : tracks_) track.sequence.seek(position);
}

void SynthEngine::recompute_sequence_extent() noexcept {
  sequence_extent_ = 0;
  for (const TrackState& track : tracks_) sequence_extent_ = std::max(sequence_extent_, track.sequence.extent());
}

void SynthEngine::apply_playback(const PlaybackCommand& command) noexcept {
  switch (command.kind) {
    case PlaybackCommand::Kind::Play: playback_.playing = 1; return;
    case PlaybackCommand::Kind::Stop:
      release_all_sequences();
      playback_.playing = 0;
      return;
    case PlaybackCommand::Kind::Seek:
      release_all_sequences();
      playback_.position = command.position;
      seek_all_sequences(command.position);
      return;
    case PlaybackCommand::Kind::Loop:
    case PlaybackCommand::Kind::LoopCleared: playback_.set_loop(command); return;
  }
}

void SynthEngine::apply_sequence_batch(SequenceBatch& batch) noexcept {
  // 1. Replacements naming an existing track
  for (SequenceReplacement& replacement : batch.replacements) {
    if (replacement.track >= tracks_.size()) continue;
    TrackState& track = tracks_[replacement.track];
    // 1.1 Release what the old list sounds
    BudgetedInstrument forward = BudgetedInstrument::forwarding(*track.instrument);
    track.sequence.release_sounding(forward);
    // 1.2 Swap: lists change owners, nothing is freed here. An empty old list
    // that still owns storage travels back too, so that it is freed elsewhere.
    std::uint64_t extent = replacement.notes ? replacement.extent : 0;
    if (replacement.notes) {
      track.sequence.swap_notes(*replacement.notes, extent);
      if (replacement.notes->empty() && replacement.notes->capacity() == 0) replacement.notes.reset();
    } else if (!track.sequence.notes().empty()) {
      replacement.notes.emplace();
      track.sequence.swap_notes(*replacement.notes, extent);
    } else {
      // The empty old list stays with the track; only its extent goes back.
      extent = track.sequence.exchange_extent(0);
    }
    replacement.extent = extent;
    // 1.3, 1.4 Cursor at the playback position, slots clear
    track.sequence.seek(playback_.position);
  }
  // 2. Extent
  recompute_sequence_extent();
  // 3. Seek
  if (batch.seek) apply_playback(PlaybackCommand::seek(*batch.seek));
  // 4. Play state
  if (batch.play_state == SequenceBatch::PlayState::Stop) apply_playback(PlaybackCommand::stop());
  if (batch.play_state == SequenceBatch::PlayState::Play) apply_playback(PlaybackCommand::play());
}

SequenceHandover hand_over_sequence_batch(SynthEngine& engine, RetireSlot<SequenceBatch>& slot,
                                          const std::bitset<256>* reserved_tracks) noexcept {
  // 1. A returned batch still pending holds the slot up
  if (!slot.flush()) return SequenceHandover::Backlogged;
  // 2. Take the waiting batch
  std::unique_ptr<SequenceBatch> batch = slot.take_handover();
  if (!batch) return SequenceHandover::Empty;
  // 3., 4. Refused whole when it touches a reserved track
  SequenceHandover outcome = SequenceHandover::Applied;
  if (reserved_tracks != nullptr &&
      std::any_of(batch->replacements.begin(), batch->replacements.end(),
                  [&](const SequenceReplacement& r) { return reserved_tracks->test(r.track); })) {
    outcome = SequenceHandover::Refused;
  } else {
    engine.apply_sequence_batch(*batch);
  }
  // 5. Back to the owning side
  slot.retire(std::move(batch));
  return outcome;
}

}  // namespace tambrelo
