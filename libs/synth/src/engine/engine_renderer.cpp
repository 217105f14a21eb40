/*
 * Renders audio blocks for the engine, either directly in the caller or through a render-ahead
 * worker. Each block runs in a fixed order: sequence hand-over, control mailbox, replacement
 * commit, source program commands, live commands, then scheduled delivery with the actual render,
 * and last the published figures. Commit, program and live commands draw on one shared per-block
 * allowance, and scheduled delivery gets what is left. A source program's error status makes the
 * block abandoned, yet diagnostics, clock, probe and timing are still handled. RendererSlot picks
 * between the direct and the render-ahead form.
 */
#include "tambrelo/synth/engine/engine_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"
#include "tambrelo/synth/schedule/scheduled_delivery.hpp"

namespace tambrelo {

namespace {

constexpr std::uint64_t kMaxMicroseconds = std::numeric_limits<std::uint32_t>::max();

// Rounds up to whole passes after capping at the block limit. With 256 commands per block and 64
// per pass, a capacity of 100 gives (100 + 63) / 64 = 2 passes, and a capacity of 1000 is capped
// to 256 and gives 4.
std::uint64_t passes_for(std::uint64_t capacity) noexcept {
  return (std::min(capacity, kLiveCommandsPerBlock) + kLiveCommandsPerPass - 1) / kLiveCommandsPerPass;
}

}  // namespace

// Playing time of the frames in whole microseconds: 480 frames at 48000 Hz give 10000. The negated
// comparison also catches NaN, as from 0 frames at rate 0, and returns 0; a huge or infinite
// result is capped before the cast, which could not represent it.
std::uint32_t block_budget_us(std::uint64_t frames, float sample_rate) noexcept {
  const double budget = std::round(static_cast<double>(frames) * 1e6 / static_cast<double>(sample_rate));
  if (!(budget > 0.0)) return 0;
  return static_cast<std::uint32_t>(std::min(budget, static_cast<double>(kMaxMicroseconds)));
}

// live_passes_ and shared_ are computed from the members, not from the parameters, which have been
// moved from by then. This relies on live_ and engine_ being declared before them, since members
// are initialized in declaration order.
EngineRenderer::EngineRenderer(SynthEngine engine, LiveCommandRing::Consumer live,
                               RetireSlot<SequenceBatch> batch_return, std::unique_ptr<SequenceBatch> pending_batch,
                               EngineCommandReceiver receiver)
    : engine_(std::move(engine)),
      receiver_(std::move(receiver)),
      live_(std::move(live)),
      live_passes_(passes_for(live_.capacity())),
      batch_return_(std::move(batch_return)),
      shared_(engine_.shared()) {
  // A batch still pending at construction goes straight to the return slot, so it is handed back
  // and not applied.
  if (pending_batch) batch_return_.retire(std::move(pending_batch));
}

// When the channel cannot be made, the result is empty and an already attached writer stays in
// place.
std::optional<DiagnosticsReader> EngineRenderer::attach_diagnostics() {
  auto channel = diagnostics_channel(kDiagnosticsCapacity);
  if (!channel) return std::nullopt;
  diagnostics_ = std::move(channel->first);
  return std::move(channel->second);
}

ProbeReader EngineRenderer::attach_probe(std::uint64_t capacity) {
  auto [writer, reader] = probe_channel(capacity);
  probe_.emplace(std::move(writer));
  return std::move(reader);
}

void EngineRenderer::attach_recording(RecordingWriter writer) { recording_ = std::move(writer); }

// Hands back the runtime's status object, through which failures set during rendering can be read
// from outside. A null runtime removes the installed one and yields a null status.
std::shared_ptr<SourceProgramStatus> EngineRenderer::install_source_programs(
    std::unique_ptr<SourceProgramRuntime> runtime) {
  source_programs_ = std::move(runtime);
  return source_programs_ ? source_programs_->status() : nullptr;
}

namespace {

// A block abandoned for a source program renders nothing; the recording
// learns of it and keeps its frames continuous.
SegmentOutcome abandon_block(RecordingWriter* recording, std::uint64_t block_start) noexcept {
  if (recording != nullptr) {
    recording->or_status(kRecordingWrongTarget);
    recording->check_continuity(block_start, 0);
  }
  SegmentOutcome outcome;
  outcome.kind = SegmentOutcome::Kind::Stopped;
  return outcome;
}

}  // namespace

SegmentOutcome render_block(EngineRenderer& r, std::span<float> left, std::span<float> right) noexcept {
  // 1. Timestamp, the playback instant, the block's host frame
  const auto t0 = std::chrono::steady_clock::now();
  // The instant is taken and cleared at once, so it applies to this block alone; a block without a
  // fresh one sees none().
  const PlaybackInstant instant = r.playback_instant_;
  r.playback_instant_ = PlaybackInstant::none();
  // Read before anything is delivered, because the receiver's frame can move on during the block.
  // Recording, diagnostics and clock use this start value, while the probe reads the frame again
  // at the end.
  const std::uint64_t block_start = r.receiver_.host_frame();
  const std::uint64_t frames = std::min(left.size(), right.size());
  RecordingWriter* recording = r.recording();

  // 2. Sequence hand-over
  const SourceProgramRuntime* reserving = r.source_programs_.get();
  const SequenceHandover handover =
      hand_over_sequence_batch(r.engine_, r.batch_return_, reserving ? &reserving->reserved_tracks() : nullptr);
  if (handover == SequenceHandover::Applied && recording != nullptr) recording->or_status(kRecordingBatchApplied);
  if (handover == SequenceHandover::Refused) {
    r.source_programs_->status()->set_status(SourceStatus::ReservedTrack);
    if (recording != nullptr) recording->or_status(kRecordingWrongTarget);
  }
  // 3. The control mailbox
  ReplacementChannel& channel = r.engine_.replacement();
  if (channel.controls) {
    // Consumed ahead of the commit, program and live commands, so these meet an engine that
    // already has the new control state. The flag marks it as done for this block and is cleared
    // after the render.
    const auto token = consume_control_mailbox(r.engine_);
    channel.control_consumed = true;
    if (recording != nullptr) record_control_outcome(*recording, block_start, token);
  }
  // 4. The replacement commit
  std::uint64_t commit_commands = 0;
  if (channel.enabled()) {
    SourceProgramRuntime* runtime = r.source_programs_.get();
    // Without a source runtime the commit is given 0 frames, whatever the block's size.
    const auto committed = commit_replacement(r.engine_, runtime, runtime != nullptr ? frames : 0);
    channel.replacement_committed = true;
    // Commands issued by the commit use up room that source programs and live commands would
    // otherwise have.
    if (committed && committed->publication) commit_commands = committed->publication->command_count;
    if (committed && recording != nullptr) record_commit_outcome(*recording, block_start, *committed, false);
  }

  // 5. Source programs: a failed program abandons every block until a
  //    publication clears its status.
  SourceProgramRuntime* sources = r.source_programs_.get();
  bool abandoned = false;
  std::uint64_t program_commands = 0;
  SourceProgram* program = nullptr;
  // Tested before the installed program is looked at, so a failure from an earlier block, or from
  // the hand-over above, stops this one as well.
  if (sources != nullptr && sources->status()->status_byte() != 0) abandoned = true;
  if (sources != nullptr && !abandoned && sources->installed() != nullptr) {
    program = sources->installed();
    // The cursor works with 32-bit frame counts, so a longer block is abandoned here and not
    // truncated by the cast below.
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
      abandoned = true;
    } else if (program->stop_requested != 0 || program->state == SourceProgram::kFinished) {
      program = nullptr;  // its output has stopped
    } else {
      const auto n = static_cast<std::uint32_t>(frames);
      // The program may use the smaller of its own room and what the commit left of the per-block
      // allowance.
      const std::uint64_t room =
          std::min(program->command_room, SourceProgramRuntime::kCommandsPerBlock - commit_commands);
      // A block longer than the program's callback_frames counts as a failed preparation, just
      // like a refusal by the cursor itself. Both end in the EventBlock status.
      auto prepared = program->callback_frames >= n
                          ? SourceCursor::prepare(*program, room, n, sources->scratch.collected)
                          : std::nullopt;
      if (!prepared) {
        sources->status()->set_status(SourceStatus::EventBlock);
        abandoned = true;
      } else {
        program_commands = *prepared;
        // The figures are noted before rendering, but the cursor is moved on only in step 7, once
        // it is known how many commands were applied and frames rendered.
        program->prepared_commands = program_commands;
        program->prepared_frames = n;
        program->current_position = program->cursor.position;
        // Copied into its own array because step 7 passes a span over it to the delivery; the
        // array must stay untouched until the render returns.
        for (std::uint64_t i = 0; i < program_commands; ++i) {
          const auto& e = sources->scratch.collected[i];
          sources->scratch.program[i] = TimedCommand{e.command, e.offset};
        }
      }
    }
  }

