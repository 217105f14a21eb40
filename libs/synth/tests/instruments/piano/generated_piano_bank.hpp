#pragma once
// A small but honest sampled piano written with libvorbisenc at test set-up:
// four key zones with a soft and a loud layer each (the top zone mono at
// 44.1 kHz, the others stereo at 48 kHz; each file a decaying sine at its
// root), two release and two resonance layers over the low and high halves
// of the keyboard, and two pedal-down and two pedal-up samples. Prefixes are
// decoded as bank assembly does.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "piano_test_support.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo::piano_test {

struct Zone {
  std::uint8_t key_low, key_high, root;
  std::uint32_t rate;
  std::uint16_t channels;
};
inline constexpr std::array<Zone, 4> kZones{{
    {0, 47, 36, 48000, 2},
    {48, 66, 60, 48000, 2},
    {67, 83, 72, 48000, 2},
    {84, 127, 96, 44100, 1},
}};
inline constexpr std::uint8_t kSoftTop = 79;  // soft layers 0..79, loud 80..127

// Asset indices: sustain zone z soft = 2z, loud = 2z + 1; then the one-shots.
inline constexpr std::size_t kReleaseLow = 8, kReleaseHigh = 9, kResonanceLow = 10, kResonanceHigh = 11;
inline constexpr std::size_t kPedalDown0 = 12, kPedalDown1 = 13, kPedalUp0 = 14, kPedalUp1 = 15;
inline constexpr std::size_t kAssetCount = 16;

inline std::size_t sustain_asset(std::size_t zone, bool loud) { return 2 * zone + (loud ? 1 : 0); }

// The product's config with room for a whole 1.2 s tail in every ring.
inline constexpr StreamedPianoConfig kWholeTailConfig{64, 1, 65536, 1024, 134217728};

class GeneratedBank {
 public:
  explicit GeneratedBank(double sustain_seconds) {
    for (std::size_t z = 0; z < kZones.size(); ++z) {
      for (bool loud : {false, true}) {
        const Zone& zone = kZones[z];
        add("sustain-" + std::to_string(z) + (loud ? "-loud" : "-soft") + ".ogg",
            {.frequency_hz = test::key_frequency(zone.root),
             .amplitude = loud ? 0.45 : 0.2,
             .decay_seconds = 3.0,
             .sample_rate = zone.rate,
             .channels = zone.channels,
             .frames = static_cast<std::uint64_t>(sustain_seconds * zone.rate)});
      }
    }
    for (int root : {48, 72}) {
      add("release-" + std::to_string(root) + ".ogg",
          {.frequency_hz = test::key_frequency(root), .amplitude = 0.3, .decay_seconds = 0.15, .frames = 19200});
    }
    for (int root : {48, 72}) {
      add("resonance-" + std::to_string(root) + ".ogg",
          {.frequency_hz = 2 * test::key_frequency(root), .amplitude = 0.1, .decay_seconds = 0.3, .frames = 19200});
    }
    for (const char* name : {"pedal-down-0", "pedal-down-1", "pedal-up-0", "pedal-up-1"}) {
      const std::filesystem::path path = dir_ / (std::string(name) + ".ogg");
      std::vector<float> thump = test::noise_samples(16800, 2, 0.05, static_cast<std::uint32_t>(assets_.size()));
      test::write_ogg_vorbis(path, thump, 48000, 2);
      paths_.push_back(path);
      assets_.push_back(decoded_asset(path, {16800, 48000, 2}));
    }
  }

  const std::vector<PianoAsset>& assets() const { return assets_; }
  const std::filesystem::path& path(std::size_t asset) const { return paths_[asset]; }

  static std::vector<PianoLayer> sustain_layers() {
    std::vector<PianoLayer> layers;
    for (std::size_t z = 0; z < kZones.size(); ++z) {
      const Zone& zone = kZones[z];
      layers.push_back({.asset = sustain_asset(z, false),
                        .root_key = zone.root,
                        .key_low = zone.key_low,
                        .key_high = zone.key_high,
                        .velocity_low = 0,
                        .velocity_high = kSoftTop});
      layers.push_back({.asset = sustain_asset(z, true),
                        .root_key = zone.root,
                        .key_low = zone.key_low,
                        .key_high = zone.key_high,
                        .velocity_low = kSoftTop + 1,
                        .velocity_high = 127});
    }
    return layers;
  }

