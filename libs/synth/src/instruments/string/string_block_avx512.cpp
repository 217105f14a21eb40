// The single string's held run of the avx512 tier in 256-bit vectors, for
// processors with the avx-512 forms of those (string_held_step checks): 32
// registers hold the run's values. This file is compiled for that tier and
// those forms.

#include "instruments/string/string_block_kernel.hpp"
#include "instruments/string/string_held_lanes_kernel.hpp"

namespace tambrelo {

void string_held_avx512(WaveguideRun& string, StringHeldRun& run, const GuitarBodyBlock& /*body*/,
                        const StringHeldBody& lanes) noexcept {
  string_held_pass<simd::HeldBodyLanes>(string, run, lanes);
}

}  // namespace tambrelo
