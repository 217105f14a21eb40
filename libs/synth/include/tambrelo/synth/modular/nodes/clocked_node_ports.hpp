#pragma once
// Port helpers of the clocked control nodes, whose inputs, controls and taps
// are a head followed by one group per channel or stage.

#include <algorithm>
#include <cstddef>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

// Whether an input port has a connection; ports beyond the list have none.
inline bool port_connected(std::span<const InputSlot> inputs, std::size_t port) noexcept {
  return port < inputs.size() && !inputs[port].connections.empty();
}

// The channels both the kind and a span of `size` (a head, then `group` per
// channel) provide.
constexpr std::size_t channels_in(std::size_t channels, std::size_t size, std::size_t head,
                                  std::size_t group) noexcept {
  return size < head ? 0 : std::min(channels, (size - head) / group);
}

}  // namespace tambrelo
