#pragma once
// "--smoke-polyphony": a 24-note chord struck in stages under the sustain
// pedal, released key by key while the pedal holds it, then let go with the
// pedal, rendered offline through the streamed piano: every note gets a
// voice, the sound goes on past the attack prefixes, and the decode worker
// keeps every tail fed.

#include <array>
#include <cstdint>
#include <memory>

#include "smoke/piano_smoke.hpp"

namespace tambrelo {

inline constexpr const char* kPolyphonySmokeSchema = "tambrelo.polyphony-smoke.v1";
inline constexpr const char* kPolyphonySmokePrefix = "tambrelo polyphony smoke";

inline constexpr std::array<std::uint8_t, 24> kSmokeChord = {36, 40, 43, 48, 52, 55, 60, 64, 67, 72,  76,  79,
                                                             84, 86, 88, 89, 91, 93, 95, 96, 98, 100, 103, 106};

// The strike velocity of chord key `index` (binary32 arithmetic).
float chord_velocity(std::size_t index) noexcept;

ProbeOutcome probe_chord(const std::shared_ptr<const PianoBank>& bank, const StreamedPianoFactory& start_piano,
                         const SmokeClock& clock);

ModeOutcome polyphony_smoke_report(const PianoSmokeServices& services);

bool run_polyphony_smoke();

}  // namespace tambrelo
