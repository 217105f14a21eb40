/*
 * Admits, installs, stops and steps source programs that own engine tracks, one installed program
 * at a time. A request goes through preflight_publication(), which checks identity, generation and
 * track bindings and counts the commands due, then through commit_publication(), which silences
 * claimed tracks that still sound, binds generations and swaps the program in. SourceCursor walks
 * a timeline on copies of the cursor, so a refused walk leaves the program as it was. A request
 * names the generation it expects; publishing or removing raises that number, stopping does not.
 */
#include "tambrelo/synth/source/source_program.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

using Kind = SourceProgramError::Kind;

tl::unexpected<SourceProgramError> refuse(Kind kind) noexcept { return tl::unexpected(SourceProgramError::of(kind)); }

bool line_sounds(const LatencyDelay* line) noexcept { return line != nullptr && line->holds_sound(); }

}  // namespace

std::string display(const SourceProgramError& error) {
  switch (error.kind) {
    case Kind::CallbackLimits: return "invalid source-program callback limits";
    case Kind::EngineRate: return "source program does not match the supplying engine rate";
    case Kind::TrackBinding: return "source program needs distinct, generation-bound physical tracks";
    case Kind::ForeignCommand: return "source program contains a command outside its owned note tracks";
    case Kind::LegacySequences: return "source-program tracks must have empty legacy note sequences";
    case Kind::CursorPreparation: return "source program timeline or cursor preparation is invalid";
    case Kind::RecordingPreparation: return "source program structural recording preparation was refused";
    case Kind::ForeignEngine: return "source program belongs to another engine";
    case Kind::StaleGeneration:
      return fmt::format("source program generation differs: expected {}, actual {}", error.expected, error.actual);
    case Kind::GenerationExhausted: return "source program generation is exhausted";
    case Kind::CallbackBudget: return "source program event block exceeds the shared callback budget";
    case Kind::ReservedTrack: return "legacy input attempted to mutate a track reserved by source programs";
    case Kind::PrefixRejected: return "source program cursor rejected its applied prefix";
    case Kind::SourcesDisabled: return "source programs were not enabled for this supplying output";
    case Kind::OutputStopped: return "the source program output has stopped";
    case Kind::Superseded: return "a later source publication superseded this request";
    case Kind::TrackReplacement: return display(error.replacement);
  }
  return "unknown source-program error";
}

// A track counts as sounding while its instrument, its latency line, or either of these in an
// occupied old tail holds sound, so the tail of an earlier instrument is enough. An index past the
// engine's tracks is silent, which lets tracks_to_silence() scan all its slots on a smaller
// engine.
bool track_sounding(const SynthEngine& engine, std::size_t track) noexcept {
  const auto tracks = engine.tracks();
  if (track >= tracks.size()) return false;
  const TrackState& state = tracks[track];
  if (state.instrument && !state.instrument->is_silent()) return true;
  if (line_sounds(state.alignment.latency_line ? &*state.alignment.latency_line : nullptr)) return true;
  for (const OldTailSlot& slot : state.old_tails) {
    if (!slot.occupied()) continue;
    const OldTail& tail = *slot.tail();
    if (tail.instrument && !tail.instrument->is_silent()) return true;
    if (line_sounds(tail.alignment.latency_line ? &*tail.alignment.latency_line : nullptr)) return true;
  }
  return false;
}

// Counts the commands due in the next `frames` frames and, if `output` has room, collects them. An
// empty `output` means count only, the form preflight_publication() uses. With 3 commands due and
// an output of 2 the result is nullopt, not a shortened list.
std::optional<std::uint64_t> SourceCursor::prepare(const SourceProgram& program, std::uint64_t capacity,
                                                   std::uint32_t frames,
                                                   std::span<CursorEvent<EngineCommand>> output) noexcept {
  if (!program.timeline || program.cursor_identity != program.timeline->identity) return std::nullopt;
  // Count first, then collect exactly what was counted.
  FrameCursor counting = program.cursor;
  auto counted = FrameCursor::walk(*program.timeline, counting, frames, program.pass_limit,
                                   WalkRequest<EngineCommand>::bounded(capacity));
  if (!counted) return std::nullopt;
  if (output.empty()) return *counted;
  if (*counted > output.size()) return std::nullopt;
  FrameCursor collecting = program.cursor;
  auto collected = FrameCursor::walk(*program.timeline, collecting, frames, program.pass_limit,
                                     WalkRequest<EngineCommand>::exact(*counted, output.data(), output.size()));
  if (!collected) return std::nullopt;
  return *collected;
}

