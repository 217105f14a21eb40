#pragma once
// The piano's sound settings, carried by a piano instrument spec and by
// instrument event kind 7. Plain data: the piano sanitises it wherever it
// enters; the values here are the defaults a non-finite field takes.

namespace tambrelo {

struct PianoTone {
  float brightness = 0.62f;  // 0..1, low-pass opening of the sampled voices
  float hammer = 0.52f;      // 0..1, modal voice only
  float body = 0.68f;        // 0..1, modal voice only
  float width = 0.72f;       // 0..1, stereo width and key panning
  float release_ms = 650.0f; // 20..5000
  float detune_cents = 0.0f; // -100..100
  float gain = 0.9f;         // 0..4, output gain target
  friend bool operator==(const PianoTone&, const PianoTone&) = default;
};

}  // namespace tambrelo
