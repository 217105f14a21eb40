/*
 * Turns raw settings such as rate, voice count and pitch into usable numbers for a model, and sets
 * up its scratch buffers and gain.
 */
#include "tambrelo/synth/voice/model_output.hpp"

#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

float model_sample_rate(float sample_rate) noexcept {
  // The finite test comes first because std::max would pass a NaN rate through.
  return std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
}

std::size_t model_voice_count(std::uint64_t voices) noexcept {
  if (voices == 0) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(voices, kMaxPoolVoices));
}

float note_frequency(float pitch) noexcept {
  const float p = sanitize(pitch, 69.0f, -150.0f, 150.0f);
  return 440.0f * std::exp2((p - 69.0f) / 12.0f);
}

float fade_coefficient_3ms(float sample_rate) noexcept {
  // Repeated multiplication falls to 0.001 after 3 ms: at 48000 Hz that is 144 samples at about
  // 0.9532.
  return std::exp(-6.9077554f / (0.003f * sample_rate));  // ln(0.001)
}

ModelOutput::ModelOutput(float sample_rate, float gain)
    : scratch_left_(kModelSubBlockFrames, 0.0f), scratch_right_(kModelSubBlockFrames, 0.0f), gain_(gain, sample_rate) {}

}  // namespace tambrelo
