#pragma once
// The last step of lane rendering: each block's per-frame lane outputs added
// into a buffer in lane order, block after block, which is the order in which
// the voices would have added themselves one after the other, so every sum
// rounds as before. Audio thread.

#include <cstddef>
#include <span>

namespace tambrelo {

// into[j] += outputs[0][j x stride + 0] + ... + outputs[0][j x stride + stride - 1]
//            + outputs[1][j x stride + 0] + ...   (left to right)
void add_lanes_in_order(std::span<float> into, std::span<const float* const> outputs, std::size_t stride) noexcept;

}  // namespace tambrelo
