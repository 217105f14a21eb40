#pragma once
// Ogg Vorbis through libogg and libvorbis, on a descriptor of our own opened
// without following links and read 64 KiB at a time. The file is read as a
// stream from its start (no seeking), as libvorbisfile reads a stream it
// cannot seek; chained links are decoded in order and every block carries the
// rate and channels of its own link. Files whose headers are the same share
// one parsed setup (the codebooks' decode tables), kept by the backend.

#include <memory>
#include <string_view>

#include "tambrelo/decode/decode_source.hpp"

namespace tambrelo {

class VorbisSetups;

class VorbisBackend final : public DecodeBackend {
 public:
  VorbisBackend();
  // Safe from several threads at once.
  tl::expected<std::unique_ptr<DecodeSource>, OpenFailure> open(const std::filesystem::path& path) const override;

 private:
  std::shared_ptr<VorbisSetups> setups_;
};

// The one shared instance.
const std::shared_ptr<const DecodeBackend>& vorbis_backend();

// Our text for a Vorbis OV_* code; "unknown decoder error" for others.
std::string_view vorbis_error_text(int code) noexcept;

}  // namespace tambrelo
