// The timeline cursor over a 256-frame window that holds 256 commands of 152
// bytes: an emitting walk (ns per emitted command) and a counting walk.

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/timeline/frame_cursor.hpp"

namespace {

// The four-byte tag and 148 payload bytes add up to 152 with no padding, so copying one event
// moves a command of the stated size.
struct Command152 {
  std::uint32_t tag;
  std::array<std::byte, 148> payload;
};
static_assert(sizeof(Command152) == 152);

using Timeline = tambrelo::FrameTimeline<Command152>;
using Request = tambrelo::WalkRequest<Command152>;

constexpr std::uint32_t kWindow = 256;

// A repeating pass of one window with a command on every frame.
Timeline dense_timeline() {
  Timeline t;
  t.pass_length = kWindow;
  t.repeat = true;
  // Both lists get the same events in ascending frame order, 0 to 255, so the first pass and its
  // repeats carry the same load.
  for (std::uint32_t f = 0; f < kWindow; ++f) {
    t.first_pass.push_back({Command152{f, {}}, f});
    t.repeat_list.push_back({Command152{f, {}}, f});
  }
  return t;
}

void BM_CursorWalkEmitting(benchmark::State& state) {
  const Timeline timeline = dense_timeline();
  // Room for 512 events, twice one command per frame of the window; the same size serves as the
  // request's bound.
  std::vector<tambrelo::CursorEvent<Command152>> output(2 * kWindow);
  tambrelo::FrameCursor cursor;
  std::uint64_t emitted = 0;
  for (auto _ : state) {
    auto walked = tambrelo::FrameCursor::walk(timeline, cursor, kWindow, 2,
                                              Request::bounded(output.size(), output.data(), output.size()));
    // SkipWithError does not leave the loop by itself, hence the break, which also keeps the
    // failed result from being read.
    if (!walked) {
      state.SkipWithError("walk failed");
      break;
    }
    emitted += *walked;
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(emitted));
  // The total already spans all iterations, so a plain rate is inverted into seconds per command:
  // 1,000,000 commands in 5 ms read as 5n.
  state.counters["ns_per_command"] =
      benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CursorWalkEmitting);

void BM_CursorWalkCounting(benchmark::State& state) {
  const Timeline timeline = dense_timeline();
  tambrelo::FrameCursor cursor;
  std::uint64_t counted = 0;
  for (auto _ : state) {
    // The same bound of 512 as the emitting walk, but with no output buffer, so only the count
    // comes back.
    auto walked = tambrelo::FrameCursor::walk(timeline, cursor, kWindow, 2, Request::bounded(2 * kWindow));
    if (!walked) {
      state.SkipWithError("walk failed");
      break;
    }
    counted += *walked;
  }
  benchmark::DoNotOptimize(counted);
  state.SetItemsProcessed(static_cast<std::int64_t>(counted));
}
BENCHMARK(BM_CursorWalkCounting);

}  // namespace
