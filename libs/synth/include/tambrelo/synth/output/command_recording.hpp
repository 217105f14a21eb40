#pragma once
// The command recording: a copy of every command the renderer executed,
// stamped with the host frame at which it took effect, sent from the audio
// thread to one reader without waiting. Refusals never reach the audio thread
// as errors: each one ORs a bit into the shared status word.

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/output/performance_take_error.hpp"
#include "tambrelo/synth/source/source_event_recorder.hpp"

namespace tambrelo {

// Bits of the recording status word.
enum RecordingStatusBit : std::uint32_t {
  kRecordingDropped = 1,       // the ring was busy or full
  kRecordingBatchApplied = 2,  // a sequence batch was applied in a block
  kRecordingNonCommand = 4,    // a marker or an event was seen
  kRecordingFrameOrder = 8,    // a frame went backwards or overflowed
  kRecordingSequenceExhausted = 16,
  kRecordingDetached = 32,     // the reader detached
  kRecordingWrongTarget = 64,  // wrong owner, refused work or a short render
};

inline constexpr std::uint64_t kMaxRecordingCapacity = 16384;
inline constexpr double kMinRecordingRate = 8000.0;
inline constexpr double kMaxRecordingRate = 384000.0;

struct RecordedCommand {
  EngineCommand command;
  std::uint64_t host_frame = 0;
  // The writer's sequence counter before this command: it counts every command
  // offered to the recording, stored or not, from 0.
  std::uint64_t sequence = 0;
};
static_assert(sizeof(RecordedCommand) == 168);

// What the render loop hands the recording: a command (tags 0..20) with its
// frame offset inside the block, a marker (21) or an event (22 and above).
struct RecordingItem {
  static constexpr std::uint32_t kMarkerTag = 21;
  static constexpr std::uint32_t kEventTag = 22;

  // Bit 0 of an event's flags: it is for the source-program event recording.
  static constexpr std::uint32_t kSourceEventFlag = 1;

  std::uint32_t tag = kMarkerTag;
  EngineCommand command{};
  std::uint64_t offset = 0;
  // Events: the frame they happened at, their flags, owner and data.
  std::uint64_t frame = 0;
  std::uint32_t flags = 0;
  std::uint64_t owner = 0;
  std::uint64_t data = 0;

  static RecordingItem of_command(const EngineCommand& command, std::uint64_t offset) noexcept {
    return {command.tag, command, offset};
  }
  static RecordingItem marker() noexcept { return {}; }
  static RecordingItem event() noexcept { return {kEventTag, {}, 0}; }
  static RecordingItem source_event(std::uint64_t frame, std::uint64_t owner, std::uint64_t data) noexcept {
    return {kEventTag, {}, 0, frame, kSourceEventFlag, owner, data};
  }
  bool is_command() const noexcept { return tag < kMarkerTag; }
};

class RecordingWriter;
class RecordingReader;

// The block the writer and the reader share, kept beside the ring.
struct RecordingChannel {
  RecordingChannel(std::uint32_t rate, std::uint64_t first_frame) : sample_rate(rate), starting_frame(first_frame) {}

  const std::uint32_t sample_rate;
  std::atomic<std::uint64_t> commands_seen{0};
  std::atomic<std::uint64_t> commands_recorded{0};
  std::atomic<std::uint64_t> starting_frame;
  std::atomic<std::uint32_t> status{0};
  std::atomic<bool> writer_closed{false};
  std::atomic<bool> attached{true};

