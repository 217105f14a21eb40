// The FM lane kernels of the StackAndTwo algorithm for the avx512 tier; this file is
// compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

TAMBRELO_FM_ALGORITHM(4)

}  // namespace tambrelo
