/*
 * Synthesises test signals, encodes them to Ogg Vorbis files and cuts or overwrites files on disk.
 * Samples go in chunks into libvorbis's analysis buffer; drain turns finished blocks into packets,
 * packets into pages, and pages into file writes. The header packets have to go out before any
 * audio, and an empty write has to end the stream before the last pages are flushed. Failed steps
 * that are checked go through one throwing helper, so the encoder state and the file are released
 * by their destructors.
 */
#include "support/ogg_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>

#include <vorbis/vorbisenc.h>

namespace tambrelo::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("ogg fixture: " + what); }

// The encoder's C state, released in reverse order of creation.
struct Encoder {
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  ogg_stream_state stream{};
  // Set once the dsp, block and stream are all initialised. If the encoder refuses its settings,
  // only the info and comment are cleared.
  bool dsp_ready = false;

  Encoder() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~Encoder() {
    if (dsp_ready) {
      ogg_stream_clear(&stream);
      vorbis_block_clear(&block);
      // The dsp state refers to the info it was initialised with, so it is cleared before the
      // info.
      vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
};

// The page's header and body are separate buffers that libogg owns and may reuse on the next call
// to the stream, so a page is written before another is requested.
void write_page(std::FILE* file, const ogg_page& page) {
  if (std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file) !=
          static_cast<std::size_t>(page.header_len) ||
      std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file) !=
          static_cast<std::size_t>(page.body_len)) {
    fail("short write");
  }
}

// Moves every finished block through the encoder into pages.
void drain(Encoder& e, std::FILE* file) {
  ogg_packet packet;
  ogg_page page;
  while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
    // No packet is taken here because the bitrate manager hands packets out in the loop below.
    vorbis_analysis(&e.block, nullptr);
    vorbis_bitrate_addblock(&e.block);
    while (vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
      // Pageout yields a page only once enough data has gathered; the rest waits in the stream for
      // a later packet or a flush.
      ogg_stream_packetin(&e.stream, &packet);
      while (ogg_stream_pageout(&e.stream, &page) != 0) write_page(file, page);
    }
  }
}

}  // namespace

// Dividing by 12.0 keeps the fraction: key 70 gives 2^(1/12), about 466.16 Hz, and key 57 gives
// 220 Hz.
double key_frequency(int key) noexcept { return 440.0 * std::exp2((key - 69) / 12.0); }

std::vector<float> tone_samples(const OggTone& tone) {
  std::vector<float> out(tone.frames * tone.channels);
  const double w = 2.0 * std::numbers::pi * tone.frequency_hz / tone.sample_rate;
  for (std::uint64_t i = 0; i < tone.frames; ++i) {
    double level = tone.amplitude;
    // With a decay of 0.5 s at 48000 Hz the level falls to 1/e, about 37 %, after 24000 frames.
    if (tone.decay_seconds > 0.0) level *= std::exp(-static_cast<double>(i) / (tone.decay_seconds * tone.sample_rate));
    const double s = level * std::sin(w * static_cast<double>(i));
    for (std::uint16_t c = 0; c < tone.channels; ++c) {
      // Channel gains are 1, 0.75, 0.5 and so on; a fifth channel would be silent and a sixth
      // inverted.
      out[i * tone.channels + c] = static_cast<float>(s * (1.0 - 0.25 * c));
    }
  }
  return out;
}

std::vector<float> noise_samples(std::uint64_t frames, std::uint16_t channels, double amplitude, std::uint32_t seed) {
  std::vector<float> out(frames * channels);
  std::uint32_t x = seed;
  for (float& s : out) {
    // A linear congruential step that relies on unsigned wraparound modulo 2^32; a seed of 0 works
    // too, thanks to the increment.
    x = x * 1664525u + 1013904223u;
    // The low 8 bits, the least random ones, are dropped, and the upper 24 map to [-1, 1). Seed 1
    // first gives x = 1015568748, then 3967065 / 2^24 ≈ 0.2365, hence about -0.527 times the
    // amplitude.
    s = static_cast<float>((static_cast<double>(x >> 8) / 16777216.0 * 2.0 - 1.0) * amplitude);
  }
  return out;
}

