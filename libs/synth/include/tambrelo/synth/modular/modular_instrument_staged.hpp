/*
 * Renders a block one frame at a time so that a failing frame can be taken back without losing
 * those before it. The order is begin, then attempt_frame followed by accept_frame for each good
 * frame, with finish to undo an attempt that was not accepted. All steps share the Frame held by
 * staged_: each takes it out and must put it back on every return path. Its attempted and pending
 * flags enforce the order. render_staged_block drives the sequence and mixes accepted frames into
 * the caller's buffers.
 */
#pragma once
// The modular instrument's staged rendering: each frame attempted on the live
// instrument after a snapshot into the cold twin, accepted, or undone from the
// twin. Included by modular_instrument.hpp only. Audio thread: the twin and
// every buffer exist before the first block, nothing allocates.

#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {

// The previous attempt must have been accepted or finished. Silence is decided once here and holds
// for the whole block; voice_recording is switched off, so a caller that wants per-voice frames
// sets it afterwards.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::begin(const Transport& transport, std::uint32_t frames) noexcept {
  std::unique_ptr<Frame> frame = take_staged();
  Frame& s = *frame;
  TAMBRELO_INVARIANT(s.attempted == 0 && frames <= kStagedBlockFrameLimit,
                     "assertion failed: !state.attempted && frames <= STAGED_BLOCK_FRAMES");
  s.silent = is_silent() ? 1 : 0;
  s.block_transport = transport;
  s.frames = frames;
  s.count = 0;
  s.pending = 0;
  s.voice_recording = 0;
  staged_ = std::move(frame);
}

template <ModularVoiceRuntime R>
StagedFrameAttempt ModularInstrument<R>::attempt_frame() noexcept {
  std::unique_ptr<Frame> frame = take_staged();
  Frame& s = *frame;
  // 1.
  TAMBRELO_INVARIANT(s.attempted == 0 && s.count < s.frames,
                     "assertion failed: !state.attempted && state.count < state.frames");
  // 2. 3. The snapshot
  s.timed_frame = timed_ != 0 && s.silent == 0 ? 1 : 0;
  s.twin.transport_ = transport_;
  bank_.sync_cold_twin(s.twin.bank_, s.voice_sounding, s.timed_frame != 0);
  // Set only once the snapshot is complete, since finish restores from the twin whenever this flag
  // is set.
  s.attempted = 1;
  // 4. The frame's transport
  Transport t = s.block_transport;
  // The position is rebuilt from the block's start: frame 5 of a running block advances a fresh
  // copy by 5.
  if (t.running != 0 && s.silent == 0) advance_transport_folding(t, s.count);
  align_transport_rate(t, raw_rate_);
  transport_ = t;
  // 5.
  if (s.voice_recording != 0) s.voice_produced.fill(0);
  // 6. Every voice's frame
  StagedFrameAttempt attempt;
  float sum_left = 0.0f;
  float sum_right = 0.0f;
  if (s.silent == 0) {
    if (timed_ != 0) bank_.apply_transport(transport_);
    std::size_t index = 0;
    std::optional<SourceRenderError> fault;
    // The cells live as long as the attempt, so no voice can keep a stale one.
    float left = 0.0f;
    float right = 0.0f;
    bank_.for_each_voice([&](Voice& voice) {
      // The bank's loop is not stopped by a fault, so the remaining voices are passed over here.
      if (fault) return;
      left = 0.0f;
      right = 0.0f;
      const StagedFrameResult result = voice.render_staged_frame(left, right, attempt.work);
      if (!result) {
        fault = result.error().cause;
        return;
      }
      const bool produced = result->rendered != 0;
      if (produced) {
        sum_left += left;
        sum_right += right;
      }
      if (s.voice_recording != 0) {
        checked_at(s.voice_produced, index) = produced ? 1 : 0;
        checked_at(s.voice_frames, index) = {left, right};
      }
      ++index;
    });
    if (fault) {
      attempt.ok = false;
      attempt.fault = *fault;
      // The attempt stays marked and nothing is pending, so accept_frame would stop on its
      // invariant; finish is the way on.
      staged_ = std::move(frame);
      return attempt;
    }
  }
  // 7.
  advance_transport_folding(transport_, 1);
  // 8.
  if (std::isfinite(sum_left) && std::isfinite(sum_right)) {
    s.pending = 1;
    s.pending_left = sum_left;
    s.pending_right = sum_right;
  } else {
    attempt.ok = false;
    attempt.fault = SourceRenderError{SourceRenderError::NonfiniteSample{}};
  }
  staged_ = std::move(frame);
  return attempt;
}

