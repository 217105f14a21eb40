/*
 * Builds an engine runtime for tests by splitting two rings and a command queue into their ends
 * and moving each end to its side. The renderer takes the live command consumer, the retire slot
 * and the command receiver; the handle takes the matching producer and owner, and the sender stays
 * in the struct.
 */
#pragma once
// A running engine as the product assembles one: the renderer (audio side)
// with its diagnostics, the handle and the scheduled sender (owning side).

#include <optional>
#include <vector>

#include "engine_rig.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo::test {

struct Runtime {
  // Both are optional so that a Runtime can start empty and be filled in place; the accessors
  // dereference them unchecked, so use them only once make_runtime has filled them.
  std::optional<EngineRenderer> renderer;
  std::optional<EngineHandle> handle;
  EngineCommandSender sender;

  EngineRenderer& audio() { return *renderer; }
  EngineHandle& owner() { return *handle; }
  const EngineShared& shared() const { return *renderer->shared(); }
};

struct RuntimeOptions {
  std::uint64_t live_capacity = 2048;
  std::uint64_t command_capacity = 0;
  bool diagnostics = true;
};

inline Runtime make_runtime(SynthEngine engine, RuntimeOptions options = {}) {
  Runtime runtime;
  auto [producer, consumer] = LiveCommandRing::with_capacity(options.live_capacity);
  auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
  auto [sender, receiver] = command_queue(clamp_command_capacity(options.command_capacity));
  // Taken before the engine is moved into the renderer on the next line.
  auto shared = engine.shared();
  runtime.renderer.emplace(std::move(engine), std::move(consumer), std::move(slot), nullptr, std::move(receiver));
  std::optional<DiagnosticsReader> diagnostics;
  // The reader comes from the finished renderer and goes into the handle, so this has to sit
  // between the two emplace calls.
  if (options.diagnostics) diagnostics = runtime.renderer->attach_diagnostics();
  runtime.handle.emplace(std::move(producer), std::move(owner), std::move(shared), std::move(diagnostics));
  runtime.sender = std::move(sender);
  return runtime;
}

struct Stereo {
  std::vector<float> left, right;
  // Filled with 9 so that untouched frames show.
  explicit Stereo(std::size_t n) : Stereo(n, n) {}
  // Separate lengths let a test pass channels of unequal size.
  Stereo(std::size_t l, std::size_t r) : left(l, 9.0f), right(r, 9.0f) {}
};

}  // namespace tambrelo::test
