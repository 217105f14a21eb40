#pragma once
// An engine running as the product assembles one: the renderer (the audio
// side) with its diagnostics attached, the handle and the scheduled sender
// (the owning side); and the calling thread's CPU time, the figure to read on a
// loaded machine, where the wall clock also counts waits for a core.

#include <time.h>

#include <memory>
#include <optional>
#include <utility>

#include "tambrelo/synth/engine/engine_handle.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo::bench {

struct EngineRuntime {
  std::optional<EngineRenderer> renderer;
  std::optional<EngineHandle> handle;
  EngineCommandSender sender;  // created as the product does; sends nothing
};

// In seconds.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline std::unique_ptr<EngineRuntime> engine_runtime(SynthEngine engine) {
  auto runtime = std::make_unique<EngineRuntime>();
  auto [producer, consumer] = LiveCommandRing::with_capacity(2048);
  auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
  auto [sender, receiver] = command_queue(clamp_command_capacity(0));
  auto shared = engine.shared();
  runtime->renderer.emplace(std::move(engine), std::move(consumer), std::move(slot), nullptr, std::move(receiver));
  runtime->handle.emplace(std::move(producer), std::move(owner), std::move(shared),
                          runtime->renderer->attach_diagnostics());
  runtime->sender = std::move(sender);
  return runtime;
}

}  // namespace tambrelo::bench
