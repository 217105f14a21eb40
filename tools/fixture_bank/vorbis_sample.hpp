#pragma once
// One region's recording as real Ogg Vorbis: 48 kHz stereo, a decaying tone
// at the region's recorded pitch.

#include <cstdint>
#include <filesystem>

#include "audio/bank/manifest.hpp"

namespace tambrelo::fixture {

void write_vorbis_sample(const std::filesystem::path& path, const RegionDescriptor& region, std::uint64_t frames);

}  // namespace tambrelo::fixture
