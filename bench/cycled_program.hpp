#pragma once
// A modular program of `nodes` nodes cycling through the kinds the runtime
// builds, each on taps of its own and its inputs unconnected.

#include <cstdint>
#include <iterator>

#include "support/program_builder.hpp"

namespace tambrelo::bench {

inline test::ProgramBuilder cycled_program_builder(std::uint32_t nodes) {
  const NodeKind kinds[] = {NodeKind::Oscillator{Waveform::Saw},
                            NodeKind::Filter{FilterMode::Lowpass},
                            NodeKind::Vca{},
                            NodeKind::Lfo{LfoShape::Sine},
                            NodeKind::Envelope{},
                            NodeKind::Noise{},
                            NodeKind::Mixer{},
                            NodeKind::Constant{}};
  test::ProgramBuilder builder;
  std::size_t slot = 0;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    const NodeKind& kind = kinds[i % std::size(kinds)];
    const std::size_t taps = test::kernel_taps(kind);
    builder.node(i + 1, kind).outputs(NodeId{i + 1}, slot, taps);
    slot += taps;
  }
  builder.signals(slot);
  return builder;
}

}  // namespace tambrelo::bench
