#pragma once
// Hands one owned value from an owning thread to the audio thread and back,
// without the audio thread ever freeing it. The audio side takes the value
// under a lease of one or more slots; the value travels back through the
// lease's primary slot, where the owner collects it and frees the slots.
// A leased value can be mapped into up to 64 item references that are
// released one by one; the last release returns the value.
//
// The value type V states how many slots it needs and what its items are:
//   using LeaseItem = ...;
//   std::uint64_t lease_width() const noexcept;
//   std::span<LeaseItem> lease_items() noexcept;
//
//   owning side: deposit, collect, close
//   audio side:  lease, lease_one, Lease::map, dropping leases and references

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <utility>

namespace tambrelo {

inline constexpr std::uint64_t kMaxLeaseSlots = 64;
inline constexpr std::size_t kMappedRefs = 64;

template <class V>
class Lease;
template <class V>
class MappedRef;

// One lease slot. Busy is set only by the audio side; the owner clears it
// when it collects the value that went back through the slot.
template <class V>
struct LeaseSlot {
  std::atomic<V*> returned{nullptr};
  std::atomic<std::uint64_t> claimed_mask{0};  // written before `returned`
  std::atomic<std::uint64_t> references{0};
  std::atomic<std::uint8_t> busy{0};
};

namespace mailbox_detail {

template <class V>
struct Block {
  explicit Block(std::uint64_t count) noexcept : slot_count(count) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // The last holder is an owning-side handle (the engine keeps one until it
  // is dropped off the audio thread), so values still here are freed there.
  ~Block() {
    delete value.exchange(nullptr, std::memory_order_acquire);
    for (LeaseSlot<V>& slot : slots) delete slot.returned.exchange(nullptr, std::memory_order_acquire);
  }

