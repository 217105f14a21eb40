// MIDI intake: one push from the library's callback (a fixed-size copy and a
// flag exchange) and one actor drain of 256 records (chunks of 64, parsing and
// classification) from a ring of 1024 records of 16 bytes.

#include <array>
#include <atomic>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "tambrelo/midi/input/channel/midi_ring.hpp"

namespace {

using namespace tambrelo;

void BM_PushMidiRecord(benchmark::State& state) {
  auto [producer, consumer] = make_midi_ring();
  MidiRecordSink sink{std::move(producer), 1};
  const std::array<std::uint8_t, 3> note{0x90, 60, 100};
  std::uint64_t timestamp = 0;
  for (auto _ : state) {
    push_midi_record(sink, timestamp++, note);
    // Checked after each push, so a full ring is emptied before the next one and every timed push
    // finds a free slot. Emptying it is untimed; the size check is not.
    if (consumer.size() == kMidiRingSlots) {
      state.PauseTiming();
      consumer.discard();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = sizeof(MidiRecord);
}
BENCHMARK(BM_PushMidiRecord);

void BM_DrainMidiRing256(benchmark::State& state) {
  auto [producer, consumer] = make_midi_ring();
  MidiRecordSink sink{std::move(producer), 1};
  // Holds the same 1 that the sink was given above.
  std::atomic<std::uint32_t> generation{1};
  MidiDrainState drain_state;
  std::array<InputEvent, kMidiDrainLimit> events{};
  for (auto _ : state) {
    state.PauseTiming();
    // 255 notes and the pedal make the 256 records of one drain. The bound also suits the counter:
    // a std::uint8_t would never reach 256. Channels cycle through 16 and keys through 21 to 108,
    // so i = 100 gives status 0x94 and key 33.
    for (std::uint8_t i = 0; i < 255; ++i) {
      const std::array<std::uint8_t, 3> note{static_cast<std::uint8_t>(0x90 | (i & 15)),
                                             static_cast<std::uint8_t>(21 + i % 88), 100};
      push_midi_record(sink, i, note);
    }
    const std::array<std::uint8_t, 3> pedal{0xB0, 64, 127};
    push_midi_record(sink, 255, pedal);
    state.ResumeTiming();
    // Starts at 0 for each drain, while drain_state and events carry over between iterations.
    std::size_t fill = 0;
    benchmark::DoNotOptimize(drain_midi_ring(consumer, generation, drain_state, events, fill));
  }
  state.SetItemsProcessed(state.iterations() * kMidiDrainLimit);
}
BENCHMARK(BM_DrainMidiRing256);

}  // namespace
