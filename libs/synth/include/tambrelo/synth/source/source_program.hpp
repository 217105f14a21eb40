#pragma once
// Source programs: timed command programs that take over the tracks they own,
// in place of the tracks' note sequences and of live input. A program is
// installed, stopped or removed only by a publication carried inside a
// replacement request, which the audio thread commits; nothing else starts or
// stops one.
//
// The runtime lives in the renderer (audio thread); its status cell is shared
// with the engine handle, which reads it as a snapshot.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/replacement/track_replacement_error.hpp"
#include "tambrelo/timeline/frame_cursor.hpp"

namespace tambrelo {

class SynthEngine;

struct SourceProgramError {
  enum class Kind : std::uint8_t {
    CallbackLimits,
    EngineRate,
    TrackBinding,
    ForeignCommand,
    LegacySequences,
    CursorPreparation,
    RecordingPreparation,
    ForeignEngine,
    StaleGeneration,
    GenerationExhausted,
    CallbackBudget,
    ReservedTrack,
    PrefixRejected,
    SourcesDisabled,
    OutputStopped,
    Superseded,
    TrackReplacement,
  };
  Kind kind = Kind::CallbackLimits;
  std::uint64_t expected = 0;  // StaleGeneration only
  std::uint64_t actual = 0;
  TrackReplacementError replacement{};  // TrackReplacement only

  static SourceProgramError of(Kind kind) noexcept { return {kind, 0, 0, {}}; }
  static SourceProgramError stale(std::uint64_t expected, std::uint64_t actual) noexcept {
    return {Kind::StaleGeneration, expected, actual, {}};
  }
  static SourceProgramError of_replacement(TrackReplacementError error) noexcept {
    return {Kind::TrackReplacement, 0, 0, error};
  }
  friend bool operator==(const SourceProgramError&, const SourceProgramError&) = default;
};

std::string display(const SourceProgramError& error);

// Status byte of the shared cell.
enum class SourceStatus : std::uint8_t { Clear = 0, EventBlock = 1, CursorRejected = 2, ReservedTrack = 3 };

// Shared between the renderer (writer) and the handle (reader); each field is
// a snapshot on its own.
struct SourceProgramStatus {
  std::atomic<std::uint64_t> publication_generation{0};
  std::array<std::atomic<std::uint64_t>, 3> cursor_figures{};
  std::atomic<std::uint8_t> running{0};
  std::atomic<std::uint8_t> status{0};

  std::uint8_t status_byte() const noexcept { return status.load(std::memory_order_relaxed); }
  void set_status(SourceStatus s) noexcept { status.store(static_cast<std::uint8_t>(s), std::memory_order_relaxed); }
};

using SourceTimeline = FrameTimeline<EngineCommand>;

struct SourceProgram {
  static constexpr std::uint8_t kFinished = 4;

  std::vector<std::uint8_t> owned_tracks;
  std::vector<std::uint64_t> track_generations;  // one per owned track, same order
  std::shared_ptr<const SourceTimeline> timeline;
  FrameCursor cursor;
  std::uint64_t cursor_identity = 0;  // must equal the timeline's identity
  std::uint32_t callback_frames = 0;  // the most frames of one device callback
  std::uint32_t pass_limit = 1;
  std::uint64_t command_room = 256;  // commands per callback
  // Prepared for one device callback.
  std::uint64_t start_position = 0;
  std::uint64_t current_position = 0;
  std::uint64_t prepared_commands = 0;
  std::uint64_t prepared_frames = 0;
  std::uint64_t publication_counter = 0;
  std::uint8_t stop_requested = 0;
  std::uint8_t stop_mode = 0;
  std::uint8_t state = 0;  // kFinished once its output has ended

  // Position in the current pass, passes begun, frames walked.
  std::array<std::uint64_t, 3> cursor_figures() const noexcept {
    return {cursor.position, cursor.pass_counter, cursor.frames_walked};
  }
};

// What a publication needs of one replacement entry: a hot-replacement
// request's entries map onto these.
struct PublicationEntry {
  std::uint32_t track = 0;
  std::optional<std::uint64_t> expected_generation;
  bool planned = false;
  std::uint64_t new_generation = 0;
};

struct SourcePublication {
  enum class Kind : std::uint8_t { Publish = 0, Remove = 1, Stop = 2 };
  std::optional<SourceProgramError> status;  // the request's group status
  std::array<std::uint64_t, 2> identity{};
  std::uint64_t expected_generation = 0;
  std::unique_ptr<SourceProgram> program;
  Kind kind = Kind::Publish;
};

inline constexpr std::size_t kMaxSilencedTracks = 64;

struct PublicationOutcome {
  std::uint64_t publication_generation = 0;
  std::array<EngineCommand, kMaxSilencedTracks> commands{};
  std::size_t command_count = 0;
  std::array<std::uint64_t, 3> cursor_figures{};
  bool running = false;

