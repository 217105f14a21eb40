#pragma once
// A decoder backend that plays back a script per path: what the container
// declares, probe and decoder-creation failures, and the steps that reading
// yields (blocks at any rate and channel count, NaN samples, reset-required,
// packets of another track, read and decode errors, exceptions). After its last step a
// script reads as the end of the stream.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tambrelo/decode/decode_source.hpp"

namespace tambrelo::test {

struct ScriptedStep {
  DecodeStepKind kind = DecodeStepKind::Frames;
  std::uint32_t sample_rate = 48000;
  std::vector<std::vector<float>> planes;  // Frames: one array per channel
  std::string error;                       // ReadError, DecodeError
  bool raises = false;                     // reading it throws, as a failing decoder may

  // frames of ramp_sample(c, first + i) for i in 0..count.
  static ScriptedStep ramp(std::uint32_t sample_rate, std::uint32_t channels, std::uint64_t first, std::uint64_t count);
  static ScriptedStep of(DecodeStepKind kind, std::string error = {});
  static ScriptedStep raising();
};

// A sample value that names its frame and channel exactly (frame / 65536,
// negated on channel 1; exact in f32 below 2^24 frames).
float ramp_sample(std::uint32_t channel, std::uint64_t frame) noexcept;

struct ScriptedFile {
  std::optional<TrackInfo> track = TrackInfo{48000, 2};
  std::optional<std::string> probe_error;
  std::optional<std::string> creation_error;
  std::vector<ScriptedStep> steps;
};

// Frames 0..total of a ramp in blocks of block_frames, at one rate and
// channel count.
ScriptedFile ramp_file(std::uint32_t sample_rate, std::uint32_t channels, std::uint64_t total,
                       std::uint64_t block_frames = 1024);

class ScriptedDecodeBackend final : public DecodeBackend {
 public:
  // Scripts are added before the backend is shared with another thread.
  void add(const std::filesystem::path& path, ScriptedFile file);

  // A path without a script fails to open with ENOENT.
  tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> open(const std::filesystem::path& path) const override;

  std::uint64_t opens() const noexcept { return counters_->opens.load(); }
  std::uint64_t resets() const noexcept { return counters_->resets.load(); }
  std::uint64_t steps_read() const noexcept { return counters_->steps.load(); }

  struct Counters {
    std::atomic<std::uint64_t> opens{0};
    std::atomic<std::uint64_t> resets{0};
    std::atomic<std::uint64_t> steps{0};
  };

 private:
  std::map<std::filesystem::path, std::shared_ptr<const ScriptedFile>> files_;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

}  // namespace tambrelo::test
