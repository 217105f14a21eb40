#pragma once
// The global settings of a binary64 function generator, read from the first
// eight parameter values of its node (binary32 or binary64).

#include "tambrelo/synth/envelope/mseg_engine.hpp"

namespace tambrelo {

using FunctionGeneratorSettings = MsegSettingsOf<double>;

}  // namespace tambrelo
