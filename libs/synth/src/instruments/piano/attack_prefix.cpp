/*
 * Decodes the opening frames of a piano recording into two float channels and wraps them in a
 * shared, const AttackPrefixStore. Both decode_attack_prefix overloads take the same path:
 * metadata and limits are checked before the file is opened, decode_frames_into fills the
 * channels, and a store factory replaces non-finite samples and builds the result. They differ in
 * where the samples live: in vectors handed to the store, or in planes the caller supplies with
 * their owner. PrefixBlock reserves float memory aligned to huge pages. Rejected input comes back
 * as a PcmError, while PrefixBlock::reserve answers with null.
 */
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <memory>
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

// Turns a failed open into a PcmError according to the stage it reached. Only a File failure
// becomes an I/O error; the other stages count as invalid input, and metadata supplies the
// expected half of the mismatch text.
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
  // Reached when the stage matches no case above; the failure's own text is passed on.
  return invalid(failure.text);
}

}  // namespace

namespace {

// Replaces NaN and both infinities with silence in place, so that one bad sample cannot spread
// through later arithmetic.
void zero_non_finite(std::span<float> samples) noexcept {
  for (float& s : samples) s = std::isfinite(s) ? s : 0.0f;
}

// Shared gate of both store factories. The left length is tested for zero first, so passing the
// equality test also proves that the right channel has frames.
tl::expected<void, PcmError> check_channels(std::size_t left, std::size_t right, std::uint32_t sample_rate) {
  if (sample_rate == 0) return invalid("sample data has zero sample rate");
  if (left == 0) return invalid("sample data has zero frames");
  if (left != right) {
    return invalid(fmt::format("stereo sample channel lengths differ: left={}, right={}", left, right));
  }
  return {};
}

// The huge page that the system maps a PrefixBlock in.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// Takes the channels by value, so the caller's vectors can be moved in. Nothing is altered until
// the shape has passed.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> AttackPrefixStore::from_channels(
    std::vector<float> left, std::vector<float> right, std::uint32_t sample_rate) {
  if (auto checked = check_channels(left.size(), right.size(), sample_rate); !checked) {
    return tl::unexpected(checked.error());
  }
  zero_non_finite(left);
  zero_non_finite(right);
  // Spare capacity would stay allocated for as long as the store lives.
  left.shrink_to_fit();
  right.shrink_to_fit();
  return std::shared_ptr<const AttackPrefixStore>(
      new AttackPrefixStore(std::move(left), std::move(right), sample_rate));
}

// Builds a store over memory it does not allocate: the spans point into the caller's planes, and
// the owner is handed over with them to keep that memory alive. Non-finite samples are overwritten
// in the planes themselves, but only after the shape has passed.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> AttackPrefixStore::in_place(
    std::shared_ptr<const void> owner, std::span<float> left, std::span<float> right, std::uint32_t sample_rate) {
  if (auto checked = check_channels(left.size(), right.size(), sample_rate); !checked) {
    return tl::unexpected(checked.error());
  }
  zero_non_finite(left);
  zero_non_finite(right);
  return std::shared_ptr<const AttackPrefixStore>(new AttackPrefixStore(std::move(owner), left, right, sample_rate));
}

