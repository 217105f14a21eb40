#pragma once
// The piano's sound settings, carried by a piano instrument spec and by
// instrument event kind 7. Plain data: the piano sanitises it wherever it
// enters; the values here are the defaults a non-finite field takes.

namespace tambrelo {

struct PianoTone {
  float brightness = 0.62f;   // 0..1, low-pass opening of the sampled voices; spectral slope of the modal voice
  float hammer = 0.52f;       // 0..1, modal voice only: hammer noise and upper-partial boost
  float body = 0.68f;         // 0..1, modal voice only: held decay
  float width = 0.72f;        // 0..1, stereo width and key panning
  float release_ms = 650.0f;  // 20..5000: envelope release; the modal voice's damper time
  float detune_cents = 0.0f;  // -100..100, added to every voice's and one-shot's pitch
  float gain = 0.9f;          // 0..4, output gain target

  // Non-finite fields take their defaults, then every field is clamped.
  PianoTone sanitized() const noexcept;
  friend bool operator==(const PianoTone&, const PianoTone&) = default;
};

}  // namespace tambrelo
