#pragma once
// Ogg Vorbis through libvorbisfile, on a descriptor of our own opened without
// following links and read through our own 64 KiB buffer. The file is read as
// a stream from its start (no seeking); chained links are decoded in order and
// every block carries the rate and channels of its own link.

#include <memory>
#include <string_view>

#include "tambrelo/decode/decode_source.hpp"

namespace tambrelo {

class VorbisBackend final : public DecodeBackend {
 public:
  tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> open(const std::filesystem::path& path) const override;
};

// The one shared instance.
const std::shared_ptr<const DecodeBackend>& vorbis_backend();

// Our text for a libvorbisfile OV_* code; "unknown decoder error" for others.
std::string_view vorbis_error_text(int code) noexcept;

}  // namespace tambrelo
