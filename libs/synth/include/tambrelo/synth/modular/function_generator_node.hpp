#pragma once
// The binary64 function generator node: its segment count and its engine,
// configured from the node's parameter values. Owner thread.

#include <cstdint>

#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"
#include "tambrelo/synth/modular/node_kind.hpp"

namespace tambrelo {

struct FunctionGeneratorNode {
  std::uint8_t segment_count = 1;
  WideMsegEngine engine;

  // At least eight values, then three per segment.
  FunctionGeneratorNode(std::uint8_t segments, float sample_rate, FunctionGeneratorMode mode,
                        const ParameterValues& values);
};

}  // namespace tambrelo
