#pragma once
// Note-ons into a full set of held voices, so each one scans every voice and
// steals the oldest. Keys cycle over all 128, so no note finds its key's voice
// still sounding (it was stolen 64 notes ago).

#include <cstddef>
#include <cstdint>

#include <benchmark/benchmark.h>

namespace tambrelo::bench {

// `target` takes note_on(key, cents, velocity): a pool or an instrument.
template <class Target>
void fill_voices(Target& target, std::size_t voices, std::uint8_t& key) {
  for (std::size_t i = 0; i < voices; ++i) target.note_on(key++ & 127, 0.0f, 0.8f);
}

template <class Target>
void run_stealing_note_ons(benchmark::State& state, Target& target, std::size_t voices) {
  std::uint8_t key = 0;
  fill_voices(target, voices, key);
  for (auto _ : state) {
    target.note_on(key & 127, 0.0f, 0.8f);
    ++key;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace tambrelo::bench
