/*
 * Packs samples into a canonical WAV file of 32-bit floats. Both public overloads first turn their
 * input into one vector of interleaved floats, so a single routine writes the header and the data.
 */
#include "support/wav_file.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tambrelo::test {

namespace {

bool write_interleaved(const std::filesystem::path& path, const std::vector<float>& samples, std::uint16_t channels,
                       int rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool whole = true;
  // Once a write fails, the rest are skipped and the result stays false.
  const auto bytes = [&](const void* data, std::size_t size) { whole = whole && std::fwrite(data, size, 1, f) == 1; };
  const auto u32 = [&](std::uint32_t v) { bytes(&v, 4); };
  const auto u16 = [&](std::uint16_t v) { bytes(&v, 2); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 4);
  const auto frame_bytes = static_cast<std::uint16_t>(4 * channels);
  bytes("RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data header make 36.
  u32(36 + data);
  bytes("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(channels);
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * frame_bytes);
  u16(frame_bytes);
  u16(32);
  bytes("data", 4);
  u32(data);
  // A zero-size fwrite returns 0, which would count as a failure.
  if (!samples.empty()) bytes(samples.data(), samples.size() * 4);
  // fclose comes first, so the file is closed even after a failed write and a failed last flush is
  // reported.
  return std::fclose(f) == 0 && whole;
}

}  // namespace

bool write_float_wav(const std::filesystem::path& path, std::span<const double> samples, int rate) {
  return write_interleaved(path, std::vector<float>(samples.begin(), samples.end()), 1, rate);
}

bool write_float_wav(const std::filesystem::path& path, std::span<const float> left, std::span<const float> right,
                     int rate) {
  if (left.size() != right.size()) return false;
  std::vector<float> frames;
  frames.reserve(2 * left.size());
  for (std::size_t n = 0; n < left.size(); ++n) {
    frames.push_back(left[n]);
    frames.push_back(right[n]);
  }
  return write_interleaved(path, frames, 2, rate);
}

}  // namespace tambrelo::test
