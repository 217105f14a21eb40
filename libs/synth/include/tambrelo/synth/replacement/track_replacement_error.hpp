/*
 * Two flat records, the engine control error nested in the track error, hold a reason code beside
 * payload fields that only certain kinds use. The factories start from defaults and fill just the
 * payload they are given, so unused fields stay equal and do not disturb the defaulted
 * comparisons. A control or mapping fault travels whole inside the outer record, under Effect or
 * Mapping.
 */
#pragma once
// Why a replacement entry or an effect control batch was refused. The
// refusal is written into the request that travels back to its owner.

#include <cstdint>
#include <string>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/replacement/replacement_error.hpp"

namespace tambrelo {

struct EngineControlError {
  enum class Kind : std::uint8_t {
    WrongEngine = 0,
    StaleGeneration = 1,
    InvalidTopology = 2,
    UnknownParameter = 3,
    InvalidValue = 4,
    InvalidCount = 5,
    DuplicateParameter = 6,
    AlreadyCommitted = 7,
    Resource = 8,
  };
  Kind kind = Kind::WrongEngine;
  std::uint64_t expected = 0;  // StaleGeneration
  std::uint64_t actual = 0;
  AdmissionError resource{};  // Resource

  static EngineControlError of(Kind kind) noexcept { return {kind, 0, 0, {}}; }
  // Both arguments have the same type, so a swapped pair compiles: stale(3, 5) means expected 3,
  // actual 5.
  static EngineControlError stale(std::uint64_t expected, std::uint64_t actual) noexcept {
    return {Kind::StaleGeneration, expected, actual, {}};
  }
  friend bool operator==(const EngineControlError&, const EngineControlError&) = default;
};

std::string display(const EngineControlError& error);

struct TrackReplacementError {
  enum class Kind : std::uint8_t {
    Effect = 0,
    IncompatiblePublication = 1,
    PublicationRefused = 2,
    Mapping = 3,
    Admission = 4,
    VoiceWorkers = 5,
    LatencyReservation = 6,
    NotEnabled = 7,
    NoSuchTrack = 8,
    LatencyCeiling = 9,
    WrongStream = 10,
    StaleGeneration = 11,
    GenerationExhausted = 12,
    MpeUnsupported = 13,
    NoWorkModel = 14,
    NoOldTailSlot = 15,
    Superseded = 16,
    GroupSize = 17,
    RepeatedTrack = 18,
    RetainedEffectState = 19,
  };
  // A default-made error reads NotEnabled, not the zero value Effect. ReplacementStatus holds such
  // a default while pending, so its error means something only once its kind is Refused.
  Kind kind = Kind::NotEnabled;
  // NoSuchTrack and RepeatedTrack: the track; StaleGeneration: expected and
  // actual; GroupSize: tracks and maximum.
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  float latency = 0.0f;  // LatencyCeiling
  float ceiling = 0.0f;
  EngineControlError effect{};
  ReplacementError mapping{};
  AdmissionError admission{};

  static TrackReplacementError of(Kind kind) noexcept {
    TrackReplacementError error;
    error.kind = kind;
    return error;
  }
  // with(Kind::RepeatedTrack, 3) stores track 3 and leaves second at 0;
  // with(Kind::StaleGeneration, 4, 6) stores expected 4 and actual 6.
  static TrackReplacementError with(Kind kind, std::uint64_t first, std::uint64_t second = 0) noexcept {
    TrackReplacementError error = of(kind);
    error.first = first;
    error.second = second;
    return error;
  }
  static TrackReplacementError of_effect(EngineControlError inner) noexcept {
    TrackReplacementError error = of(Kind::Effect);
    error.effect = inner;
    return error;
  }
  static TrackReplacementError of_mapping(ReplacementError inner) noexcept {
    TrackReplacementError error = of(Kind::Mapping);
    error.mapping = inner;
    return error;
  }
  static TrackReplacementError latency_ceiling(float latency, float ceiling) noexcept {
    TrackReplacementError error = of(Kind::LatencyCeiling);
    error.latency = latency;
    error.ceiling = ceiling;
    return error;
  }
  // The latency fields compare as floats, so an error holding a NaN there is unequal even to its
  // own copy.
  friend bool operator==(const TrackReplacementError&, const TrackReplacementError&) = default;
};

std::string display(const TrackReplacementError& error);

}  // namespace tambrelo
