#pragma once
// Why a phase-mixture integration stopped, and the error record it returns.

#include <cstdint>
#include <string>

#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"

namespace tambrelo::reconstruction {

enum class PhaseMixtureFailure : std::uint8_t {
  InvalidInterval = 0,
  InvalidTrajectory = 1,
  NonfiniteEnclosure = 2,
  WorkBudgetExceeded = 3,
  ComponentBudgetExceeded = 4,
  BoundaryBudgetExceeded = 5,
  DepthLimit = 6,
  PrecisionFloor = 7,
  AccuracyNotMet = 8,
};

struct PhaseMixtureIntegrationError {
  PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;
  std::uint64_t interval_index = 0;  // the sub-interval, 0..31
  double begin = 0.0;                // the failing panel in the sub-interval's unit time
  double end = 1.0;
  PhaseMixtureWork work{};  // as the counters stood
  friend bool operator==(const PhaseMixtureIntegrationError&, const PhaseMixtureIntegrationError&) = default;
};

std::string debug(PhaseMixtureFailure failure);
std::string debug(const PhaseMixtureIntegrationError& error);

}  // namespace tambrelo::reconstruction
