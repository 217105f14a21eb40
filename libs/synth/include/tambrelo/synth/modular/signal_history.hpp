#pragma once
// The signal history of a voice of a timed patch: a ring of past values per
// recorded region (all regions of the voice in one array), so that a
// connection with a delay reads its source that many samples back. The render
// loop writes the values and advances the position. The binary32 render keeps
// float values, the binary64 render a double history of the same shape.
// Built on the owner thread; reads and writes allocate nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

template <class T>
class BasicSignalHistory {
 public:
  BasicSignalHistory() = default;
  // The patch's plan and the voice's sizes must agree (a stop otherwise).
  // All values 0, position 0.
  BasicSignalHistory(const TimingPlan& plan, std::size_t total, std::size_t ring_length);

  // The value written `delay` samples before the present position in the
  // region at `base`.
  T read(std::size_t base, std::uint16_t delay) const noexcept {
    return checked_at(values_, ((position_ - delay) & mask_) + base);
  }
  void write(std::size_t index, T value) noexcept { checked_at(values_, index) = value; }
  void advance() noexcept { position_ = (position_ + 1) & mask_; }
  // All values 0, position 0.
  void clear() noexcept {
    std::fill(values_.begin(), values_.end(), T(0));
    position_ = 0;
  }
  // An equally built twin's values, position and mask; another length stops.
  void copy_checkpoint(const BasicSignalHistory& from) noexcept {
    TAMBRELO_INVARIANT(values_.size() == from.values_.size(), "checkpoint buffer length");
    std::copy(from.values_.begin(), from.values_.end(), values_.begin());
    position_ = from.position_;
    mask_ = from.mask_;
  }

  std::span<const T> values() const noexcept { return values_; }
  std::size_t ring_length() const noexcept { return ring_length_; }
  std::size_t position() const noexcept { return position_; }
  std::size_t mask() const noexcept { return mask_; }
  // The gate's region, when the patch records the gate.
  std::optional<std::size_t> gate_base() const noexcept { return gate_base_; }

 private:
  std::vector<T> values_;
  std::size_t ring_length_ = 0;
  std::size_t position_ = 0;
  std::size_t mask_ = 0;
  std::optional<std::size_t> gate_base_;
};

using SignalHistory = BasicSignalHistory<float>;
using WideSignalHistory = BasicSignalHistory<double>;

extern template class BasicSignalHistory<float>;
extern template class BasicSignalHistory<double>;

}  // namespace tambrelo
