/*
 * Decodes the part of a piano sample that follows its attack prefix. open_tail_decoder opens the
 * file and turns the stage that failed into a StreamFailure; decode_tail_frames then hands out
 * frames in bounded pieces and keeps the unread rest of a block in the decoder between calls.
 * Positions count from the start of the file, so the prefix is passed over by decoding and
 * dropping it, and the declared total limits what is delivered.
 */
#include "tambrelo/synth/instruments/piano/tail_decoder.hpp"

#include <algorithm>

#include "sample_open.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

// Kept per thread so that each decode attempt can be counted by whether a marked worker made it.
thread_local bool t_decode_worker = false;

}  // namespace

void mark_decode_worker_thread(bool worker) noexcept { t_decode_worker = worker; }
bool is_decode_worker_thread() noexcept { return t_decode_worker; }

tl::expected<TailDecoder, StreamFailure> open_tail_decoder(const PianoAsset& asset, const DecodeBackend& backend) {
  using Stage = piano_detail::SampleOpenFailure::Stage;
  auto source = piano_detail::open_sample(backend, *asset.path, asset.metadata);
  if (!source) {
    switch (source.error().stage) {
      case Stage::File: return tl::unexpected(StreamFailure::Open);
      case Stage::Probe:
      case Stage::NoTrack: return tl::unexpected(StreamFailure::Probe);
      case Stage::Mismatch: return tl::unexpected(StreamFailure::MetadataMismatch);
      case Stage::Decoder: return tl::unexpected(StreamFailure::Decode);
    }
    return tl::unexpected(StreamFailure::Open);
  }
  return TailDecoder(std::move(*source), asset.metadata, asset.prefix->frames());
}

// Returns the number of frames written; fewer than the capped max means the stream has ended. On
// an error that count is lost, although the frames written in this call have already been taken
// from the pending block.
tl::expected<std::uint64_t, StreamFailure> decode_tail_frames(TailDecoder& d,
                                                              std::span<StereoFrame, kTailDecodeFrames> out,
                                                              std::uint64_t max, PianoStreamStats& stats) {
  max = std::min<std::uint64_t>(max, kTailDecodeFrames);
  std::uint64_t written = 0;
  while (written < max) {
    // Hand out what the current block still holds.
    if (d.pending_at_ < d.pending_end_) {
      const std::uint64_t n = std::min(max - written, d.pending_end_ - d.pending_at_);
      for (std::uint64_t i = 0; i < n; ++i) out[written + i] = stereo_frame(d.pending_, d.pending_at_ + i);
      d.pending_at_ += n;
      written += n;
      continue;
    }
    if (d.ended_) break;

    // Decode the next block.
    stats.count_decode_attempt(is_decode_worker_thread());
    DecodeStep step = next_audio_block(*d.source_);
    switch (step.kind) {
      case DecodeStepKind::EndOfStream:
        // An end before the declared total is a failure; at or past it, the next pass finds
        // nothing pending and leaves the loop.
        if (d.frames_seen_ < d.metadata_.total_frames) return tl::unexpected(StreamFailure::Truncated);
        d.ended_ = true;
        continue;
      case DecodeStepKind::ReadError: return tl::unexpected(StreamFailure::Packet);
      case DecodeStepKind::DecodeError: return tl::unexpected(StreamFailure::Decode);
      default: break;
    }
    const DecodedBlock& block = step.block;
    if (piano_detail::block_mismatches(block, d.metadata_)) return tl::unexpected(StreamFailure::MetadataMismatch);

    // Frame x = frames_seen + i: below skip it is the prefix's; at the
    // declared total the stream ends and the rest of the block is dropped.
    const std::uint64_t first = d.frames_seen_;
    const std::uint64_t total = d.metadata_.total_frames;
    d.pending_ = block;
    // With skip 1000 and first 768, a 512-frame block starts at 232. With first 0 all 512 frames
    // are skipped, and the loop goes on to the next block.
    d.pending_at_ = d.skip_ > first ? std::min(d.skip_ - first, block.frames) : 0;
    d.pending_end_ = block.frames;
    // Compared by subtraction so that first + block.frames cannot overflow, with first >= total
    // tested before it so that the subtraction cannot wrap. With total 1200 and first 1024, a
    // 512-frame block is cut at 176.
    if (first >= total || block.frames > total - first) {
      d.ended_ = true;
      d.pending_end_ = first >= total ? 0 : total - first;
    }
    // The skip can reach past the cut when the prefix covers all declared frames; the pending
    // range then becomes empty.
    d.pending_at_ = std::min(d.pending_at_, d.pending_end_);
    d.frames_seen_ = saturating_add(first, block.frames);
  }
  return written;
}

}  // namespace tambrelo
