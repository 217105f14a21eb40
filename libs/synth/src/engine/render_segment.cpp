/*
 * Renders one stretch of stereo audio and applies timed commands at their exact frames. Both
 * public entries go through render_checked, which rejects bad offsets before touching the engine,
 * takes pending control and replacement work, then picks one of four compiled loops. The loop cuts
 * the stretch into sub-blocks so that commands and note events fall on a sub-block's first frame;
 * in each it runs sequences, then staged sources, mixes the tracks, limits the mix and moves
 * transport and playback on. Figures are published once, after the last frame.
 */
#include "tambrelo/synth/engine/render_segment.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/engine/insert_chain.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"

namespace tambrelo {

float soft_clip(float x) noexcept {
  if (!std::isfinite(x)) return 0.0f;
  const float magnitude = std::fabs(x);
  if (magnitude <= 0.5f) return x;
  // Up to 0.5 the sample passes unchanged; above it tanh bends the rest towards 1.0. At 0.5 the
  // curve gives 0.5 with slope 1, so the two parts join without a kink. For x = -1.0 the shape is
  // 0.5 + 0.5 * tanh(1.0), about 0.881, and copysign returns -0.881.
  const float shaped = std::fabs(0.5f + 0.5f * std::tanh(2.0f * (magnitude - 0.5f)));
  return std::copysign(shaped, x);
}

// ---- sources ----------------------------------------------------------------

void mix_source(bool silent, LatencyDelay* line, Smoother& gain, StereoView source, StereoBuffers target) noexcept {
  const std::size_t m = target.left.size();
  // 1. A silent source only drains its line
  if (silent) {
    // The gain moves on by m samples even though nothing new is heard, so a glide ends on the same
    // frame whether or not the source sounds.
    gain.skip(m);
    if (line == nullptr || !line->holds_sound()) return;
    for (std::size_t i = 0; i < m; ++i) {
      // Zeros go in while the delayed tail comes out, with no gain applied here: the samples in
      // the line were scaled on their way in.
      const auto [l, r] = line->process(source.left[i] * 0.0f, source.right[i] * 0.0f);
      target.left[i] += l;
      target.right[i] += r;
    }
    return;
  }
  // 2. Gain, line, mix
  if (line == nullptr) {
    add_under_gain(gain, source.left.first(m), source.right.first(m), target.left, target.right);
    return;
  }
  // One held gain serves the whole run when hold() answers a value; otherwise each sample takes
  // its own step from next(). An empty run asks for neither.
  const std::optional<double> held = m > 0 ? gain.hold() : std::nullopt;
  for (std::size_t i = 0; i < m; ++i) {
    const float g = static_cast<float>(held ? *held : gain.next());
    const auto [l, r] = line->process(source.left[i] * g, source.right[i] * g);
    target.left[i] += l;
    target.right[i] += r;
  }
}

// A sounding instrument renders into scratch, a silent one only drains its delay line, and a
// silent one with an empty line costs just a gain step. The gain covers the same m samples in all
// three cases.
void render_source(Instrument& instrument, LatencyDelay* line, Smoother& gain, StereoBuffers scratch,
                   StereoBuffers target) noexcept {
  const std::size_t m = target.left.size();
  const auto left = scratch.left.first(m);
  const auto right = scratch.right.first(m);
  if (!instrument.is_silent()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    instrument.render(left, right);
    mix_source(false, line, gain, {left, right}, target);
  } else if (line != nullptr && line->holds_sound()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    mix_source(true, line, gain, {left, right}, target);
  } else {
    gain.skip(m);
  }
}

// Mixes samples that the staged pass has already computed instead of calling render(); an
// instrument without a staged view falls back to render_source. The pass must therefore have run
// for this same sub-block first.
void render_staged_source(Instrument& instrument, LatencyDelay* line, Smoother& gain, StereoBuffers scratch,
                          StereoBuffers target) noexcept {
  StagedRender* view = instrument.as_staged();
  if (view == nullptr) {
    render_source(instrument, line, gain, scratch, target);
    return;
  }
  const StagedOutput output = view->output();
  const std::size_t m = target.left.size();
  if (output.left.size() != m) stop_program("staged source prefix length");
  if (output.right.size() != m) stop_program("staged stereo prefix length");
  mix_source(output.silent_at_begin, line, gain, {output.left, output.right}, target);
}

// ---- the segment ------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::uint64_t>::max();

std::optional<OffsetsError> check_offsets(std::span<const TimedCommand> commands, std::uint64_t n) noexcept {
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::uint64_t offset = commands[i].offset;
    // An offset equal to n is allowed and means after the last frame: with n = 64, 64 passes and
    // 65 is refused. Equal neighbours pass too; only a step backwards fails, because the render
    // loop walks the commands with one rising index.
    if (offset > n) return OffsetsError{OffsetOutOfRange{i, offset, n}};
    if (offset < previous) return OffsetsError{DescendingOffsets{previous, offset}};
    previous = offset;
  }
  return std::nullopt;
}

