#pragma once
// How a reconstructed source's output sample failed: the enclosure path's
// failures and the source-level error that carries the integration's work.

#include <cstdint>
#include <string>
#include <variant>

#include "tambrelo/synth/phase_reconstruction/phase_mixture_failure.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_return_failure.hpp"

namespace tambrelo::reconstruction {

struct PhaseBoundsFailure {
  struct Prefilter {
    std::uint64_t interval_index = 0;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
  };
  struct Return {
    PhaseReturnFailure failure;
    friend bool operator==(const Return&, const Return&) = default;
  };
  struct Output {
    friend bool operator==(const Output&, const Output&) = default;
  };
  std::variant<Prefilter, Return, Output> value;
  friend bool operator==(const PhaseBoundsFailure&, const PhaseBoundsFailure&) = default;
};

struct PhaseReconstructionError {
  // The floating-point control state is not the default one.
  struct UnsupportedArithmetic {
    friend bool operator==(const UnsupportedArithmetic&, const UnsupportedArithmetic&) = default;
  };
  // The shared tables were built for another sample rate.
  struct LookupRateMismatch {
    double expected = 0.0;
    double actual = 0.0;
    friend bool operator==(const LookupRateMismatch&, const LookupRateMismatch&) = default;
  };
  struct Integration {
    PhaseMixtureIntegrationError error;
    friend bool operator==(const Integration&, const Integration&) = default;
  };
  // The point prefilter failed at that interval.
  struct Prefilter {
    std::uint64_t interval_index = 0;
    PhaseMixtureWork work;
    friend bool operator==(const Prefilter&, const Prefilter&) = default;
  };
  // The point decimation, or its preparation on the point values, failed.
  struct Return {
    PhaseReturnFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Return&, const Return&) = default;
  };
  // The enclosure path failed.
  struct Bounds {
    PhaseBoundsFailure failure;
    PhaseMixtureWork work;
    friend bool operator==(const Bounds&, const Bounds&) = default;
  };
  std::variant<UnsupportedArithmetic, LookupRateMismatch, Integration, Prefilter, Return, Bounds> value;
  friend bool operator==(const PhaseReconstructionError&, const PhaseReconstructionError&) = default;
};

std::string debug(const PhaseBoundsFailure& failure);
std::string debug(const PhaseReconstructionError& error);

}  // namespace tambrelo::reconstruction
