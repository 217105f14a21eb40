/*
 * Drives FrameCursor::walk through timelines small enough to trace by hand. Helpers build the
 * timelines, a table pairs each with a start cursor and a request, and one test walks a copy of
 * that cursor and compares the events or the error, then the cursor itself. Separate tests cover
 * the cut index, a short buffer and a run of consecutive windows.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/timeline/frame_cursor.hpp"

namespace tambrelo {
namespace {

// The engine's command record is 152 bytes; the cursor only copies it.
struct Record {
  // The tests tell events apart by tag alone. With 4-byte alignment, 4 + 148 bytes give 152
  // without padding.
  std::uint32_t tag = 0;
  std::array<std::byte, 148> payload{};
};
static_assert(sizeof(Record) == 152);

using Timeline = FrameTimeline<Record>;
using Request = WalkRequest<Record>;
using Event = CursorEvent<Record>;

TimedEvent<Record> at(std::uint64_t frame, std::uint32_t tag) { return {Record{tag, {}}, frame}; }
Record plain(std::uint32_t tag) { return Record{tag, {}}; }

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Emitted {
  std::uint32_t tag;
  std::uint32_t offset;
  bool operator==(const Emitted&) const = default;
};

// Cases are brace-initialised by position, so a field inserted in the middle shifts the values
// after it. Failing cases end at error and leave the cursor fields at their defaults.
struct Case {
  std::string name;
  Timeline timeline;
  FrameCursor cursor;
  std::uint32_t window;
  std::uint32_t pass_limit;
  Request::Mode mode;
  std::uint64_t limit;
  // Either the emitted events or the error.
  std::vector<Emitted> emitted;
  bool fails = false;
  // Read only when fails is true; successful cases name a value here just to reach the fields
  // after it.
  CursorError error = CursorError::NoProgress;
  // The cursor after a successful walk.
  std::uint64_t position = 0;
  std::uint8_t state = 0;
  std::uint64_t pass_counter = 0;
};

// With repeat left false, a walk finishes the cursor when it reaches the pass end.
Timeline once(std::uint64_t length, std::vector<TimedEvent<Record>> events) {
  Timeline t;
  t.first_pass = std::move(events);
  t.pass_length = length;
  return t;
}

// The list first plays while the state is FirstPass; again plays in each later pass.
Timeline repeating(std::uint64_t length, std::vector<TimedEvent<Record>> first, std::vector<TimedEvent<Record>> again) {
  Timeline t;
  t.first_pass = std::move(first);
  t.repeat_list = std::move(again);
  t.pass_length = length;
  t.repeat = true;
  return t;
}

// Repeating L = 10, a pass event at 3, cut events at 2, 5 and 7 and both
// closing lists; the cursor is in its second pass with a cut at frame 6.
Case cut_case() {
  Timeline t = repeating(10, {}, {at(3, 1)});
  t.cut_list = {at(2, 20), at(5, 21), at(7, 22)};
  t.closing_2 = {plain(30), plain(31)};
  t.closing_3 = {plain(40)};
  FrameCursor c;
  c.state = FrameCursor::Repeating;
  c.cut_active = true;
  // Frame 6 splits the cut list. Event 22 at frame 7 plays in place, while 20 and 21, at frames 2
  // and 5, are held until the pass end and flushed at offset 10, just before closing list 2.
  // Closing list 3 is not reached.
  c.cut_frame = 6;
  return {"cut flushes before the cut frame then closes with list 2",
          t,
          c,
          10,
          4,
          Request::Mode::Bounded,
          64,
          {{1, 3}, {22, 7}, {20, 10}, {21, 10}, {30, 10}, {31, 10}},
          false,
          CursorError::NoProgress,
          10,
          FrameCursor::Finished,
          0};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  // The offset may equal the window: the loop emits at the new position before it checks for
  // remaining frames, so frame 100 still belongs to this window.
  all.push_back({"event at the pass end is emitted at the window end and finishes",
                 once(100, {at(100, 7)}),
                 {},
                 100,
                 1,
                 Request::Mode::Bounded,
                 8,
                 {{7, 100}},
                 false,
                 CursorError::NoProgress,
                 100,
                 FrameCursor::Finished,
                 0});
  // 25 frames over passes of 10 begin two new passes, at offsets 10 and 20, and leave the cursor 5
  // frames into the last. (0 + 25) / 10 = 2 just meets the pass limit.
  all.push_back({"repeating pass emits each pass and stops inside the third",
                 repeating(10, {at(0, 1)}, {at(0, 2)}),
                 {},
                 25,
                 2,
                 Request::Mode::Bounded,
                 8,
                 {{1, 0}, {2, 10}, {2, 20}},
                 false,
                 CursorError::NoProgress,
                 5,
                 FrameCursor::Repeating,
                 2});
  // The same walk with limit 1 fails the division check, 2 > 1, before the loop starts.
  all.push_back({"pass limit refuses before emitting",
                 repeating(10, {at(0, 1)}, {at(0, 2)}),
                 {},
                 25,
                 1,
                 Request::Mode::Bounded,
                 8,
                 {},
                 true,
                 CursorError::PassLimit});
  // The third event comes at offset 8, inside the window, so it is a mismatch and not a stop.
  all.push_back({"exact walk meeting more events than expected",
                 once(100, {at(0, 1), at(5, 2), at(8, 3)}),
                 {},
                 10,
                 1,
                 Request::Mode::Exact,
                 2,
                 {},
                 true,
                 CursorError::CountMismatch});
  all.push_back({"exact walk meeting fewer events than expected",
                 once(100, {at(0, 1)}),
                 {},
                 10,
                 1,
                 Request::Mode::Exact,
                 2,
                 {},
                 true,
                 CursorError::CountMismatch});
  // Here the surplus event sits at offset 10, the window end. The walk stops with list_index still
  // on it, so the next window can emit it at offset 0.
  all.push_back({"exact walk leaves an event at the window end for the next window",
                 once(100, {at(0, 1), at(10, 2)}),
                 {},
                 10,
                 1,
                 Request::Mode::Exact,
                 1,
                 {{1, 0}},
                 false,
                 CursorError::NoProgress,
                 10,
                 FrameCursor::FirstPass,
                 0});
  all.push_back({"bounded walk over its limit",
                 once(100, {at(0, 1), at(5, 2), at(8, 3)}),
                 {},
                 10,
                 1,
                 Request::Mode::Bounded,
                 2,
                 {},
                 true,
                 CursorError::OutputFull});
  // Frame 15 exceeds the length of 10, so the next stop is the pass end. The cursor finishes
  // there, 10 frames before the window does.
  all.push_back({"event beyond the pass length does not move the pass end",
                 once(10, {at(0, 1), at(15, 2)}),
                 {},
                 20,
                 1,
                 Request::Mode::Bounded,
                 8,
                 {{1, 0}},
                 false,
                 CursorError::NoProgress,
                 10,
                 FrameCursor::Finished,
                 0});
  all.push_back({"repeating timeline of no frames",
                 repeating(0, {at(0, 1)}, {}),
                 {},
                 10,
                 4,
                 Request::Mode::Bounded,
                 8,
                 {},
                 true,
                 CursorError::NoProgress});
  // After the event at 5 the next target is frame 2, behind the position. Sorted lists are a
  // precondition, and this check turns a breach into an error.
  all.push_back({"events out of order",
                 once(100, {at(5, 1), at(2, 2)}),
                 {},
                 10,
                 1,
                 Request::Mode::Bounded,
                 8,
                 {},
                 true,
                 CursorError::NoProgress});
  {
    FrameCursor c;
    // Even a window of one frame would wrap the total, so the walk fails before touching the
    // timeline.
    c.frames_walked = kMax;
    all.push_back({"frames walked at the largest value",
                   once(100, {}),
                   c,
                   1,
                   1,
                   Request::Mode::Bounded,
                   8,
                   {},
                   true,
                   CursorError::CounterOverflow});
  }
  {
    FrameCursor c;
    c.state = FrameCursor::Repeating;
    // The walk passes the early checks and fails only at frame 10, when it would count the next
    // pass.
    c.pass_counter = kMax;
    all.push_back({"pass counter at the largest value",
                   repeating(10, {}, {}),
                   c,
                   10,
                   2,
                   Request::Mode::Bounded,
                   8,
                   {},
                   true,
                   CursorError::CounterOverflow});
  }
  {
    FrameCursor c;
    c.state = FrameCursor::Closing3;
    all.push_back({"closing list 3 is emitted at once and finishes",
                   [] {
                     // The repeat event at frame 0 must not appear: closing lists are emitted
                     // before the events at a position, and the cursor is then finished.
                     Timeline t = repeating(10, {}, {at(0, 1)});
                     t.closing_3 = {plain(40), plain(41)};
                     return t;
                   }(),
                   c,
                   10,
                   1,
                   Request::Mode::Bounded,
                   8,
                   {{40, 0}, {41, 0}},
                   false,
                   CursorError::NoProgress,
                   0,
                   FrameCursor::Finished,
                   0});
  }
  all.push_back(cut_case());
  {
    Case stop = cut_case();
    stop.name = "exact walk stops in the flush at the window end";
    stop.mode = Request::Mode::Exact;
    // The fourth event, 21, meets the limit at offset 10, which equals the window, so the walk
    // stops cleanly. The state stays Repeating at position 10, with the rest of the flush still to
    // come.
    stop.limit = 3;
    stop.emitted = {{1, 3}, {22, 7}, {20, 10}};
    stop.position = 10;
    stop.state = FrameCursor::Repeating;
    all.push_back(stop);
  }
  return all;
}

TEST(FrameCursor, WalksTimelinesAsTheCasesSay) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::array<Event, 16> output{};
    // Walk changes the cursor it is given, so the case keeps its own for the counting walk below.
    FrameCursor cursor = c.cursor;
    Request request{c.mode, c.limit, output.data(), output.size()};
    auto walked = FrameCursor::walk(c.timeline, cursor, c.window, c.pass_limit, request);
    if (c.fails) {
      ASSERT_FALSE(walked.has_value());
      EXPECT_EQ(debug(walked.error()), debug(c.error));
      continue;
    }
    ASSERT_TRUE(walked.has_value()) << debug(walked.error());
    std::vector<Emitted> got;
    for (std::uint64_t i = 0; i < *walked; ++i) got.push_back({output[i].command.tag, output[i].offset});
    EXPECT_EQ(got, c.emitted);
    EXPECT_EQ(cursor.position, c.position);
    EXPECT_EQ(cursor.state, c.state);
    EXPECT_EQ(cursor.pass_counter, c.pass_counter);
    // The whole window is added even when the cursor finishes early or has no frames left to walk.
    EXPECT_EQ(cursor.frames_walked, c.cursor.frames_walked + c.window);

    // The same walk without output counts the same events.
    FrameCursor counting = c.cursor;
    auto counted = FrameCursor::walk(c.timeline, counting, c.window, c.pass_limit, Request{c.mode, c.limit});
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, *walked);
  }
}

TEST(FrameCursor, TheCutIndexStartsAtTheFlushLimitOnce) {
  Case c = cut_case();
  FrameCursor cursor = c.cursor;
  // Four frames do not reach the pass end, so nothing is flushed, yet the cut index is already
  // set.
  ASSERT_TRUE(FrameCursor::walk(c.timeline, cursor, 4, 4, Request::bounded(64)).has_value());
  EXPECT_TRUE(cursor.cut_index_ready);
  EXPECT_EQ(cursor.cut_index, 2u);  // events at 2 and 5 lie before the cut frame
  EXPECT_EQ(cursor.cut_flush_index, 0u);
}

TEST(FrameCursor, AnOutputSmallerThanTheLimitIsFull) {
  Timeline t = once(100, {at(0, 1), at(1, 2)});
  std::array<Event, 1> output{};
  FrameCursor cursor;
  // The limit of 8 would allow both events, but the buffer holds one. The first is written before
  // the second fails, so a failed walk can leave output behind.
  auto walked = FrameCursor::walk(t, cursor, 10, 1, Request::bounded(8, output.data(), output.size()));
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), CursorError::OutputFull);
  EXPECT_EQ(output[0].command.tag, 1u);
}

// Consecutive windows continue where the previous one ended: every event is
// emitted once, at its frame relative to its window.
TEST(FrameCursor, WindowsInSequenceEmitEachEventOnceWithoutAllocating) {
  Timeline t = repeating(96, {at(0, 1), at(50, 2)}, {at(0, 3), at(95, 4)});
  FrameCursor cursor;
  std::array<Event, 8> output{};
  std::vector<std::uint64_t> absolute;
  // Reserved before the guard starts, so that storing the 17 expected frames does not allocate.
  absolute.reserve(64);
  std::uint64_t start = 0;
  test::RealtimeGuard guard;
  for (int block = 0; block < 12; ++block) {
    auto walked = FrameCursor::walk(t, cursor, 64, 2, Request::bounded(8, output.data(), output.size()));
    ASSERT_TRUE(walked.has_value());
    for (std::uint64_t i = 0; i < *walked; ++i) absolute.push_back(start + output[i].offset);
    start += 64;
  }
  EXPECT_EQ(guard.allocations(), 0u);
  std::vector<std::uint64_t> expected = {0, 50};
  // The bound is inclusive because an event at a window end belongs to that window: 12 * 64 = 768
  // = 8 * 96, so the start of pass 8 is emitted at offset 64 of the last window.
  for (std::uint64_t pass = 1; pass * 96 <= 12 * 64; ++pass) {
    expected.push_back(pass * 96);
    if (pass * 96 + 95 <= 12 * 64) expected.push_back(pass * 96 + 95);
  }
  EXPECT_EQ(absolute, expected);
  EXPECT_EQ(cursor.frames_walked, 12u * 64u);
}

}  // namespace
}  // namespace tambrelo