// Every sample +0 or -0; one pass with no early exit, so it vectorises.
bool all_zero(StereoBuffers buffers) noexcept {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < buffers.left.size(); ++i) {
    bits |= std::bit_cast<std::uint32_t>(buffers.left[i]) | std::bit_cast<std::uint32_t>(buffers.right[i]);
  }
  return (bits & 0x7FFFFFFFu) == 0;
}

template <bool Staged>
void sync_unless_staged(Instrument& instrument, const Transport& transport) noexcept {
  if constexpr (Staged) {
    if (instrument.as_staged() != nullptr) return;  // its staged pass gets the transport
  }
  instrument.sync_transport(transport);
}

}  // namespace

// Runs the note events due at the current position. Each track is told how many voices sound
// outside its own instrument, and the running total is corrected after its step: with 10 voices of
// which it owns 3, it sees 7, and if it then owns 5 the next track starts from 12.
void SynthEngine::step_sequences() noexcept {
  const std::uint64_t q = playback_.position;
  // 1. Every voice sounding
  std::uint64_t voices = total_active_voices(tracks_);
  // 2. Each unmuted track through its admission wrapper
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    TrackState& track = tracks_[i];
    if (track.sequence_muted != 0) continue;
    // Made afresh for each track, since the tracks stepped before it may have started voices that
    // use up budget.
    auto estimate = estimate_track_work(tracks_, i, work_budget_);
    const std::uint64_t own = track.instrument->active_voice_count();
    with_admission(track, estimate, saturating_sub(voices, own), voice_cap_, refused_note_ons_, refused_for_work_,
                   [&](BudgetedInstrument& wrapper) { track.sequence.step(q, wrapper); });
    voices = saturating_add(saturating_sub(voices, own), track.instrument->active_voice_count());
  }
}

void SynthEngine::publish_segment() noexcept {
  const std::uint64_t voices = active_voices();
  EngineShared::SegmentFigures figures;
  figures.playback_position = playback_.position;
  figures.playing = playback_.playing;
  figures.active_voices = static_cast<std::uint32_t>(std::min<std::uint64_t>(voices, 0xFFFFFFFFu));
  figures.segments = segment_counter_;
  figures.refused_note_ons = refused_note_ons_;
  figures.refused_for_work = refused_for_work_;
  figures.beat_position = transport_.beat_position();
  figures.tempo = transport_.tempo_bpm;
  figures.transport_running = transport_.running;
  shared_->publish_segment(figures);
  if (work_budget_) {
    const auto work = engine_work(*this);
    shared_->publish_work(work ? WorkStatus::Available : WorkStatus::Unavailable, work);
  }
}

