#pragma once
// The musical clock node: a phase locked to the voice's transport at a number
// of cycles per quarter note plus an offset, a duty pulse, the tempo in beats
// per second and the running flag; optionally the sine and cosine of the
// phase value taken in radians. The clock keeps no running phase: it derives
// the phase from the transport each sample and caches only the anchor's
// fraction, computed again when the anchor or the ratio changes. Audio thread.

#include <cstdint>
#include <span>

namespace tambrelo {

// The musical time of a voice, written by the voice runtime each block. The
// beat position is beat_origin + frames x tempo / (60 x frame_rate).
struct VoiceTransport {
  __extension__ using Frames = unsigned __int128;
  Frames frames = 0;            // since the anchor
  double beat_origin = 0.0;     // quarter notes at the anchor
  double tempo = 120.0;         // beats per minute
  double frame_rate = 48000.0;  // frames per second
  std::uint8_t running = 1;
};

struct ClockPhaseCache {
  bool valid = false;
  double position = 0.0;  // the anchor beat position it was computed for
  double fraction = 0.0;  // the anchor's phase fraction
  float ratio = 0.0f;
};

// The phase in [0, 1) at ratio cycles per quarter note (1 when not finite,
// then 0.015625..64) plus the offset (0 when not finite, then 0..1).
double clock_phase(ClockPhaseCache& cache, const VoiceTransport& transport, float ratio, float offset) noexcept;

inline constexpr std::size_t kMusicalClockOutputs = 6;

class MusicalClockNode {
 public:
  // With quadrature, outputs 2 and 3 are written too.
  explicit MusicalClockNode(bool quadrature = false) noexcept : quadrature_(quadrature) {}

  // Values: "Cycles / quarter", "Phase offset", "Pulse duty". Outputs: 0
  // phase, 1 pulse, 2 sin(phase), 3 cos(phase), 4 beats per second, 5 running.
  void tick(const VoiceTransport& transport, std::span<const float> values, std::span<float> outputs) noexcept;

  // A twin's cached anchor and phase; the quadrature flag is the build's.
  void copy_checkpoint(const MusicalClockNode& from) noexcept {
    cache_ = from.cache_;
    phase_ = from.phase_;
  }

  double phase() const noexcept { return phase_; }
  bool quadrature() const noexcept { return quadrature_; }
  const ClockPhaseCache& cache() const noexcept { return cache_; }

 private:
  ClockPhaseCache cache_;
  double phase_ = 0.0;
  bool quadrature_ = false;
};

}  // namespace tambrelo
