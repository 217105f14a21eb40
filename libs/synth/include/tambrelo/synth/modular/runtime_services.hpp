#pragma once
// What the modular voice runtime uses of its neighbours, under the names it
// uses them by: storage sizes and layout errors, shared blocks, the modulation
// kernel choice, the graph return and the render faults.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/graph_return.hpp"
#include "tambrelo/synth/modular/modulation_kernel.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"  // StorageLayoutError

namespace tambrelo {

// n zero words, the vector's capacity equal to its size (no allocation for 0).
inline std::vector<std::uint64_t> zeroed_u64_vec(std::size_t n) { return std::vector<std::uint64_t>(n, 0u); }
inline std::vector<float> zeroed_f32_vec(std::size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace tambrelo