// Needs an attempt that succeeded, and makes it final: with attempted cleared, a later finish no
// longer undoes it.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::accept_frame() noexcept {
  std::unique_ptr<Frame> frame = take_staged();
  Frame& s = *frame;
  TAMBRELO_INVARIANT(s.attempted != 0, "assertion failed: state.attempted");
  TAMBRELO_INVARIANT(s.pending != 0, "successful pending frame");
  checked_at(s.left, s.count) = s.pending_left;
  checked_at(s.right, s.count) = s.pending_right;
  ++s.count;
  s.pending = 0;
  s.attempted = 0;
  staged_ = std::move(frame);
}

// Undoes at most the one open attempt; accepted frames stay in the buffers. The restore must get
// the same voice_sounding and timed_frame that the snapshot used.
template <ModularVoiceRuntime R>
void ModularInstrument<R>::finish() noexcept {
  std::unique_ptr<Frame> frame = take_staged();
  Frame& s = *frame;
  if (s.attempted != 0) {
    bank_.restore_from_twin(s.twin.bank_, s.voice_sounding, s.timed_frame != 0);
    transport_ = s.twin.transport_;
    s.attempted = 0;
  }
  s.pending = 0;
  staged_ = std::move(frame);
}

// The spans view the staged buffers and cover accepted frames only; the next block writes over
// them.
template <ModularVoiceRuntime R>
StagedOutput ModularInstrument<R>::output() const noexcept {
  TAMBRELO_INVARIANT(staged_ != nullptr, "cold staged storage");
  const Frame& s = *staged_;
  return {std::span<const float>(s.left.data(), s.count), std::span<const float>(s.right.data(), s.count),
          s.silent != 0};
}

template <ModularVoiceRuntime R>
StagedBlockResult ModularInstrument<R>::render_staged_block(std::span<float> left, std::span<float> right) noexcept {
  // 1. No staged storage: the plain block
  if (staged_ == nullptr) {
    render_voices(left, right);
    return {std::nullopt, std::min(left.size(), right.size()), {}};
  }
  // 2.
  const std::size_t n = std::min(left.size(), right.size());
  const Transport start = transport_;
  StagedBlockResult result;
  // 3. Chunks of at most 256 frames
  for (std::size_t p = 0; p < n && result.ok();) {
    // A block of 600 frames runs as chunks of 256, 256 and 88.
    const std::size_t chunk = std::min(kStagedBlockFrameLimit, n - p);
    begin(transport_, static_cast<std::uint32_t>(chunk));
    staged_->voice_recording = 1;
    for (std::size_t f = 0; f < chunk; ++f) {
      const StagedFrameAttempt attempt = attempt_frame();
      RenderWork::accumulate(result.work, attempt.work);
      // A work overflow also rejects a frame that rendered well, so finish rolls it back before
      // anything is mixed.
      if (!attempt.ok || result.work.overflow != 0) {
        result.fault = !attempt.ok ? attempt.fault : SourceRenderError{SourceRenderError::WorkOverflow{}};
        finish();
        break;
      }
      accept_frame();
      const Frame& s = *staged_;
      const std::size_t at = p + f;
      for (std::size_t i = 0; i < bank_.voice_count(); ++i) {
        // The flags are cleared for each attempt but voice_frames is not, so an unflagged entry
        // may hold an older frame.
        if (s.voice_produced[i] == 0) continue;
        checked_at(left, at) += s.voice_frames[i][0];
        checked_at(right, at) += s.voice_frames[i][1];
      }
      ++result.frames;
    }
    // 4. Back to the block's start, on by the frames accepted
    transport_ = start;
    // Silent frames do not add their count in attempt_frame, so the position is recomputed here. A
    // fault after 300 accepted frames leaves it at start plus 300.
    advance_transport_folding(transport_, result.frames);
    p += chunk;
  }
  // 5.
  staged_->last_block = result;
  return result;
}

}  // namespace tambrelo
