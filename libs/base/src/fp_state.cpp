#include "tambrelo/base/fp_state.hpp"

#include <xmmintrin.h>

namespace tambrelo {

bool fp_state_is_default() noexcept {
  // Bits 0-5 are the sticky flags; the rest must read masks on, round to
  // nearest, FTZ and DAZ off.
  return (_mm_getcsr() & ~0x3Fu) == 0x1F80u;
}

}  // namespace tambrelo
