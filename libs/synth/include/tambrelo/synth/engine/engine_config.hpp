#pragma once
// The engine's construction input, consumed by the build.

#include <cstdint>
#include <optional>
#include <vector>

#include "tambrelo/synth/instruments/instrument_spec.hpp"
#include "tambrelo/synth/playback/playback_command.hpp"
#include "tambrelo/synth/playback/track_sequence.hpp"

namespace tambrelo {

// The initial tempo transport. An absent start, an invalid beat or tempo, or
// running state 2 all give the default transport (beat 0, 120 BPM, running).
struct TransportSetting {
  enum class Start : std::uint8_t { Absent = 0, Zero = 1, Beat = 2 };
  Start start = Start::Absent;
  double beat = 0.0;  // Beat
  std::optional<double> tempo;
  std::uint8_t running = 2;  // 0 stopped, 1 running, 2 unspecified
};

struct TrackSpec {
  InstrumentSpec instrument;
  // In start order; copied into the track.
  std::optional<std::vector<SequenceNote>> sequence;
  std::uint64_t extent = 0;
  float gain = 1.0f;  // linear
};

struct EngineConfig {
  PlaybackCommand playback = PlaybackCommand::loop(false, 0, 0);
  TransportSetting transport;
  // A track's index here is its track number in every command.
  std::vector<TrackSpec> tracks;
  std::uint64_t voice_cap = 96;
  float master_gain = 1.0f;  // linear
};

}  // namespace tambrelo