  std::span<const EngineCommand> dispatched() const noexcept { return {commands.data(), command_count}; }
};

template <class T>
using SourceResult = tl::expected<T, SourceProgramError>;

class SourceProgramRuntime {
 public:
  static constexpr std::size_t kTrackSlots = 256;
  static constexpr std::uint64_t kCommandsPerBlock = 256;

  // Owner thread.
  explicit SourceProgramRuntime(std::array<std::uint64_t, 2> identity);

  // ---- audio thread, inside the replacement commit ----
  // The request's own checks, before the preflight: the group's tracks must
  // have empty note sequences, the request may carry no effect controls or
  // hand-off, and a callback fits in 32 bits of frames.
  static tl::expected<void, SourceProgramError> check_request(const SynthEngine& engine,
                                                              std::span<const PublicationEntry> entries,
                                                              std::uint64_t callback_frames,
                                                              bool effect_updates) noexcept;
  // Refuses before anything changes.
  tl::expected<void, SourceProgramError> preflight_publication(SourcePublication& publication,
                                                               std::span<const PublicationEntry> entries,
                                                               std::uint64_t callback_frames,
                                                               const SynthEngine& engine) noexcept;
  SourceResult<PublicationOutcome> commit_publication(SourcePublication& publication,
                                                      std::span<const PublicationEntry> entries,
                                                      SynthEngine& engine) noexcept;

  // ---- audio thread ----
  bool reserved(std::size_t track) const noexcept { return track < kTrackSlots && reserved_[track] != 0; }
  bool any_reserved() const noexcept { return reserved_count_ != 0; }
  // The same marks as a set, for the sequence hand-over.
  const std::bitset<kTrackSlots>& reserved_tracks() const noexcept { return reserved_set_; }
  // Whether the command mutates a reserved track: tags 0..8, 12 and 16 by
  // their track byte; MPE tags 10 and 11 reach every track.
  bool touches_reserved(const EngineCommand& command) const noexcept;
  SourceProgram* installed() noexcept { return installed_.get(); }
  const SourceProgram* installed() const noexcept { return installed_.get(); }
  std::uint64_t publication_generation() const noexcept { return generation_; }
  const std::shared_ptr<SourceProgramStatus>& status() const noexcept { return status_; }
  // Publishes the installed program's cursor figures and running flag.
  void publish_figures() noexcept;

  // Scratch of the block render, sized for a block's commands.
  struct BlockScratch {
    std::array<CursorEvent<EngineCommand>, kCommandsPerBlock> collected{};
    std::array<TimedCommand, kCommandsPerBlock> program{};
    std::array<TimedCommand, kCommandsPerBlock> merged{};
    std::array<std::uint8_t, kCommandsPerBlock> from_program{};
  };
  BlockScratch scratch;

 private:
  // The claimed tracks that still sound, in index order; false when more than
  // 64 or an entry names a track beyond the reservation bytes.
  bool tracks_to_silence(std::span<const PublicationEntry> entries, const SynthEngine& engine,
                         std::array<std::uint8_t, kMaxSilencedTracks>& out, std::size_t& count) const noexcept;
  void publish_status() noexcept;
  void mark_reserved() noexcept;

  std::array<std::uint8_t, kTrackSlots> reserved_{};
  std::bitset<kTrackSlots> reserved_set_;
  std::size_t reserved_count_ = 0;
  std::array<std::uint64_t, 2> identity_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<SourceProgram> installed_;
  std::shared_ptr<SourceProgramStatus> status_;
};

// The sounding test of a track: its instrument or latency line, or any
// occupied old tail's, still holds sound. Tracks beyond the engine's are silent.
bool track_sounding(const SynthEngine& engine, std::size_t track) noexcept;

// The program's cursor across device callbacks. Audio thread.
struct SourceCursor {
  // Walks a copy of the cursor over one callback of `frames`, at most
  // `capacity` commands, counting them and, with an output, collecting them;
  // the stored cursor is unchanged. None when the cursor belongs to another
  // timeline or the walk is refused.
  static std::optional<std::uint64_t> prepare(const SourceProgram& program, std::uint64_t capacity,
                                              std::uint32_t frames,
                                              std::span<CursorEvent<EngineCommand>> output = {}) noexcept;
  // Moves the stored cursor over the applied prefix of the prepared block:
  // exactly `commands` commands in `frames` frames. False, with the cursor
  // unchanged, when more was applied than prepared, the cursor belongs to
  // another timeline, its counter is exhausted or the walk is refused.
  static bool advance(SourceProgram& program, std::uint64_t commands, std::uint64_t frames) noexcept;
};

}  // namespace tambrelo
