/*
 * Stamps engine commands with a frame and a sequence number and pushes them into a ring, whose
 * extension carries counters and flags between writer and reader. record_item sorts items into
 * commands, markers and events; commands end in record_at, which refuses a frame that would go
 * back in time. check_continuity must run after a block's items are recorded, because it moves the
 * earliest accepted frame to the block's end. Refusals come back as status bits and are also
 * gathered in the writer.
 */
#include "tambrelo/synth/output/command_recording.hpp"

#include <cmath>
#include <limits>

namespace tambrelo {

namespace {
constexpr std::uint64_t kLastFrame = std::numeric_limits<std::uint64_t>::max();
}

RecordingWriter::RecordingWriter(RecordingRing::Producer ring) noexcept : ring_(std::move(ring)) {
  starting_frame_ = ring_.extension().starting_frame.load(std::memory_order_acquire);
}

RecordingWriter& RecordingWriter::operator=(RecordingWriter&& other) noexcept {
  if (this != &other) {
    // The old channel is closed before its handle is overwritten, since writer_closed can only be
    // set through that handle.
    close();
    ring_ = std::move(other.ring_);
    // Empties the source so that its own close returns at once and cannot mark the moved channel
    // closed.
    other.ring_ = {};
    sequence_ = other.sequence_;
    recorded_ = other.recorded_;
    starting_frame_ = other.starting_frame_;
    last_frame_ = other.last_frame_;
    latch_ = other.latch_;
    events_ = std::move(other.events_);
    other.events_.reset();
  }
  return *this;
}

void RecordingWriter::close() noexcept {
  if (!ring_) return;
  // The flags first, then the handles; the attached flags stay as they are.
  ring_.extension().writer_closed.store(true, std::memory_order_release);
  if (events_) events_->close();
  ring_ = {};
  events_.reset();
}

// Returns 0 on success, otherwise one status bit. A command that passes the frame check raises
// last_frame_ even if it is then refused as detached or dropped, so later frames are still held to
// it.
std::uint32_t RecordingWriter::record_at(std::uint64_t frame, const EngineCommand& command) noexcept {
  RecordingChannel& channel = ring_.extension();
  // 1. The sequence counter is spent
  if (sequence_ == kLastFrame) {
    or_status(kRecordingSequenceExhausted);
    return kRecordingSequenceExhausted;
  }
  // 2. Every offered command takes a sequence number
  const std::uint64_t sequence = sequence_;
  // Taken before the checks below, so a refused command leaves a hole: if 5 is dropped, the reader
  // sees 4 and then 6.
  ++sequence_;
  channel.commands_seen.store(sequence_, std::memory_order_release);
  // 3. Frames never go backwards
  if (frame < last_frame_ || frame < starting_frame_) {
    or_status(kRecordingFrameOrder);
    return kRecordingFrameOrder;
  }
  // 4.
  last_frame_ = frame;
  // 5.
  if (!channel.attached.load(std::memory_order_acquire)) {
    or_status(kRecordingDetached);
    return kRecordingDetached;
  }
  // 6.
  if (!ring_.try_push(RecordedCommand{command, frame, sequence})) {
    or_status(kRecordingDropped);
    return kRecordingDropped;
  }
  ++recorded_;
  channel.commands_recorded.store(recorded_, std::memory_order_release);
  return 0;
}

// A block must start where the last one ended: from frame 512 with 256 frames, the next must start
// at 768. A gap or overlap is only flagged; starting_frame_ still moves on to the block's end, but
// never backwards.
void RecordingWriter::check_continuity(std::uint64_t block_start, std::uint64_t frames) noexcept {
  latch_ = false;
  std::uint64_t end = block_start + frames;
  if (end < block_start) {
    or_status(kRecordingFrameOrder);
    end = kLastFrame;
  }
  if (block_start != starting_frame_ || last_frame_ > end) or_status(kRecordingFrameOrder);
  if (end >= starting_frame_) {
    starting_frame_ = end;
    ring_.extension().starting_frame.store(end, std::memory_order_release);
  } else {
    or_status(kRecordingFrameOrder);
  }
}

bool RecordingChannel::record_command(RecordingWriter& writer, std::uint64_t host_frame,
                                      const EngineCommand& command) noexcept {
  return writer.record_at(host_frame, command) == 0;
}

std::uint32_t RecordingChannel::record_item(RecordingWriter& writer, std::uint64_t host_frame,
                                            const RecordingItem& item) noexcept {
  // Commands: at the host frame plus their offset
  if (item.is_command()) {
    std::uint32_t bits = 0;
    std::uint64_t frame = host_frame + item.offset;
    if (frame < host_frame) {
      writer.or_status(kRecordingFrameOrder);
      bits |= kRecordingFrameOrder;
      frame = kLastFrame;
    }
    return bits | writer.record_at(frame, item.command);
  }
  // Markers
  if (item.tag == RecordingItem::kMarkerTag) {
    // An event since the last check_continuity has already reported a non-command, so the marker
    // adds nothing.
    if (writer.latch_) return 0;
    std::uint32_t bits = kRecordingNonCommand;
    if (writer.has_event_recorder()) bits |= kRecordingWrongTarget;
    writer.or_status(bits);
    return bits;
  }
  // Events. Without an event recorder nothing more happens.
  writer.or_status(kRecordingNonCommand);
  writer.latch_ = true;
  if (!writer.events_) return kRecordingNonCommand;
  std::uint32_t bits = kRecordingNonCommand;
  if (item.frame < writer.last_frame_ || item.frame < writer.starting_frame_) bits |= kRecordingFrameOrder;
  writer.last_frame_ = item.frame;
  if ((item.flags & RecordingItem::kSourceEventFlag) != 0) {
    // The event is given sequence_, the number the next command would take.
    bits |= SourceEventRecorder::record(*writer.events_, item.frame, writer.sequence_, item.owner, item.data);
  } else {
    bits |= kRecordingWrongTarget;
  }
  writer.or_status(bits);
  return bits;
}

void RecordingChannel::detach(RecordingReader& reader) noexcept {
  // Pairs with the acquire load in record_at; once that sees the change, commands are refused as
  // detached but still use up sequence numbers.
  reader.channel().attached.store(false, std::memory_order_release);
}

tl::expected<std::pair<RecordingWriter, RecordingReader>, PerformanceTakeError> recording_channel(
    std::uint64_t capacity, double sample_rate, std::uint64_t starting_frame) {
  if (capacity > kMaxRecordingCapacity) return tl::unexpected(PerformanceTakeError::Capacity);
  if (!std::isfinite(sample_rate) || sample_rate < kMinRecordingRate || sample_rate > kMaxRecordingRate) {
    return tl::unexpected(PerformanceTakeError::SampleRate);
  }
  // The limits are checked first, so lround gets a finite value in range; 44100.4 becomes 44100.
  const auto rate = static_cast<std::uint32_t>(std::lround(sample_rate));
  auto [producer, consumer] = RecordingRing::with_capacity(capacity, rate, starting_frame);
  return std::pair{RecordingWriter(std::move(producer)), RecordingReader(std::move(consumer))};
}

}  // namespace tambrelo
