#pragma once
// Small builders shared by the piano bank and streaming tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/ogg_fixture.hpp"
#include "support/scripted_decoder.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo::piano_test {

// Every frame of a file through the decoder layer: the reference that prefix
// and tail together must equal bit for bit.
inline std::vector<StereoFrame> reference_decode(const std::filesystem::path& path) {
  std::vector<StereoFrame> frames;
  auto source = vorbis_backend()->open(path);
  if (!source || !(*source)->create_decoder()) {
    ADD_FAILURE() << "cannot open " << path;
    return frames;
  }
  while (true) {
    DecodeStep step = next_audio_block(**source);
    if (step.kind != DecodeStepKind::Frames) break;
    for (std::uint64_t i = 0; i < step.block.frames; ++i) frames.push_back(stereo_frame(step.block, i));
  }
  return frames;
}

inline std::vector<StereoFrame> prefix_frames(const AttackPrefixStore& prefix) {
  std::vector<StereoFrame> out;
  for (std::uint64_t i = 0; i < prefix.frames(); ++i) out.push_back(prefix.frame(i));
  return out;
}

// A prefix of the given length and rate (its samples are a ramp).
inline std::shared_ptr<const AttackPrefixStore> ramp_prefix(std::uint64_t frames, std::uint32_t rate) {
  std::vector<float> left(frames), right(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    left[i] = test::ramp_sample(0, i);
    right[i] = test::ramp_sample(1, i);
  }
  return *AttackPrefixStore::from_channels(std::move(left), std::move(right), rate);
}

// An asset whose prefix is decoded from the real file as bank assembly does.
inline PianoAsset decoded_asset(const std::filesystem::path& path, const AssetMetadata& metadata) {
  const std::uint64_t requested = *attack_prefix_frames(metadata.sample_rate);
  auto prefix = decode_attack_prefix(path, metadata, requested, requested + 1, 8 * (requested + 1));
  EXPECT_TRUE(prefix) << display(prefix.error());
  return PianoAsset{std::make_shared<const std::filesystem::path>(path), prefix ? *prefix : nullptr, metadata};
}

// An asset of a scripted file: a ramp prefix of the 250 ms plus guard.
inline PianoAsset scripted_asset(const std::filesystem::path& path, const AssetMetadata& metadata) {
  return PianoAsset{std::make_shared<const std::filesystem::path>(path),
                    ramp_prefix(attack_frames_at(metadata.sample_rate) + 1, metadata.sample_rate), metadata};
}

// A bank with one full-range layer per asset.
inline PianoBank bank_of(std::vector<PianoAsset> assets, StreamedPianoConfig config = {},
                         std::optional<AuxBank> aux = std::nullopt) {
  std::vector<PianoLayer> layers;
  for (std::uint64_t i = 0; i < assets.size(); ++i) layers.push_back(PianoLayer{.asset = i});
  auto bank = PianoBank::build(std::move(assets), std::move(layers), std::move(aux), config);
  if (!bank) {
    ADD_FAILURE() << display(bank.error());
    std::abort();
  }
  return std::move(*bank);
}

// Threads of this process whose OS name is the decode worker's 15-byte form.
inline int decode_worker_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "tonewell-piano-" ? 1 : 0;
  }
  return n;
}

using test::eventually;

}  // namespace tambrelo::piano_test
