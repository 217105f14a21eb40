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
  // The same over two channels that `owner` keeps alive (one block that a
  // bank's prefixes share, so that hundreds of them fault in few pages).
  static tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> in_place(std::shared_ptr<const void> owner,
                                                                                   std::span<float> left,
                                                                                   std::span<float> right,
                                                                                   std::uint32_t sample_rate);
  // The channels are views: a copy would point into the original's.
  AttackPrefixStore(const AttackPrefixStore&) = delete;
  AttackPrefixStore& operator=(const AttackPrefixStore&) = delete;

  std::span<const float> left() const noexcept { return left_; }
  std::span<const float> right() const noexcept { return right_; }
  std::uint64_t frames() const noexcept { return left_.size(); }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  StereoFrame frame(std::uint64_t i) const noexcept { return {left_[i], right_[i]}; }

 private:
  AttackPrefixStore(std::vector<float> left, std::vector<float> right, std::uint32_t rate)
      : owned_left_(std::move(left)),
        owned_right_(std::move(right)),
        left_(owned_left_),
        right_(owned_right_),
        sample_rate_(rate) {}
  AttackPrefixStore(std::shared_ptr<const void> owner, std::span<const float> left, std::span<const float> right,
                    std::uint32_t rate)
      : owner_(std::move(owner)), left_(left), right_(right), sample_rate_(rate) {}

  std::vector<float> owned_left_;
  std::vector<float> owned_right_;
  std::shared_ptr<const void> owner_;
  std::span<const float> left_;
  std::span<const float> right_;
  std::uint32_t sample_rate_;
};

// Where decode_attack_prefix writes a prefix's frames instead of vectors of
// its own: two channels of at least the prefix's length, kept alive by
// `owner`.
struct PrefixPlanes {
  std::shared_ptr<const void> owner;
  std::span<float> left;
  std::span<float> right;
};

// One block for the prefixes of many files, in pages of 2 MiB where the
// system gives them: each channel handed out is its own stretch of it.
class PrefixBlock {
 public:
  // Room for `floats` samples; an empty block when none could be had.
  static std::shared_ptr<PrefixBlock> reserve(std::uint64_t floats);
  PrefixBlock(const PrefixBlock&) = delete;
  PrefixBlock& operator=(const PrefixBlock&) = delete;
  ~PrefixBlock();

  std::span<float> samples() const noexcept { return {data_, floats_}; }

 private:
  PrefixBlock(void* mapping, std::size_t mapped, float* data, std::uint64_t floats)
      : mapping_(mapping), mapped_(mapped), data_(data), floats_(floats) {}

  void* mapping_;
  std::size_t mapped_;
  float* data_;
  std::uint64_t floats_;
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
// The same into `planes`, which must hold requested + 1 frames per channel.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode_attack_prefix(
    const std::filesystem::path& path, const AssetMetadata& metadata, std::uint64_t requested,
    std::uint64_t frame_limit, std::uint64_t byte_limit, const PrefixPlanes& planes,
    const DecodeBackend& backend = *vorbis_backend());

}  // namespace tambrelo
