// The performance actor's bounded work: one loop iteration at its worst
// (a full batch of 256 actions, with and without a status publication), one
// publication alone, one key-state event, and the engine command queue (a
// command queued and sent, the largest resynchronisation). The actor runs on a virtual
// clock, so the iteration's 750 us wait costs nothing and is not measured.

#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "app/controller_io/engine_command_queue.hpp"
#include "app/controller_io/performance_actor.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"
#include "tambrelo/midi/input/state/input_key_state.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// Takes every command the actor queues; the bench measures the actor's side.
class CountingQueue final : public EngineCommandPort {
 public:
  void enqueue_note_action(const NoteAction&, PatchId, const PerformanceAdapter&) override { ++commands; }
  std::size_t drain_engine_commands(PatchId, const PerformanceAdapter&, EngineCommandSink&) override { return 0; }
  std::size_t length() const override { return 0; }
  std::size_t limit() const override { return 1024; }
  void count_dropped(std::uint64_t) override {}
  void resync_engine(PatchId, const PerformanceAdapter&) override {}
  void push_master_gain(float) override {}
  void switch_patch_live(PatchId, PatchId, const PerformanceAdapter&) override {}
  EngineQueueCounters counters() const override { return {}; }
  std::uint64_t commands = 0;
};

struct Bench {
  Bench() {
    auto channel = bounded_channel<PerformanceAction>(512, clock);
    sender.emplace(std::move(channel.sender));
    slot = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
    control = std::make_shared<ActorControlBlock>([] {}, 0.72f);
    ActorServices services;
    services.clock = clock;
    services.make_command_queue = [] { return std::make_unique<CountingQueue>(); };
    actor.emplace(std::move(channel.receiver), slot, control, PatchId::StudioGrand, 0.72f, ActorStartConfig{}, nullptr,
                  services);
    actor->start();
  }

  // 128 presses and their releases: every action changes the key state.
  void fill_batch() {
    for (int key = 0; key < 128; ++key) {
      sender->try_send(
          PerformanceAction::named(PerformanceActionKind::NoteOn, static_cast<std::uint8_t>(key), 0.5f, "Z"));
      sender->try_send(
          PerformanceAction::named(PerformanceActionKind::NoteOff, static_cast<std::uint8_t>(key), 0.0f, "Z"));
    }
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::optional<Sender<PerformanceAction>> sender;
  StatusSlot slot;
  std::shared_ptr<ActorControlBlock> control;
  std::optional<PerformanceActor> actor;
};

void BM_ActorIteration256Actions(benchmark::State& state) {
  Bench bench;
  const bool publish = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.fill_batch();
    if (publish) {
      bench.clock->advance(16ms);
    }
    state.ResumeTiming();
    bench.actor->iterate();
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ActorIteration256Actions)->Arg(0)->Arg(1)->ArgName("publish")->Unit(benchmark::kMicrosecond);

void BM_PublishStatus(benchmark::State& state) {
  Bench bench;
  for (int key = 21; key <= 108; key += 2) {
    bench.sender->try_send(
        PerformanceAction::named(PerformanceActionKind::NoteOn, static_cast<std::uint8_t>(key), 0.5f, "Z"));
  }
  bench.actor->iterate();
  for (auto _ : state) {
    bench.actor->publish_status();
  }
}
BENCHMARK(BM_PublishStatus)->Unit(benchmark::kMicrosecond);

void BM_InputKeyStateApply(benchmark::State& state) {
  InputKeyState keys;
  std::uint8_t key = 0;
  for (auto _ : state) {
    auto on = keys.apply(InputEvent::of(InputEventKind::NoteOn, 3, key, 0.5f));
    auto off = keys.apply(InputEvent::of(InputEventKind::NoteOff, 3, key));
    benchmark::DoNotOptimize(on);
    benchmark::DoNotOptimize(off);
    key = static_cast<std::uint8_t>((key + 1) & 127);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InputKeyStateApply);

// An engine whose ring always has room.
class AcceptingSink final : public EngineCommandSink {
 public:
  bool try_send(EngineCommand command) override {
    benchmark::DoNotOptimize(command);
    ++sent;
    return true;
  }
  std::uint64_t sent = 0;
};

// 256 note actions queued, then one drain sends them: the most one actor
// iteration sends.
void BM_QueueEnqueueAndSend256(benchmark::State& state) {
  EngineCommandQueue queue;
  PerformanceAdapter adapter;
  AcceptingSink sink;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kSendsPerDrain; ++i) {
      const auto key = static_cast<std::uint8_t>(i & 127);
      queue.enqueue_note_action(NoteAction{(i & 128) != 0 ? NoteActionOp::NoteOff : NoteActionOp::NoteOn, key, 0.5f},
                                PatchId::ClassicEp, adapter);
    }
    benchmark::DoNotOptimize(queue.drain_engine_commands(PatchId::ClassicEp, adapter, sink));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSendsPerDrain));
}
BENCHMARK(BM_QueueEnqueueAndSend256);

// The largest resynchronisation: every key sounding under the pedal with none
// held, 4 + 4 + 1 + 128 + 128 = 265 commands.
void BM_QueueResync265(benchmark::State& state) {
  EngineCommandQueue queue;
  PerformanceAdapter adapter;
  apply_performance_action(adapter, InputEvent::of(InputEventKind::Sustain, 0, 1));
  for (int key = 0; key < 128; ++key) {
    apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOn, 0, static_cast<std::uint8_t>(key), 0.5f));
    apply_performance_action(adapter, InputEvent::of(InputEventKind::NoteOff, 0, static_cast<std::uint8_t>(key)));
  }
  for (auto _ : state) {
    queue.resync_engine(PatchId::StudioGrand, adapter);
    benchmark::DoNotOptimize(queue.length());
  }
  state.counters["commands"] = static_cast<double>(queue.length());
}
BENCHMARK(BM_QueueResync265)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo
