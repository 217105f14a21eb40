#pragma once
// A FrameTimeline is a program of timed commands; a FrameCursor walks it
// across windows of frames and emits each command it meets stamped with its
// frame inside the window. The timeline is generic over its command record so
// that this library sits below the engine that defines the record.
//
// Audio thread: walks never allocate, and a walk without output only counts.
// A failed walk leaves the cursor partly advanced, so callers walk a copy and
// store it back only after a successful walk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tambrelo {

enum class CursorError : std::uint8_t {
  NoProgress = 1,
  OutputFull = 6,
  PassLimit = 7,
  CountMismatch = 8,
  CounterOverflow = 9,
};

constexpr std::string_view debug(CursorError error) noexcept {
  switch (error) {
    case CursorError::NoProgress: return "CursorError::NoProgress";
    case CursorError::OutputFull: return "CursorError::OutputFull";
    case CursorError::PassLimit: return "CursorError::PassLimit";
    case CursorError::CountMismatch: return "CursorError::CountMismatch";
    case CursorError::CounterOverflow: return "CursorError::CounterOverflow";
  }
  return "CursorError::Unknown";
}

template <class Command>
struct TimedEvent {
  Command command{};
  std::uint64_t frame = 0;  // inside a pass
};

// Immutable while cursors walk it. Each timed list is sorted by frame.
template <class Command>
struct FrameTimeline {
  std::vector<TimedEvent<Command>> first_pass;
  std::vector<TimedEvent<Command>> repeat_list;
  std::vector<TimedEvent<Command>> cut_list;
  std::vector<Command> closing_2;
  std::vector<Command> closing_3;
  std::uint64_t identity = 0;
  std::uint64_t pass_length = 0;  // L, frames
  bool repeat = false;
};

template <class Command>
struct CursorEvent {
  Command command{};
  std::uint32_t offset = 0;  // frame inside the window
};

template <class Command>
struct WalkRequest {
  enum class Mode : std::uint8_t { Bounded, Exact };
  Mode mode = Mode::Bounded;
  // Bounded: the most events that may be emitted; exact: the number that must be.
  std::uint64_t limit = 0;
  // Absent (null) output: the walk only counts.
  CursorEvent<Command>* output = nullptr;
  std::size_t capacity = 0;

  static WalkRequest bounded(std::uint64_t limit, CursorEvent<Command>* output = nullptr,
                             std::size_t capacity = 0) noexcept {
    return {Mode::Bounded, limit, output, capacity};
  }
  static WalkRequest exact(std::uint64_t count, CursorEvent<Command>* output = nullptr,
                           std::size_t capacity = 0) noexcept {
    return {Mode::Exact, count, output, capacity};
  }
};

enum class EmitStep : std::uint8_t { Continue, Stop };

// What one walk carries between its steps.
template <class Command>
struct WalkProgress {
  const WalkRequest<Command>& request;
  std::uint32_t window = 0;
  std::uint64_t offset = 0;  // frames of this window already walked
  std::uint64_t emitted = 0;
  std::uint64_t flush_limit = 0;  // cut-list events before the cut frame
};

struct FrameCursor {
  enum State : std::uint8_t { FirstPass = 0, Repeating = 1, Closing2 = 2, Closing3 = 3, Finished = 4 };

  std::uint64_t position = 0;  // frame inside the current pass
  std::uint64_t list_index = 0;
  std::uint64_t pass_counter = 0;
  std::uint64_t frames_walked = 0;
  std::uint64_t cut_frame = 0;
  std::uint64_t cut_index = 0;
  std::uint64_t cut_flush_index = 0;
  std::uint8_t state = FirstPass;
  bool cut_active = false;
  bool cut_index_ready = false;

  template <class Command>
  static tl::expected<std::uint64_t, CursorError> walk(const FrameTimeline<Command>& timeline, FrameCursor& cursor,
                                                       std::uint32_t window, std::uint32_t pass_limit,
                                                       const WalkRequest<Command>& request) noexcept;

