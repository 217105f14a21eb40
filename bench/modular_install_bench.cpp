// A modular track moving to a new patch, at 48 kHz in 256-frame blocks (a
// 5333 us budget): the instrument's build (unpooled, pooled, pooled with staged
// storage) at 16 voices; a mapping continuation committed in the block against
// an instrument swap (the build, then the block that commits it); the probe
// step of the block render, due and not due; and the simple patch at 32
// voices with a control event and a probe every block against it without.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "cycled_program.hpp"
#include "engine_runtime.hpp"
#include "sounding_voices.hpp"
#include "support/program_builder.hpp"
#include "support/simple_patch.hpp"
#include "support/staged_mapping_builder.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;
using Clock = std::chrono::steady_clock;
using Modular = ModularInstrument<ModularRuntime>;

constexpr std::uint64_t kVoices = 16;

double us_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

void report_us(benchmark::State& state, const std::string& name, double total_us) {
  const double per = state.iterations() > 0 ? total_us / static_cast<double>(state.iterations()) : 0.0;
  state.counters[name + "_us"] = per;
  state.counters[name + "_budget_pct"] = 100.0 * per / (kBlockBudgetSeconds * 1e6);
}

WorkModel work_model() {
  WorkModel model;
  model.counters[0] = 1;
  return model;
}

// The cycled program of `nodes` nodes; two builds of it are two patches of
// the same nodes, so each maps onto the other.
SharedBlock<ModularProgram> cycled_program(std::uint32_t nodes) {
  auto program = cycled_program_builder(nodes).work_model(work_model()).build();
  if (!program) stop_program_fmt("cycled program: {}", program.error());
  return std::move(*program);
}

std::shared_ptr<ResourcePool> roomy_pool() { return ResourcePool::create({1ull << 40, 1ull << 26}); }

