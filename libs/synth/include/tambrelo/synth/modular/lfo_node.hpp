#pragma once
// The LFO node's law, fixed when the node is built: the binary32 law steps a
// phase in [0, 1) by an increment in cycles per sample; the binary64 law steps
// a double-double phase counted in units whose cycle is its period, by a rate
// in those units per sample, exactly and wrapping both ways. The output is
// taken from the phase at the start of the sample. Audio thread.

#include <cstdint>
#include <variant>

#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/runtime/compensated_phase.hpp"

namespace tambrelo {

struct LfoBinary32Law {
  float phase = 0.0f;      // 0 <= phase < 1
  float increment = 0.0f;  // cycles per sample
  LfoShape shape = LfoShape::Sine;
};

struct LfoBinary64Law {
  CompensatedPhase phase;  // hi, lo and the period
  float rate = 0.0f;       // phase units per sample
  LfoShape shape = LfoShape::Sine;
};

struct LfoNode {
  std::variant<LfoBinary32Law, LfoBinary64Law> law;

  // The byte that carries law and shape: 0 sine and 1 triangle on the binary64
  // law, 2 the binary32 law.
  std::uint8_t law_marker() const noexcept;

  float tick() noexcept;
  // From an equally built twin; a twin on the other law stops the program.
  void copy_checkpoint(const LfoNode& from) noexcept;
};

}  // namespace tambrelo
