#pragma once
// "--smoke-audio": one middle C through the streamed piano built from the
// installed bank, rendered offline: the C4 layer keeps its recorded pitch,
// the resident attack prefix sounds, the streamed tail takes over, the pitch
// is right, release and pedal sound, and the stream counters are clean.

#include <memory>

#include "smoke/piano_smoke.hpp"
#include "tambrelo/pitch/tuner.hpp"

namespace tambrelo {

inline constexpr const char* kAudioSmokeSchema = "tambrelo.audio-smoke.v1";
inline constexpr const char* kAudioSmokePrefix = "tambrelo audio smoke";
// The binary32 value of middle C.
inline constexpr double kExpectedMiddleCHz = 261.62554931640625;

// The probe of one streamed bank; everything it builds is released before
// it returns.
ProbeOutcome probe_streamed_piano(const std::shared_ptr<const PianoBank>& bank, const StreamedPianoFactory& start_piano,
                                  const SmokeClock& clock);

nlohmann::json pitch_report(const PitchEstimate& estimate, double expected_frequency_hz);

ModeOutcome audio_smoke_report(const PianoSmokeServices& services);

bool run_audio_smoke();

}  // namespace tambrelo
