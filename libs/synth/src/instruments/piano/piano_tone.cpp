/*
 * Forces each tone setting into its own range, with a separate fallback value, and returns a new
 * tone; values are matched to fields by position.
 */
#include "tambrelo/synth/instruments/piano/piano_tone.hpp"

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

PianoTone PianoTone::sanitized() const noexcept {
  return {sanitize(brightness, 0.62f, 0.0f, 1.0f),
          sanitize(hammer, 0.52f, 0.0f, 1.0f),
          sanitize(body, 0.68f, 0.0f, 1.0f),
          sanitize(width, 0.72f, 0.0f, 1.0f),
          sanitize(release_ms, 650.0f, 20.0f, 5000.0f),
          sanitize(detune_cents, 0.0f, -100.0f, 100.0f),
          sanitize(gain, 0.9f, 0.0f, 4.0f)};
}

}  // namespace tambrelo