  std::atomic<std::uint64_t> holders{1};
  std::atomic<V*> value{nullptr};
  std::atomic<std::uint8_t> closed{0};
  const std::uint64_t slot_count;
  std::array<LeaseSlot<V>, kMaxLeaseSlots> slots{};
};

template <class V>
Block<V>* retain(Block<V>* block) noexcept {
  // A count that would wrap cannot be represented: end the process.
  if (block->holders.fetch_add(1, std::memory_order_relaxed) == std::numeric_limits<std::uint64_t>::max()) std::abort();
  return block;
}

template <class V>
void release(Block<V>* block) noexcept {
  if (block != nullptr && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

// The claimed mask first, then the pointer the owner polls.
template <class V>
void give_back(Block<V>& block, std::uint64_t primary, std::uint64_t mask, V* value) noexcept {
  LeaseSlot<V>& slot = block.slots[primary];
  slot.claimed_mask.store(mask, std::memory_order_relaxed);
  slot.returned.store(value, std::memory_order_release);
}

}  // namespace mailbox_detail

template <class V>
class OwnedMailbox {
 public:
  OwnedMailbox() = default;
  // Owning thread. The slot count is clamped to 1..64.
  explicit OwnedMailbox(std::uint64_t slots) : block_(new Block(std::clamp<std::uint64_t>(slots, 1, kMaxLeaseSlots))) {}
  OwnedMailbox(const OwnedMailbox& other) noexcept
      : block_(other.block_ ? mailbox_detail::retain(other.block_) : nullptr) {}
  OwnedMailbox(OwnedMailbox&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  OwnedMailbox& operator=(OwnedMailbox other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~OwnedMailbox() { mailbox_detail::release(block_); }

  explicit operator bool() const noexcept { return block_ != nullptr; }
  std::uint64_t slot_count() const noexcept { return block_->slot_count; }
  // The same mailbox: identity of its shared block.
  const void* identity() const noexcept { return block_; }

  // ---- owning thread ----

  // Leaves the value in the empty value slot, or gives it back untouched
  // when a value is still waiting there.
  std::unique_ptr<V> deposit(std::unique_ptr<V> value) noexcept {
    V* expected = nullptr;
    if (block_->value.compare_exchange_strong(expected, value.get(), std::memory_order_seq_cst)) {
      (void)value.release();
      return nullptr;
    }
    return value;
  }

  // Takes one returned value, if any, and frees every slot it had claimed.
  std::unique_ptr<V> collect() noexcept {
    for (std::uint64_t i = 0; i < block_->slot_count; ++i) {
      LeaseSlot<V>& slot = block_->slots[i];
      V* value = slot.returned.load(std::memory_order_acquire);
      if (value == nullptr) continue;
      const std::uint64_t mask = slot.claimed_mask.load(std::memory_order_relaxed);
      slot.returned.store(nullptr, std::memory_order_relaxed);
      slot.claimed_mask.store(0, std::memory_order_relaxed);
      for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1) {
        block_->slots[static_cast<std::uint64_t>(std::countr_zero(bits))].busy.store(0, std::memory_order_release);
      }
      return std::unique_ptr<V>(value);
    }
    return nullptr;
  }

  // The audio side leases nothing more.
  void close() noexcept { block_->closed.store(1, std::memory_order_release); }

  // ---- snapshots, any thread ----
  bool has_waiting_value() const noexcept { return block_->value.load(std::memory_order_acquire) != nullptr; }
  bool slot_busy(std::uint64_t i) const noexcept { return block_->slots[i].busy.load(std::memory_order_acquire) != 0; }
  std::uint64_t slot_references(std::uint64_t i) const noexcept {
    return block_->slots[i].references.load(std::memory_order_acquire);
  }
  std::uint64_t slot_claimed_mask(std::uint64_t i) const noexcept {
    return block_->slots[i].claimed_mask.load(std::memory_order_acquire);
  }
  const V* slot_returned(std::uint64_t i) const noexcept {
    return block_->slots[i].returned.load(std::memory_order_acquire);
  }
  std::uint64_t holders() const noexcept { return block_->holders.load(std::memory_order_acquire); }

  // ---- audio thread ----

  struct LeaseOutcome;
  // Claims as many slots as the waiting value needs and takes it.
  LeaseOutcome lease() const noexcept;
  // Claims one slot and takes the waiting value, whatever its width; the
  // lease is empty when nothing was taken.
  Lease<V> lease_one() const noexcept;

 private:
  using Block = mailbox_detail::Block<V>;
  friend class Lease<V>;

  // Steps 1 to 4 of a lease: the primary slot and the value, or nothing.
  Lease<V> take() const noexcept;

  Block* block_ = nullptr;
};

// The value leased by the audio side. Dropping a lease that still holds its
// value gives the value back through the primary slot.
template <class V>
class Lease {
 public:
  using Block = mailbox_detail::Block<V>;

  Lease() = default;
  Lease(Lease&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)),
        value_(std::exchange(other.value_, nullptr)),
        primary_(other.primary_),
        mask_(other.mask_) {}
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      drop();
      block_ = std::exchange(other.block_, nullptr);
      value_ = std::exchange(other.value_, nullptr);
      primary_ = other.primary_;
      mask_ = other.mask_;
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { drop(); }

  explicit operator bool() const noexcept { return value_ != nullptr; }
  V* get() const noexcept { return value_; }
  V& operator*() const noexcept { return *value_; }
  V* operator->() const noexcept { return value_; }
  std::uint64_t primary_slot() const noexcept { return primary_; }
  std::uint64_t claimed_mask() const noexcept { return mask_; }

  // Gives the value back now.
  void give_back() noexcept { drop(); }

  // One reference per item, in order, at most 64; positions beyond the items
  // are empty. Without items the value goes back at once.
  std::array<MappedRef<V>, kMappedRefs> map() && noexcept;

 private:
  friend class OwnedMailbox<V>;
  Lease(Block* block, V* value, std::uint64_t primary, std::uint64_t mask) noexcept
      : block_(block), value_(value), primary_(primary), mask_(mask) {}

  void drop() noexcept {
    if (block_ == nullptr) return;
    if (value_ != nullptr) mailbox_detail::give_back(*block_, primary_, mask_, value_);
    value_ = nullptr;
    mailbox_detail::release(std::exchange(block_, nullptr));
  }

  Block* block_ = nullptr;
  V* value_ = nullptr;
  std::uint64_t primary_ = 0;
  std::uint64_t mask_ = 0;
};

// One item of a mapped value. Dropping the last non-empty reference of a
// value returns the value through its primary slot.
template <class V>
class MappedRef {
 public:
  using Item = typename V::LeaseItem;
  using Block = mailbox_detail::Block<V>;

  MappedRef() = default;
  MappedRef(MappedRef&& other) noexcept
      : item_(std::exchange(other.item_, nullptr)),
        value_(std::exchange(other.value_, nullptr)),
        block_(std::exchange(other.block_, nullptr)),
        primary_(other.primary_) {}
  MappedRef& operator=(MappedRef&& other) noexcept {
    if (this != &other) {
      release();
      item_ = std::exchange(other.item_, nullptr);
      value_ = std::exchange(other.value_, nullptr);
      block_ = std::exchange(other.block_, nullptr);
      primary_ = other.primary_;
    }
    return *this;
  }
  MappedRef(const MappedRef&) = delete;
  MappedRef& operator=(const MappedRef&) = delete;
  ~MappedRef() { release(); }

  explicit operator bool() const noexcept { return item_ != nullptr; }
  Item* item() const noexcept { return item_; }
  Item& operator*() const noexcept { return *item_; }
  Item* operator->() const noexcept { return item_; }
  V* value() const noexcept { return value_; }
  std::uint64_t primary_slot() const noexcept { return primary_; }

  // Releases this share of the value; an empty reference does nothing.
  void release() noexcept {
    if (item_ == nullptr) return;
    item_ = nullptr;
    Block* block = std::exchange(block_, nullptr);
    if (block->slots[primary_].references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block->slots[primary_].returned.store(value_, std::memory_order_release);
    }
    value_ = nullptr;
    mailbox_detail::release(block);
  }

 private:
  friend class Lease<V>;
  MappedRef(Item* item, V* value, Block* block, std::uint64_t primary) noexcept
      : item_(item), value_(value), block_(block), primary_(primary) {}

  Item* item_ = nullptr;
  V* value_ = nullptr;
  Block* block_ = nullptr;
  std::uint64_t primary_ = 0;
};

template <class V>
struct OwnedMailbox<V>::LeaseOutcome {
  enum class Kind : std::uint8_t { Leased, Short, Nothing };
  Kind kind = Kind::Nothing;
  // Leased: every claimed slot; Short: the primary slot only, and the caller
  // must refuse the value and give it back.
  Lease<V> lease;
};

template <class V>
Lease<V> OwnedMailbox<V>::take() const noexcept {
  Block& b = *block_;
  // 1. Closed
  if (b.closed.load(std::memory_order_acquire) != 0) return {};
  // 2. The primary slot: the first free one
  std::uint64_t p = b.slot_count;
  for (std::uint64_t i = 0; i < b.slot_count; ++i) {
    std::uint8_t free = 0;
    if (b.slots[i].busy.compare_exchange_strong(free, 1, std::memory_order_seq_cst)) {
      p = i;
      break;
    }
  }
  if (p == b.slot_count) return {};
  // 3. The value
  V* value = b.value.exchange(nullptr, std::memory_order_seq_cst);
  if (value == nullptr) {
    b.slots[p].busy.store(0, std::memory_order_release);
    return {};
  }
  // 4.
  return Lease<V>(mailbox_detail::retain(block_), value, p, std::uint64_t{1} << p);
}

template <class V>
typename OwnedMailbox<V>::LeaseOutcome OwnedMailbox<V>::lease() const noexcept {
  using Kind = typename LeaseOutcome::Kind;
  Lease<V> lease = take();
  if (!lease) return {Kind::Nothing, {}};
  Block& b = *block_;
  const std::uint64_t p = lease.primary_;
  // 5. The value's width
  const std::uint64_t need = lease.value_->lease_width();
  if (need == 0 || need > b.slot_count) return {Kind::Short, std::move(lease)};
  // 6. Extra slots
  std::uint64_t mask = lease.mask_;
  for (std::uint64_t i = 0; i < b.slot_count; ++i) {
    if (static_cast<std::uint64_t>(std::popcount(mask)) == need) break;
    if (i == p) continue;
    std::uint8_t free = 0;
    if (b.slots[i].busy.compare_exchange_strong(free, 1, std::memory_order_seq_cst)) mask |= std::uint64_t{1} << i;
  }
  // 7. Enough, or give the extra slots up again
  if (static_cast<std::uint64_t>(std::popcount(mask)) == need) {
    lease.mask_ = mask;
    return {Kind::Leased, std::move(lease)};
  }
  for (std::uint64_t bits = mask & ~(std::uint64_t{1} << p); bits != 0; bits &= bits - 1) {
    b.slots[static_cast<std::uint64_t>(std::countr_zero(bits))].busy.store(0, std::memory_order_release);
  }
  return {Kind::Short, std::move(lease)};
}

template <class V>
Lease<V> OwnedMailbox<V>::lease_one() const noexcept {
  return take();
}

template <class V>
std::array<MappedRef<V>, kMappedRefs> Lease<V>::map() && noexcept {
  std::array<MappedRef<V>, kMappedRefs> refs{};
  if (block_ == nullptr || value_ == nullptr) return refs;
  // 1. The items, at most 64
  V* value = std::exchange(value_, nullptr);
  const std::span<typename V::LeaseItem> items = value->lease_items();
  const std::size_t k = std::min(items.size(), kMappedRefs);
  Block& b = *block_;
  // 2. No items: the value goes back at once
  if (k == 0) {
    mailbox_detail::give_back(b, primary_, mask_, value);
    mailbox_detail::release(std::exchange(block_, nullptr));
    return refs;
  }
  // 3. One reference per item; the lease's own reference goes
  b.slots[primary_].references.store(k, std::memory_order_release);
  b.slots[primary_].claimed_mask.store(mask_, std::memory_order_relaxed);
  for (std::size_t i = 0; i < k; ++i) {
    refs[i] = MappedRef<V>(&items[i], value, mailbox_detail::retain(block_), primary_);
  }
  mailbox_detail::release(std::exchange(block_, nullptr));
  return refs;
}

}  // namespace tambrelo