  template <class Command>
  static tl::expected<EmitStep, CursorError> emit_closing(const FrameTimeline<Command>& timeline, FrameCursor& cursor,
                                                          WalkProgress<Command>& progress) noexcept;

  template <class Command>
  static tl::expected<EmitStep, CursorError> emit_at_position(const FrameTimeline<Command>& timeline,
                                                              FrameCursor& cursor,
                                                              WalkProgress<Command>& progress) noexcept;
};

namespace cursor_detail {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

template <class Command>
const std::vector<TimedEvent<Command>>& pass_list(const FrameTimeline<Command>& timeline,
                                                  const FrameCursor& cursor) noexcept {
  return cursor.state == FrameCursor::FirstPass ? timeline.first_pass : timeline.repeat_list;
}

// One event at the current offset. A stop leaves the event for the next window.
template <class Command>
tl::expected<EmitStep, CursorError> emit(WalkProgress<Command>& progress, const Command& command) noexcept {
  const WalkRequest<Command>& request = progress.request;
  if (progress.emitted == request.limit) {
    if (request.mode == WalkRequest<Command>::Mode::Bounded) return tl::unexpected(CursorError::OutputFull);
    if (progress.offset < progress.window) return tl::unexpected(CursorError::CountMismatch);
    return EmitStep::Stop;
  }
  if (request.output != nullptr) {
    // A buffer smaller than the limit is full before the limit is reached.
    if (progress.emitted >= request.capacity) return tl::unexpected(CursorError::OutputFull);
    request.output[progress.emitted] = CursorEvent<Command>{command, static_cast<std::uint32_t>(progress.offset)};
  }
  ++progress.emitted;
  return EmitStep::Continue;
}

}  // namespace cursor_detail

template <class Command>
tl::expected<EmitStep, CursorError> FrameCursor::emit_closing(const FrameTimeline<Command>& timeline,
                                                              FrameCursor& cursor,
                                                              WalkProgress<Command>& progress) noexcept {
  // Flush the cut-list events before the cut frame.
  if (cursor.cut_active &&
      (cursor.state == Closing2 || (cursor.state < Closing2 && cursor.position == timeline.pass_length))) {
    while (cursor.cut_flush_index < progress.flush_limit && cursor.cut_flush_index < timeline.cut_list.size()) {
      auto step = cursor_detail::emit(progress, timeline.cut_list[cursor.cut_flush_index].command);
      if (!step || *step == EmitStep::Stop) return step;
      ++cursor.cut_flush_index;
    }
  }
  // The closing list of the closing state, then finished.
  if (cursor.state == Closing2 || cursor.state == Closing3) {
    const std::vector<Command>& list = cursor.state == Closing2 ? timeline.closing_2 : timeline.closing_3;
    while (cursor.list_index < list.size()) {
      auto step = cursor_detail::emit(progress, list[cursor.list_index]);
      if (!step || *step == EmitStep::Stop) return step;
      ++cursor.list_index;
    }
    cursor.state = Finished;
  }
  return EmitStep::Continue;
}

template <class Command>
tl::expected<EmitStep, CursorError> FrameCursor::emit_at_position(const FrameTimeline<Command>& timeline,
                                                                  FrameCursor& cursor,
                                                                  WalkProgress<Command>& progress) noexcept {
  if (cursor.cut_active) {
    const auto& cut = timeline.cut_list;
    while (cursor.cut_index < cut.size() && cut[cursor.cut_index].frame == cursor.position) {
      auto step = cursor_detail::emit(progress, cut[cursor.cut_index].command);
      if (!step || *step == EmitStep::Stop) return step;
      ++cursor.cut_index;
    }
  }
  const auto& list = cursor_detail::pass_list(timeline, cursor);
  while (cursor.list_index < list.size() && list[cursor.list_index].frame == cursor.position) {
    auto step = cursor_detail::emit(progress, list[cursor.list_index].command);
    if (!step || *step == EmitStep::Stop) return step;
    ++cursor.list_index;
  }
  return EmitStep::Continue;
}