  static AuxLayer aux_layer(std::size_t asset, std::uint8_t root, std::uint8_t low, std::uint8_t high) {
    AuxLayer layer(asset, root);
    layer.key_low = low;
    layer.key_high = high;
    return layer;
  }

  // Release and resonance over the two halves, two samples per pedal list,
  // voices 8/4/2.
  static AuxBank full_aux() {
    auto aux =
        AuxBank::build({aux_layer(kReleaseLow, 48, 0, 63), aux_layer(kReleaseHigh, 72, 64, 127)},
                       {aux_layer(kResonanceLow, 48, 0, 63), aux_layer(kResonanceHigh, 72, 64, 127)},
                       {{kPedalDown0, 0.0f}, {kPedalDown1, 0.0f}}, {{kPedalUp0, 0.0f}, {kPedalUp1, 0.0f}}, {8, 4, 2});
    EXPECT_TRUE(aux) << display(aux.error());
    return std::move(*aux);
  }

  std::shared_ptr<const PianoBank> bank(StreamedPianoConfig config = kWholeTailConfig,
                                        std::optional<AuxBank> aux = full_aux(),
                                        std::vector<PianoLayer> layers = sustain_layers()) const {
    auto built = PianoBank::build(assets_, std::move(layers), std::move(aux), config);
    if (!built) {
      ADD_FAILURE() << display(built.error());
      std::abort();
    }
    return std::make_shared<const PianoBank>(std::move(*built));
  }

 private:
  void add(const std::string& name, const test::OggTone& tone) {
    const std::filesystem::path path = dir_ / name;
    test::write_ogg_tone(path, tone);
    paths_.push_back(path);
    assets_.push_back(decoded_asset(path, {tone.frames, tone.sample_rate, tone.channels}));
  }

  test::TempDir dir_;
  std::vector<std::filesystem::path> paths_;
  std::vector<PianoAsset> assets_;
};

inline std::unique_ptr<StreamedPiano> piano_of(const PianoSource& source, std::uint64_t voices, PianoTone tone = {},
                                               float rate = 48000.0f) {
  auto piano = start_piano_streaming(rate, voices, source, tone);
  if (!piano) {
    ADD_FAILURE() << display(piano.error());
    std::abort();
  }
  return std::move(*piano);
}

inline std::unique_ptr<StreamedPiano> streamed_piano(std::shared_ptr<const PianoBank> bank, std::uint64_t voices,
                                                     PianoTone tone = {}) {
  return piano_of({PianoSource::Streamed{std::move(bank)}}, voices, tone);
}

// Both channels of a render.
struct Rendered {
  std::vector<float> left, right;
};

// Renders `frames` frames in blocks, each block into zeroed buffers.
inline Rendered render_frames(Instrument& instrument, std::size_t frames, std::size_t block = 256) {
  Rendered out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    instrument.render(std::span<float>(out.left).subspan(at, n), std::span<float>(out.right).subspan(at, n));
  }
  return out;
}

// Waits until the worker has put the whole tail of the asset (and its end
// record) into the slot's ring, so that an offline render never underruns.
inline bool wait_for_whole_tail(const StreamedPiano& piano, std::size_t slot, const PianoAsset& asset) {
  const std::uint64_t records = asset.metadata.total_frames - asset.prefix->frames() + 1;
  const TailRing::Consumer& ring = piano.runtime()->shared()->tails_out[slot];
  return eventually([&] { return ring.size() >= records; });
}

// Frequency from the upward zero crossings of a channel, with linear
// interpolation of each crossing.
inline double zero_crossing_hz(std::span<const float> samples, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

inline float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

}  // namespace tambrelo::piano_test
