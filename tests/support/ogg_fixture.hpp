#pragma once
// Real Ogg Vorbis files written at test time with libvorbisenc, and a
// temporary folder that removes itself. Tones are sines with an optional
// exponential decay; the second channel of a stereo tone is quieter than the
// first so that a test can tell the channels apart. Failures throw
// std::runtime_error (a test fixture fails loudly).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace tambrelo::test {

struct OggTone {
  double frequency_hz = 440.0;
  double amplitude = 0.5;
  // Time constant of the exponential decay in seconds; 0 holds the level.
  double decay_seconds = 0.0;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint64_t frames = 48000;
  // libvorbisenc VBR quality, -0.1..1; low keeps the files small and quick.
  float quality = 0.0f;
};

// Equal-tempered pitch of a MIDI key (A4 = key 69 = 440 Hz).
double key_frequency(int key) noexcept;

// The tone's samples, interleaved.
std::vector<float> tone_samples(const OggTone& tone);

// Deterministic white noise, interleaved. Noise encodes to many bytes, so its
// files have many small pages (useful where a cut must fall between pages).
std::vector<float> noise_samples(std::uint64_t frames, std::uint16_t channels, double amplitude,
                                 std::uint32_t seed = 1);

// Encodes interleaved samples; the file decodes to exactly
// samples.size() / channels frames.
void write_ogg_vorbis(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t sample_rate,
                      std::uint16_t channels, float quality = 0.0f);

void write_ogg_tone(const std::filesystem::path& path, const OggTone& tone);

// Byte offsets of the file's Ogg pages, in order (where a cut leaves whole pages).
std::vector<std::uint64_t> ogg_page_offsets(const std::filesystem::path& path);

// Cuts a file to its first bytes (a truncated download or copy).
void cut_file(const std::filesystem::path& path, std::uint64_t bytes);

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tambrelo::test
