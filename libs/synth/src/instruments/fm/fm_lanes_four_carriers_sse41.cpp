// The FM lane kernels of the FourCarriers algorithm for the sse41 tier; this file is
// compiled for that tier.
#include "instruments/fm/fm_kernel.hpp"

namespace tambrelo {

TAMBRELO_FM_ALGORITHM(5)

}  // namespace tambrelo
