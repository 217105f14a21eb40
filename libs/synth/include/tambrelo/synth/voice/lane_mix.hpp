#pragma once
// The last step of lane rendering: each block's per-frame lane outputs added
// into a buffer in lane order, block after block, which is the order in which
// the voices would have added themselves one after the other, so every sum
// rounds as before. The vector tiers sum tiles of frames at once (a frame's
// lanes still one after the other). Audio thread.

#include <cstddef>
#include <span>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/lane_layout.hpp"

namespace tambrelo {

// One block's output: rows of kLaneRow floats, one per frame, 64-byte
// aligned, whose first `lanes` values hold voices.
struct LaneOutput {
  const float* frames = nullptr;
  std::size_t lanes = 0;
};

// into[j] += outputs[0].frames[j x kLaneRow + 0] + ... (its `lanes` values)
//            + outputs[1].frames[j x kLaneRow + 0] + ...   (left to right)
void add_lanes_in_order(SimdTier tier, std::span<float> into, std::span<const LaneOutput> outputs) noexcept;

// Per tier, in their own files; the scalar form also does the frames left
// after the last whole tile.
void add_lanes_in_order_scalar(std::span<float> into, std::span<const LaneOutput> outputs,
                               std::size_t first_frame = 0) noexcept;
void add_lanes_in_order_sse41(std::span<float> into, std::span<const LaneOutput> outputs) noexcept;
void add_lanes_in_order_avx2(std::span<float> into, std::span<const LaneOutput> outputs) noexcept;
void add_lanes_in_order_avx512(std::span<float> into, std::span<const LaneOutput> outputs) noexcept;

}  // namespace tambrelo
