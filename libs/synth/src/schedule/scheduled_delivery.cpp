#include "tambrelo/synth/schedule/scheduled_delivery.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/output/command_recording.hpp"

namespace tambrelo {

SegmentOutcome deliver_scheduled_block(EngineCommandReceiver& receiver, SynthEngine& engine, std::span<float> left,
                                       std::span<float> right, std::uint64_t remaining,
                                       RecordingWriter* recording) noexcept {
  CommandQueueShared& shared = receiver.shared();
  // 1.
  receiver.receive(shared.epoch.load(std::memory_order_acquire));
  // 2.
  if (shared.sender_count.load(std::memory_order_acquire) != 0) {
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
  // 5. One run of the render loop over the whole block
  const SegmentOutcome outcome = recording != nullptr
                                     ? engine.render_segment_recorded(left, right, timed, *recording, block_start)
                                     : engine.render_segment(left, right, timed);
  if (outcome.kind == SegmentOutcome::Kind::Offsets) stop_program("scheduler emits ordered in-range host offsets");
  // 6.
  const std::uint64_t committed = outcome.commands_applied;
  const std::uint64_t completed = outcome.frames_rendered;
  if (committed > n || completed > frames) {
    stop_program("assertion failed: committed <= count && outcome.completed_host_frames <= frames");
  }
  if (outcome.kind == SegmentOutcome::Kind::Completed) {
    TAMBRELO_INVARIANT(committed == n && completed == frames, "a completed block commits every command and frame");
  } else if (committed > 0 && committed < n && timed[committed - 1].offset == timed[committed].offset) {
    stop_program("an engine command boundary cannot partially commit");
  }
  // 7. Receipts and the late count
  for (std::uint64_t i = 0; i < committed; ++i) {
    const ScheduledCommand& c = scheduled[i];
    shared.settle(c, ReceiptState::Executed, saturating_add(block_start, std::min(timed[i].offset, frames)));
    if (c.frame < block_start) saturating_increment(receiver.late_);
  }
  // 8. What the render did not reach goes back
  shared.lower_pending(committed);
  for (std::uint64_t i = committed; i < n; ++i) receiver.heap_.push(scheduled[i]);
  // 9.
  saturating_increment(receiver.executed_, committed);
  receiver.host_frame_ = saturating_add(block_start, completed);
  receiver.publish_status();
  // 10.
  if (recording != nullptr) recording->check_continuity(block_start, completed);
  // 11.
  return outcome;
}

}  // namespace tambrelo