  // 6. Live commands: at most 256, in passes of at most 64
  std::uint64_t taken = commit_commands + program_commands;
  for (std::uint64_t pass = 0; !abandoned && pass < r.live_passes_; ++pass) {
    if (taken >= kLiveCommandsPerBlock) break;
    const std::uint64_t limit = std::min(kLiveCommandsPerPass, kLiveCommandsPerBlock - taken);
    const std::uint64_t popped = r.live_.pop_slice(r.popped_, limit);
    if (popped == 0) break;
    // A batch touching a reserved track is dropped whole.
    if (sources != nullptr && sources->any_reserved() &&
        std::any_of(r.popped_.begin(), r.popped_.begin() + static_cast<std::ptrdiff_t>(popped),
                    [sources](const EngineCommand& c) { return sources->touches_reserved(c); })) {
      sources->status()->set_status(SourceStatus::ReservedTrack);
      abandoned = true;
      break;
    }
    for (std::uint64_t i = 0; i < popped; ++i) {
      dispatch_command(r.engine_, r.popped_[i]);
      if (recording != nullptr) RecordingChannel::record_command(*recording, block_start, r.popped_[i]);
    }
    taken += popped;
    // Fewer commands than asked for means the ring had run empty; later arrivals wait for the next
    // block.
    if (popped < limit) break;
  }