// One loop for the four forms (staged or not, effects or not), chosen once
// per segment. on_command sees every applied command with its offset (the
// recording form records them).
template <bool Staged, bool Effects, class OnCommand>
SegmentOutcome render_segment_form(SynthEngine& e, StereoBuffers out, std::span<const TimedCommand> commands,
                                   OnCommand&& on_command) noexcept {
  const std::uint64_t n = out.left.size();
  const std::size_t count = commands.size();
  std::size_t c = 0;
  std::uint64_t p = 0;
  SegmentOutcome outcome;

  const auto apply_due = [&](std::uint64_t offset) noexcept {
    // Commands sharing an offset run in the order given. Matching by equality works because no
    // sub-block steps past the next command's offset.
    while (c < count && commands[c].offset == offset) {
      dispatch_command(e, commands[c].command);
      on_command(commands[c], offset);
      ++c;
      ++outcome.commands_applied;
    }
  };

  bool faulted = false;
  while (p < n) {
    // 1. Commands due at p
    apply_due(p);
    // 2. Sequences
    if (e.playback_.playing != 0) e.step_sequences();
    // 3. Sub-block length: the next command, the loop end, the next note start or end
    std::uint64_t m = std::min<std::uint64_t>(n - p, kSubBlockFrames);
    // Everything due at p has been applied, so the next offset lies beyond p and the difference is
    // at least 1: at p = 10 with a command at 26, m is at most 16.
    if (c < count) m = std::min(m, commands[c].offset - p);
    if (e.playback_.playing != 0) {
      const std::uint64_t q = e.playback_.position;
      // A position at or past the loop end is not cut here and does not wrap below either; it
      // simply plays on.
      if (e.playback_.loop_enabled && e.playback_.loop_end > q) m = std::min(m, e.playback_.loop_end - q);
      // Events at q have just been run by step_sequences, so the search starts one frame later;
      // from q it could find the same event at distance 0. At the top of the range t stays put
      // rather than wrapping to 0.
      const std::uint64_t t = q == kMaxFrame ? kMaxFrame : q + 1;
      for (const TrackState& track : e.tracks_) {
        if (track.sequence_muted != 0) continue;
        if (const auto next = track.sequence.next_event_from(t)) m = std::min(m, *next - q);
      }
    }
    // Guards progress: a zero length would leave p where it is and loop forever.
    m = std::max<std::uint64_t>(m, 1);
    // 4. Staged sources first, in lock step
    if constexpr (Staged) {
      // Runs before output is written. If frame 5, counted from 0, of a sub-block at p = 64
      // faults, pass.frames is 5, fault_frame becomes 69, and the five accepted frames are still
      // mixed before the loop ends.
      const StagedPassOutcome pass = staged_work_pass(e, m, outcome.staged_work);
      if (!pass.completed()) {
        faulted = true;
        outcome.fault = pass;
        outcome.fault_frame = p + pass.frames;
        m = pass.frames;
      }
      if (m == 0) break;
    }
    // 5. Clear the sub-block
    const StereoBuffers target{out.left.subspan(p, m), out.right.subspan(p, m)};
    std::fill(target.left.begin(), target.left.end(), 0.0f);
    std::fill(target.right.begin(), target.right.end(), 0.0f);
    const StereoBuffers scratch{std::span<float>(e.scratch_left_).first(m),
                                std::span<float>(e.scratch_right_).first(m)};
    // 6. Tracks with their old tails, through their insert chains
    const Transport transport = e.transport_;
    // Every source here gets the same transport copy, taken at the sub-block's start; transport_
    // itself moves on only after mixing.
    for (TrackState& track : e.tracks_) {
      sync_unless_staged<Staged>(*track.instrument, transport);
      for (OldTailSlot& slot : track.old_tails) {
        if (slot.occupied()) sync_unless_staged<Staged>(*slot.tail()->instrument, transport);
      }
      if constexpr (Effects) {
        render_track_with_inserts<Staged>(track, e.effects(), scratch, target);
      } else if constexpr (Staged) {
        render_staged_source(*track.instrument, track.alignment.line(), track.gain, scratch, target);
        render_old_tails_staged(track, scratch, target);
      } else {
        render_source(*track.instrument, track.alignment.line(), track.gain, scratch, target);
        render_old_tails(track, scratch, target);
      }
    }
    // 7. The master graph over the mixed sub-block
    if constexpr (Effects) {
      if (EffectGraph* master = e.effects()->master.get()) {
        if (!master->process_block(target.left, target.right)) stop_program("equal engine master effect channels");
      }
    }
    // 8. Master gain and limiter. Silence stays the same zeros under any
    //    gain (0..4) and the limiter, so a silent sub-block only moves the
    //    gain on, as the samples would have.
    const std::optional<double> held = m > 0 ? e.master_gain_.hold() : std::nullopt;
    if (all_zero(target)) {
      if (!held) {
        for (std::uint64_t i = 0; i < m; ++i) e.master_gain_.next();
      }
    } else {
      for (std::uint64_t i = 0; i < m; ++i) {
        const float g = static_cast<float>(held ? *held : e.master_gain_.next());
        target.left[i] = soft_clip(target.left[i] * g);
        target.right[i] = soft_clip(target.right[i] * g);
      }
    }
    // 9. Transport; an overflowing frame count folds into the anchor
    if (e.transport_.running != 0) {
      const Transport::Frames frames = e.transport_.frames();
      // Tests for overflow without doing the addition: frames + m would wrap exactly when frames
      // exceeds the maximum minus m. The current beat is then read into the anchor before the
      // count restarts at m, since set_frames changes what beat_position() answers.
      if (frames > ~Transport::Frames{0} - m) {
        e.transport_.anchor_beat = e.transport_.beat_position();
        e.transport_.set_frames(m);
      } else {
        e.transport_.set_frames(frames + m);
      }
    }
    // 10. Playback, wrapping exactly at the loop end
    if (e.playback_.playing != 0) {
      const std::uint64_t old_position = e.playback_.position;
      const std::uint64_t position = saturating_add(old_position, m);
      e.playback_.position = position;
      // Since m was cut at the loop end, position lands on it exactly: from 90 with the end at
      // 100, m is at most 10. The test on old_position keeps playback that began past the end from
      // being pulled back.
      if (e.playback_.loop_enabled && old_position < e.playback_.loop_end && e.playback_.loop_end <= position) {
        e.playback_.position = e.playback_.loop_start;
        for (TrackState& track : e.tracks_) {
          // Notes held across the loop end are released before the sequence jumps, so they do not
          // hang into the next round.
          track.sequence.release_sounding(*track.instrument);
          track.sequence.seek(e.playback_.loop_start);
        }
      }
    }
    // 11.
    p += m;
    if (faulted) break;
  }
  outcome.frames_rendered = p;
  // Commands at offset n, or all that remain after a pass that completed
  // nothing; a fault leaves them unapplied.
  if (!faulted) {
    // With empty buffers the loop above never runs, and the commands, all at offset 0, are applied
    // here.
    while (c < count) {
      dispatch_command(e, commands[c].command);
      on_command(commands[c], commands[c].offset);
      ++c;
      ++outcome.commands_applied;
    }
  }
  // Publish
  e.segment_counter_ = saturating_add<std::uint64_t>(e.segment_counter_, 1);
  e.publish_segment();
  if (faulted) {
    e.shared_->count_staged_fault();
    outcome.kind = SegmentOutcome::Kind::Stopped;
  }
  return outcome;
}

