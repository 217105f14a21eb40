// The single string's held run of the avx512 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_body_block_kernel.hpp"
#include "instruments/string/string_block_kernel.hpp"

namespace tambrelo {

void string_held_avx512(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body) noexcept {
  string_held_pass<simd::BodyBlockLanes<simd::F16>>(string, run, body);
}

}  // namespace tambrelo
