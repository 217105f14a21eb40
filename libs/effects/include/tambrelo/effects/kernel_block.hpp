#pragma once
// A kernel's state and every array it owns live in one heap block, so a kernel
// is one allocation and moves between graphs as one pointer. Blocks are laid
// out in two passes with the same carver: measuring (no base), then carving.
// Kernel states are trivially destructible: freeing the block ends them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace tambrelo {

class BlockCarver {
 public:
  explicit BlockCarver(std::byte* base = nullptr) noexcept : base_(base) {}

  // Null while measuring.
  template <class T>
  T* object() noexcept {
    return static_cast<T*>(place(sizeof(T), alignof(T)));
  }
  // Empty while measuring.
  template <class T>
  std::span<T> array(std::size_t count) noexcept {
    T* p = static_cast<T*>(place(sizeof(T) * count, alignof(T)));
    return base_ != nullptr ? std::span<T>(p, count) : std::span<T>();
  }

  std::size_t size() const noexcept { return offset_; }
  std::size_t alignment() const noexcept { return alignment_; }

 private:
  void* place(std::size_t bytes, std::size_t align) noexcept {
    offset_ = (offset_ + align - 1) / align * align;
    void* p = base_ != nullptr ? static_cast<void*>(base_ + offset_) : nullptr;
    offset_ += bytes;
    alignment_ = std::max(alignment_, align);
    return p;
  }

  std::byte* base_;
  std::size_t offset_ = 0;
  std::size_t alignment_ = 1;
};

class KernelBlock {
 public:
  KernelBlock() = default;
  // Zeroed storage; throws std::bad_alloc. Owner thread only.
  static KernelBlock allocate(std::size_t bytes, std::size_t alignment);

  std::byte* data() const noexcept { return data_.get(); }
  std::size_t bytes() const noexcept { return bytes_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

  // The kernel state that was carved first, at the block's start.
  template <class T>
  T* as() const noexcept {
    return std::launder(reinterpret_cast<T*>(data_.get()));
  }

 private:
  struct Free {
    std::size_t alignment = 1;
    void operator()(std::byte* p) const noexcept { ::operator delete (p, std::align_val_t{alignment}); }
  };
  std::unique_ptr<std::byte, Free> data_{nullptr, Free{}};
  std::size_t bytes_ = 0;
};

// Keeps decaying feedback states out of the subnormal range, where the
// arithmetic is slow; 1e-30 is far below anything audible.
inline float flush_tiny(float v) noexcept { return std::abs(v) < 1e-30f ? 0.0f : v; }
inline double flush_tiny(double v) noexcept { return std::abs(v) < 1e-30 ? 0.0 : v; }

}  // namespace tambrelo
