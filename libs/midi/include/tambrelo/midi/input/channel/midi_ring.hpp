#pragma once
// The ring between the MIDI library's callback thread (producer) and the
// performance actor (consumer), with the two counts of dropped records. The
// callback never waits: a push that finds the producer flag taken or the ring
// full is dropped and counted, and the actor, seeing the overflow signal move,
// releases every MIDI key so a lost note-off cannot leave a note hanging.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/midi/input/channel/midi_record.hpp"
#include "tambrelo/midi/input/state/input_event.hpp"
#include "tambrelo/realtime/doorbell.hpp"
#include "tambrelo/realtime/spsc_ring.hpp"

namespace tambrelo {

inline constexpr std::size_t kMidiRingSlots = 1024;
inline constexpr std::size_t kMidiDrainChunk = 64;
inline constexpr std::size_t kMidiDrainLimit = 256;

// Both grow by one for every dropped record: the drop count is reported, the
// overflow signal is compared by the actor with the value it saw last.
// The reader's doorbell, when it has one, rings after every push, so that
// a reader at rest wakes for a record instead of polling the ring.
struct MidiRingCounters {
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> overflow_signal{0};
  std::atomic<Doorbell*> reader{nullptr};

  void ring_reader() noexcept {
    if (Doorbell* bell = reader.load(std::memory_order_acquire)) bell->ring();
  }
};

using MidiRing = SpscRing<MidiRecord, MidiRingCounters>;

// A ring of kMidiRingSlots zeroed records.
std::pair<MidiRing::Producer, MidiRing::Consumer> make_midi_ring();

// What one connection's callback owns: the ring with its counts, and the
// connection's tag, fixed when the connection opened.
struct MidiRecordSink {
  MidiRing::Producer ring;
  std::uint32_t tag = 0;
};

// Library callback thread: one fixed-size record and one flag exchange per
// message; never waits or allocates. A port's event may hold several
// messages: each whole message gets its own record (data bytes without a
// status byte continue the last channel message's, real-time bytes are
// skipped), a message cut short by the next status byte or the event's end is
// dropped whole, and a SysEx keeps its first three bytes. An empty event is
// ignored.
void push_midi_record(MidiRecordSink& sink, std::uint64_t timestamp, std::span<const std::uint8_t> message) noexcept;

// What the drain keeps between calls.
struct MidiDrainState {
  std::uint64_t last_record_time = 0;  // of the last accepted record
  bool activity = false;               // a drained record produced an event
};

// Actor thread: takes at most kMidiDrainLimit records in chunks of
// kMidiDrainChunk, skips those whose tag is not the generation read once at the
// start, classifies the rest as input 0 and appends their events at `fill`.
// Returns the number of events added.
std::size_t drain_midi_ring(MidiRing::Consumer& ring, const std::atomic<std::uint32_t>& generation,
                            MidiDrainState& state, std::span<InputEvent, kMidiDrainLimit> events,
                            std::size_t& fill) noexcept;

}  // namespace tambrelo
