/*
 * Keeps a shared budget of bytes and allocations and hands out movable reservations that charge
 * it. A reservation adds to the pool's total under a mutex, holds the pool alive, and gives its
 * amount back when released or destroyed. Transfers and splits only move amounts between handles,
 * so the pool's total stays as it is. The remaining functions turn the error variants into user
 * messages and debug text.
 */
#include "tambrelo/dsp/resource_pool.hpp"

#include <fmt/format.h>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/overloaded.hpp"

namespace tambrelo {
namespace {

// Returns true when the sum does not fit in 64 bits.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

std::string debug_limit(const LimitExceeded& e) {
  return fmt::format("LimitExceeded {{ required: {}, retained: {}, limits: {} }}", debug(e.required), debug(e.retained),
                     debug(e.limits));
}

}  // namespace

tl::expected<StorageSize, LayoutError> checked_add(StorageSize a, StorageSize b) {
  StorageSize sum;
  // Bytes and allocations are checked separately, and either overflow discards the whole sum.
  if (add_overflows(a.bytes, b.bytes, sum.bytes) || add_overflows(a.allocations, b.allocations, sum.allocations)) {
    return tl::unexpected(LayoutError::CapacityOverflow);
  }
  return sum;
}

AdmissionError to_admission_error(const ReservationError& error) {
  // Every alternative a reservation error can hold converts directly to an admission error, which
  // lets both share one set of messages.
  return std::visit([](const auto& e) -> AdmissionError { return e; }, error);
}

const char* display(LayoutError error) noexcept {
  switch (error) {
    case LayoutError::InvalidShape: return "synthesis storage does not match a valid construction shape";
    case LayoutError::CapacityOverflow: return "synthesis storage exceeds an addressable allocation layout";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "synthesis storage does not match a valid construction shape";
}

std::string display(const ReservationError& error) { return display(to_admission_error(error)); }

std::string display(const AdmissionError& error) {
  return std::visit(
      Overloaded{
          [](LayoutError e) { return std::string(display(e)); },
          [](const LimitExceeded&) { return std::string("synthesis memory budget exceeded"); },
          [](UnsupportedInstrument) { return std::string("this instrument has no admitted synthesis storage layout"); },
          [](UnadmittedAssets) {
            return std::string("prepared source payloads have not been admitted to this resource pool");
          },
          [](UnadmittedPreparation) {
            return std::string("compiled patch and document have not been admitted to this resource pool");
          },
      },
      error);
}

std::string debug(const StorageSize& size) {
  return fmt::format("StorageSize {{ bytes: {}, allocations: {} }}", size.bytes, size.allocations);
}

std::string debug(const ResourceLimits& limits) {
  return fmt::format("ResourceLimits {{ maximum_bytes: {}, maximum_allocations: {} }}", limits.maximum_bytes,
                     limits.maximum_allocations);
}

std::string debug(LayoutError error) {
  return error == LayoutError::InvalidShape ? "InvalidShape" : "CapacityOverflow";
}

std::string debug(const ReservationError& error) {
  return std::visit(Overloaded{
                        [](LayoutError e) { return fmt::format("ReservationError::Layout({})", debug(e)); },
                        [](const LimitExceeded& e) { return "ReservationError::" + debug_limit(e); },
                    },
                    error);
}

std::string debug(const AdmissionError& error) {
  return std::visit(Overloaded{
                        [](LayoutError e) { return fmt::format("AdmissionError::Layout({})", debug(e)); },
                        [](const LimitExceeded& e) { return "AdmissionError::" + debug_limit(e); },
                        [](UnsupportedInstrument) { return std::string("AdmissionError::UnsupportedInstrument"); },
                        [](UnadmittedAssets) { return std::string("AdmissionError::UnadmittedAssets"); },
                        [](UnadmittedPreparation) { return std::string("AdmissionError::UnadmittedPreparation"); },
                    },
                    error);
}

std::shared_ptr<ResourcePool> ResourcePool::create(ResourceLimits limits) {
  // The pool must be owned by a shared_ptr from the start, because reserve calls shared_from_this.
  return std::shared_ptr<ResourcePool>(new ResourcePool(limits));
}

tl::expected<SynthesisReservation, ReservationError> ResourcePool::reserve(std::uint64_t bytes,
                                                                           std::uint64_t allocations) {
  const StorageSize request{bytes, allocations};
  {
    // One lock covers both the check and the update; otherwise two threads could each see room for
    // the same bytes and together pass the limit.
    std::lock_guard lock(mutex_);
    auto total = checked_add(used_, request);
    if (!total) return tl::unexpected(ReservationError(total.error()));
    // The limits are inclusive. With 60 of 100 bytes used, a request for 40 succeeds and one for
    // 41 fails, leaving the total at 60.
    if (total->bytes > limits_.maximum_bytes || total->allocations > limits_.maximum_allocations) {
      return tl::unexpected(ReservationError(LimitExceeded{request, used_, limits_}));
    }
    used_ = *total;
  }
  // The amount is already charged here, and from now on this handle owes it back.
  return SynthesisReservation(shared_from_this(), request);
}

StorageSize ResourcePool::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void ResourcePool::give_back(StorageSize amount) {
  std::lock_guard lock(mutex_);
  // Checked before subtracting, since the unsigned counters would wrap to huge values and block
  // later reservations.
  if (used_.bytes < amount.bytes || used_.allocations < amount.allocations) {
    stop_program("each synthesis reservation is released exactly once");
  }
  used_.bytes -= amount.bytes;
  used_.allocations -= amount.allocations;
}

SynthesisReservation::SynthesisReservation(SynthesisReservation&& other) noexcept
    : pool_(std::move(other.pool_)), size_(other.size_) {
  // The source has lost its pool, so its destructor returns nothing; the zero size keeps it
  // consistent with that.
  other.size_ = {};
}

SynthesisReservation& SynthesisReservation::operator=(SynthesisReservation&& other) noexcept {
  if (this != &other) {
    // The amount held so far must go back before pool_ and size_ are overwritten, or it would stay
    // charged.
    release();
    pool_ = std::move(other.pool_);
    size_ = other.size_;
    other.size_ = {};
  }
  return *this;
}

SynthesisReservation::~SynthesisReservation() { release(); }

void SynthesisReservation::release() noexcept {
  // An empty or moved-from handle has no pool, which also makes a second release harmless.
  if (!pool_) return;
  pool_->give_back(size_);
  size_ = {};
  pool_.reset();  // the last handle frees the pool
}

tl::expected<void, ReservationError> SynthesisReservation::can_transfer_to(const SynthesisReservation& to,
                                                                           std::uint64_t bytes,
                                                                           std::uint64_t allocations) const {
  // Amounts from different pools cannot mix: each handle returns its size to its own pool, so one
  // total would end too high and the other too low.
  if (pool_ != to.pool_) return tl::unexpected(ReservationError(LayoutError::InvalidShape));
  if (size_.bytes < bytes || size_.allocations < allocations) {
    return tl::unexpected(ReservationError(LayoutError::InvalidShape));
  }
  // Tests the receiver's new size without changing either handle, so transfer_to can add without
  // checking again.
  if (!checked_add(to.size_, StorageSize{bytes, allocations})) {
    return tl::unexpected(ReservationError(LayoutError::CapacityOverflow));
  }
  return {};
}

tl::expected<void, ReservationError> SynthesisReservation::transfer_to(SynthesisReservation& to, std::uint64_t bytes,
                                                                       std::uint64_t allocations) {
  // All checks come before the first change, so a failed transfer leaves both handles as they
  // were. Handle sizes are not covered by the pool's mutex; callers must not use one handle from
  // several threads at once.
  if (auto ok = can_transfer_to(to, bytes, allocations); !ok) return ok;
  // A transfer to itself is still validated, then changes nothing.
  if (&to == this) return {};
  size_.bytes -= bytes;
  size_.allocations -= allocations;
  to.size_.bytes += bytes;
  to.size_.allocations += allocations;
  return {};
}

tl::expected<SynthesisReservation, ReservationError> SynthesisReservation::split_off(std::uint64_t bytes,
                                                                                     std::uint64_t allocations) {
  if (size_.bytes < bytes || size_.allocations < allocations) {
    return tl::unexpected(ReservationError(LayoutError::InvalidShape));
  }
  size_.bytes -= bytes;
  size_.allocations -= allocations;
  // Both handles now share the pool, and their sizes add up to the old one. Splitting off
  // everything leaves this handle at zero but still attached.
  return SynthesisReservation(pool_, StorageSize{bytes, allocations});
}

}  // namespace tambrelo
