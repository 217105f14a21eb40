// The single string's block pass of the sse41 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_body_block_kernel.hpp"
#include "instruments/string/string_block_kernel.hpp"

namespace tambrelo {

void string_block_sse41(WaveguideRun& string, StringBlock& block, const GuitarBodyBlock& body) noexcept {
  string_block_pass<simd::BodyBlockLanes<simd::F4>>(string, block, body);
}

}  // namespace tambrelo
