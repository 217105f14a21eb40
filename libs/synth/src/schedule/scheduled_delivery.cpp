/*
 * Renders one block with the scheduled commands due in it. Commands are received, swept and
 * collected, merged with those of an optional source program, and handed to the engine as one list
 * ordered by offset. The applied part is then settled, while the rest returns to the heap for a
 * later call. The host frame advances only by the frames really rendered, so a stopped block
 * resumes where it ended.
 */
#include "tambrelo/synth/schedule/scheduled_delivery.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo {

SegmentOutcome deliver_scheduled_block(EngineCommandReceiver& receiver, SynthEngine& engine, std::span<float> left,
                                       std::span<float> right, std::uint64_t remaining, RecordingWriter* recording,
                                       SourceBlock* source) noexcept {
  CommandQueueShared& shared = receiver.shared();
  // 1.
  receiver.receive(shared.epoch.load(std::memory_order_acquire));
  // 2.
  if (shared.sender_count.load(std::memory_order_acquire) != 0) {
    // Sweeping comes before collecting because collect_due stops at a superseded root and would
    // hold up the commands behind it.
    receiver.heap_.sweep_superseded(receiver.sweep_cursor_, kScheduledBlockBudget, receiver.snapshot_, shared,
                                    receiver.dropped_);
  }
  // 3.
  const std::uint64_t block_start = receiver.host_frame_;
  const std::uint64_t frames = std::min(left.size(), right.size());
  const std::uint64_t end_frame = saturating_add(block_start, frames);
  // 4.
  const std::uint64_t n = receiver.collect_due(end_frame, frames, remaining);
  const auto timed = receiver.timed_batch(n);
  const auto scheduled = receiver.scheduled_batch(n);
  // With a source program: scheduled groups that hit a reserved track are
  // dropped, the others wait, and nothing renders.
  if (source != nullptr && std::any_of(scheduled.begin(), scheduled.end(), [&](const ScheduledCommand& c) {
        return source->runtime.touches_reserved(c.command);
      })) {
    for (std::uint64_t i = 0; i < n;) {
      // A size of 0 counts as 1, so that the loop always advances.
      const std::uint64_t g = std::max<std::uint64_t>(scheduled[i].group_size, 1);
      const auto group = scheduled.subspan(i, std::min(g, n - i));
      const bool hit = std::any_of(group.begin(), group.end(), [&](const ScheduledCommand& c) {
        return source->runtime.touches_reserved(c.command);
      });
      for (const ScheduledCommand& c : group) {
        if (hit) {
          shared.drop(c, receiver.dropped_);
        } else {
          // Still counted as pending, so the count is not touched. The host frame does not move
          // either, and the group can be collected again by the next call.
          receiver.heap_.push(c);
        }
      }
      i += group.size();
    }
    receiver.publish_status();
    source->refused = true;
    if (recording != nullptr) recording->check_continuity(block_start, 0);
    SegmentOutcome refused;
    refused.kind = SegmentOutcome::Kind::Stopped;
    return refused;
  }
  // The render's list: the scheduled commands and the program's in offset
  // order, the scheduled first at equal offsets.
  std::span<const TimedCommand> list = timed;
  if (source != nullptr) {
    auto& merged = source->runtime.scratch.merged;
    auto& from_program = source->runtime.scratch.from_program;
    std::size_t a = 0, b = 0, m = 0;
    const auto program = source->program;
    while ((a < timed.size() || b < program.size()) && m < merged.size()) {
      // The strict comparison puts scheduled commands first on a tie: with a scheduled command at
      // 40, a program command at 39 goes before it and one at 40 after it.
      const bool take_program = a == timed.size() || (b < program.size() && program[b].offset < timed[a].offset);
      merged[m] = take_program ? program[b++] : timed[a++];
      from_program[m++] = take_program ? 1 : 0;
    }
    list = std::span<const TimedCommand>(merged.data(), m);
  }
  // 5. One run of the render loop over the whole block
  const SegmentOutcome outcome = recording != nullptr
                                     ? engine.render_segment_recorded(left, right, list, *recording, block_start)
                                     : engine.render_segment(left, right, list);
  if (outcome.kind == SegmentOutcome::Kind::Offsets) stop_program("scheduler emits ordered in-range host offsets");
  // Of the applied prefix, the program's part goes to its cursor.
  std::uint64_t applied = outcome.commands_applied;
  if (source != nullptr) {
    if (applied > list.size()) stop_program("assertion failed: committed <= count");
    // Commands at one offset must be applied together, so a stop between two equal offsets is
    // fatal.
    if (outcome.kind != SegmentOutcome::Kind::Completed && applied > 0 && applied < list.size() &&
        list[applied - 1].offset == list[applied].offset) {
      stop_program("an engine command boundary cannot partially commit");
    }
    const auto& from_program = source->runtime.scratch.from_program;
    // Counts the program's flags in the applied prefix: 5 applied with flags 0 1 0 1 0 give 2 for
    // the program and 3 scheduled. The merge keeps each list's order, so those 3 are the first 3
    // of the scheduled batch.
    source->program_applied = static_cast<std::uint64_t>(
        std::count(from_program.begin(), from_program.begin() + static_cast<std::ptrdiff_t>(applied), 1));
    applied -= source->program_applied;
  }
  // 6.
  const std::uint64_t committed = applied;
  const std::uint64_t completed = outcome.frames_rendered;
  if (committed > n || completed > frames) {
    stop_program("assertion failed: committed <= count && outcome.completed_host_frames <= frames");
  }
  // A completed block must have used everything. After a stop, the offset test also keeps groups
  // whole, since members of a group share a frame and therefore an offset.
  if (outcome.kind == SegmentOutcome::Kind::Completed) {
    TAMBRELO_INVARIANT(committed == n && completed == frames, "a completed block commits every command and frame");
  } else if (committed > 0 && committed < n && timed[committed - 1].offset == timed[committed].offset) {
    stop_program("an engine command boundary cannot partially commit");
  }
  // 7. Receipts and the late count
  for (std::uint64_t i = 0; i < committed; ++i) {
    const ScheduledCommand& c = scheduled[i];
    // The receipt reports the frame where the command took effect: one for 990 in a block starting
    // at 1000 is executed at 1000 and counted as late.
    shared.settle(c, ReceiptState::Executed, saturating_add(block_start, std::min(timed[i].offset, frames)));
    if (c.frame < block_start) saturating_increment(receiver.late_);
  }
  // 8. What the render did not reach goes back
  shared.lower_pending(committed);
  // These commands were never taken off the pending count, so they go back without raising it.
  for (std::uint64_t i = committed; i < n; ++i) receiver.heap_.push(scheduled[i]);
  // 9.
  saturating_increment(receiver.executed_, committed);
  // Later offsets are measured from here. If a block at 1000 stops after 60 frames, a returned
  // command for 1100 gets offset 40 next time.
  receiver.host_frame_ = saturating_add(block_start, completed);
  receiver.publish_status();
  // 10.
  if (recording != nullptr) recording->check_continuity(block_start, completed);
  // 11.
  return outcome;
}

}  // namespace tambrelo
