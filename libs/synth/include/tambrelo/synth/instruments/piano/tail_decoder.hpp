#pragma once
// The decode worker's reader of one sample file: it decodes the file from its
// start, drops the frames the resident prefix already holds (the 250 ms and
// the guard frame) and hands out the rest as stereo frames, stopping at the
// declared total. Each start decodes from the beginning rather than seeking,
// so the first tail frame is bit-identical to the frame a full decode gives
// at that index.

#include <cstdint>
#include <memory>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {

inline constexpr std::size_t kTailDecodeFrames = 256;

// The decode worker marks its thread, so that decode attempts anywhere else
// are counted apart.
void mark_decode_worker_thread(bool worker) noexcept;
bool is_decode_worker_thread() noexcept;

class TailDecoder {
 public:
  TailDecoder(std::unique_ptr<DecodeSource> source, const AssetMetadata& metadata, std::uint64_t skip) noexcept
      : source_(std::move(source)), metadata_(metadata), skip_(skip) {}

  std::uint64_t frames_seen() const noexcept { return frames_seen_; }
  bool ended() const noexcept { return ended_; }

 private:
  friend tl::expected<std::uint64_t, StreamFailure> decode_tail_frames(TailDecoder&,
                                                                       std::span<StereoFrame, kTailDecodeFrames>,
                                                                       std::uint64_t, PianoStreamStats&);

  std::unique_ptr<DecodeSource> source_;
  AssetMetadata metadata_;
  std::uint64_t skip_;
  std::uint64_t frames_seen_ = 0;  // frames of the file decoded so far (saturating)
  bool ended_ = false;
  // The frames of the current block still to hand out: [pending_at_, pending_end_)
  // of a block that stays valid until the source reads again.
  DecodedBlock pending_{};
  std::uint64_t pending_at_ = 0;
  std::uint64_t pending_end_ = 0;
};

// Opens the asset's file behind its prefix; a failure is Open, Probe,
// MetadataMismatch or Decode.
tl::expected<TailDecoder, StreamFailure> open_tail_decoder(const PianoAsset& asset,
                                                           const DecodeBackend& backend = *vorbis_backend());

// Writes up to max (<= 256) frames; 0 means the stream has ended.
tl::expected<std::uint64_t, StreamFailure> decode_tail_frames(TailDecoder& decoder,
                                                              std::span<StereoFrame, kTailDecodeFrames> out,
                                                              std::uint64_t max, PianoStreamStats& stats);

}  // namespace tambrelo
