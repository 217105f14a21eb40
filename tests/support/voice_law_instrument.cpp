/*
 * Plays notes on a pool of voices created at construction, each summing four oscillators under one
 * envelope. The instrument passes note events to the pool; a voice's start fixes its pitch, gain
 * and pan, and its render adds the result to the caller's buffers.
 */
#include "support/voice_law_instrument.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tambrelo::test {

namespace {
// The three tables share one index, so entry i of each describes the same oscillator.
constexpr Waveform kShapes[4] = {Waveform::Saw, Waveform::Pulse, Waveform::Triangle, Waveform::Sine};
// Partials of the four oscillators, and their mix.
constexpr float kRatios[4] = {1.0f, 2.0f, 3.0f, 0.5f};
// The shares add up to 1.
constexpr float kMix[4] = {0.35f, 0.2f, 0.25f, 0.2f};
}  // namespace

LawVoice::LawVoice(float sample_rate, const AdsrSettings& envelope)
    : oscillators_{OscillatorCore(sample_rate, kShapes[0]), OscillatorCore(sample_rate, kShapes[1]),
                   OscillatorCore(sample_rate, kShapes[2]), OscillatorCore(sample_rate, kShapes[3])},
      envelope_(sample_rate, envelope) {}

void LawVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // Key 69 with 0 cents is 440 Hz, and key 81 gives 12 semitones and 880 Hz. Cents that are not
  // finite count as 0, because a NaN would pass through the clamp below.
  const float semitones = static_cast<float>(key) - 69.0f + (std::isfinite(cents) ? cents : 0.0f) / 100.0f;
  frequency_ = 440.0f * std::exp2(std::clamp(semitones, -150.0f, 150.0f) / 12.0f);
  for (std::size_t i = 0; i < 4; ++i) oscillators_[i].retune(frequency_ * kRatios[i], 0.3f);
  const float v = std::clamp(std::isfinite(velocity) ? velocity : 0.0f, 0.0f, 1.0f);
  // The gain is quadratic in velocity: 0.5 gives 0.025, a quarter of the full 0.1.
  gain_ = 0.1f * v * v;
  // Key 0 sounds only on the left and key 127 only on the right; the two gains add up to 1.
  pan_right_ = static_cast<float>(key) / 127.0f;
  pan_left_ = 1.0f - pan_right_;
  envelope_.start();
}

void LawVoice::render(std::span<float> left, std::span<float> right) noexcept {
  // The left length alone bounds the loop, so right must be at least as long.
  for (std::size_t i = 0; i < left.size(); ++i) {
    float sample = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) sample += kMix[k] * oscillators_[k].tick();
    const float level = gain_ * static_cast<float>(envelope_.tick()) * sample;
    // Voices are mixed by adding, so the buffers must hold valid samples beforehand.
    left[i] += level * pan_left_;
    right[i] += level * pan_right_;
  }
}

namespace {
std::vector<LawVoice> make_voices(float sample_rate, std::size_t count, const AdsrSettings& envelope) {
  std::vector<LawVoice> voices;
  voices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) voices.emplace_back(sample_rate, envelope);
  return voices;
}
}  // namespace

VoiceLawInstrument::VoiceLawInstrument(float sample_rate, std::size_t voices, const AdsrSettings& envelope)
    : pool_(make_voices(sample_rate, voices, envelope), false) {}

void VoiceLawInstrument::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  // Clamping comes first so that the release path and the pool see the same key.
  key = clamp_key(key);
  // A velocity that converts to byte 0 releases the key, following the MIDI convention for
  // note-on.
  if (velocity_byte(velocity) == 0) {
    note_off(key);
    return;
  }
  pool_.note_on(key, cents, velocity);
}

void VoiceLawInstrument::all_sound_off() noexcept {
  pool_.clear_holds();
  pool_.reset_voices();
}

}  // namespace tambrelo::test
