#pragma once
// What the audio and polyphony smokes share: bank discovery with progress
// lines, the streamed piano built directly from the discovered bank and
// rendered offline on the calling thread in paced 256-frame blocks, and the
// report around the mode's own smoke object.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <tl/expected.hpp>

#include "app/controller_io/actor_seams.hpp"
#include "smoke/piano_discovery.hpp"
#include "smoke/report.hpp"
#include "smoke/smoke_clock.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_source.hpp"
#include "tambrelo/synth/instruments/piano/piano_tone.hpp"

namespace tambrelo {

inline constexpr std::string_view kBankNotReadyText = "the formal streamed Salamander bank is not ready";
inline constexpr std::string_view kCannotConstructPianoText = "cannot construct streamed piano: ";
inline constexpr float kSmokeSampleRate = 48000.0f;
inline constexpr std::uint64_t kSmokeMainVoices = 48;
inline constexpr std::size_t kSmokeBlockFrames = 256;

// The tone both smokes play with.
inline constexpr PianoTone kSmokePianoTone{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f};

// Builds the streamed piano (48 kHz, 48 main voices, the smoke tone) whose
// decode worker is running when it returns.
using StreamedPianoFactory =
    std::function<tl::expected<std::unique_ptr<Instrument>, PcmError>(const PianoSource& source)>;

struct PianoSmokeServices {
  PianoDiscovery discover;
  StreamedPianoFactory start_piano;
  SmokeClock clock;
  LineWriter write_progress;
};

PianoSmokeServices piano_smoke_services();

// A probe's pass flag and its smoke object.
struct ProbeOutcome {
  bool pass = false;
  nlohmann::json smoke;
};

using BankProbe = std::function<ProbeOutcome(const std::shared_ptr<const PianoBank>& bank)>;

// Discovers the bank with progress lines of `prefix`, probes a streamed bank
// (anything else gives the not-ready error) and builds the report:
// "healthy", "schema", "smoke", "sourceReady".
ModeOutcome piano_smoke_report(const PianoSmokeServices& services, std::string_view prefix, const char* schema,
                               const BankProbe& probe);

// A streamed piano source sharing `bank`.
PianoSource streamed_source(const std::shared_ptr<const PianoBank>& bank);

// {"error": "cannot construct streamed piano: <display text>"}.
nlohmann::json construction_error(const PcmError& error);

// Two cleared 256-frame channels rendered once.
struct SmokeBlock {
  std::array<float, kSmokeBlockFrames> left{};
  std::array<float, kSmokeBlockFrames> right{};

  void render(Instrument& piano) noexcept;
  // Sum over the frames of |right| + |left|, binary32 absolute values
  // widened and added in frame order.
  double absolute_sum() const noexcept;
  // Raises `peak` to |left| and then |right| of each frame; NaN never wins.
  void raise_peak(float& peak) const noexcept;
};

// Worker packets decoded, and no lost work, error, underrun or decode
// outside the worker.
bool stream_counters_clean(const PianoStreamCounters& counters) noexcept;
// A failed report's reason when they are not.
inline constexpr const char* kStreamCountersNotCleanText =
    "the streaming counters show dropped work, decode errors, underruns or decoding outside the worker";
// The name of the last decode failure.
std::string last_decode_error_name(const PianoStreamCounters& counters);

}  // namespace tambrelo
