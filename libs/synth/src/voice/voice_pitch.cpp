#include "tambrelo/synth/voice/voice_pitch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {

namespace {

// frequency x 2^(semitones / 12), exactly the frequency at 0.
double transpose(double hz, double semitones) noexcept {
  return semitones == 0.0 ? hz : hz * std::exp2(semitones / 12.0);
}

// Semitones from c to f; the precise log-of-one-plus within an octave each way.
double semitones_between(double c, double f) noexcept {
  if (c / 2.0 <= f && f <= 2.0 * c) return 12.0 * std::log1p((f - c) / c) / std::numbers::ln2;
  return 12.0 * std::log2(f / c);
}

}  // namespace

std::uint8_t start_voice_pitch(VoicePitch& pitch, std::uint8_t key, double base_hz, double offset_semitones,
                               bool legato) noexcept {
  // 1. Sanitise.
  const double base = std::isfinite(base_hz) && base_hz >= 1e-6 && base_hz <= 1e6 ? base_hz : 440.0;
  const double offset = sanitize(offset_semitones, 0.0, -96.0, 96.0);

  // 2. Glide from where the voice sounds now.
  if (pitch.glide) {
    GlideState& g = *pitch.glide;
    const double current =
        g.at_target ? transpose(pitch.base_hz, pitch.offset_semitones) : std::exp2(g.position / 12.0) * g.reference_hz;
    g.legato = legato;
    const double target = transpose(base, offset);
    const bool glides = g.has_previous && g.settings.law != GlideLaw::Off && (legato || !g.settings.legato_only);
    if (glides) {
      g.reference_hz = current;
      g.distance = semitones_between(current, target);
      g.at_target = g.distance == 0.0;
    } else {
      g.reference_hz = target;
      g.distance = 0.0;
      g.at_target = true;
    }
    g.position = 0.0;
    g.slew.tick({.target = 0.0, .gate = false, .hold = false, .jump = true});
    g.has_previous = true;
  }

  // 3. Store.
  const std::uint8_t used = clamp_key(key);
  pitch.base_hz = base;
  pitch.offset_semitones = offset;
  pitch.pitch = used + offset;
  return used;
}

}  // namespace tambrelo
