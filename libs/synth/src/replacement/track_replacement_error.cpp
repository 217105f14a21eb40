/*
 * Turns refusals of effect controls and of track replacements into English sentences. Both
 * functions switch on the kind and read just the fields that kind needs: a kind that wraps another
 * error forwards to that error's own display, and a few insert numbers, which the code raising the
 * error has to supply in the order used here.
 */
#include "tambrelo/synth/replacement/track_replacement_error.hpp"

#include <fmt/format.h>

namespace tambrelo {

std::string display(const EngineControlError& error) {
  using Kind = EngineControlError::Kind;
  switch (error.kind) {
    case Kind::WrongEngine: return "effect controls belong to a different engine";
    case Kind::StaleGeneration:
      // An expected generation of 3 against a current 5 reads "effect control source generation 3
      // is stale; current is 5".
      return fmt::format("effect control source generation {} is stale; current is {}", error.expected, error.actual);
    case Kind::InvalidTopology: return "effect controls require the same complete routing topology";
    case Kind::UnknownParameter: return "effect control address is unavailable";
    case Kind::InvalidValue: return "effect control value is outside its portable physical domain";
    // The limit of 256 is written into the text, so a changed batch limit must be changed here as
    // well.
    case Kind::InvalidCount: return "effect control batch must contain 1..=256 updates";
    case Kind::DuplicateParameter: return "effect control batch contains a duplicate target";
    case Kind::AlreadyCommitted: return "effect controls were already committed";
    case Kind::Resource: return display(error.resource);
  }
  // Reached only if kind holds a value outside the cases above; it falls back to the WrongEngine
  // text.
  return "effect controls belong to a different engine";
}

std::string display(const TrackReplacementError& error) {
  using Kind = TrackReplacementError::Kind;
  switch (error.kind) {
    case Kind::Effect: return display(error.effect);
    case Kind::IncompatiblePublication: return "source publication has incompatible effects or recording owners";
    // The detailed cause is not repeated here; refuse_publication leaves it in the publication's
    // status.
    case Kind::PublicationRefused: return "source program publication or ownership preflight refused the group";
    case Kind::Mapping: return display(error.mapping);
    case Kind::Admission: return display(error.admission);
    case Kind::VoiceWorkers: return "replacement background voice workers could not be prepared";
    case Kind::LatencyReservation: return "invalid replacement latency reservation or tail capacity";
    case Kind::NotEnabled:
      return "track replacement must be enabled before rendering, sounding notes or publishing telemetry";
    case Kind::NoSuchTrack: return fmt::format("track {} does not exist", error.first);
    case Kind::LatencyCeiling:
      return fmt::format("instrument latency {} exceeds reserved native ceiling {}", error.latency, error.ceiling);
    case Kind::WrongStream: return "replacement belongs to another engine stream";
    case Kind::StaleGeneration:
      // first is the generation the request expected and second the one the track has, as
      // preflight_track_replacement passes them.
      return fmt::format("track generation differs: expected {}, actual {}", error.first, error.second);
    case Kind::GenerationExhausted: return "track replacement generation is exhausted";
    case Kind::MpeUnsupported: return "prepared instrument does not support this track's MPE input";
    case Kind::NoWorkModel: return "prepared instrument has no graph work model under the active budget";
    // Also given when the request mailbox could not lease a slot for each entry.
    case Kind::NoOldTailSlot: return "no reserved old-tail slot is available";
    case Kind::Superseded: return "a newer pending replacement superseded this request";
    case Kind::GroupSize:
      return fmt::format("replacement group has {} tracks; expected 1..={}", error.first, error.second);
    case Kind::RepeatedTrack: return fmt::format("replacement group repeats track {}", error.first);
    case Kind::RetainedEffectState: return "source publication has incompatible retained effect state";
  }
  return "track replacement must be enabled before rendering, sounding notes or publishing telemetry";
}

}  // namespace tambrelo
