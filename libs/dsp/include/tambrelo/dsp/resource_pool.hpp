#pragma once
// Synthesis storage is admitted against a budget before it is allocated. A
// ResourcePool holds the limits and the admitted totals; a SynthesisReservation
// is a move-only token for what one piece of storage was admitted with, given
// back exactly once when it is destroyed. Without a pool nothing is admitted or
// limited.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <tl/expected.hpp>

namespace tambrelo {

struct StorageSize {
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
  friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

struct ResourceLimits {
  std::uint64_t maximum_bytes = 0;
  std::uint64_t maximum_allocations = 0;
  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

enum class LayoutError : std::uint8_t { InvalidShape = 0, CapacityOverflow = 1 };

struct LimitExceeded {
  StorageSize required;
  StorageSize retained;
  ResourceLimits limits;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

// Pool operations: Layout (0) or LimitExceeded (1).
using ReservationError = std::variant<LayoutError, LimitExceeded>;

struct UnsupportedInstrument {
  friend bool operator==(UnsupportedInstrument, UnsupportedInstrument) = default;
};
struct UnadmittedAssets {
  friend bool operator==(UnadmittedAssets, UnadmittedAssets) = default;
};
struct UnadmittedPreparation {
  friend bool operator==(UnadmittedPreparation, UnadmittedPreparation) = default;
};

// Admitting an instrument's storage: Layout (0), LimitExceeded (1),
// UnsupportedInstrument (2), UnadmittedAssets (3), UnadmittedPreparation (4).
using AdmissionError =
    std::variant<LayoutError, LimitExceeded, UnsupportedInstrument, UnadmittedAssets, UnadmittedPreparation>;

// A ReservationError becomes the AdmissionError case of the same name.
AdmissionError to_admission_error(const ReservationError& error);

// Display texts.
const char* display(LayoutError error) noexcept;
std::string display(const ReservationError& error);
std::string display(const AdmissionError& error);
// Debug renderings: type, case and fields, for stop texts.
std::string debug(const StorageSize& size);
std::string debug(const ResourceLimits& limits);
std::string debug(LayoutError error);
std::string debug(const ReservationError& error);
std::string debug(const AdmissionError& error);

class SynthesisReservation;

class ResourcePool : public std::enable_shared_from_this<ResourcePool> {
 public:
  static std::shared_ptr<ResourcePool> create(ResourceLimits limits);

  // Any thread; the mutex is held for one request's arithmetic only.
  tl::expected<SynthesisReservation, ReservationError> reserve(std::uint64_t bytes, std::uint64_t allocations);

  ResourceLimits limits() const noexcept { return limits_; }
  // Admitted totals (a snapshot).
  StorageSize used() const;

  // The release path of a reservation; stops the program when less is admitted
  // than is given back.
  void give_back(StorageSize amount);

 private:
  explicit ResourcePool(ResourceLimits limits) : limits_(limits) {}

  const ResourceLimits limits_;
  mutable std::mutex mutex_;
  StorageSize used_;
};

class SynthesisReservation {
 public:
  SynthesisReservation() = default;  // holds nothing and belongs to no pool
  SynthesisReservation(SynthesisReservation&& other) noexcept;
  SynthesisReservation& operator=(SynthesisReservation&& other) noexcept;
  SynthesisReservation(const SynthesisReservation&) = delete;
  SynthesisReservation& operator=(const SynthesisReservation&) = delete;
  ~SynthesisReservation();

  std::uint64_t bytes() const noexcept { return size_.bytes; }
  std::uint64_t allocations() const noexcept { return size_.allocations; }
  StorageSize size() const noexcept { return size_; }
  const ResourcePool* pool() const noexcept { return pool_.get(); }

  // Moves capacity to another reservation of the same pool; no lock.
  tl::expected<void, ReservationError> transfer_to(SynthesisReservation& to, std::uint64_t bytes,
                                                   std::uint64_t allocations);
  // The same checks, changing nothing.
  tl::expected<void, ReservationError> can_transfer_to(const SynthesisReservation& to, std::uint64_t bytes,
                                                       std::uint64_t allocations) const;
  // Carves a new reservation of the same pool out of this one; no lock.
  tl::expected<SynthesisReservation, ReservationError> split_off(std::uint64_t bytes, std::uint64_t allocations);

 private:
  friend class ResourcePool;
  SynthesisReservation(std::shared_ptr<ResourcePool> pool, StorageSize size) : pool_(std::move(pool)), size_(size) {}
  void release() noexcept;

  std::shared_ptr<ResourcePool> pool_;
  StorageSize size_;
};

// Sums with an overflow check: CapacityOverflow on overflow.
tl::expected<StorageSize, LayoutError> checked_add(StorageSize a, StorageSize b);

}  // namespace tambrelo
