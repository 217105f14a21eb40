/*
 * Plays one gliding voice per key, indexed by the key itself. A note-on fills the key's slot,
 * render adds the active slots into the buffers and advances them, and a note-off or sound-off
 * just clears the active flag.
 */
#include "support/wavetable_instrument.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tambrelo::test {

WavetableInstrument::WavetableInstrument(float sample_rate, std::shared_ptr<const reconstruction::WavetableBank> bank,
                                         double glide_seconds)
    : sample_rate_(sample_rate), glide_seconds_(glide_seconds), bank_(std::move(bank)) {}

double WavetableInstrument::glide_frequency(double start_hz, double seconds, double glide_seconds) noexcept {
  // A glide time of zero or less lands on the top at once. With 0.5 s, a 440 Hz start is at
  // progress 0.5 after 0.25 s, so 440·2^1.5, about 1244.5 Hz.
  const double progress = glide_seconds > 0.0 ? std::min(1.0, seconds / glide_seconds) : 1.0;
  return start_hz * std::exp2(3.0 * progress);
}

double WavetableInstrument::key_frequency(std::uint8_t key, float cents) noexcept {
  const double c = std::isfinite(cents) ? static_cast<double>(cents) : 0.0;
  return 440.0 * std::exp2((static_cast<double>(key) - 69.0 + c / 100.0) / 12.0);
}

void WavetableInstrument::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  key = clamp_key(key);
  // A velocity whose byte is 0 ends the note instead of starting a silent one.
  if (velocity_byte(velocity) == 0) {
    note_off(key);
    return;
  }
  // A repeated key restarts its slot, phase and glide included.
  voices_[key] = {true, std::clamp(velocity, 0.0f, 1.0f), key_frequency(key, cents), 0.0, 0};
}

void WavetableInstrument::all_sound_off() noexcept {
  for (Voice& v : voices_) v.active = false;
}

std::uint64_t WavetableInstrument::active_voice_count() const noexcept {
  return static_cast<std::uint64_t>(
      std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.active; }));
}

// audio thread
void WavetableInstrument::render(std::span<float> left, std::span<float> right) noexcept {
  const double rate = static_cast<double>(sample_rate_);
  for (Voice& v : voices_) {
    if (!v.active) continue;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double hz = glide_frequency(v.start_hz, static_cast<double>(v.frames) / rate, glide_seconds_);
      const float sample = v.level * reconstruction::WavetableBank::read_band_limited(
                                         *bank_, v.phase, 0.0f, static_cast<float>(hz), sample_rate_);
      left[i] += sample;
      right[i] += sample;
      v.phase += hz / rate;
      // Wrapping each frame keeps the phase in [0, 1), so its precision does not fall as the note
      // goes on.
      v.phase -= std::floor(v.phase);
      ++v.frames;
    }
  }
}

}  // namespace tambrelo::test