// Moves the cursor on, but no further than the prepared budget. The walk runs on a copy that is
// written back only on success, so a false result leaves the program as it was.
bool SourceCursor::advance(SourceProgram& program, std::uint64_t commands, std::uint64_t frames) noexcept {
  if (!program.timeline || program.cursor_identity != program.timeline->identity) return false;
  if (commands > program.prepared_commands || frames > program.prepared_frames) return false;
  if (program.cursor.position != program.current_position) return false;
  FrameCursor walked = program.cursor;
  auto moved = FrameCursor::walk(*program.timeline, walked, static_cast<std::uint32_t>(frames), program.pass_limit,
                                 WalkRequest<EngineCommand>::exact(commands));
  if (!moved) return false;
  program.cursor = walked;
  program.current_position = walked.position;
  // start_position follows the cursor, so a later stop returns to this point and not to where the
  // program began.
  program.start_position = walked.position;
  program.state = walked.state;
  return true;
}

SourceProgramRuntime::SourceProgramRuntime(std::array<std::uint64_t, 2> identity)
    : identity_(identity), status_(std::make_shared<SourceProgramStatus>()) {}

bool SourceProgramRuntime::touches_reserved(const EngineCommand& command) const noexcept {
  const std::uint32_t tag = command.tag;
  if (tag == static_cast<std::uint32_t>(EngineCommandTag::MpeMessage) ||
      tag == static_cast<std::uint32_t>(EngineCommandTag::MpeReset))
    return any_reserved();
  if (tag <= kLastInstrumentTag || tag == static_cast<std::uint32_t>(EngineCommandTag::Track) ||
      tag == static_cast<std::uint32_t>(EngineCommandTag::TrackMute))
    return reserved(command.track);
  return false;
}

// Lists, in rising index order, the claimed tracks that still sound. Marking them in a table first
// counts a track once even if both programs claim it: with 3 and 5 installed, entries for 5 and 9,
// and 5 and 9 sounding, out gets 5 and 9 and count is 2. On false, out may be partly filled.
bool SourceProgramRuntime::tracks_to_silence(std::span<const PublicationEntry> entries, const SynthEngine& engine,
                                             std::array<std::uint8_t, kMaxSilencedTracks>& out,
                                             std::size_t& count) const noexcept {
  // The claimed tracks: the installed program's and every entry's.
  std::array<bool, kTrackSlots> claimed{};
  if (installed_) {
    for (std::uint8_t t : installed_->owned_tracks) claimed[t] = true;
  }
  for (const PublicationEntry& entry : entries) {
    // An engine may have more tracks than reservation bytes: such a track
    // cannot be bound.
    if (entry.track >= kTrackSlots) return false;
    claimed[entry.track] = true;
  }
  count = 0;
  for (std::size_t t = 0; t < kTrackSlots; ++t) {
    if (!claimed[t] || !track_sounding(engine, t)) continue;
    // One track too many refuses the whole list instead of cutting it short, because a track left
    // off would go on sounding after the exchange.
    if (count == kMaxSilencedTracks) return false;
    out[count++] = static_cast<std::uint8_t>(t);
  }
  return true;
}

