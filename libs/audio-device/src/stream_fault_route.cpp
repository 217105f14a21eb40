/*
 * Lets code that knows only a slot number reach a stream's status cell through a fixed table of
 * atomic pointers. claim() enters the cell in a free slot, and the returned route shares its
 * ownership; release() empties the slot, after which report_stream_fault() finds null there and
 * does nothing.
 */
#include "tambrelo/audio-device/stream_fault_route.hpp"

#include <array>
#include <atomic>
#include <utility>

namespace tambrelo {
namespace {

// Never destroyed before a stream: plain atomics, constant-initialised.
constinit std::array<std::atomic<StreamStatusCell*>, kStreamFaultRoutes> g_routes{};

}  // namespace

std::optional<StreamFaultRoute> StreamFaultRoute::claim(std::shared_ptr<StreamStatusCell> cell) {
  for (std::size_t slot = 0; slot < kStreamFaultRoutes; ++slot) {
    // Reset for each slot, since a failed exchange overwrites it with the occupant.
    StreamStatusCell* free = nullptr;
    if (g_routes[slot].compare_exchange_strong(free, cell.get(), std::memory_order_acq_rel)) {
      return StreamFaultRoute(slot, std::move(cell));
    }
  }
  return std::nullopt;
}

StreamFaultRoute::StreamFaultRoute(StreamFaultRoute&& other) noexcept
    : slot_(std::exchange(other.slot_, kStreamFaultRoutes)), cell_(std::move(other.cell_)) {}

StreamFaultRoute& StreamFaultRoute::operator=(StreamFaultRoute&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, kStreamFaultRoutes);
    cell_ = std::move(other.cell_);
  }
  return *this;
}

StreamFaultRoute::~StreamFaultRoute() { release(); }

void StreamFaultRoute::release() noexcept {
  if (slot_ < kStreamFaultRoutes) g_routes[slot_].store(nullptr, std::memory_order_release);
  // This index means no slot, so releasing twice or after a move touches nothing.
  slot_ = kStreamFaultRoutes;
}

void report_stream_fault(std::size_t slot, StreamErrorKind kind) noexcept {
  if (slot >= kStreamFaultRoutes) return;
  if (StreamStatusCell* cell = g_routes[slot].load(std::memory_order_acquire)) record_stream_error(*cell, kind);
}

}  // namespace tambrelo
