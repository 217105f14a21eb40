// The single string's held run of the sse41 tier; this file is compiled for that tier.
#include "instruments/guitar/guitar_body_block_kernel.hpp"
#include "instruments/string/string_block_kernel.hpp"

namespace tambrelo {

void string_held_sse41(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& body,
                       const StringHeldBody& /*lanes*/) noexcept {
  string_held_pass<simd::BodyBlockLanes<simd::F4>>(string, run, body);
}

}  // namespace tambrelo