// Turns away requests that name a track with legacy notes, ask for effect updates, or span more
// frames than 32 bits hold. The notes check skips an index past the engine's tracks, which has no
// sequence to read.
tl::expected<void, SourceProgramError> SourceProgramRuntime::check_request(const SynthEngine& engine,
                                                                           std::span<const PublicationEntry> entries,
                                                                           std::uint64_t callback_frames,
                                                                           bool effect_updates) noexcept {
  const auto tracks = engine.tracks();
  for (const PublicationEntry& entry : entries) {
    if (entry.track < tracks.size() && !tracks[entry.track].sequence.notes().empty())
      return refuse(Kind::LegacySequences);
  }
  if (effect_updates) return refuse(Kind::SourcesDisabled);
  if (callback_frames > std::numeric_limits<std::uint32_t>::max()) return refuse(Kind::CallbackBudget);
  return {};
}

// Must pass before commit_publication(), which relies on the generation and entry checks made
// here. The offered program's positions and prepared budget are written last, once everything has
// passed; the installed program is not changed.
tl::expected<void, SourceProgramError> SourceProgramRuntime::preflight_publication(
    SourcePublication& publication, std::span<const PublicationEntry> entries, std::uint64_t callback_frames,
    const SynthEngine& engine) noexcept {
  using PubKind = SourcePublication::Kind;
  // 1.-3. Identity and generation
  if (publication.identity != identity_) return refuse(Kind::ForeignEngine);
  if (publication.expected_generation != generation_)
    return tl::unexpected(SourceProgramError::stale(publication.expected_generation, generation_));
  // A stop keeps the generation, so it is still possible at the largest value, where the increment
  // of a publish or remove would wrap to 0.
  if (generation_ == kU64Max && publication.kind != PubKind::Stop) return refuse(Kind::GenerationExhausted);

  // 4. At most 64 claimed tracks may still sound.
  std::array<std::uint8_t, kMaxSilencedTracks> silence{};
  std::size_t sounding = 0;
  // Just the number of sounding tracks matters here; the commit builds the list again when it
  // sends the commands.
  if (publication.kind != PubKind::Stop && !tracks_to_silence(entries, engine, silence, sounding))
    return refuse(Kind::TrackBinding);

  switch (publication.kind) {
    case PubKind::Stop:
      // 5.
      if (!entries.empty() || publication.program || !installed_) return refuse(Kind::SourcesDisabled);
      return {};
    // Remove carries no program, so the swap in the commit leaves installed_ empty. It also passes
    // when nothing is installed.
    case PubKind::Remove:
      // 6.
      if (!entries.empty() || publication.program) return refuse(Kind::TrackBinding);
      return {};
    case PubKind::Publish: break;
  }

  // 7. The entries bind the program's tracks one to one, in order.
  SourceProgram* program = publication.program.get();
  if (program == nullptr) return refuse(Kind::CursorPreparation);
  if (entries.size() != program->owned_tracks.size() ||
      program->track_generations.size() != program->owned_tracks.size())
    return refuse(Kind::TrackBinding);
  // The commit hands the generation of entry j to slot j, so the same tracks in another order are
  // refused too.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PublicationEntry& entry = entries[i];
    if (entry.track != program->owned_tracks[i] || !entry.expected_generation || !entry.planned)
      return refuse(Kind::TrackBinding);
  }
  if (callback_frames > std::numeric_limits<std::uint32_t>::max()) return refuse(Kind::CallbackBudget);
  const auto frames = static_cast<std::uint32_t>(callback_frames);
  // Each sounding track costs one all-sound-off command at the commit, so the program gets what is
  // left: with 3 sounding tracks, kCommandsPerBlock - 3.
  const std::uint64_t room = kCommandsPerBlock - sounding;
  auto prepared = SourceCursor::prepare(*program, room, frames);
  if (!prepared) return refuse(Kind::CallbackBudget);
  program->start_position = program->cursor.position;
  program->current_position = program->cursor.position;
  program->prepared_commands = *prepared;
  program->prepared_frames = frames;
  return {};
}

void SourceProgramRuntime::publish_status() noexcept {
  SourceProgramStatus& cell = *status_;
  cell.publication_generation.store(generation_, std::memory_order_relaxed);
  publish_figures();
  cell.set_status(SourceStatus::Clear);
}