// Returns null for zero floats, for more than 2^40, or when the mapping fails, so callers must
// test the result. The upper bound keeps the byte arithmetic below far from overflow: 2^40 floats
// are 2^42 bytes.
std::shared_ptr<PrefixBlock> PrefixBlock::reserve(std::uint64_t floats) {
  if (floats == 0 || floats > (std::uint64_t{1} << 40)) return nullptr;
  // Whole huge pages from a boundary of one: the mapping is one page longer
  // so that the block can start on a boundary wherever it lands.
  const std::size_t bytes = (floats * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
  // One float rounds up to a block of 2 MiB, so 4 MiB are mapped for it. Reaching the next
  // boundary skips less than 2 MiB, which always leaves room for the whole block.
  const std::size_t mapped = bytes + kHugePage;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  void* start = mapping;
  std::size_t space = mapped;
  // std::align moves start and shrinks space, so the original address stays in mapping for the
  // later munmap.
  auto* data = static_cast<float*>(std::align(kHugePage, bytes, start, space));
  // Advice only: without huge pages the block works in small ones.
  (void)::madvise(data, bytes, MADV_HUGEPAGE);
  return std::shared_ptr<PrefixBlock>(new PrefixBlock(mapping, mapped, data, floats));
}

// Unmaps from the address mmap returned and over the full mapped length, not from the aligned
// data. Pointers into the block are dead after this, so whoever reads it must share its ownership.
PrefixBlock::~PrefixBlock() { ::munmap(mapping_, mapped_); }

// The frames an attack must cover at this source rate. Both ends of the streamed range are
// accepted; a rate outside it is an error, not clamped.
tl::expected<std::uint64_t, PcmError> attack_prefix_frames(std::uint32_t rate) {
  if (rate < kMinStreamedRate || rate > kMaxStreamedRate) {
    return invalid(
        fmt::format("streamed piano source rate {} is outside {}..={}", rate, kMinStreamedRate, kMaxStreamedRate));
  }
  return attack_frames_at(rate);
}

// The rate is tested first, so a caller that passes this check may call attack_frames_at directly.
tl::expected<void, PcmError> check_streamed_asset(const AssetMetadata& metadata) {
  if (auto rate = attack_prefix_frames(metadata.sample_rate); !rate) return tl::unexpected(rate.error());
  if (metadata.channels == 0) return invalid("streamed piano asset has zero channels");
  if (metadata.total_frames == 0) return invalid("streamed piano asset has zero total frames");
  return {};
}

namespace {

// Steps 1-5 of a decode: the declared shape and the limits, before the file
// is touched; the frames to decode.
tl::expected<std::uint64_t, PcmError> prefix_frames_within(const AssetMetadata& metadata, std::uint64_t requested,
                                                           std::uint64_t frame_limit, std::uint64_t byte_limit) {
  if (auto checked = check_streamed_asset(metadata); !checked) return tl::unexpected(checked.error());
  const std::uint64_t required = attack_frames_at(metadata.sample_rate);
  if (requested < required) {
    return invalid(fmt::format("piano attack request has {} frames; at {} Hz at least {} frames are required",
                               requested, metadata.sample_rate, required));
  }
  // One frame beyond the request is decoded as the interpolation guard. A request for 24000 frames
  // therefore needs 24001, and the recording must declare at least that many.
  std::uint64_t frames = 0;
  if (__builtin_add_overflow(requested, std::uint64_t{1}, &frames)) {
    return invalid("piano attack-prefix frame count overflow");
  }
  if (frames > metadata.total_frames) {
    return invalid(fmt::format("piano attack prefix plus interpolation guard needs {} frames but metadata declares {}",
                               frames, metadata.total_frames));
  }
  // Each frame takes one 4-byte float in each of two channels, so 24001 frames need 192008 bytes.
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(frames, std::uint64_t{8}, &bytes)) {
    return invalid("piano attack-prefix byte count overflow");
  }
  // Both limits are inclusive and both must hold.
  if (frames > frame_limit || bytes > byte_limit) {
    return invalid(fmt::format("piano attack prefix needs {} frames/{} bytes but limits are {}/{}", frames, bytes,
                               frame_limit, byte_limit));
  }
  return frames;
}

// Steps 6-11: the first left.size() frames of the file into the channels.
tl::expected<void, PcmError> decode_frames_into(const std::filesystem::path& path, const AssetMetadata& metadata,
                                                const DecodeBackend& backend, std::span<float> left,
                                                std::span<float> right) {
  // 6-10: open, probe, default track, declared shape, decoder.
  auto source = piano_detail::open_sample(backend, path, metadata);
  if (!source) return open_failure(source.error(), metadata);

  // 11: collect the frames.
  const std::uint64_t frames = left.size();
  // Frames written so far; it never passes the target, which keeps the indices below inside both
  // spans.
  std::uint64_t have = 0;
  // A hole in the data (pages lost to damage) fails here rather than being
  // read past: the decoder would go on after it, and a later stretch of the
  // recording would become the attack.
  while (have < frames) {
    DecodeStep step = (*source)->next();
    // The continue asks for the next step, while the break only leaves the switch and goes on to
    // the block. The other kinds end the decode, even when some frames have already been written.
    switch (step.kind) {
      case DecodeStepKind::EndOfStream:
        return invalid(fmt::format("piano prefix truncated at {} of {} frames", have, frames));
      case DecodeStepKind::ReadError: return invalid(fmt::format("piano prefix packet failed: {}", step.error));
      case DecodeStepKind::DecodeError: return invalid(fmt::format("piano prefix decode failed: {}", step.error));
      case DecodeStepKind::ResetRequired:
        return invalid(fmt::format("piano prefix has a hole in its data after {} of {} frames", have, frames));
      case DecodeStepKind::OtherTrack: continue;
      case DecodeStepKind::Frames: break;
    }
    const DecodedBlock& block = step.block;
    // Every block is compared, not just the first, because the check at opening saw only what the
    // container declares.
    if (piano_detail::block_mismatches(block, metadata)) {
      return invalid(
          fmt::format("piano decoded metadata mismatch: expected {} Hz/{} channels, decoded {} Hz/{} channels",
                      metadata.sample_rate, metadata.channels, block.sample_rate, block.channels));
    }
    // The last block is usually cut short: with 23552 of 24001 frames written, a block of 1024
    // gives 449 and the rest is dropped.
    const std::uint64_t take = std::min<std::uint64_t>(block.frames, frames - have);
    for (std::uint64_t i = 0; i < take; ++i) {
      const StereoFrame f = stereo_frame(block, i);
      left[have + i] = f.left;
      right[have + i] = f.right;
    }
    have += take;
  }
  return {};
}

}  // namespace

