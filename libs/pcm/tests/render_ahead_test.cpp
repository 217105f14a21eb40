/*
 * Tests the render-ahead worker and the read side that a device callback would use. A ramp source
 * writes frame numbers as samples, so a value tells which frame was delivered. The start tests run
 * a real worker and steer it through a hook in the source, while the gap test fills the ring by
 * hand to fix exactly which frames are there. Counters, the worker state and the stop request live
 * in a status object shared between both sides.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/base/thread_name.hpp"
#include "tambrelo/pcm/render_ahead.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// Renders each frame's absolute number into both channels (left n, right -n),
// so a reader can tell which frame it got.
class RampSource final : public RenderAheadSource {
 public:
  // Runs inside the render call before a sample is written, with call numbers from 0. If it
  // throws, calls and next stay unchanged.
  std::function<void(std::uint64_t call)> before_render;  // delays, stops, throws
  // Added to the reported count alone; the samples written still match the request, so the buffers
  // are not overrun.
  std::uint64_t extra_frames = 0;                         // over-reporting
  std::uint64_t next = 0;
  std::uint64_t calls = 0;

  SourceRender render_for_source(std::span<float> left, std::span<float> right, std::uint64_t frames) override {
    if (before_render) before_render(calls);
    ++calls;
    for (std::uint64_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(next + i);
      right[i] = -static_cast<float>(next + i);
    }
    next += frames;
    return {frames + extra_frames, false};
  }
};

// Gives one string for both outcomes, so a failed check prints the error text or "started".
std::string start_text(const tl::expected<std::unique_ptr<RenderAheadHandle>, PcmError>& started) {
  return started ? std::string("started") : display(started.error());
}

TEST(RenderAheadStart, ConfigurationLimits) {
  struct Case {
    std::uint64_t block_frames, ahead_blocks;
    bool accepted;
  };
  // The values sit on both sides of each limit: 0 and 1, 4096 and 4097 block frames; 1 and 2, 16
  // and 17 ahead blocks.
  const Case cases[] = {{0, 4, false}, {4097, 4, false}, {64, 1, false}, {64, 17, false},
                        {1, 2, true},  {4096, 2, true},  {64, 16, true}, {256, 4, true}};
  for (const Case& c : cases) {
    FrameClockPublisher clock = make_frame_clock();
    // Taken before the clock is moved into the start call, because the closed flag is checked
    // after the publisher is gone.
    auto block = clock.block();
    auto started = start_render_ahead(std::make_unique<RampSource>(), {c.block_frames, c.ahead_blocks},
                                      std::move(clock), std::nullopt);
    const std::string where = std::to_string(c.block_frames) + " x " + std::to_string(c.ahead_blocks);
    if (c.accepted) {
      ASSERT_TRUE(started) << where << ": " << start_text(started);
      EXPECT_EQ((*started)->status()->state(), WorkerState::Prepared) << where;
      EXPECT_FALSE((*started)->stop_and_join()) << where;
      EXPECT_EQ((*started)->status()->state(), WorkerState::EndedOnRequest) << where;
    } else {
      ASSERT_FALSE(started) << where;
      EXPECT_EQ(started.error().kind(), PcmError::Kind::InvalidInput);
      EXPECT_EQ(started.error().message(), "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks");
      EXPECT_EQ(block->closed.load(), 1) << "a failed start closes the clock it took";
    }
  }
}

TEST(RenderAheadStart, WorkerFailuresBeforeAndAfterPreparing) {
  // A source too slow for the start limit: case 2, and the worker still ends.
  {
    // A failed start returns no handle, so the test passes in its own status to watch the worker
    // afterwards.
    auto status = std::make_shared<RenderAheadStatus>();
    auto source = std::make_unique<RampSource>();
    // The first render takes ten times the 20 ms start limit, so the start gives up while the
    // worker is still asleep. The error text speaks of five seconds all the same.
    source->before_render = [](std::uint64_t call) {
      if (call == 0) std::this_thread::sleep_for(200ms);
    };
    FrameClockPublisher clock = make_frame_clock();
    auto block = clock.block();
    auto started = start_render_ahead(std::move(source), {64, 2}, std::move(clock), std::nullopt,
                                      {.start_limit = 20ms, .status = status});
    EXPECT_EQ(start_text(started),
              "invalid input: render-ahead worker did not prepare its initial audio within five seconds");
    EXPECT_EQ(block->closed.load(), 1);
    // The worker may still be in its 200 ms sleep when the start returns, so its end is polled
    // for, with 3 s as the bound.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (status->state() != WorkerState::EndedOnRequest && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(status->state(), WorkerState::EndedOnRequest);
  }
  // Stopped before preparing: case 3.
  {
    auto status = std::make_shared<RenderAheadStatus>();
    auto source = std::make_unique<RampSource>();
    // The stop request is raised from within the first render, so it is there before the initial
    // audio can be complete.
    source->before_render = [status](std::uint64_t) { status->stop.store(1); };
    auto started = start_render_ahead(std::move(source), {64, 2}, std::nullopt, std::nullopt, {.status = status});
    EXPECT_EQ(start_text(started), "invalid input: render-ahead worker stopped before preparing its initial audio");
  }
  // A throwing source: case 4.
  {
    auto source = std::make_unique<RampSource>();
    // The exception is thrown on the worker thread and must come back as an error from the start
    // call, since one that escaped a thread would terminate the process.
    source->before_render = [](std::uint64_t) { throw std::runtime_error("broken"); };
    auto started = start_render_ahead(std::move(source), {64, 2}, std::nullopt, std::nullopt);
    EXPECT_EQ(start_text(started), "invalid input: render-ahead source panicked");
  }
  // Over-reporting: the notice still comes, the handle holds the failure.
  {
    // The source is asked for 8 frames and reports 8 + 2 = 10. The start still succeeds, but the
    // state already shows the error, and stop_and_join hands it over.
    auto source = std::make_unique<RampSource>();
    source->extra_frames = 2;
    auto started = start_render_ahead(std::move(source), {8, 2}, std::nullopt, std::nullopt);
    ASSERT_TRUE(started) << start_text(started);
    EXPECT_EQ((*started)->status()->state(), WorkerState::EndedWithError);
    const auto failure = (*started)->stop_and_join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(display(*failure), "render-ahead source reported 10 completed frames for 8 requested frames");
  }
}

TEST(RenderAheadStart, TheWorkerCarriesItsNames) {
  auto source = std::make_unique<RampSource>();
  std::string os_name, full_name;
  // The names belong to the calling thread, so they are read inside the render call, which runs on
  // the worker. The strings are compared after the join, when the worker can no longer write them.
  source->before_render = [&](std::uint64_t call) {
    if (call == 0) {
      os_name = os_thread_name();
      full_name = std::string(current_thread_name());
    }
  };
  auto started = start_render_ahead(std::move(source), {64, 2}, std::nullopt, std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_FALSE((*started)->stop_and_join());
  // Linux keeps at most 15 characters of a thread name, so the 18-character full name is cut
  // there.
  EXPECT_EQ(os_name, "audio-render-ah");
  EXPECT_EQ(full_name, "audio-render-ahead");
}

TEST(RenderAheadRead, GapsAreSilentAndLateFramesStale) {
  auto status = std::make_shared<RenderAheadStatus>();
  auto [producer, consumer] = RenderAheadRing::with_capacity(64, status);
  RenderAheadHandle handle(std::move(consumer));
  // Filled with 9 so that the zeros checked below must have been written by the read.
  std::vector<float> left(16, 9.0f), right(16, 9.0f);

  // Before any frame: silence, the whole request missing, one underrun.
  render_ahead_read(handle, left, right);
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(status->missing_frames.load(), 16u);
  EXPECT_EQ(status->underrun_callbacks.load(), 1u);
  // The position moves on by the whole request even though nothing arrived, which is what makes
  // frames 0 to 15 late afterwards.
  EXPECT_EQ(status->consumed.load(), 16u);

  // The worker's frames for that range are stale; the rest arrive in order.
  std::vector<FrameRecord> records;
  // Records 0 to 31 arrive while the reader expects 16: the first 16 are dropped as stale and 16
  // to 31 fill the request, so the underrun count stays at 1.
  for (std::uint64_t f = 0; f < 32; ++f) records.push_back({f, float(f), -float(f)});
  ASSERT_EQ(producer.push_slice(records), 32u);
  render_ahead_read(handle, left, right);
  EXPECT_EQ(status->stale_frames.load(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(left[i], float(16 + i));
    EXPECT_EQ(right[i], -float(16 + i));
  }
  EXPECT_EQ(status->underrun_callbacks.load(), 1u);

  // A gap in the records is silence, counted as missing.
  const FrameRecord late[] = {{40, 40.0f, -40.0f}, {41, 41.0f, -41.0f}};
  // The reader stands at 32, so ten frames cover 32 to 41. Frames 32 to 39 have no record and
  // become silence, which raises the missing count from 16 to 24; 40 and 41 land in the last two
  // places.
  ASSERT_EQ(producer.push_slice(late), 2u);
  std::vector<float> l10(10), r10(10);
  render_ahead_read(handle, l10, r10);
  EXPECT_EQ(l10, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 40, 41}));
  EXPECT_EQ(status->missing_frames.load(), 24u);
  EXPECT_EQ(status->underrun_callbacks.load(), 2u);
  EXPECT_EQ(handle.next_expected(), 42u);

  // Unequal buffers: both are filled up to the shorter one, and the rest zeroed.
  std::vector<float> l8(8, 5.0f), r4(4, 5.0f);
  // The shorter buffer sets the request, so the position goes from 42 to 46 and not to 50. The
  // last four samples of the longer one must still be cleared.
  render_ahead_read(handle, l8, r4);
  EXPECT_TRUE(std::all_of(l8.begin(), l8.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(handle.next_expected(), 46u);
}

TEST(RenderAheadRead, FramesArriveInOrderWithTheFrameClock) {
  FrameClockPublisher clock = make_frame_clock();
  auto block = clock.block();
  auto started = start_render_ahead(std::make_unique<RampSource>(), {64, 4}, std::move(clock), std::nullopt);
  ASSERT_TRUE(started) << start_text(started);
  RenderAheadHandle& handle = **started;
  std::vector<float> left(64), right(64);
  for (std::uint64_t b = 0; b < 8; ++b) {
    render_ahead_read(handle, left, right);
    const auto anchor = read_frame_clock(*block);
    ASSERT_TRUE(anchor && anchor->valid);
    // The anchor names the first frame of the read just made: 0, 64, 128 and so on.
    EXPECT_EQ(anchor->frame_position, b * 64);
    // Four blocks of 64 frames were rendered ahead. Later blocks depend on how fast the worker
    // refills, so just their anchors are checked.
    if (b < 4) {  // the first look-ahead is ready before the start returns
      for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(left[i], float(b * 64 + i));
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(handle.stop_and_join());
  EXPECT_EQ(handle.status()->state(), WorkerState::EndedOnRequest);
}

TEST(RenderReceipt, StateIsClampedToThree) {
  RenderReceipt receipt{{1, 2, 3, 4, 5, 6}, 9};
  // State 9 comes out as 3 while the words are copied unchanged; the later state 2 is within range
  // and passes as it is.
  const RenderReceipt copy = copy_render_receipt(receipt);
  EXPECT_EQ(copy.words, receipt.words);
  EXPECT_EQ(copy.state, 3);
  receipt.state = 2;
  EXPECT_EQ(copy_render_receipt(receipt).state, 2);
}

}  // namespace
}  // namespace tambrelo
