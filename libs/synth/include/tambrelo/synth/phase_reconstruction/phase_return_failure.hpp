#pragma once
// The failure of one 32-to-1 decimation: which finiteness check failed and
// the first non-finite value within it.

#include <cstdint>
#include <string>

namespace tambrelo::reconstruction {

enum class PhaseReturnStage : std::uint8_t {
  Input = 0,
  Halfband1 = 1,
  Halfband2 = 2,
  Halfband3 = 3,
  Halfband4 = 4,
  FinalReturn = 5,
};

struct PhaseReturnFailure {
  PhaseReturnStage stage = PhaseReturnStage::Input;
  std::uint64_t lane = 0;
  friend bool operator==(const PhaseReturnFailure&, const PhaseReturnFailure&) = default;
};

std::string debug(PhaseReturnStage stage);
std::string debug(const PhaseReturnFailure& failure);

}  // namespace tambrelo::reconstruction