// The vectors are sized only after the limits have passed, so oversized metadata is refused before
// it can cause a large allocation.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode_attack_prefix(
    const std::filesystem::path& path, const AssetMetadata& metadata, std::uint64_t requested,
    std::uint64_t frame_limit, std::uint64_t byte_limit, const DecodeBackend& backend) {
  auto frames = prefix_frames_within(metadata, requested, frame_limit, byte_limit);
  if (!frames) return tl::unexpected(frames.error());
  std::vector<float> left(*frames);
  std::vector<float> right(*frames);
  if (auto decoded = decode_frames_into(path, metadata, backend, left, right); !decoded) {
    return tl::unexpected(decoded.error());
  }
  // 12
  return AttackPrefixStore::from_channels(std::move(left), std::move(right), metadata.sample_rate);
}

// Same decode, but straight into the caller's planes, without a copy. If decoding fails midway the
// planes keep the frames written so far, so their contents mean nothing without a returned store.
tl::expected<std::shared_ptr<const AttackPrefixStore>, PcmError> decode_attack_prefix(
    const std::filesystem::path& path, const AssetMetadata& metadata, std::uint64_t requested,
    std::uint64_t frame_limit, std::uint64_t byte_limit, const PrefixPlanes& planes, const DecodeBackend& backend) {
  auto frames = prefix_frames_within(metadata, requested, frame_limit, byte_limit);
  if (!frames) return tl::unexpected(frames.error());
  if (planes.left.size() < *frames || planes.right.size() < *frames) {
    return invalid(fmt::format("piano attack prefix needs {} frames but its planes hold {}/{}", *frames,
                               planes.left.size(), planes.right.size()));
  }
  // The planes may be longer than needed. The spans are trimmed because their length tells the
  // decoder how many frames to collect and becomes the store's length.
  const std::span<float> left = planes.left.first(*frames);
  const std::span<float> right = planes.right.first(*frames);
  if (auto decoded = decode_frames_into(path, metadata, backend, left, right); !decoded) {
    return tl::unexpected(decoded.error());
  }
  // 12
  return AttackPrefixStore::in_place(planes.owner, left, right, metadata.sample_rate);
}

}  // namespace tambrelo