namespace {

// The offsets check and the form choice shared by both entries; on_command
// sees every applied command with its offset.
template <class OnCommand>
SegmentOutcome render_checked(SynthEngine& engine, std::span<float> left, std::span<float> right,
                              std::span<const TimedCommand> commands, OnCommand&& on_command,
                              RecordingWriter* recording, std::uint64_t host_frame) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  // 1. Offsets, before anything changes
  if (auto error = check_offsets(commands, n)) {
    SegmentOutcome outcome;
    outcome.kind = SegmentOutcome::Kind::Offsets;
    outcome.offsets = *error;
    return outcome;
  }
  // 2., 3. The control mailbox and the replacement commit, unless the block
  //    render ran them already
  ReplacementChannel& channel = engine.replacement();
  if (channel.controls) {
    // The flag excuses a single call: it is cleared here, so the next segment empties the mailbox
    // itself unless the flag is set again.
    if (channel.control_consumed) {
      channel.control_consumed = false;
    } else {
      const auto token = consume_control_mailbox(engine);
      if (recording != nullptr) record_control_outcome(*recording, host_frame, token);
    }
  }
  if (channel.enabled()) {
    if (channel.replacement_committed) {
      channel.replacement_committed = false;
    } else {
      const auto committed = commit_replacement(engine, nullptr, 0);
      if (recording != nullptr && committed) record_commit_outcome(*recording, host_frame, *committed, true);
    }
  }
  // 4. Form: staged when any source offers a staged view; effects when the
  //    engine holds an effects record
  bool staged = false;
  // Chosen after the commit, so it sees the tracks as the commit left them. One staged source,
  // even an old tail, selects the staged loop; unstaged instruments still render the ordinary way
  // inside it.
  for (const TrackState& track : engine.tracks()) {
    staged = staged || track.instrument->as_staged() != nullptr;
    for (const OldTailSlot& slot : track.old_tails) {
      staged = staged || (slot.occupied() && slot.tail()->instrument->as_staged() != nullptr);
    }
  }
  const bool effects = engine.effects() != nullptr;
  const StereoBuffers out{left.first(n), right.first(n)};
  if (effects) {
    return staged ? render_segment_form<true, true>(engine, out, commands, on_command)
                  : render_segment_form<false, true>(engine, out, commands, on_command);
  }
  return staged ? render_segment_form<true, false>(engine, out, commands, on_command)
                : render_segment_form<false, false>(engine, out, commands, on_command);
}

}  // namespace

SegmentOutcome SynthEngine::render_segment(std::span<float> left, std::span<float> right,
                                           std::span<const TimedCommand> commands) noexcept {
  return render_checked(
      *this, left, right, commands, [](const TimedCommand&, std::uint64_t) noexcept {}, nullptr, 0);
}

// Takes the same path as render_segment with two additions: each command is recorded after it has
// been dispatched, and the outcomes of control and replacement work done here are recorded at
// host_frame.
SegmentOutcome SynthEngine::render_segment_recorded(std::span<float> left, std::span<float> right,
                                                    std::span<const TimedCommand> commands, RecordingWriter& recording,
                                                    std::uint64_t host_frame) noexcept {
  return render_checked(
      *this, left, right, commands,
      [&](const TimedCommand& command, std::uint64_t offset) noexcept {
        RecordingChannel::record_item(recording, host_frame, RecordingItem::of_command(command.command, offset));
      },
      &recording, host_frame);
}

}  // namespace tambrelo
