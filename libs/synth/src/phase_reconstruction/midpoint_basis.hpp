#pragma once
#include <array>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction::detail {

// [row][coefficient of u^k].
extern const std::array<std::array<dsp::Enclosure, 20>, 20> kMidpointBasis;

}  // namespace tambrelo::reconstruction::detail
