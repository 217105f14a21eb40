#pragma once
// 32-bit float WAV files for listening to what the tests render (16-bit's
// floor of −96 dB hides the low lines the spectral tests look for).

#include <filesystem>
#include <span>

namespace tambrelo::test {

// False when the file cannot be written whole.
bool write_float_wav(const std::filesystem::path& path, std::span<const double> samples, int rate);
// Stereo; the channels have one length.
bool write_float_wav(const std::filesystem::path& path, std::span<const float> left, std::span<const float> right,
                     int rate);

}  // namespace tambrelo::test
