#pragma once
// Staged frames timed one per iteration: each attempted and accepted, the
// block begun before its first frame and finished after its last.

#include <cstdint>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/modular/modular_services.hpp"

namespace tambrelo::bench {

inline void run_staged_frames(benchmark::State& state, StagedRender& staged, const Transport& transport) {
  std::uint32_t frame = 0;
  for (auto _ : state) {
    if (frame == 0) staged.begin(transport, kStagedBlockFrames);
    benchmark::DoNotOptimize(staged.attempt_frame());
    staged.accept_frame();
    if (++frame == kStagedBlockFrames) {
      staged.finish();
      benchmark::DoNotOptimize(staged.output());
      frame = 0;
    }
  }
  if (frame != 0) staged.finish();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace tambrelo::bench