  // 7. Frame-scheduled commands and the render of the whole block
  std::optional<SourceBlock> source_block;
  // Stays empty for a stopped or finished program, so the block then renders without program
  // commands and no cursor is advanced.
  if (program != nullptr && !abandoned) {
    source_block.emplace(
        SourceBlock{*sources, std::span<const TimedCommand>(sources->scratch.program.data(), program_commands)});
  }
  // Scheduled delivery gets the rest of the allowance: with 60 commands taken, 256 - 60 = 196.
  SegmentOutcome outcome =
      abandoned ? abandon_block(recording, block_start)
                : deliver_scheduled_block(r.receiver_, r.engine_, left, right, kLiveCommandsPerBlock - taken, recording,
                                          source_block ? &*source_block : nullptr);
  if (source_block) {
    // A refusal found during delivery is handled first, and the cursor then stays where it was.
    // Otherwise it advances by what was really applied and rendered, not by what was prepared; if
    // it rejects this, the block counts as stopped. Figures are published only after a successful
    // advance.
    bool refused = source_block->refused;
    if (refused) {
      sources->status()->set_status(SourceStatus::ReservedTrack);
    } else if (!SourceCursor::advance(*program, source_block->program_applied, outcome.frames_rendered)) {
      sources->status()->set_status(SourceStatus::CursorRejected);
      outcome.kind = SegmentOutcome::Kind::Stopped;
      refused = true;
    } else {
      sources->publish_figures();
    }
    if (refused && recording != nullptr) recording->or_status(kRecordingWrongTarget);
  }
  // Abandoned blocks are left out because their cause already sits in the source status; this flag
  // reports a render that was attempted and stopped.
  if (!abandoned && outcome.kind == SegmentOutcome::Kind::Stopped)
    r.shared_->raise_source_rendering_status(kSourceRenderingFailed);
  // A block that never reached the render loop leaves its once-per-block
  // marks for no later segment to find.
  channel.control_consumed = false;
  channel.replacement_committed = false;

  // 8. Diagnostics
  if (DiagnosticsWriter* diagnostics = r.diagnostics()) {
    RenderDiagnostics::publish(*diagnostics, block_start, frames, DiagnosticsPayload::of_block(frames, outcome));
  }
  // 9. The frame clock
  if (FrameClockPublisher* clock = r.frame_clock()) {
    // Only a completed block ties its start frame to the time t0. After anything else the clock is
    // invalidated, so that readers do not keep counting from a timeline that no longer holds.
    if (outcome.kind == SegmentOutcome::Kind::Completed) {
      (void)clock->publish(block_start, outcome.frames_rendered, t0, instant.instant());
    } else {
      (void)clock->invalidate();
    }
  }
  // 10. The probe channel, at the frame the block left the receiver at
  if (ProbeWriter* probe = r.probe()) ProbeChannel::publish(*probe, r.engine_, r.receiver_.host_frame());

