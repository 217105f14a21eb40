#pragma once
// The decoder layer: a sample file opened on a descriptor of our own, probed,
// and read one decoded block at a time as f32 channel planes. Backends:
// libogg and libvorbis for real files (vorbis_backend.hpp); tests script
// their own.
//
// Sources are used by one thread at a time and may allocate: they serve bank
// assembly, the decode worker and the self-tests, never the audio thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/stereo_frame.hpp"

namespace tambrelo {

// What the container declares for its default track; either may be absent.
struct TrackInfo {
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

// One decoded block, planes[channel][frame]. Valid until the source's next call.
struct DecodedBlock {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  const float* const* planes = nullptr;
};

enum class DecodeStepKind : std::uint8_t {
  Frames,         // a decoded block
  EndOfStream,    // no more data; whether it came early is the caller's judgement
  ResetRequired,  // the data was interrupted: reset the decoder and read on
  OtherTrack,     // a packet of a track we do not decode
  ReadError,      // the container could not be read
  DecodeError,    // a packet could not be decoded
};

struct DecodeStep {
  DecodeStepKind kind = DecodeStepKind::EndOfStream;
  DecodedBlock block;      // Frames
  std::string_view error;  // ReadError, DecodeError; valid until the next call
};

class DecodeSource {
 public:
  virtual ~DecodeSource() = default;
  // The default track, or none when the source has no track to decode.
  virtual std::optional<TrackInfo> default_track() const = 0;
  // Creates the decoder of the default track; the library's text on failure.
  virtual tl::expected<void, std::string> create_decoder() = 0;
  // Reads the next packet and decodes it.
  virtual DecodeStep next() = 0;
  virtual void reset() = 0;
};

struct OpenFailure {
  enum class Stage : std::uint8_t { File, Probe };
  Stage stage = Stage::File;
  int system_error = 0;  // File: the errno value
  std::string text;      // the cause: the system's text, or the library's
};

class DecodeBackend {
 public:
  virtual ~DecodeBackend() = default;
  // Opens the file (no symbolic links) and probes its content.
  virtual tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> open(const std::filesystem::path& path) const = 0;
};

// Reads until a step yields frames, the data ends or an error comes: a
// reset-required step resets the source and reads on; packets of other tracks
// and empty blocks are skipped. The result is Frames, EndOfStream, ReadError
// or DecodeError.
DecodeStep next_audio_block(DecodeSource& source);

// Frame i as a stereo pair: channels 0 and 1, or channel 0 twice for a
// one-channel block (channels >= 1); a non-finite sample reads 0. Inline: it
// runs once per decoded frame.
inline StereoFrame stereo_frame(const DecodedBlock& block, std::uint64_t i) noexcept {
  const float left = block.planes[0][i];
  const float right = block.channels > 1 ? block.planes[1][i] : left;
  return {finite_or(left, 0.0f), finite_or(right, 0.0f)};
}

}  // namespace tambrelo
