/*
 * Turns a region into tone settings, with the pitch from recorded_frequency and the level and
 * decay from its category, and has the test support encode them.
 */
#include "fixture_bank/vorbis_sample.hpp"

#include "fixture_bank/fixture_bank.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo::fixture {

void write_vorbis_sample(const std::filesystem::path& path, const RegionDescriptor& region, std::uint64_t frames) {
  test::OggTone tone;
  tone.frequency_hz = recorded_frequency(region);
  tone.sample_rate = 48000;
  tone.channels = 2;
  tone.frames = frames;
  // Amplitude follows the top of the velocity range: high = 127 gives 0.05 + 0.45 * 128 / 128 =
  // 0.5.
  if (region.category == "sustain") {
    // Louder for the higher velocity layers.
    tone.amplitude = 0.05 + 0.45 * (region.velocity.high + 1) / 128.0;
    tone.decay_seconds = 1.5;
  } else if (region.category == "release") {
    tone.amplitude = 0.1;
    tone.decay_seconds = 0.2;
  } else if (region.category == "resonance") {
    tone.amplitude = 0.05;
    tone.decay_seconds = 1.0;
  } else {
    // Any category not named above, such as pedal, ends up here.
    tone.amplitude = 0.1;
    tone.decay_seconds = 0.1;
  }
  std::filesystem::create_directories(path.parent_path());
  test::write_ogg_tone(path, tone);
}

}  // namespace tambrelo::fixture
