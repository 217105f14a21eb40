#pragma once
// Bounded single-producer single-consumer ring. Each side guards itself with
// its own busy flag taken by an atomic exchange, so a push and a pop can run at
// once; an operation that finds its flag taken, or the ring full or empty,
// gives up at once and reports zero elements moved. No operation waits,
// allocates or frees. Counters are free-running 64-bit values, masked only to
// address a slot.
//
// Owners that need more shared state next to the ring (status words, counters,
// a hand-over slot) put it in the Extension type; the ring never touches it.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace tambrelo {

// Our own constant: std::hardware_destructive_interference_size in a header
// draws -Winterference-size from g++.
inline constexpr std::size_t kCacheLine = 64;

struct NoRingExtension {};

template <class T, class Extension = NoRingExtension>
class SpscRing {
 public:
  class Producer;
  class Consumer;

  static std::uint64_t capacity_for(std::uint64_t requested) noexcept {
    return std::bit_ceil(std::max<std::uint64_t>(requested, 2));
  }

  // Both handles share one new block; capacity is the smallest power of two
  // that is at least max(requested, 2).
  template <class... ExtensionArgs>
  static std::pair<Producer, Consumer> with_capacity(std::uint64_t requested, ExtensionArgs&&... args) {
    auto block = std::make_shared<Block>(capacity_for(requested), std::forward<ExtensionArgs>(args)...);
    return {Producer(block), Consumer(block)};
  }

 private:
  struct Block {
    template <class... ExtensionArgs>
    explicit Block(std::uint64_t cap, ExtensionArgs&&... args)
        : slots(std::make_unique<T[]>(cap)),
          capacity(cap),
          mask(cap - 1),
          extension(std::forward<ExtensionArgs>(args)...) {}

    // Hands `count` slots from counter `from` on to use(first, second), in
    // ring order (second is empty unless they wrap); how many of them, from
    // the front, it used, at most count. 0 for none (use not called).
    template <class U, class Use>
    std::uint64_t lend(std::uint64_t from, std::uint64_t count, Use&& use) const noexcept {
      if (count == 0) return 0;
      const std::uint64_t at = from & mask;
      const std::uint64_t run = std::min(count, capacity - at);
      return std::min(count, static_cast<std::uint64_t>(std::forward<Use>(use)(
                                 std::span<U>(slots.get() + at, run), std::span<U>(slots.get(), count - run))));
    }

    std::unique_ptr<T[]> slots;
    const std::uint64_t capacity;
    const std::uint64_t mask;
    alignas(kCacheLine) std::atomic<std::uint64_t> write{0};
    std::atomic<std::uint8_t> producer_busy{0};
    alignas(kCacheLine) std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint8_t> consumer_busy{0};
    alignas(kCacheLine) Extension extension;
  };

  class Handle {
   public:
    Handle() = default;
    explicit operator bool() const noexcept { return block_ != nullptr; }
    std::uint64_t capacity() const noexcept { return block_->capacity; }
    Extension& extension() const noexcept { return block_->extension; }
    // Elements stored as seen from this side (a snapshot; the other side moves on).
    std::uint64_t size() const noexcept {
      std::uint64_t w = block_->write.load(std::memory_order_acquire);
      std::uint64_t r = block_->read.load(std::memory_order_acquire);
      return w >= r ? w - r : 0;
    }
    // True when both handles refer to the same ring.
    bool shares_ring_with(const Handle& other) const noexcept { return block_ == other.block_; }

   protected:
    explicit Handle(std::shared_ptr<Block> block) : block_(std::move(block)) {}
    std::shared_ptr<Block> block_;
  };

 public:
  class Producer : public Handle {
   public:
    Producer() = default;

    // Copies as many leading items as there is room for; 0 when busy or full.
    std::uint64_t push_slice(std::span<const T> items) noexcept {
      Block& b = *this->block_;
      if (b.producer_busy.exchange(1, std::memory_order_acquire) != 0) return 0;
      const std::uint64_t w = b.write.load(std::memory_order_relaxed);
      const std::uint64_t r = b.read.load(std::memory_order_acquire);
      const std::uint64_t room = r + b.capacity - w;
      const std::uint64_t n = std::min<std::uint64_t>(items.size(), room);
      for (std::uint64_t i = 0; i < n; ++i) b.slots[(w + i) & b.mask] = items[i];
      b.write.store(w + n, std::memory_order_release);
      b.producer_busy.store(0, std::memory_order_release);
      return n;
    }

    // Writes items straight into the ring: fill(first, second) gets the free
    // slots, at most max, in ring order (second is empty unless the ring wraps
    // there) and returns how many of them, from the front, to publish. The
    // producer flag is held meanwhile. 0 when busy or full (fill not called).
    template <class Fill>
    std::uint64_t push_in_place(std::uint64_t max, Fill&& fill) noexcept {
      Block& b = *this->block_;
      if (b.producer_busy.exchange(1, std::memory_order_acquire) != 0) return 0;
      const std::uint64_t w = b.write.load(std::memory_order_relaxed);
      const std::uint64_t r = b.read.load(std::memory_order_acquire);
      const std::uint64_t n =
          b.template lend<T>(w, std::min<std::uint64_t>(max, r + b.capacity - w), std::forward<Fill>(fill));
      b.write.store(w + n, std::memory_order_release);
      b.producer_busy.store(0, std::memory_order_release);
      return n;
    }