  // 11. Timing against the block's real-time budget
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  // Clamped while still 64 bits wide, so a very long block reports the maximum and does not wrap
  // to a small number.
  const auto elapsed_us = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(elapsed.count(), 0, static_cast<std::int64_t>(kMaxMicroseconds)));
  const std::uint32_t budget_us = block_budget_us(frames, r.engine_.sample_rate());
  r.shared_->publish_render_time(elapsed_us, budget_us);
  // A block that takes exactly its budget is not an overrun.
  if (budget_us < elapsed_us) r.shared_->count_overrun();
  // 12.
  return outcome;
}

void EngineRenderer::render_stereo(std::span<float> left, std::span<float> right) noexcept {
  // 2.
  const SegmentOutcome outcome = render_block(*this, left, right);
  // Marks the recording only if frames are missing; an incomplete outcome that still delivered the
  // full length passes unmarked here.
  const std::uint64_t n = outcome.frames_rendered;
  // 3. A short render
  if (outcome.kind != SegmentOutcome::Kind::Completed && n < std::min(left.size(), right.size()) && recording_) {
    recording_.or_status(kRecordingWrongTarget);
  }
  // 4. Silence after the frames rendered
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, left.size())), left.end(), 0.0f);
  std::fill(right.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, right.size())), right.end(), 0.0f);
}

}  // namespace tambrelo

namespace tambrelo {

std::optional<FrameClockPublisher> EngineRenderer::take_frame_clock() noexcept {
  std::optional<FrameClockPublisher> taken = std::move(frame_clock_);
  // Moving from an optional leaves it engaged with a moved-from value, so the reset is needed for
  // the renderer to see that it has no clock.
  frame_clock_.reset();
  return taken;
}

PlaybackInstant EngineRenderer::take_playback_instant() noexcept {
  const PlaybackInstant taken = playback_instant_;
  playback_instant_ = PlaybackInstant::none();
  return taken;
}

SourceRender EngineRenderer::render_for_source(std::span<float> left, std::span<float> right,
                                               std::uint64_t frames) noexcept {
  // Run before and after the render: the first call marks the recording for a failure that already
  // stood, the second for one raised by this very block.
  const auto check_source = [this] {
    if ((shared_->source_rendering_status() & kSourceRenderingFailed) != 0 && recording_) {
      recording_.or_status(kRecordingWrongTarget);
    }
  };
  check_source();
  const std::uint64_t n = std::min<std::uint64_t>({frames, left.size(), right.size()});
  // Both channels are cut to the same n, so samples beyond it are left as they were; unlike
  // render_stereo, nothing is filled with silence here.
  const SegmentOutcome outcome = render_block(*this, left.first(n), right.first(n));
  check_source();
  return {outcome.frames_rendered, outcome.kind != SegmentOutcome::Kind::Completed};
}

void RendererSlot::render_stereo(std::span<float> left, std::span<float> right) noexcept {
  // 1. Render-ahead form; 2.-4. the direct form.
  if (ahead_) {
    render_ahead_read(*ahead_, left, right);
  } else {
    direct_->render_stereo(left, right);
  }
}

void RendererSlot::set_playback_instant(PlaybackInstant instant) noexcept {
  if (ahead_) {
    ahead_->set_playback_instant(instant.instant());
  } else {
    direct_->set_playback_instant(instant);
  }
}

namespace {

// The worker's side of the engine: it owns the renderer for its whole life.
class EngineRenderSource final : public RenderAheadSource {
 public:
  explicit EngineRenderSource(std::unique_ptr<EngineRenderer> renderer) : renderer_(std::move(renderer)) {}
  SourceRender render_for_source(std::span<float> left, std::span<float> right, std::uint64_t frames) override {
    return renderer_->render_for_source(left, right, frames);
  }

 private:
  std::unique_ptr<EngineRenderer> renderer_;
};

}  // namespace

tl::expected<RendererSlot, PcmError> spawn_render_ahead(std::unique_ptr<EngineRenderer> renderer,
                                                        std::optional<RenderAheadConfig> config,
                                                        RenderAheadStartOptions options) {
  // 1.
  if (!config) return RendererSlot(std::move(renderer));
  // 2.-6.
  std::optional<FrameClockPublisher> clock = renderer->take_frame_clock();
  const PlaybackInstant instant = renderer->take_playback_instant();
  auto started = start_render_ahead(std::make_unique<EngineRenderSource>(std::move(renderer)), *config,
                                    std::move(clock), instant.instant(), std::move(options));
  // The renderer has already been given away at this point, so on failure the caller receives the
  // error alone and has to build a new one to try again.
  if (!started) return tl::unexpected(std::move(started.error()));
  return RendererSlot(std::move(*started));
}

}  // namespace tambrelo