// Without an installed program the figures are zeros and running is 0, so a removed program leaves
// no old numbers in the cell.
void SourceProgramRuntime::publish_figures() noexcept {
  SourceProgramStatus& cell = *status_;
  const std::array<std::uint64_t, 3> figures =
      installed_ ? installed_->cursor_figures() : std::array<std::uint64_t, 3>{};
  for (std::size_t i = 0; i < figures.size(); ++i) cell.cursor_figures[i].store(figures[i], std::memory_order_relaxed);
  cell.running.store(installed_ && installed_->state != SourceProgram::kFinished ? 1 : 0, std::memory_order_relaxed);
}

void SourceProgramRuntime::mark_reserved() noexcept {
  // The marks are exactly the installed program's tracks: a removed or
  // replaced program's tracks take input again.
  reserved_.fill(0);
  reserved_set_.reset();
  reserved_count_ = 0;
  if (!installed_) return;
  for (std::uint8_t t : installed_->owned_tracks) {
    // A track listed twice is counted once, so the count agrees with the marks.
    if (reserved_[t] == 0) ++reserved_count_;
    reserved_[t] = 1;
    reserved_set_.set(t);
  }
}

// Carries out a request that preflight_publication() passed. A stop acts on the installed program
// and returns early; publish and remove share the numbered steps.
SourceResult<PublicationOutcome> SourceProgramRuntime::commit_publication(SourcePublication& publication,
                                                                          std::span<const PublicationEntry> entries,
                                                                          SynthEngine& engine) noexcept {
  PublicationOutcome outcome;
  if (publication.kind == SourcePublication::Kind::Stop) {
    if (!installed_) return refuse(Kind::SourcesDisabled);
    SourceProgram& program = *installed_;
    // Only the first stop rewinds, clears the budget and raises the counter; a repeated one just
    // publishes the state again.
    if (program.stop_requested == 0) {
      if (program.publication_counter == kU64Max) return refuse(Kind::PrefixRejected);
      program.stop_requested = 1;
      program.current_position = program.start_position;
      program.prepared_commands = 0;
      // With both budgets at zero, advance() refuses any further command or frame.
      program.prepared_frames = 0;
      ++program.publication_counter;
    }
    program.stop_mode = 2;
    const std::uint64_t generation = generation_;
    publish_status();
    outcome.publication_generation = generation;
    outcome.cursor_figures = program.cursor_figures();
    outcome.running = program.state != SourceProgram::kFinished;
    return outcome;
  }

  // 1. The claimed tracks that still sound
  std::array<std::uint8_t, kMaxSilencedTracks> silence{};
  std::size_t count = 0;
  // The refusal has to come before the first dispatch, while the engine is still unchanged.
  if (!tracks_to_silence(entries, engine, silence, count)) return refuse(Kind::TrackBinding);

  // 2. Silence them, in index order
  for (std::size_t i = 0; i < count; ++i) {
    const EngineCommand command = EngineCommand::track_event(silence[i], TrackEvent::all_sound_off());
    dispatch_command(engine, command);
    outcome.commands[outcome.command_count++] = command;
  }

  // 3. Bind the program's track generations
  if (SourceProgram* program = publication.program.get()) {
    // Binding has to precede the swap, after which publication.program is the old program.
    const std::size_t bound = std::min(entries.size(), program->track_generations.size());
    for (std::size_t j = 0; j < bound; ++j) {
      if (!entries[j].planned) stop_program("entire group admitted before source commit");
      program->track_generations[j] = entries[j].new_generation;
    }
  }

  // 4. Exchange programs: the old one leaves inside the request.
  std::swap(installed_, publication.program);
  mark_reserved();

  // 5., 6.
  ++generation_;
  // Follows the increment and the swap, because it copies both the generation and the installed
  // program's figures into the shared cell.
  publish_status();
  outcome.publication_generation = generation_;
  if (installed_) {
    outcome.cursor_figures = installed_->cursor_figures();
    outcome.running = installed_->state != SourceProgram::kFinished;
  }
  return outcome;
}

}  // namespace tambrelo
