#pragma once
// The faults of a running stream reach its own status cell even where the
// audio library reports errors without saying which stream they concern: each
// open stream holds one route, a numbered slot that the host gives its own
// entry point, so a late or superseded stream can neither take nor clear the
// reports of another.

#include <cstddef>
#include <memory>
#include <optional>

#include "tambrelo/audio-device/stream_status.hpp"

namespace tambrelo {

inline constexpr std::size_t kStreamFaultRoutes = 32;
inline constexpr const char* kNoStreamFaultRoute = "too many audio output streams are open";

class StreamFaultRoute {
 public:
  // None when every route is taken. owner thread.
  static std::optional<StreamFaultRoute> claim(std::shared_ptr<StreamStatusCell> cell);

  StreamFaultRoute(StreamFaultRoute&& other) noexcept;
  StreamFaultRoute& operator=(StreamFaultRoute&& other) noexcept;
  StreamFaultRoute(const StreamFaultRoute&) = delete;
  StreamFaultRoute& operator=(const StreamFaultRoute&) = delete;
  // Frees the slot; drop it only once the stream can no longer report.
  ~StreamFaultRoute();

  std::size_t slot() const noexcept { return slot_; }
  // The stream's own cell, for what its host counts on the callback thread.
  StreamStatusCell& cell() const noexcept { return *cell_; }

 private:
  StreamFaultRoute(std::size_t slot, std::shared_ptr<StreamStatusCell> cell) noexcept
      : slot_(slot), cell_(std::move(cell)) {}
  void release() noexcept;

  std::size_t slot_ = kStreamFaultRoutes;  // kStreamFaultRoutes: moved from
  std::shared_ptr<StreamStatusCell> cell_;
};

// Records the fault in the cell of the stream that holds the slot; a free
// slot takes nothing. Any thread, the stream's own included: never blocks.
void report_stream_fault(std::size_t slot, StreamErrorKind kind) noexcept;

}  // namespace tambrelo
