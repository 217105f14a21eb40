// A source program driving 8 tracks with 256 commands in a 256-frame block at
// 48 kHz: the program's own work per block (the counting and collecting walks
// over a copy of its cursor, the merge into the render's list and the advance
// over what was applied), in microseconds and as a share of the block's
// 5333 us budget; and the collecting walk alone in ns per emitted command.

#include <chrono>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace {

using namespace tambrelo;

constexpr std::uint32_t kFrames = 256;
constexpr float kRate = 48000.0f;

// One command on frames 1..256 of each pass, cycling over 8 tracks; the pass
// repeats each block, and its last command lies on the block's end.
std::unique_ptr<SourceProgram> dense_program() {
  auto timeline = std::make_shared<SourceTimeline>();
  timeline->identity = 1;
  timeline->pass_length = kFrames;
  timeline->repeat = true;
  for (std::uint32_t f = 1; f <= kFrames; ++f) {
    const auto track = static_cast<std::uint8_t>(f % 8);
    const EngineCommand c = EngineCommand::track_event(track, TrackEvent::note_on(60, 0.0f, 0.5f));
    timeline->first_pass.push_back({c, f});
    timeline->repeat_list.push_back({c, f});
  }
  auto program = std::make_unique<SourceProgram>();
  for (std::uint8_t t = 0; t < 8; ++t) program->owned_tracks.push_back(t);
  program->track_generations.assign(8, 0);
  program->timeline = std::move(timeline);
  program->cursor_identity = 1;
  program->callback_frames = kFrames;
  program->pass_limit = 2;
  return program;
}

void BM_SourceProgramBlockWork(benchmark::State& state) {
  auto program = dense_program();
  auto scratch = std::make_unique<SourceProgramRuntime::BlockScratch>();
  std::uint64_t commands = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The block render's source step, then the merge (no scheduled commands
    // here, so it is the program's list copied in), then the advance.
    auto prepared = SourceCursor::prepare(*program, 256, kFrames, scratch->collected);
    if (!prepared) {
      state.SkipWithError("prepare refused");
      break;
    }
    program->prepared_commands = *prepared;
    program->prepared_frames = kFrames;
    program->current_position = program->cursor.position;
    for (std::uint64_t i = 0; i < *prepared; ++i) {
      scratch->merged[i] = TimedCommand{scratch->collected[i].command, scratch->collected[i].offset};
      scratch->from_program[i] = 1;
    }
    benchmark::DoNotOptimize(scratch->merged.data());
    if (!SourceCursor::advance(*program, *prepared, kFrames)) {
      state.SkipWithError("advance refused");
      break;
    }
    commands += *prepared;
  }
  const double elapsed_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  const double block_us = state.iterations() > 0 ? elapsed_us / static_cast<double>(state.iterations()) : 0.0;
  const double budget_us = static_cast<double>(block_budget_us(kFrames, kRate));
  state.counters["source_us_per_block"] = block_us;
  state.counters["budget_us"] = budget_us;
  state.counters["budget_share_pct"] = 100.0 * block_us / budget_us;
  state.counters["commands_per_block"] =
      state.iterations() > 0 ? static_cast<double>(commands) / static_cast<double>(state.iterations()) : 0.0;
  state.SetItemsProcessed(static_cast<std::int64_t>(commands));
}
BENCHMARK(BM_SourceProgramBlockWork);

void BM_SourceCursorCollectingWalk(benchmark::State& state) {
  auto program = dense_program();
  auto scratch = std::make_unique<SourceProgramRuntime::BlockScratch>();
  FrameCursor cursor;
  std::uint64_t emitted = 0;
  for (auto _ : state) {
    auto walked = FrameCursor::walk(*program->timeline, cursor, kFrames, 2,
                                    WalkRequest<EngineCommand>::bounded(256, scratch->collected.data(), 256));
    if (!walked) {
      state.SkipWithError("walk refused");
      break;
    }
    emitted += *walked;
    benchmark::DoNotOptimize(scratch->collected.data());
  }
  state.counters["ns_per_command"] =
      benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(emitted));
}
BENCHMARK(BM_SourceCursorCollectingWalk);

}  // namespace