void write_ogg_vorbis(const std::filesystem::path& path, std::span<const float> interleaved, std::uint32_t sample_rate,
                      std::uint16_t channels, float quality) {
  // Checked first because the frame count below divides by the channels.
  if (channels == 0) fail("zero channels");
  Encoder e;
  if (vorbis_encode_init_vbr(&e.info, channels, static_cast<long>(sample_rate), quality) != 0) {
    fail("encoder refused " + std::to_string(sample_rate) + " Hz, " + std::to_string(channels) + " channels");
  }
  vorbis_analysis_init(&e.dsp, &e.info);
  vorbis_block_init(&e.dsp, &e.block);
  // The serial number comes from the path, masked to 31 bits so that it stays non-negative as an
  // int.
  ogg_stream_init(&e.stream, static_cast<int>(std::hash<std::string>{}(path.string()) & 0x7fffffff));
  e.dsp_ready = true;

  // Declared after the encoder, so the file closes before the encoder state is torn down.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) fail("cannot create " + path.string());

  ogg_packet id, comments, codebooks;
  vorbis_analysis_headerout(&e.dsp, &e.comment, &id, &comments, &codebooks);
  ogg_stream_packetin(&e.stream, &id);
  ogg_stream_packetin(&e.stream, &comments);
  ogg_stream_packetin(&e.stream, &codebooks);
  ogg_page page;
  // Audio starts on a fresh page, as the format asks.
  while (ogg_stream_flush(&e.stream, &page) != 0) write_page(file.get(), page);

  // Trailing samples that don't fill a frame are dropped: 2049 samples in stereo make 1024 frames.
  const std::uint64_t frames = interleaved.size() / channels;
  constexpr std::uint64_t kChunk = 1024;
  for (std::uint64_t at = 0; at < frames; at += kChunk) {
    // 2500 frames go in as 1024, 1024 and 452. The loop condition keeps n above zero, which
    // matters because writing zero frames means end of stream.
    const std::uint64_t n = std::min(kChunk, frames - at);
    float** planes = vorbis_analysis_buffer(&e.dsp, static_cast<int>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint16_t c = 0; c < channels; ++c) planes[c][i] = interleaved[(at + i) * channels + c];
    }
    vorbis_analysis_wrote(&e.dsp, static_cast<int>(n));
    drain(e, file.get());
  }
  // Marks the end of the stream, so libvorbis releases the blocks it still holds and the last page
  // can carry the exact length.
  vorbis_analysis_wrote(&e.dsp, 0);
  drain(e, file.get());
  while (ogg_stream_flush(&e.stream, &page) != 0) write_page(file.get(), page);
  // The deleter discards fclose's result, so buffered data is forced out here, where an error can
  // still be reported.
  if (std::fflush(file.get()) != 0) fail("cannot write " + path.string());
}

void write_ogg_tone(const std::filesystem::path& path, const OggTone& tone) {
  write_ogg_vorbis(path, tone_samples(tone), tone.sample_rate, tone.channels, tone.quality);
}

// A file that can't be opened yields no bytes and so an empty list rather than an exception.
std::vector<std::uint64_t> ogg_page_offsets(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint64_t> offsets;
  for (std::size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 1)) {
    offsets.push_back(at);
  }
  return offsets;
}

void cut_file(const std::filesystem::path& path, std::uint64_t bytes) {
  std::error_code error;
  // A size beyond the current length extends the file with zeros instead of cutting it.
  std::filesystem::resize_file(path, bytes, error);
  if (error) fail("cannot cut " + path.string() + ": " + error.message());
}

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tambrelo-test-XXXXXX").string();
  // Replaces the X characters in place, so the pattern has to be a mutable string and holds the
  // real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tambrelo::test