// Args: nodes; form 0 unpooled, 1 pooled, 2 pooled with staged storage.
void BM_ModularBuild(benchmark::State& state) {
  const auto nodes = static_cast<std::uint32_t>(state.range(0));
  const auto form = state.range(1);
  const SharedBlock<ModularProgram> program = cycled_program(nodes);
  const std::shared_ptr<ResourcePool> pool = roomy_pool();
  double build_us = 0.0;
  for (auto _ : state) {
    std::optional<Modular> built;
    const auto t0 = Clock::now();
    if (form == 0) {
      built.emplace(build_modular_instrument<ModularRuntime>(kRate, kVoices, program));
    } else {
      auto in_pool = build_modular_instrument_in_pool<ModularRuntime>(kRate, kVoices, program, pool, form == 2);
      if (!in_pool) return state.SkipWithError("not admitted");
      built.emplace(std::move(*in_pool));
    }
    const auto t1 = Clock::now();
    build_us += us_between(t0, t1);
    state.SetIterationTime(us_between(t0, t1) / 1e6);
    benchmark::DoNotOptimize(&*built);
    built.reset();  // off the timed path
  }
  report_us(state, "build", build_us);
  state.SetLabel(form == 0 ? "unpooled" : form == 1 ? "pooled" : "pooled, staged storage");
}
BENCHMARK(BM_ModularBuild)
    ->ArgsProduct({{8, 32, 128}, {0, 1, 2}})
    ->ArgNames({"nodes", "form"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

const Modular& modular_of(const Instrument& track_instrument) {
  return dynamic_cast<const Modular&>(dynamic_cast<const HoldAdapter&>(track_instrument).inner());
}

// A pooled engine of one modular track of 16 voices, nothing sounding.
struct ModularTrack {
  std::shared_ptr<ResourcePool> pool = roomy_pool();
  std::optional<SynthEngine> engine;
  std::optional<ReplacementHandles> handles;

  explicit ModularTrack(const SharedBlock<ModularProgram>& program) {
    EngineConfig config;
    TrackSpec track;
    track.instrument = InstrumentSpec{InstrumentSpec::Modular{program.clone(), kVoices}};
    config.tracks.push_back(std::move(track));
    EngineOptions options;
    options.old_tail_slots = {1};
    options.replacement_slots = 8;
    auto built = build_engine(kRate, std::move(config), pool, std::move(options));
    if (!built) stop_program("modular track admitted");
    engine.emplace(std::move(*built));
    handles.emplace(*engine->replacement_handles());
  }
  const Modular& modular() const { return modular_of(*engine->tracks()[0].instrument); }

  void deposit(std::variant<PreparedInstrument, PreparedContinuation> prepared) {
    auto request = std::make_unique<ReplacementRequest>();
    TrackReplacement& entry = request->entries.emplace_back();
    entry.track = 0;
    entry.stream = handles->stream;
    entry.prepared = std::move(prepared);
    if (handles->requests.deposit(std::move(request)) != nullptr) stop_program("request slot free");
  }
};

// The block whose start commits a mapping of every node of a 16-voice
// instrument (patches of `nodes` nodes, alternating); commit_us is the
// commit's own share. The mapping is prepared and freed off the timed path.
void BM_ContinuationCommit(benchmark::State& state) {
  const auto nodes = static_cast<std::uint32_t>(state.range(0));
  const SharedBlock<ModularProgram> patches[] = {cycled_program(nodes), cycled_program(nodes)};
  ModularTrack track(patches[0]);
  test::MappingSource source = test::mapping_source(track.modular());
  std::vector<float> left(kBlock), right(kBlock);
  double commit_us = 0.0, block_us = 0.0;
  std::size_t next = 1;
  for (auto _ : state) {
    track.deposit(PreparedContinuation{
        mapping_handle(test::prepare_mapping(source, patches[next], test::MappingPlan::in(track.pool))), work_model()});
    const auto t0 = Clock::now();
    const auto outcome = commit_replacement(*track.engine, nullptr, 0);
    const auto t1 = Clock::now();
    track.engine->render_segment(left, right, {});
    const auto t2 = Clock::now();
    if (!outcome || outcome->committed_count != 1) return state.SkipWithError("the continuation was refused");
    commit_us += us_between(t0, t1);
    block_us += us_between(t0, t2);
    state.SetIterationTime(us_between(t0, t2) / 1e6);
    source.patch = patches[next].clone();
    next ^= 1;
    if (track.handles->requests.collect() == nullptr) stop_program("the mapping came back");
  }
  report_us(state, "commit", commit_us);
  report_us(state, "block", block_us);
}
BENCHMARK(BM_ContinuationCommit)->Arg(8)->Arg(64)->Arg(128)->ArgName("mapped_nodes")->UseManualTime();

// A newly built 16-voice instrument swapped in: its pooled build, then the
// block that commits it (the old instrument, silent, comes back at once and
// is freed off the timed path).
void BM_InstrumentSwap(benchmark::State& state) {
  const auto nodes = static_cast<std::uint32_t>(state.range(0));
  const SharedBlock<ModularProgram> patches[] = {cycled_program(nodes), cycled_program(nodes)};
  ModularTrack track(patches[0]);
  std::vector<float> left(kBlock), right(kBlock);
  double build_us = 0.0, commit_us = 0.0, total_us = 0.0;
  std::size_t next = 1;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto built = build_instrument(kRate, InstrumentSpec{InstrumentSpec::Modular{patches[next].clone(), kVoices}},
                                  track.pool, false);
    if (!built) return state.SkipWithError("not built");
    PreparedInstrument prepared;
    prepared.work_model = (*built)->describe();
    prepared.alignment = TrackAlignment((*built)->latency_frames(), track.engine->shared()->plan_latency());
    prepared.instrument = std::move(*built);
    track.deposit(std::move(prepared));
    const auto t1 = Clock::now();
    const auto outcome = commit_replacement(*track.engine, nullptr, 0);
    const auto t2 = Clock::now();
    track.engine->render_segment(left, right, {});
    const auto t3 = Clock::now();
    if (!outcome || outcome->committed_count != 1) return state.SkipWithError("the swap was refused");
    build_us += us_between(t0, t1);
    commit_us += us_between(t1, t2);
    total_us += us_between(t0, t3);
    state.SetIterationTime(us_between(t0, t3) / 1e6);
    next ^= 1;
    if (track.handles->requests.collect() == nullptr) stop_program("the old instrument came back");
  }
  report_us(state, "build", build_us);
  report_us(state, "commit", commit_us);
  report_us(state, "swap", total_us);
}
BENCHMARK(BM_InstrumentSwap)->Arg(8)->Arg(64)->Arg(128)->ArgName("nodes")->UseManualTime();

// ProbeChannel::publish once a block on an engine whose one note has
// rendered: with the request's interval far off (not due) and at 0 (due
// every block; the reader pops each record).
void BM_ProbeStep(benchmark::State& state) {
  const bool due = state.range(0) != 0;
  const SharedBlock<ModularProgram> patch(std::make_shared<const ModularProgram>(test::simple_patch_program()));
  ModularTrack track(patch);
  track.engine->tracks()[0].instrument->note_on(69, 0.0f, 0.8f);
  std::vector<float> left(kBlock), right(kBlock);
  track.engine->render_segment(left, right, {});
  auto [writer, reader] = probe_channel();
  auto request = std::make_unique<ProbeRequest>();
  request->query.slots[0] = ParameterAddress::column(NodeId{4}, 0);
  request->interval_frames = due ? 0 : (1ull << 40);
  if (reader.request(std::move(request)) != nullptr) stop_program("probe request taken");
  // The first block's end takes the request, due at once.
  std::uint64_t frame = kBlock;
  ProbeChannel::publish(writer, *track.engine, frame);
  (void)reader.try_pop();
  std::uint64_t answers = 0;
  for (auto _ : state) {
    frame += kBlock;
    ProbeChannel::publish(writer, *track.engine, frame);
    if (due) answers += reader.try_pop().has_value() ? 1 : 0;
  }
  if (due && answers != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a due probe gave no record");
  if (!due && reader.try_pop().has_value()) state.SkipWithError("a probe not due gave a record");
  state.SetLabel(due ? "due" : "not due");
}
BENCHMARK(BM_ProbeStep)->Arg(0)->Arg(1)->ArgName("due");

// The simple patch at 32 voices held at their sustain through the renderer:
// plain (0), or with a due probe and a cutoff event in every block that sets
// the cutoff it has (1) or moves it between 1800 and 2200 Hz (2), so that
// every voice's cutoff smoother runs through every block.
void BM_SimplePatchEventsAndProbes(benchmark::State& state) {
  constexpr std::uint64_t kHeld = 32;
  const bool busy = state.range(0) != 0;
  const bool moving = state.range(0) == 2;
  const SharedBlock<ModularProgram> patch(std::make_shared<const ModularProgram>(test::simple_patch_program()));
  EngineConfig config;
  TrackSpec track;
  track.instrument = InstrumentSpec{InstrumentSpec::Modular{patch.clone(), kHeld}};
  config.tracks.push_back(std::move(track));
  auto engine = build_engine(kRate, std::move(config), nullptr);
  if (!engine) stop_program("simple patch admitted");
  auto runtime = engine_runtime(std::move(*engine));
  EngineRenderer& renderer = *runtime->renderer;
  EngineHandle& handle = *runtime->handle;
  handle.keep_probe(renderer.attach_probe());
  ProbeReader& probe = *handle.probe();
  if (busy) {
    auto request = std::make_unique<ProbeRequest>();
    request->query.slots[0] = ParameterAddress::column(NodeId{4}, 0);
    request->interval_frames = 0;
    if (probe.request(std::move(request)) != nullptr) stop_program("probe request taken");
  }
  for (std::uint64_t v = 0; v < kHeld; ++v) {
    if (!handle.try_send(
            EngineCommand::track_event(0, TrackEvent::note_on(static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f)))) {
      stop_program("chord sent");
    }
  }
  std::vector<float> left(kBlock), right(kBlock);
  for (int b = 0; b < 100; ++b) renderer.render_stereo(left, right);
  std::uint64_t answers = 0;
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    if (busy) {
      const float cutoff = !moving ? test::kSimplePatchCutoffHz : (++blocks % 2 == 0) ? 1800.0f : 2200.0f;
      const ControlEvent event = ControlEvent::make(ControlEvent::Kind::Parameter32,
                                                    NodeParameter32{cutoff, ParameterReference::of(NodeId{4}, 15)});
      if (!handle.try_send(EngineCommand::instrument(0, event.as_instrument_event()))) stop_program("event sent");
    }
    renderer.render_stereo(left, right);
    if (busy) {
      while (auto record = probe.try_pop()) answers += record->kind == ProbeRecord::Case::Answer ? 1 : 0;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  if (renderer.shared()->active_voices() != kHeld) state.SkipWithError("a voice stopped sounding");
  if (busy && answers == 0) state.SkipWithError("no probe answered");
  count_sounding(state, kHeld);
  state.SetLabel(!busy ? "plain" : moving ? "moving event and probe per block" : "event and probe per block");
}
BENCHMARK(BM_SimplePatchEventsAndProbes)->Arg(0)->Arg(1)->Arg(2)->ArgName("events_and_probes");

}  // namespace