template <class Command>
tl::expected<std::uint64_t, CursorError> FrameCursor::walk(const FrameTimeline<Command>& timeline, FrameCursor& cursor,
                                                           std::uint32_t window, std::uint32_t pass_limit,
                                                           const WalkRequest<Command>& request) noexcept {
  using cursor_detail::kU64Max;
  const std::uint64_t length = timeline.pass_length;
  WalkProgress<Command> progress{request, window};

  // 1. The total of walked frames must stay representable.
  if (cursor.frames_walked > kU64Max - window) return tl::unexpected(CursorError::CounterOverflow);

  // 2. A repeating timeline may begin at most pass_limit passes in this window;
  //    an active cut instead fixes the flush limit.
  if (timeline.repeat && !cursor.cut_active && cursor.state < Closing2) {
    if (cursor.position > kU64Max - window) return tl::unexpected(CursorError::CounterOverflow);
    // A repeating pass of no frames would never move the cursor.
    if (length == 0) return tl::unexpected(CursorError::NoProgress);
    if ((cursor.position + window) / length > pass_limit) return tl::unexpected(CursorError::PassLimit);
  } else if (cursor.cut_active) {
    const auto& cut = timeline.cut_list;
    auto before = std::lower_bound(cut.begin(), cut.end(), cursor.cut_frame,
                                   [](const TimedEvent<Command>& e, std::uint64_t f) { return e.frame < f; });
    progress.flush_limit = static_cast<std::uint64_t>(before - cut.begin());
    if (!cursor.cut_index_ready) {
      cursor.cut_index = progress.flush_limit;
      cursor.cut_index_ready = true;
    }
  }

  // 3. Emit and move until the window is walked or the cursor finishes.
  std::uint64_t passes_begun = 0;
  while (cursor.state != Finished) {
    auto closing = emit_closing(timeline, cursor, progress);
    if (!closing) return tl::unexpected(closing.error());
    if (*closing == EmitStep::Stop || cursor.state == Finished) break;

    auto at = emit_at_position(timeline, cursor, progress);
    if (!at) return tl::unexpected(at.error());
    if (*at == EmitStep::Stop) break;

    if (cursor.position == length) {
      // End of pass.
      cursor.list_index = 0;
      if (!timeline.repeat) {
        cursor.state = Finished;
        break;
      }
      if (cursor.cut_active) {
        cursor.state = Closing2;
        continue;
      }
      if (passes_begun + 1 > std::numeric_limits<std::uint32_t>::max())
        return tl::unexpected(CursorError::CounterOverflow);
      if (passes_begun == pass_limit) return tl::unexpected(CursorError::PassLimit);
      if (cursor.pass_counter == kU64Max) return tl::unexpected(CursorError::CounterOverflow);
      ++cursor.pass_counter;
      cursor.state = Repeating;
      cursor.position = 0;
      ++passes_begun;
      continue;
    }

    const std::uint64_t remaining = window - progress.offset;
    if (remaining == 0) break;
    std::uint64_t next = length;
    const auto& list = cursor_detail::pass_list(timeline, cursor);
    if (cursor.list_index < list.size() && list[cursor.list_index].frame <= length)
      next = list[cursor.list_index].frame;
    if (cursor.cut_active && cursor.cut_index < timeline.cut_list.size() &&
        timeline.cut_list[cursor.cut_index].frame < next)
      next = timeline.cut_list[cursor.cut_index].frame;
    if (next <= cursor.position) return tl::unexpected(CursorError::NoProgress);
    const std::uint64_t step = std::min(next - cursor.position, remaining);
    cursor.position += step;
    progress.offset += step;
  }

  // 4. An exact walk meets exactly the expected number of events.
  if (request.mode == WalkRequest<Command>::Mode::Exact && progress.emitted != request.limit)
    return tl::unexpected(CursorError::CountMismatch);

  // 5.
  cursor.frames_walked += window;
  return progress.emitted;
}

}  // namespace tambrelo
