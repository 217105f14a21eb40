// A modular patch change off the audio thread: planning a 128-node program's
// voice storage and resources, admitting them to a pool, preparing the
// resources and building 64 voices (ms), each step alone and all together;
// and the storage of the kind zoo per voice and per instrument in both
// domains, mono and polyphonic (bytes and allocations as counters, checked
// against the allocations the build makes).
// Aim: the whole change under 10 ms for the 128-node, 64-voice program, so a
// patch change never stalls the owner thread.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "cycled_program.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace {

using namespace tambrelo;

constexpr float kRate = 48'000.0f;
constexpr std::uint64_t kVoices = 64;

// 128 nodes cycling through the kinds the runtime builds.
SharedBlock<ModularProgram> large_program() {
  auto program = bench::cycled_program_builder(kMaxProgramNodes).build();
  if (!program) throw std::runtime_error(program.error());
  return std::move(*program);
}

struct Plans {
  VoiceStoragePlan voices;
  ResourcePlan resources;
};

Plans plan_all(const SharedBlock<ModularProgram>& program, std::uint64_t voices) {
  auto voice_plan = plan_voice_storage(*program, kRate, voices, program->voice_mode);
  if (!voice_plan) throw std::runtime_error("voice plan");
  auto resource_plan = plan_program_resources(program, voice_plan->sample_rate, program->initial_macro_values());
  if (!resource_plan) throw std::runtime_error("resource plan");
  return {std::move(*voice_plan), std::move(*resource_plan)};
}

std::shared_ptr<ResourcePool> pool() { return ResourcePool::create({1ull << 40, 1ull << 24}); }

SynthesisReservation admit(ResourcePool& pool, StorageSize size) {
  auto reservation = pool.reserve(size.bytes, size.allocations);
  if (!reservation) throw std::runtime_error("admission");
  return std::move(*reservation);
}

void BM_PlanLargeProgram(benchmark::State& state) {
  const SharedBlock<ModularProgram> program = large_program();
  for (auto _ : state) benchmark::DoNotOptimize(plan_all(program, kVoices));
}
BENCHMARK(BM_PlanLargeProgram)->Unit(benchmark::kMillisecond);

void BM_PrepareLargeProgram(benchmark::State& state) {
  const SharedBlock<ModularProgram> program = large_program();
  const Plans plans = plan_all(program, kVoices);
  auto resource_pool = pool();
  for (auto _ : state) {
    PreparedResources resources = prepare_program_resources(plans.resources, resource_shape(*program),
                                                            admit(*resource_pool, plans.resources.total));
    benchmark::DoNotOptimize(resources.anchor.get());
  }
}
BENCHMARK(BM_PrepareLargeProgram)->Unit(benchmark::kMillisecond);

// The shared tables a program with moment sources prepares: reconstruction,
// host-return and prefilter tables, carved from one reservation.
void BM_PrepareSharedTables(benchmark::State& state) {
  ModularProgram bare;
  ProgramNode source;
  source.kind = NodeKind::Oscillator{Waveform::Saw};
  source.laws.source_law = SourceLaw::Moment20;
  bare.nodes.push_back(std::move(source));
  const SharedBlock<ModularProgram> program(std::make_shared<const ModularProgram>(std::move(bare)));
  auto plan = plan_program_resources(program, kRate, program->initial_macro_values());
  if (!plan) throw std::runtime_error("resource plan");
  auto resource_pool = pool();
  for (auto _ : state) {
    PreparedResources resources =
        prepare_program_resources(*plan, resource_shape(*program), admit(*resource_pool, plan->total));
    benchmark::DoNotOptimize(resources.prefilter->get());
  }
  state.counters["bytes"] = static_cast<double>(plan->total.bytes);
}
BENCHMARK(BM_PrepareSharedTables)->Unit(benchmark::kMillisecond);

void BM_BuildLargeProgramVoices(benchmark::State& state) {
  const SharedBlock<ModularProgram> program = large_program();
  const Plans plans = plan_all(program, kVoices);
  const PreparedResources resources =
      prepare_program_resources(plans.resources, resource_shape(*program), std::nullopt);
  for (auto _ : state) {
    std::vector<ModularVoice> voices = build_modular_voices(kVoices, program, resources, plans.voices);
    benchmark::DoNotOptimize(voices.data());
    state.PauseTiming();
    voices.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildLargeProgramVoices)->Unit(benchmark::kMillisecond);

// Plan, admit, prepare and build; dropping is not timed.
void BM_PatchChangeLargeProgram(benchmark::State& state) {
  const SharedBlock<ModularProgram> program = large_program();
  auto resource_pool = pool();
  for (auto _ : state) {
    const Plans plans = plan_all(program, kVoices);
    SynthesisReservation voices_share = admit(*resource_pool, plans.voices.total);
    PreparedResources resources = prepare_program_resources(plans.resources, resource_shape(*program),
                                                            admit(*resource_pool, plans.resources.total));
    std::vector<ModularVoice> voices = build_modular_voices(kVoices, program, resources, plans.voices);
    benchmark::DoNotOptimize(voices.data());
    state.PauseTiming();
    voices.clear();
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(program->nodes.size());
  state.counters["voices"] = static_cast<double>(kVoices);
}
BENCHMARK(BM_PatchChangeLargeProgram)->Unit(benchmark::kMillisecond);

// Args: binary64 (0/1), mono (0/1). Counters: what one voice and the whole
// instrument (bank and resources) take, and what building one voice made.
void BM_ZooStorage(benchmark::State& state) {
  ModularProgram zoo =
      test::kind_zoo_program(state.range(0) != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32);
  if (state.range(1) != 0) zoo.voice_mode = MonoSettings{};
  const SharedBlock<ModularProgram> program(std::make_shared<const ModularProgram>(std::move(zoo)));
  Plans plans = plan_all(program, 16);
  for (auto _ : state) {
    plans = plan_all(program, 16);
    benchmark::DoNotOptimize(plans.voices.total);
  }
  const PreparedResources resources =
      prepare_program_resources(plans.resources, resource_shape(*program), std::nullopt);
  test::RealtimeGuard guard;
  { const ModularVoice voice(program.clone(), 0, resources, plans.voices); }
  guard.disarm();
  state.counters["bytes/voice"] = static_cast<double>(plans.voices.voice.bytes);
  state.counters["allocations/voice"] = static_cast<double>(plans.voices.voice.allocations);
  state.counters["built bytes/voice"] = static_cast<double>(guard.bytes());
  state.counters["bytes/instrument"] = static_cast<double>(plans.voices.total.bytes + plans.resources.total.bytes);
  state.counters["allocations/instrument"] =
      static_cast<double>(plans.voices.total.allocations + plans.resources.total.allocations);
}
BENCHMARK(BM_ZooStorage)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"binary64", "mono"});

}  // namespace