  // audio thread. A live command at the block's starting host frame; true
  // when it was stored.
  static bool record_command(RecordingWriter& writer, std::uint64_t host_frame, const EngineCommand& command) noexcept;
  // audio thread. Returns the status bits this call set (0 for a stored command).
  static std::uint32_t record_item(RecordingWriter& writer, std::uint64_t host_frame,
                                   const RecordingItem& item) noexcept;
  // Reader side, permanent: every later command ORs bit 32 and is not stored.
  static void detach(RecordingReader& reader) noexcept;
};

using RecordingRing = SpscRing<RecordedCommand, RecordingChannel>;

// Held by the renderer (audio thread). Dropping it marks the writer closed.
class RecordingWriter {
 public:
  RecordingWriter() = default;
  explicit RecordingWriter(RecordingRing::Producer ring) noexcept;
  RecordingWriter(RecordingWriter&& other) noexcept { *this = std::move(other); }
  RecordingWriter& operator=(RecordingWriter&& other) noexcept;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter() { close(); }

  void or_status(std::uint32_t bits) noexcept { ring_.extension().status.fetch_or(bits, std::memory_order_acq_rel); }
  // Each block has to begin where the previous recorded block ended: called
  // with the block's starting host frame and the frames it rendered.
  void check_continuity(std::uint64_t block_start, std::uint64_t frames) noexcept;

  std::uint64_t sequence() const noexcept { return sequence_; }
  std::uint64_t recorded() const noexcept { return recorded_; }
  std::uint64_t starting_frame() const noexcept { return starting_frame_; }
  std::uint64_t last_frame() const noexcept { return last_frame_; }
  bool non_command_latch() const noexcept { return latch_; }
  // The source-program event recording, which then closes with this writer.
  void attach_event_recorder(SourceEventRecorder recorder) noexcept { events_.emplace(std::move(recorder)); }
  bool has_event_recorder() const noexcept { return events_.has_value(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ring_); }

  void set_sequence_for_test(std::uint64_t sequence) noexcept { sequence_ = sequence; }
  RecordingRing::Producer& ring() noexcept { return ring_; }

 private:
  friend struct RecordingChannel;
  // The steps of record_command at a frame: the bits it set, 0 when stored.
  std::uint32_t record_at(std::uint64_t frame, const EngineCommand& command) noexcept;
  void close() noexcept;

  RecordingRing::Producer ring_;
  std::uint64_t sequence_ = 0;
  std::uint64_t recorded_ = 0;
  std::uint64_t starting_frame_ = 0;
  std::uint64_t last_frame_ = 0;
  bool latch_ = false;
  std::optional<SourceEventRecorder> events_;
};

// Any one other thread.
class RecordingReader {
 public:
  RecordingReader() = default;
  explicit RecordingReader(RecordingRing::Consumer ring) : ring_(std::move(ring)) {}

  std::optional<RecordedCommand> try_pop() noexcept { return ring_.try_pop(); }
  std::uint32_t status() const noexcept { return channel().status.load(std::memory_order_acquire); }
  std::uint64_t commands_seen() const noexcept { return channel().commands_seen.load(std::memory_order_acquire); }
  std::uint64_t commands_recorded() const noexcept {
    return channel().commands_recorded.load(std::memory_order_acquire);
  }
  std::uint64_t starting_frame() const noexcept { return channel().starting_frame.load(std::memory_order_acquire); }
  std::uint32_t sample_rate() const noexcept { return channel().sample_rate; }
  bool attached() const noexcept { return channel().attached.load(std::memory_order_acquire); }
  bool writer_closed() const noexcept { return channel().writer_closed.load(std::memory_order_acquire); }
  explicit operator bool() const noexcept { return static_cast<bool>(ring_); }
  RecordingRing::Consumer& ring() noexcept { return ring_; }

 private:
  friend struct RecordingChannel;
  RecordingChannel& channel() const noexcept { return ring_.extension(); }
  RecordingRing::Consumer ring_;
};

// Owner thread. Room for `capacity` commands (at most 16384) at a sample rate
// of 8 to 384 kHz; the first recorded block must begin at starting_frame.
tl::expected<std::pair<RecordingWriter, RecordingReader>, PerformanceTakeError> recording_channel(
    std::uint64_t capacity, double sample_rate, std::uint64_t starting_frame = 0);

}  // namespace tambrelo
