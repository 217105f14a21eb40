// The single string's held run of the avx2 tier; this file is compiled for that tier.
#include "instruments/string/string_block_kernel.hpp"
#include "instruments/string/string_held_lanes_kernel.hpp"

namespace tambrelo {

void string_held_avx2(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& /*body*/,
                      const StringHeldBody& lanes) noexcept {
  string_held_pass<simd::HeldBodyLanes>(string, run, lanes);
}

void string_held_output_avx2(const float* out, std::size_t n, float g, float pl, float pr, float* left,
                             float* right) noexcept {
  using FloatLanes8 = float __attribute__((vector_size(32)));
  string_held_output<FloatLanes8>(out, n, g, pl, pr, left, right);
}

}  // namespace tambrelo