    // Stores the item, or refuses (busy or full) and leaves it untouched: an
    // rvalue is moved from only when it is stored.
    template <class U>
    bool try_push(U&& item) noexcept(std::is_nothrow_assignable_v<T&, U&&>) {
      Block& b = *this->block_;
      if (b.producer_busy.exchange(1, std::memory_order_acquire) != 0) return false;
      const std::uint64_t w = b.write.load(std::memory_order_relaxed);
      const std::uint64_t r = b.read.load(std::memory_order_acquire);
      const bool room = w - r < b.capacity;
      if (room) {
        b.slots[w & b.mask] = std::forward<U>(item);
        b.write.store(w + 1, std::memory_order_release);
      }
      b.producer_busy.store(0, std::memory_order_release);
      return room;
    }

    // Test hook: holds the producer flag as another producer thread would.
    bool hold_flag_for_test() noexcept {
      return this->block_->producer_busy.exchange(1, std::memory_order_acquire) == 0;
    }
    void release_flag_for_test() noexcept { this->block_->producer_busy.store(0, std::memory_order_release); }

   private:
    friend class SpscRing;
    using Handle::Handle;
  };

  class Consumer : public Handle {
   public:
    Consumer() = default;

    // Moves up to max oldest elements into the buffer in order; 0 when busy or empty.
    std::uint64_t pop_slice(std::span<T> buffer, std::uint64_t max) noexcept {
      Block& b = *this->block_;
      if (b.consumer_busy.exchange(1, std::memory_order_acquire) != 0) return 0;
      const std::uint64_t r = b.read.load(std::memory_order_relaxed);
      const std::uint64_t w = b.write.load(std::memory_order_acquire);
      const std::uint64_t n = std::min<std::uint64_t>({max, w - r, buffer.size()});
      // In at most two stretches: up to the end of the slots, then from the start.
      T* const slots = b.slots.get();
      const std::uint64_t at = r & b.mask;
      const std::uint64_t before_wrap = std::min(n, b.capacity - at);
      std::move(slots + at, slots + at + before_wrap, buffer.data());
      std::move(slots, slots + (n - before_wrap), buffer.data() + before_wrap);
      b.read.store(r + n, std::memory_order_release);
      b.consumer_busy.store(0, std::memory_order_release);
      return n;
    }

    std::uint64_t pop_slice(std::span<T> buffer) noexcept { return pop_slice(buffer, buffer.size()); }

    // Reads elements straight from the ring: take(first, second) gets the
    // oldest stored ones, at most max, in ring order (second is empty unless
    // they wrap) and returns how many of them, from the front, leave the
    // ring. The consumer flag is held meanwhile. 0 when busy or empty (take
    // not called).
    template <class Take>
    std::uint64_t pop_in_place(std::uint64_t max, Take&& take) noexcept {
      Block& b = *this->block_;
      if (b.consumer_busy.exchange(1, std::memory_order_acquire) != 0) return 0;
      const std::uint64_t r = b.read.load(std::memory_order_relaxed);
      const std::uint64_t w = b.write.load(std::memory_order_acquire);
      const std::uint64_t n =
          b.template lend<const T>(r, std::min<std::uint64_t>(max, w - r), std::forward<Take>(take));
      b.read.store(r + n, std::memory_order_release);
      b.consumer_busy.store(0, std::memory_order_release);
      return n;
    }

    // Asks the second-level cache for the stored elements from the oldest
    // one's offset `from` to `to` (not included), so that a later pop_slice
    // finds them there; reads nothing and changes nothing. Asked for ahead of
    // their time, they need not take room in the first level yet.
    void prefetch(std::uint64_t from, std::uint64_t to) const noexcept {
      const Block& b = *this->block_;
      const std::uint64_t r = b.read.load(std::memory_order_relaxed);
      const std::uint64_t stored = b.write.load(std::memory_order_relaxed) - r;
      const std::uint64_t end = std::min(to, stored);
      constexpr std::uint64_t kLine = 64;
      constexpr std::uint64_t kPerLine = sizeof(T) >= kLine ? 1 : kLine / sizeof(T);
      for (std::uint64_t i = from; i < end; i += kPerLine) __builtin_prefetch(b.slots.get() + ((r + i) & b.mask), 0, 2);
    }

    // The oldest element, or none when busy or empty.
    std::optional<T> try_pop() noexcept(std::is_nothrow_move_constructible_v<T>) {
      Block& b = *this->block_;
      if (b.consumer_busy.exchange(1, std::memory_order_acquire) != 0) return std::nullopt;
      const std::uint64_t r = b.read.load(std::memory_order_relaxed);
      const std::uint64_t w = b.write.load(std::memory_order_acquire);
      std::optional<T> out;
      if (w != r) {
        out.emplace(std::move(b.slots[r & b.mask]));
        b.read.store(r + 1, std::memory_order_release);
      }
      b.consumer_busy.store(0, std::memory_order_release);
      return out;
    }

    // Drops everything stored (read := write); nothing when the flag is taken.
    // Returns the number of elements dropped.
    std::uint64_t discard() noexcept {
      Block& b = *this->block_;
      if (b.consumer_busy.exchange(1, std::memory_order_acquire) != 0) return 0;
      const std::uint64_t r = b.read.load(std::memory_order_relaxed);
      const std::uint64_t w = b.write.load(std::memory_order_acquire);
      b.read.store(w, std::memory_order_release);
      b.consumer_busy.store(0, std::memory_order_release);
      return w - r;
    }

    bool hold_flag_for_test() noexcept {
      return this->block_->consumer_busy.exchange(1, std::memory_order_acquire) == 0;
    }
    void release_flag_for_test() noexcept { this->block_->consumer_busy.store(0, std::memory_order_release); }

   private:
    friend class SpscRing;
    using Handle::Handle;
  };
};

}  // namespace tambrelo
