#pragma once
// The pitch of a modular voice and its glide. A start places the glide: the
// slew moves from 0 toward `distance` and the voice plays
// reference_hz x 2^(position / 12) until it arrives, then the key's base
// frequency transposed by the note offset. The frequency is computed again
// only when its inputs change bitwise. Audio thread, but for construction.

#include <cstdint>
#include <limits>
#include <optional>

#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {

struct GlideState {
  MonoSettings settings;  // the glide law, its times and the mono options
  SlewLimiter slew;       // moves `position`
  double reference_hz = 440.0;
  double position = 0.0;      // semitones from the reference
  double distance = 0.0;      // semitones to travel: the slew's target
  bool legato = false;        // the last start overlapped a sounding note
  bool has_previous = false;  // a note was started before
  bool at_target = true;      // settled
};

// A frequency and the semitone sum it was computed with (bend plus the note's
// offset, or plus the glide's position while it moves).
struct PitchFrequency {
  double hz = 440.0;
  double semitones = 0.0;
};

struct VoicePitch {
  double base_hz = 440.0;         // the key's frequency
  double offset_semitones = 0.0;  // the note's offset
  double pitch = 69.0;            // key plus offset, in semitones
  std::optional<GlideState> glide;
  // The last inputs of the power of two and its result.
  double cached_base_hz = std::numeric_limits<double>::quiet_NaN();
  double cached_semitones = std::numeric_limits<double>::quiet_NaN();
  double cached_hz = 440.0;

  VoicePitch() = default;
  // A polyphonic patch (law 3) has no glide. Otherwise the law's times are
  // checked; a failed check, or law 0, glides by law 0 at 24 and 36 with the
  // default mono options. Owner thread.
  VoicePitch(float sample_rate, const MonoSettings& settings) noexcept;

  // One sample: the glide advances, then the frequency of bend + offset
  // semitones (non-finite values count as 0), within 1e-6..1e6 Hz.
  PitchFrequency frequency_hz(double bend, double offset) noexcept;

  // A twin voice's pitch and glide, every field; a glide on one side only
  // stops the program. Audio thread.
  void copy_checkpoint(const VoicePitch& from) noexcept;
};

// Base frequency: finite and within 1e-6..1e6, else 440. Offset: clamped to
// +-96 semitones, 0 when not finite. Returns the key used (at most 127).
std::uint8_t start_voice_pitch(VoicePitch& pitch, std::uint8_t key, double base_hz, double offset_semitones,
                               bool legato) noexcept;

}  // namespace tambrelo
