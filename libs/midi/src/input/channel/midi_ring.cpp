#include "tambrelo/midi/input/channel/midi_ring.hpp"

#include <algorithm>
#include <array>

#include "tambrelo/midi/input/channel/channel_message.hpp"

namespace tambrelo {

std::pair<MidiRing::Producer, MidiRing::Consumer> make_midi_ring() { return MidiRing::with_capacity(kMidiRingSlots); }

namespace {

// The bytes a message of this status byte holds, the status included; 0 for
// a status byte that starts no message (undefined, or a stray end of
// exclusive). SysEx is measured by its end byte instead.
constexpr std::size_t message_size(std::uint8_t status) noexcept {
  if (status < 0xF0) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6: return 1;
    default: return 0;
  }
}

constexpr bool is_real_time(std::uint8_t byte) noexcept { return byte >= 0xF8; }
constexpr bool is_status(std::uint8_t byte) noexcept { return byte >= 0x80; }

void push_record(MidiRecordSink& sink, const MidiRecord& record) noexcept {
  if (!sink.ring.try_push(record)) {
    // Busy or full: the record is lost, and a lost note-off must not hang.
    MidiRingCounters& counters = sink.ring.extension();
    counters.dropped.fetch_add(1, std::memory_order_relaxed);
    counters.overflow_signal.fetch_add(1, std::memory_order_release);
  }
  sink.ring.extension().ring_reader();
}

}  // namespace

void push_midi_record(MidiRecordSink& sink, std::uint64_t timestamp, std::span<const std::uint8_t> message) noexcept {
  MidiRecord record;
  record.timestamp = timestamp;
  record.tag = sink.tag;
  // The status that data bytes without one of their own continue (running
  // status): set by a channel message, cleared by any other message.
  std::uint8_t running = 0;
  std::size_t i = 0;
  while (i < message.size()) {
    const std::uint8_t first = message[i];
    if (is_real_time(first)) {
      ++i;  // a clock or sensing byte between or inside messages
      continue;
    }

    // SysEx: kept as its first three bytes; it runs to its end byte, or to
    // the next status byte or the event's end.
    if (first == 0xF0) {
      running = 0;
      record.bytes = {0xF0, 0, 0};
      record.length = 1;
      for (++i; i < message.size(); ++i) {
        const std::uint8_t byte = message[i];
        if (is_real_time(byte)) continue;
        if (is_status(byte)) break;
        if (record.length < record.bytes.size()) record.bytes[record.length++] = byte;
      }
      if (i < message.size() && message[i] == 0xF7) {
        if (record.length < record.bytes.size()) record.bytes[record.length++] = 0xF7;
        ++i;
      }
      push_record(sink, record);
      continue;
    }

    // The message's status: its own byte, else the running one.
    std::uint8_t status = first;
    if (is_status(first)) {
      ++i;
      running = first < 0xF0 ? first : 0;
    } else if (running != 0) {
      status = running;
    } else {
      ++i;  // a data byte that no status byte opened
      continue;
    }
    const std::size_t size = message_size(status);
    if (size == 0) {
      continue;
    }

    // Its data bytes, real-time bytes among them skipped. A status byte
    // before the last data byte ends the message, which is dropped whole.
    record.bytes = {status, 0, 0};
    std::size_t have = 1;
    while (have < size && i < message.size()) {
      const std::uint8_t byte = message[i];
      if (is_real_time(byte)) {
        ++i;
        continue;
      }
      if (is_status(byte)) break;
      record.bytes[have++] = byte;
      ++i;
    }
    if (have == size) {
      record.length = static_cast<std::uint8_t>(size);
      push_record(sink, record);
    }
  }
}

std::size_t drain_midi_ring(MidiRing::Consumer& ring, const std::atomic<std::uint32_t>& generation,
                            MidiDrainState& state, std::span<InputEvent, kMidiDrainLimit> events,
                            std::size_t& fill) noexcept {
  const std::uint32_t current = generation.load(std::memory_order_acquire);
  const std::size_t start = fill;
  const std::size_t budget = kMidiDrainLimit - std::min(fill, kMidiDrainLimit);
  std::array<MidiRecord, kMidiDrainChunk> chunk;
  std::size_t taken = 0;
  while (taken < budget) {
    const std::uint64_t n = ring.pop_slice(chunk, std::min(kMidiDrainChunk, budget - taken));
    if (n == 0) {
      break;  // empty, or the flag is taken: the rest waits for the next iteration
    }
    taken += n;
    for (std::uint64_t i = 0; i < n; ++i) {
      const MidiRecord& record = chunk[i];
      if (record.tag != current) {
        continue;  // an older connection's record
      }
      state.last_record_time = record.timestamp;
      const InputEvent event = classify_midi_message(0, record.message());
      if (event.kind != InputEventKind::None) {
        state.activity = true;
        events[fill++] = event;
      }
    }
  }
  return fill - start;
}

}  // namespace tambrelo
