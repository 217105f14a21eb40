#pragma once
// The actor's own bounded queue of engine commands. Every note action goes
// here first; once per iteration the queue is drained into the installed
// output's engine. It absorbs stretches in which the engine's ring is busy or
// full, or no output is open, without losing order. When commands are lost
// anyway it does not repair the gap: it resynchronises, replacing its content
// by a reset of the four patch tracks, their gains and a replay of the key
// and pedal state. Actor thread only; queuing and sending never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/controller_io/actor_seams.hpp"
#include "performance/adapter/performance_adapter.hpp"
#include "performance/patch_id.hpp"
#include "tambrelo/midi/input/state/input_key_state.hpp"
#include "tambrelo/midi/input/state/note_action_batch.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"

namespace tambrelo {

inline constexpr std::size_t kEngineQueueCapacity = 1024;
inline constexpr std::size_t kSendsPerDrain = 256;
// Refusals in a row after which the queue is given up and rebuilt.
inline constexpr std::uint8_t kRefusalsBeforeResync = 12;

// The key and pedal state as the note actions that rebuild it on a silenced
// track: pedal down, a note-on for every sounding key, then a note-off for
// every key kept only by the pedal. Fixed capacity (the pedal and two passes
// over 128 keys), so a resynchronisation allocates nothing.
class HeldNotes {
 public:
  static constexpr std::size_t kCapacity = 1 + 2 * InputKeyState::kKeys;

  void push(NoteAction action) noexcept {
    TAMBRELO_INVARIANT(count_ < kCapacity, "held-note replay capacity invariant violated");
    entries_[count_++] = action;
  }
  std::span<const NoteAction> entries() const& noexcept { return {entries_.data(), count_}; }
  // A view into a temporary would dangle by the first use (a range-for over
  // `held_notes(adapter).entries()` reads a dead stack frame).
  std::span<const NoteAction> entries() const&& = delete;
  std::size_t size() const noexcept { return count_; }

 private:
  std::array<NoteAction, kCapacity> entries_{};
  std::size_t count_ = 0;
};

HeldNotes held_notes(const PerformanceAdapter& adapter) noexcept;

// A running engine as the queue's sink: its live command ring, which refuses
// without waiting when busy or full.
class EngineHandleSink final : public EngineCommandSink {
 public:
  explicit EngineHandleSink(EngineHandle& handle) noexcept : handle_(handle) {}
  bool try_send(EngineCommand command) override { return handle_.try_send(command); }

 private:
  EngineHandle& handle_;
};

class EngineCommandQueue final : public EngineCommandPort {
 public:
  // Allocates all slots at once; running out of memory stops the program.
  EngineCommandQueue();

  void enqueue_note_action(const NoteAction& entry, PatchId patch, const PerformanceAdapter& adapter) override;
  // Sends queued commands in order, at most kSendsPerDrain per call, and
  // answers how many were accepted.
  std::size_t drain_engine_commands(PatchId patch, const PerformanceAdapter& adapter, EngineCommandSink& sink) override;
  void resync_engine(PatchId patch, const PerformanceAdapter& adapter) override;
  void switch_patch_live(PatchId from, PatchId to, const PerformanceAdapter& adapter) override;
  void push_master_gain(float gain) override;
  void count_dropped(std::uint64_t commands) override;

  std::size_t length() const override { return length_; }
  std::size_t limit() const override { return kEngineQueueCapacity; }
  EngineQueueCounters counters() const override { return counters_; }
  // Commands of the last resynchronisation not yet accepted; one is in
  // flight while this is above 0.
  std::uint64_t resync_outstanding() const noexcept { return resync_outstanding_; }
  std::uint8_t consecutive_failures() const noexcept { return consecutive_failures_; }

  // Queued command `index`, 0 being the next to send.
  const EngineCommand& at(std::size_t index) const noexcept;

 private:
  bool full() const noexcept { return length_ >= kEngineQueueCapacity; }
  void push(const EngineCommand& command) noexcept;
  void pop_front() noexcept;
  // False when the queue was at its limit: the content and this command
  // were counted as dropped and the queue now holds a resynchronisation.
  bool push_or_resync(const EngineCommand& command, PatchId patch, const PerformanceAdapter& adapter);

  // Ring of kEngineQueueCapacity slots (the ring's storage invariant:
  // length_ <= capacity, head_ < capacity).
  std::unique_ptr<EngineCommand[]> slots_;
  std::size_t head_ = 0;
  std::size_t length_ = 0;
  std::uint64_t resync_outstanding_ = 0;
  EngineQueueCounters counters_;
  std::uint8_t consecutive_failures_ = 0;  // saturating at 255
};

}  // namespace tambrelo
