#pragma once
// The resident start of every streamed sample file: its first 250 ms decoded
// to stereo f32 frames, plus one guard frame so that a voice can interpolate
// across the last attack frame before its first tail frame arrives. Prefixes
// are decoded once, on the bank-assembly thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/pcm/pcm_error.hpp"

namespace tambrelo {

inline constexpr std::uint32_t kMinStreamedRate = 8000;
inline constexpr std::uint32_t kMaxStreamedRate = 384000;
inline constexpr std::uint64_t kAttackPrefixMs = 250;

// The declared shape of one sample file, from the bank manifest.
struct AssetMetadata {
  std::uint64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const AssetMetadata&, const AssetMetadata&) = default;
};

// Immutable once built: two equal-length channels of finite samples, at
// least one frame, and the source rate (not 0).
class AttackPrefixStore {
 public:
  static tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> from_channels(std::vector<float> left,
                                                                                        std::vector<float> right,
                                                                                        std::uint32_t sample_rate);

  std::span<const float> left() const noexcept { return left_; }
  std::span<const float> right() const noexcept { return right_; }
  std::uint64_t frames() const noexcept { return left_.size(); }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  StereoFrame frame(std::uint64_t i) const noexcept { return {left_[i], right_[i]}; }

 private:
  AttackPrefixStore(std::vector<float> left, std::vector<float> right, std::uint32_t rate)
      : left_(std::move(left)), right_(std::move(right)), sample_rate_(rate) {}

  std::vector<float> left_;
  std::vector<float> right_;
  std::uint32_t sample_rate_;
};

// ceil(rate x 250 / 1000), in integers, for any rate.
constexpr std::uint64_t attack_frames_at(std::uint32_t rate) noexcept {
  return (static_cast<std::uint64_t>(rate) * kAttackPrefixMs + 999) / 1000;
}

// The 250 ms prefix length (without the guard frame) for 8000..=384000 Hz.
tl::expected<std::uint64_t, PcmError> attack_prefix_frames(std::uint32_t rate);

tl::expected<void, PcmError> check_streamed_asset(const AssetMetadata& metadata);

// Decodes requested + 1 frames from the start of the file. Bank assembly
// passes requested = attack_prefix_frames(rate), frame_limit = requested + 1,
// byte_limit = 8 x (requested + 1).
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode_attack_prefix(
    const std::filesystem::path& path, const AssetMetadata& metadata, std::uint64_t requested,
    std::uint64_t frame_limit, std::uint64_t byte_limit, const DecodeBackend& backend = *vorbis_backend());

}  // namespace tambrelo
