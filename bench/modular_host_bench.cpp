// The modular instrument's own costs, over the recording voice runtime so that
// the figures are the host's and not the voices': a note-on through the
// instrument (slot 15) at 64 held voices, beside the pool's own note-on with
// the same voice; a parameter event reaching 16 sounding voices; a macro of 8
// assignments at 16 voices; and the staged protocol per frame (snapshot,
// attempt, accept, and finish once per 256-frame block) at 1 and 16 sounding
// voices of 16, beside the voices' own copies and staged frames alone, so
// that the protocol's share is the difference.
// Aims: the note-on within 1.5x the pool's own (also bench/voice_pool_bench);
// an event to 16 voices under 1 us; the protocol under 100 ns per frame
// beyond the voices' copies and renders.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "staged_frames.hpp"
#include "stealing_note_ons.hpp"
#include "support/program_builder.hpp"
#include "support/recording_runtime.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/control_event.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace {

using namespace tambrelo;
using test::RecordingRuntime;
using test::RecordingVoice;
using Instrument = ModularInstrument<RecordingRuntime>;

constexpr std::uint16_t kConstantValue = 69;  // the constant node's "Value"

// `nodes` constant nodes; with `macro_targets`, macro 0 is authored and
// assigned to the first column of that many of them.
SharedBlock<ModularProgram> constants_patch(std::uint32_t nodes, std::uint32_t macro_targets = 0) {
  test::ProgramBuilder b;
  b.signals(nodes);
  for (std::uint32_t i = 0; i < nodes; ++i) b.node(i + 1, NodeKind::Constant{}).outputs(NodeId{i + 1}, i, 1);
  if (macro_targets > 0) b.macro(0, MappingValue::binary32(0.0f));
  for (std::uint32_t i = 0; i < macro_targets; ++i) b.assign(0, i, 0, MappingValue::binary32(0.001f * (i + 1)));
  auto patch = b.build();
  if (!patch) throw std::runtime_error(patch.error());
  return *patch;
}

void BM_HostNoteOn(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  Instrument instrument = build_modular_instrument<RecordingRuntime>(48'000.0f, voices, constants_patch(2));
  bench::run_stealing_note_ons(state, instrument, voices);
}
BENCHMARK(BM_HostNoteOn)->Arg(64);

// The same note-ons straight on a pool of the same voices.
void BM_PoolNoteOn(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  VoicePool<RecordingVoice> pool(std::vector<RecordingVoice>(voices), false);
  bench::run_stealing_note_ons(state, pool, voices);
}
BENCHMARK(BM_PoolNoteOn)->Arg(64);

// `voices` sounding notes take the two events in turn, so every event changes
// an effective value and reaches every voice.
void run_events(benchmark::State& state, const SharedBlock<ModularProgram>& patch, const InstrumentEvent& first,
                const InstrumentEvent& second) {
  const auto voices = static_cast<std::uint64_t>(state.range(0));
  Instrument instrument = build_modular_instrument<RecordingRuntime>(48'000.0f, voices, patch);
  std::uint8_t key = 0;
  bench::fill_voices(instrument, voices, key);
  std::size_t i = 0;
  for (auto _ : state) {
    instrument.apply_event((i++ & 1) == 0 ? first : second);
    benchmark::ClobberMemory();
  }
  const auto writes = instrument.bank().poly().voice(0).count(RecordingVoice::Call::SetParameter);
  state.counters["writes/event"] = static_cast<double>(writes) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_ParameterEvent(benchmark::State& state) {
  const ParameterReference target = ParameterReference::of(NodeId{1}, kConstantValue);
  run_events(state, constants_patch(2),
             ControlEvent::make(ControlEvent::Kind::Parameter32, NodeParameter32{0.25f, target}).as_instrument_event(),
             ControlEvent::make(ControlEvent::Kind::Parameter32, NodeParameter32{0.5f, target}).as_instrument_event());
}
BENCHMARK(BM_ParameterEvent)->Arg(16);

void BM_MacroEvent(benchmark::State& state) {
  run_events(state, constants_patch(8, 8),
             ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{0, 0.25f}).as_instrument_event(),
             ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{0, 0.5f}).as_instrument_event());
}
BENCHMARK(BM_MacroEvent)->Arg(16);

// A 16-voice instrument with staged storage and `sounding` notes held.
struct StagedRig {
  std::shared_ptr<ResourcePool> pool = ResourcePool::create({std::uint64_t{1} << 32, std::uint64_t{1} << 20});
  Instrument instrument;

  explicit StagedRig(std::uint64_t sounding)
      : instrument(*build_modular_instrument_in_pool<RecordingRuntime>(48'000.0f, 16, constants_patch(2), pool, true)) {
    std::uint8_t key = 0;
    bench::fill_voices(instrument, sounding, key);
  }
};

// One iteration is one frame: attempted and accepted, with the block begun
// before its first frame and finished after its 256th.
void BM_StagedProtocol(benchmark::State& state) {
  StagedRig rig(static_cast<std::uint64_t>(state.range(0)));
  StagedRender& staged = *rig.instrument.as_staged();
  const Transport transport = rig.instrument.transport();
  bench::run_staged_frames(state, staged, transport);
}
BENCHMARK(BM_StagedProtocol)->Arg(1)->Arg(16)->ArgName("sounding");

// What the voices themselves do in one such frame: each sounding voice copied
// into its twin, every voice asked for its staged frame.
void BM_StagedVoiceWork(benchmark::State& state) {
  const auto sounding = static_cast<std::size_t>(state.range(0));
  std::vector<RecordingVoice> live(16);
  std::vector<RecordingVoice> twin(16);
  for (std::size_t i = 0; i < sounding; ++i) live[i].start(static_cast<std::uint8_t>(i), 0.0f, 0.8f);
  RenderWork work;
  for (auto _ : state) {
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (live[i].sounds()) benchmark::DoNotOptimize(twin[i].copy_state_from(live[i]));
      float l = 0.0f;
      float r = 0.0f;
      benchmark::DoNotOptimize(live[i].render_staged_frame(l, r, work));
      left += l;
      right += r;
    }
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StagedVoiceWork)->Arg(1)->Arg(16)->ArgName("sounding");

}  // namespace
