#pragma once
// Immutable data that many voices, instruments or threads read at once, behind
// a reference-counted handle. A block is either an ordinary shared allocation
// (Counted) or one whose storage a SynthesisReservation paid for (Reserved): a
// reserved block consumes exactly the storage reserved for it and hands that
// storage back to its pool only after the last holder let go and the block's
// memory is freed, so a pool's totals never fall below what is still
// allocated. Handles are cloned and dropped on any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/resource_pool.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kSharedBlockMaxCount = 0x7FFFFFFFFFFFFFFFull;  // 2^63 - 1

namespace shared_block_detail {
[[noreturn]] void stop_on_layout_mismatch(StorageSize reserved, StorageSize block) noexcept;
[[noreturn]] void stop_on_count_overflow(std::uint64_t count) noexcept;
}  // namespace shared_block_detail

template <class T>
class SharedBlock {
  struct Reserved;

 public:
  // The storage one reserved block takes: the count, the reservation and the
  // payload together, in one allocation. Planners split off exactly this.
  // Storage that the payload owns itself carries its own reservation.
  static constexpr StorageSize reserved_storage_size() noexcept { return {sizeof(Reserved), 1}; }

  // An ordinary shared block (the payload must not be null).
  explicit SharedBlock(std::shared_ptr<const T> payload) : handle_(std::move(payload)) {
    TAMBRELO_INVARIANT(std::get<Counted>(handle_) != nullptr, "shared block holds a payload");
  }

  // A reserved block with count 1. A given reservation must match the block's
  // storage exactly; none means unbudgeted.
  static SharedBlock new_reserved(std::optional<SynthesisReservation> reservation, T payload) {
    if (reservation && reservation->size() != reserved_storage_size()) {
      shared_block_detail::stop_on_layout_mismatch(reservation->size(), reserved_storage_size());
    }
    return SharedBlock(new Reserved(std::move(reservation), std::move(payload)));
  }

  SharedBlock(const SharedBlock& other) noexcept : handle_(other.handle_) {
    if (Reserved* block = reserved()) increment(*block);
  }
  SharedBlock(SharedBlock&& other) noexcept : handle_(std::exchange(other.handle_, Counted{})) {}
  SharedBlock& operator=(SharedBlock other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~SharedBlock() { release(); }

  // A second handle to the same block.
  SharedBlock clone() const noexcept { return SharedBlock(*this); }
  // The same increment, for a holder that keeps the block for an instrument it
  // builds (the factory keeps a compiled modular program this way).
  SharedBlock retain() const noexcept { return clone(); }

  const T& operator*() const noexcept { return *get(); }
  const T* operator->() const noexcept { return get(); }
  const T* get() const noexcept {
    if (const Reserved* block = reserved()) return &block->payload;
    return std::get<Counted>(handle_).get();
  }

  bool is_reserved() const noexcept { return std::holds_alternative<Reserved*>(handle_); }
  // Holders of the block (0 for a moved-from handle).
  std::uint64_t use_count() const noexcept {
    if (const Reserved* block = reserved()) return block->strong.load(std::memory_order_relaxed);
    return static_cast<std::uint64_t>(std::get<Counted>(handle_).use_count());
  }
  // The reservation inside a reserved block (none when unbudgeted or counted).
  const SynthesisReservation* reservation() const noexcept {
    const Reserved* block = reserved();
    return block && block->reservation ? &*block->reservation : nullptr;
  }

  // Tests only: place the count of a reserved block near its bound.
  void set_count_for_test(std::uint64_t count) noexcept {
    if (Reserved* block = reserved()) block->strong.store(count, std::memory_order_relaxed);
  }

 private:
  using Counted = std::shared_ptr<const T>;

  struct Reserved {
    Reserved(std::optional<SynthesisReservation> r, T p) : reservation(std::move(r)), payload(std::move(p)) {}
    std::atomic<std::uint64_t> strong{1};
    std::optional<SynthesisReservation> reservation;
    T payload;  // immutable while shared
  };

  explicit SharedBlock(Reserved* block) noexcept : handle_(block) {}

  Reserved* reserved() const noexcept {
    const auto* block = std::get_if<Reserved*>(&handle_);
    return block ? *block : nullptr;
  }

  static void increment(Reserved& block) noexcept {
    std::uint64_t count = block.strong.load(std::memory_order_relaxed);
    do {
      if (count > kSharedBlockMaxCount - 1) shared_block_detail::stop_on_count_overflow(count);
    } while (!block.strong.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  }

  void release() noexcept {
    Reserved* block = reserved();
    if (!block) return;  // a Counted handle lets go by itself
    handle_ = Counted{};
    // acq_rel: the last holder sees every earlier use of the payload; one
    // ordered decrement rather than a release and a lone fence, which the
    // thread sanitizer cannot follow.
    if (block->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::optional<SynthesisReservation> reservation = std::move(block->reservation);
    block->reservation.reset();
    delete block;         // the payload goes first, with what it holds
    reservation.reset();  // then the block's own storage returns to its pool
  }

  std::variant<Counted, Reserved*> handle_;
};

}  // namespace tambrelo
