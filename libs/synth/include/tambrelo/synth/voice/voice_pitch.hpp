#pragma once
// The pitch of a modular voice and the start of its glide. The voice's render
// moves the slew from 0 toward `distance` and plays
// reference_hz x 2^(position / 12). Audio thread.

#include <cstdint>
#include <optional>

#include "tambrelo/synth/voice/slew_limiter.hpp"

namespace tambrelo {

enum class GlideLaw : std::uint8_t {
  Off = 0,
  Linear = 1,       // semitones per second, a Linear slew
  Exponential = 2,  // time constant in ms, an Exponential slew
};

// Written by the modular voice's glide setter; a start reads `law` and
// `legato_only`.
struct GlideSettings {
  GlideLaw law = GlideLaw::Off;
  float rise = 24.0f;
  float fall = 36.0f;
  bool legato_only = false;
};

struct GlideState {
  GlideSettings settings;
  SlewLimiter slew;  // moves `position`
  double reference_hz = 440.0;
  double position = 0.0;      // semitones from the reference
  double distance = 0.0;      // semitones to travel
  bool legato = false;        // the last start was legato
  bool has_previous = false;  // a note was started before
  bool at_target = true;
};

struct VoicePitch {
  double base_hz = 440.0;
  double offset_semitones = 0.0;
  double pitch = 0.0;  // key plus offset, in semitones
  std::optional<GlideState> glide;
};

// Base frequency: finite and within 1e-6..1e6, else 440. Offset: clamped to
// +-96 semitones, 0 when not finite. Returns the key used (at most 127).
std::uint8_t start_voice_pitch(VoicePitch& pitch, std::uint8_t key, double base_hz, double offset_semitones,
                               bool legato) noexcept;

}  // namespace tambrelo
