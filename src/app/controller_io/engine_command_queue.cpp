#include "app/controller_io/engine_command_queue.hpp"

#include <new>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

// One engine track per patch, track index = patch index.
constexpr std::uint8_t kTracks = static_cast<std::uint8_t>(kPatchCount);

EngineCommand all_sound_off(std::uint8_t track) noexcept {
  return EngineCommand::track_event(track, TrackEvent::all_sound_off());
}

// A single-track entry (note-on, note-off, sustain) on `track`; the two
// entries that reach every track are mapped by the caller, track by track.
EngineCommand command_on_track(const NoteAction& entry, std::uint8_t track) noexcept {
  switch (entry.op) {
    case NoteActionOp::NoteOn:
      return EngineCommand::track_event(track, TrackEvent::note_on(entry.key, 0.0f, entry.velocity));
    case NoteActionOp::NoteOff: return EngineCommand::track_event(track, TrackEvent::note_off(entry.key));
    case NoteActionOp::Sustain: return EngineCommand::track_event(track, TrackEvent::sustain(entry.key != 0));
    case NoteActionOp::AllNotesOff: return EngineCommand::track_event(track, TrackEvent::all_notes_off());
    case NoteActionOp::Reset: return all_sound_off(track);
    case NoteActionOp::Unset: break;
  }
  stop_program("performance action prefix is initialized");
}

bool reaches_every_track(const NoteAction& entry) noexcept {
  return entry.op == NoteActionOp::AllNotesOff || entry.op == NoteActionOp::Reset;
}

}  // namespace

HeldNotes held_notes(const PerformanceAdapter& adapter) noexcept {
  const InputKeyState& state = adapter.state;
  HeldNotes list;
  // 1. The pedal first, so the replayed releases below stay sounding.
  if (state.pedal_down()) {
    list.push(NoteAction{NoteActionOp::Sustain, 1, 0.0f});
  }
  // 2. Every sounding key with its last velocity.
  for (std::size_t k = 0; k < InputKeyState::kKeys; ++k) {
    const auto key = static_cast<std::uint8_t>(k);
    if (state.sounding(key)) {
      list.push(NoteAction{NoteActionOp::NoteOn, key, sanitize(adapter.velocities[k], 0.0f, 0.0f, 1.0f)});
    }
  }
  // 3. Keys kept only by the pedal are released again under it.
  for (std::size_t k = 0; k < InputKeyState::kKeys; ++k) {
    const auto key = static_cast<std::uint8_t>(k);
    if (state.sounding(key) && state.sustained(key) && !state.held(key)) {
      list.push(NoteAction{NoteActionOp::NoteOff, key, 0.0f});
    }
  }
  return list;
}

EngineCommandQueue::EngineCommandQueue() : slots_(new (std::nothrow) EngineCommand[kEngineQueueCapacity]) {
  if (!slots_) {
    stop_program("out of memory for the engine command queue");
  }
}

const EngineCommand& EngineCommandQueue::at(std::size_t index) const noexcept {
  TAMBRELO_INVARIANT(index < length_, "engine command queue index is in range");
  return slots_[(head_ + index) % kEngineQueueCapacity];
}

void EngineCommandQueue::push(const EngineCommand& command) noexcept {
  TAMBRELO_INVARIANT(!full(), "engine command queue push is below its limit");
  slots_[(head_ + length_) % kEngineQueueCapacity] = command;
  ++length_;
}

void EngineCommandQueue::pop_front() noexcept {
  head_ = (head_ + 1) % kEngineQueueCapacity;
  --length_;
}

bool EngineCommandQueue::push_or_resync(const EngineCommand& command, PatchId patch,
                                        const PerformanceAdapter& adapter) {
  if (full()) {
    count_dropped(saturating_add<std::uint64_t>(length_, 1));
    resync_engine(patch, adapter);
    return false;
  }
  push(command);
  return true;
}

void EngineCommandQueue::count_dropped(std::uint64_t commands) { saturating_increment(counters_.dropped, commands); }

void EngineCommandQueue::enqueue_note_action(const NoteAction& entry, PatchId patch,
                                             const PerformanceAdapter& adapter) {
  if (!reaches_every_track(entry)) {
    push_or_resync(command_on_track(entry, patch_index(patch)), patch, adapter);
    return;
  }
  // An overflow part-way rebuilds the queue; the remaining tracks follow it.
  for (std::uint8_t track = 0; track < kTracks; ++track) {
    push_or_resync(command_on_track(entry, track), patch, adapter);
  }
}

std::size_t EngineCommandQueue::drain_engine_commands(PatchId patch, const PerformanceAdapter& adapter,
                                                      EngineCommandSink& sink) {
  std::size_t sent = 0;
  while (length_ > 0 && sent < kSendsPerDrain) {
    if (sink.try_send(at(0))) {
      // Accepted.
      pop_front();
      ++sent;
      consecutive_failures_ = 0;
      if (resync_outstanding_ > 0 && --resync_outstanding_ == 0) {
        saturating_increment(counters_.resyncs_completed);
      }
      continue;
    }
    // Refused: the command stays at the front.
    saturating_increment(counters_.failed_sends);
    saturating_increment(consecutive_failures_);
    if (consecutive_failures_ >= kRefusalsBeforeResync && resync_outstanding_ == 0) {
      count_dropped(length_);
      resync_engine(patch, adapter);
    }
    break;
  }
  return sent;
}

void EngineCommandQueue::resync_engine(PatchId patch, const PerformanceAdapter& adapter) {
  // 1. The caller has counted what was queued.
  head_ = 0;
  length_ = 0;
  consecutive_failures_ = 0;

  // 2. Silence every track, old tails included.
  for (std::uint8_t track = 0; track < kTracks; ++track) {
    push(all_sound_off(track));
  }
  // 3. Only the patch's track is heard.
  for (std::uint8_t track = 0; track < kTracks; ++track) {
    push(EngineCommand::track_gain(track, track == patch_index(patch) ? 1.0f : 0.0f));
  }
  // 4. The key and pedal state on the patch's track; an entry that finds the
  // queue at its limit is dropped alone. The list is held by name: a loop
  // over a temporary list's entries would read them after the list ended.
  const HeldNotes held = held_notes(adapter);
  for (const NoteAction& entry : held.entries()) {
    if (full()) {
      count_dropped(1);
      continue;
    }
    push(command_on_track(entry, patch_index(patch)));
  }
  // 5. In flight until its last command is accepted.
  resync_outstanding_ = length_;
  saturating_increment(counters_.resyncs_started);
}

void EngineCommandQueue::switch_patch_live(PatchId from, PatchId to, const PerformanceAdapter& adapter) {
  if (from == to) {
    return;
  }
  // An overflow rebuilds the whole state for the new patch, which is all the
  // rest of the switch would have done, so the switch ends there.
  const std::uint8_t old_track = patch_index(from);
  const std::uint8_t new_track = patch_index(to);
  if (!push_or_resync(EngineCommand::track_gain(old_track, 0.0f), to, adapter) ||
      !push_or_resync(EngineCommand::track_gain(new_track, 1.0f), to, adapter)) {
    return;
  }
  const HeldNotes held = held_notes(adapter);
  for (const NoteAction& entry : held.entries()) {
    if (!push_or_resync(command_on_track(entry, new_track), to, adapter)) {
      return;
    }
  }
  push_or_resync(all_sound_off(old_track), to, adapter);
}

void EngineCommandQueue::push_master_gain(float gain) { push(EngineCommand::master_gain(gain)); }

}  // namespace tambrelo
