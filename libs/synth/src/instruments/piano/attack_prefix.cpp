#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "sample_open.hpp"

namespace tambrelo {
namespace {

tl::unexpected<PcmError> invalid(std::string message) {
  return tl::unexpected(PcmError::invalid_input(std::move(message)));
}

// A container value the container did not declare reads "undeclared".
template <class T>
std::string declared(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : std::string("undeclared");
}

tl::unexpected<PcmError> open_failure(const piano_detail::SampleOpenFailure& failure, const AssetMetadata& metadata) {
  using Stage = piano_detail::SampleOpenFailure::Stage;
  switch (failure.stage) {
    case Stage::File: return tl::unexpected(PcmError::io_error(failure.text));
    case Stage::Probe: return invalid(fmt::format("prefix probe failed: {}", failure.text));
    case Stage::NoTrack: return invalid("prefix source has no default track");
    case Stage::Mismatch:
      return invalid(
          fmt::format("piano asset metadata mismatch: expected {} Hz/{} channels, container reports {} Hz/{} channels",
                      metadata.sample_rate, metadata.channels, declared(failure.declared.sample_rate),
                      declared(failure.declared.channels)));
    case Stage::Decoder: return invalid(fmt::format("prefix decoder creation failed: {}", failure.text));
  }
  return invalid(failure.text);
}

}  // namespace

tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> AttackPrefixStore::from_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate) {
  if (sample_rate == 0) return invalid("sample data has zero sample rate");
  if (left.empty()) return invalid("sample data has zero frames");
  if (left.size() != right.size()) {
    return invalid(fmt::format("stereo sample channel lengths differ: left={}, right={}", left.size(), right.size()));
  }
  for (float& s : left) s = std::isfinite(s) ? s : 0.0f;
  for (float& s : right) s = std::isfinite(s) ? s : 0.0f;
  left.shrink_to_fit();
  right.shrink_to_fit();
  return std::shared_ptr<const AttackPrefixStore>(
      new AttackPrefixStore(std::move(left), std::move(right), sample_rate));
}

tl::expected<std::uint64_t, PcmError> attack_prefix_frames(std::uint32_t rate) {
  if (rate < kMinStreamedRate || rate > kMaxStreamedRate) {
    return invalid(
        fmt::format("streamed piano source rate {} is outside {}..={}", rate, kMinStreamedRate, kMaxStreamedRate));
  }
  return attack_frames_at(rate);
}

tl::expected<void, PcmError> check_streamed_asset(const AssetMetadata& metadata) {
  if (auto rate = attack_prefix_frames(metadata.sample_rate); !rate) return tl::unexpected(rate.error());
  if (metadata.channels == 0) return invalid("streamed piano asset has zero channels");
  if (metadata.total_frames == 0) return invalid("streamed piano asset has zero total frames");
  return {};
}

tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode_attack_prefix(
    const std::filesystem::path& path, const AssetMetadata& metadata, std::uint64_t requested,
    std::uint64_t frame_limit, std::uint64_t byte_limit, const DecodeBackend& backend) {
  // 1-5: the declared shape and the limits, before the file is touched.
  if (auto checked = check_streamed_asset(metadata); !checked) return tl::unexpected(checked.error());
  const std::uint64_t required = attack_frames_at(metadata.sample_rate);
  if (requested < required) {
    return invalid(fmt::format("piano attack request has {} frames; at {} Hz at least {} frames are required",
                               requested, metadata.sample_rate, required));
  }
  std::uint64_t frames = 0;
  if (__builtin_add_overflow(requested, std::uint64_t{1}, &frames)) {
    return invalid("piano attack-prefix frame count overflow");
  }
  if (frames > metadata.total_frames) {
    return invalid(fmt::format("piano attack prefix plus interpolation guard needs {} frames but metadata declares {}",
                               frames, metadata.total_frames));
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(frames, std::uint64_t{8}, &bytes)) {
    return invalid("piano attack-prefix byte count overflow");
  }
  if (frames > frame_limit || bytes > byte_limit) {
    return invalid(fmt::format("piano attack prefix needs {} frames/{} bytes but limits are {}/{}", frames, bytes,
                               frame_limit, byte_limit));
  }

  // 6-10: open, probe, default track, declared shape, decoder.
  auto source = piano_detail::open_sample(backend, path, metadata);
  if (!source) return open_failure(source.error(), metadata);

  // 11: collect the frames.
  std::vector<float> left;
  std::vector<float> right;
  left.reserve(frames);
  right.reserve(frames);
  // A hole in the data (pages lost to damage) fails here rather than being
  // read past: the decoder would go on after it, and a later stretch of the
  // recording would become the attack.
  while (left.size() < frames) {
    DecodeStep step = (*source)->next();
    switch (step.kind) {
      case DecodeStepKind::EndOfStream:
        return invalid(fmt::format("piano prefix truncated at {} of {} frames", left.size(), frames));
      case DecodeStepKind::ReadError: return invalid(fmt::format("piano prefix packet failed: {}", step.error));
      case DecodeStepKind::DecodeError: return invalid(fmt::format("piano prefix decode failed: {}", step.error));
      case DecodeStepKind::ResetRequired:
        return invalid(fmt::format("piano prefix has a hole in its data after {} of {} frames", left.size(), frames));
      case DecodeStepKind::OtherTrack: continue;
      case DecodeStepKind::Frames: break;
    }
    const DecodedBlock& block = step.block;
    if (piano_detail::block_mismatches(block, metadata)) {
      return invalid(
          fmt::format("piano decoded metadata mismatch: expected {} Hz/{} channels, decoded {} Hz/{} channels",
                      metadata.sample_rate, metadata.channels, block.sample_rate, block.channels));
    }
    const std::uint64_t take = std::min<std::uint64_t>(block.frames, frames - left.size());
    for (std::uint64_t i = 0; i < take; ++i) {
      const StereoFrame f = stereo_frame(block, i);
      left.push_back(f.left);
      right.push_back(f.right);
    }
  }

  // 12
  return AttackPrefixStore::from_channels(std::move(left), std::move(right), metadata.sample_rate);
}

}  // namespace tambrelo
