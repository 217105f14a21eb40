// Listening files: a short dry phrase and the same phrase through a one-node
// graph of each kind at typical settings, written as float WAV files into the
// build tree. What they sound like is for people; the test only checks that
// each file was written whole and that nothing came out non-finite.

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "support/effect_graph_fixture.hpp"
#include "support/wav_file.hpp"

namespace tambrelo::test {
namespace {

// Four plucked tones, each with a few partials, panned apart, then a rest
// for the tails.
StereoSignal phrase() {
  const std::size_t frames = static_cast<std::size_t>(4.5 * kRate);
  StereoSignal s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
  const double notes[] = {261.63, 329.63, 392.0, 523.25};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto start = static_cast<std::size_t>(0.6 * kRate * static_cast<double>(k));
    const double pan = 0.2 + 0.2 * static_cast<double>(k);
    for (std::size_t n = 0; n + start < frames && n < static_cast<std::size_t>(1.2 * kRate); ++n) {
      const double t = static_cast<double>(n) / kRate;
      double v = 0.0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2.0 * std::numbers::pi * notes[k] * h * t) / (h * h);
      v *= 0.35 * std::exp(-3.0 * t) * std::min(1.0, t * 400.0);
      s.left[start + n] += static_cast<float>(v * (1.0 - pan));
      s.right[start + n] += static_cast<float>(v * pan);
    }
  }
  return s;
}

void write_wav(const std::filesystem::path& path, const StereoSignal& s) {
  ASSERT_TRUE(write_float_wav(path, s.left, s.right, static_cast<int>(kRate))) << path;
}

TEST(EffectSounds, ThePhraseThroughEveryKindIsWrittenForListening) {
  const std::filesystem::path dir = std::filesystem::path(TAMBRELO_EFFECTS_SOUND_DIR) / "effect-sounds";
  std::filesystem::create_directories(dir);
  const StereoSignal dry = phrase();
  struct Take {
    const char* name;
    NodeDescription node;
  } takes[] = {
      {"gain-balance", node(EffectKind::GainBalance, 1, slots({0.9, -0.5}))},
      {"gain", node(EffectKind::Gain, 1, slots({0.5}))},
      {"eq-band", node(EffectKind::EqBand, 1, slots({2500.0, 9.0, 1.2}), 0)},
      {"delay",
       node(EffectKind::Delay, 1, slots({375.0, 0.45, 0.35, 3500.0, 80.0, 1.0}), 0, delay_size_value(1000.0f))},
      {"plate-reverb", node(EffectKind::PlateReverb, 1, slots({0.85, 0.35, 0.35, 20.0}))},
      {"stereo-width", node(EffectKind::StereoWidth, 1, slots({1.8}))},
      {"compressor", node(EffectKind::Compressor, 1, slots({1.0, -30.0, 6.0, 5.0, 150.0, 6.0, 12.0, 0.9, 60.0}))},
      {"mix-compressor", node(EffectKind::MixCompressor, 1, slots({-32.0, 8.0, 2.0, 120.0, 6.0, 14.0, 0.5}))},
      {"drive", node(EffectKind::Drive, 1, slots({14.0, 0.35}), 1)},
      {"chorus", node(EffectKind::Chorus, 1, slots({3.0, 0.6, 0.6, 0.8, 0.5, 12.0, 5.0}))},
      {"phaser", node(EffectKind::Phaser, 1, slots({0.4, 1.0, 0.3, 0.7}), 0, 6)},
  };
  write_wav(dir / "dry.wav", dry);
  for (Take& t : takes) {
    auto built = build(one_node(t.node));
    const StereoSignal wet = run(built.graph, dry);
    for (std::size_t n = 0; n < wet.left.size(); ++n) {
      ASSERT_TRUE(std::isfinite(wet.left[n]) && std::isfinite(wet.right[n])) << t.name << " " << n;
    }
    const auto path = dir / (std::string(t.name) + ".wav");
    write_wav(path, wet);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + dry.left.size() * 8) << t.name;
  }
}

}  // namespace
}  // namespace tambrelo::test
