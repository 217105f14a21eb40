#include "tambrelo/midi/input/channel/midi_ring.hpp"

#include <algorithm>
#include <array>

#include "tambrelo/midi/input/channel/channel_message.hpp"

namespace tambrelo {

std::pair<MidiRing::Producer, MidiRing::Consumer> make_midi_ring() { return MidiRing::with_capacity(kMidiRingSlots); }

void push_midi_record(MidiRecordSink& sink, std::uint64_t timestamp, std::span<const std::uint8_t> message) noexcept {
  if (message.empty()) {
    return;
  }
  MidiRecord record;
  record.timestamp = timestamp;
  record.tag = sink.tag;
  record.length = static_cast<std::uint8_t>(std::min<std::size_t>(message.size(), record.bytes.size()));
  std::copy_n(message.begin(), record.length, record.bytes.begin());
  if (!sink.ring.try_push(record)) {
    // Busy or full: the record is lost, and a lost note-off must not hang.
    MidiRingCounters& counters = sink.ring.extension();
    counters.dropped.fetch_add(1, std::memory_order_relaxed);
    counters.overflow_signal.fetch_add(1, std::memory_order_release);
  }
  sink.ring.extension().ring_reader();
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
