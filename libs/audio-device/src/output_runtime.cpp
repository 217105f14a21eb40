#include "tambrelo/audio-device/output_runtime.hpp"

#include <chrono>

#include "tambrelo/realtime/retire_ring.hpp"

namespace tambrelo {

std::uint64_t live_ring_capacity(std::uint64_t command_capacity) noexcept {
  return LiveCommandRing::capacity_for(clamp_command_capacity(command_capacity));
}

PlaybackInstant engine_playback_instant(std::optional<PlaybackTime> instant) noexcept {
  if (!instant) return PlaybackInstant::none();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(instant->time_since_epoch()).count();
  if (since_epoch < 0) return PlaybackInstant::none();
  return PlaybackInstant::at(static_cast<std::uint64_t>(since_epoch / 1'000'000'000),
                             static_cast<std::uint32_t>(since_epoch % 1'000'000'000));
}

void EngineRenderHandle::set_playback_instant(std::optional<PlaybackTime> instant) noexcept {
  slot_.set_playback_instant(engine_playback_instant(instant));
}

tl::expected<CallbackEnginePart, PcmError> build_output_runtime(EngineConfig config, std::uint64_t command_capacity,
                                                                std::uint32_t sample_rate, bool scope,
                                                                Sender<EngineHandoff> handoff) {
  // 1. The engine, with every track's instrument (and the streamed piano's
  //    decode worker, started from this thread). It sanitises the rate itself.
  SynthEngine engine(static_cast<float>(sample_rate), std::move(config));

  // 2. The live command ring and the retire ring.
  auto [live_producer, live_consumer] = LiveCommandRing::with_capacity(live_ring_capacity(command_capacity));
  auto [retire_slot, retire_owner] = make_retire_ring<SequenceBatch>(kRetireRingSlots);

  // 3. The frame-scheduled command ring.
  auto [scheduled_sender, scheduled_receiver] = command_queue(clamp_command_capacity(command_capacity));

  // 4. What the product side shares, taken before the engine moves. The engine
  //    has no telemetry cells of its own.
  std::shared_ptr<EngineShared> shared = engine.shared();

  // 5. The renderer owns the engine from here on.
  auto renderer = std::make_unique<EngineRenderer>(std::move(engine), std::move(live_consumer), std::move(retire_slot),
                                                   nullptr, std::move(scheduled_receiver));

  // 6. Render diagnostics.
  std::optional<DiagnosticsReader> diagnostics = renderer->attach_diagnostics();
  if (!diagnostics) return tl::unexpected(PcmError::invalid_input("render diagnostics require a capacity in 1..=64"));

  // 7. The direct render handle: no render-ahead configuration, no thread.
  auto slot = spawn_render_ahead(std::move(renderer), std::nullopt);
  if (!slot) return tl::unexpected(std::move(slot.error()));
  auto render_handle = std::make_unique<EngineRenderHandle>(std::move(*slot));

  // 8. The output scope, when asked for.
  std::unique_ptr<ScopeCapture> scope_writer;
  std::optional<ScopeReader> scope_reader;
  if (scope) {
    auto capture = ScopeCapture::create(sample_rate);
    if (!capture) return tl::unexpected(PcmError::invalid_input(display(capture.error())));
    scope_writer = std::make_unique<ScopeCapture>(std::move(capture->first));
    scope_reader = std::move(capture->second);
  }

  // 9. The product side goes to the spawner; the channel never waits. A
  //    spawner that has gone drops it here.
  EngineHandoff product{
      EngineHandle(std::move(live_producer), std::move(retire_owner), std::move(shared), std::move(diagnostics)),
      std::move(scheduled_sender), std::move(scope_reader)};
  (void)handoff.send(std::move(product));

  // 10. The audio side.
  return CallbackEnginePart{std::move(render_handle), std::move(scope_writer), sample_rate};
}

}  // namespace tambrelo
