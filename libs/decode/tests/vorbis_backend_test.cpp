#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vorbis/codec.h>

#include "support/ogg_fixture.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"

namespace tambrelo {
namespace {

struct Decoded {
  std::vector<StereoFrame> frames;
  std::vector<std::uint32_t> rates;  // rate of every block
  DecodeStep last;                   // the step that ended the read
};

Decoded decode_all(DecodeSource& source) {
  Decoded out;
  while (true) {
    DecodeStep step = next_audio_block(source);
    if (step.kind != DecodeStepKind::Frames) {
      out.last = step;
      return out;
    }
    out.rates.push_back(step.block.sample_rate);
    for (std::uint64_t i = 0; i < step.block.frames; ++i) out.frames.push_back(stereo_frame(step.block, i));
  }
}

std::unique_ptr<DecodeSource> open_ready(const std::filesystem::path& path) {
  auto source = vorbis_backend()->open(path);
  EXPECT_TRUE(source) << source.error().text;
  if (!source) return nullptr;
  EXPECT_TRUE((*source)->create_decoder());
  return std::move(*source);
}

class VorbisBackendTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(VorbisBackendTest, DecodesWhatWasEncodedFrameExactAndDeterministic) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t frames;
  } cases[] = {{48000, 2, 48000}, {44100, 1, 66150}, {48000, 1, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    test::OggTone tone{.frequency_hz = 261.63, .sample_rate = c.rate, .channels = c.channels, .frames = c.frames};
    auto path = dir / "tone.ogg";
    test::write_ogg_tone(path, tone);

    auto source = open_ready(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->default_track(), (TrackInfo{c.rate, c.channels}));
    Decoded a = decode_all(*source);
    EXPECT_EQ(a.last.kind, DecodeStepKind::EndOfStream);
    ASSERT_EQ(a.frames.size(), c.frames);
    for (std::uint32_t r : a.rates) EXPECT_EQ(r, c.rate);

    // Lossy, but close to the tone; a mono file reads the same on both sides.
    const std::vector<float> want = test::tone_samples(tone);
    double error = 0.0, power = 0.0;
    for (std::uint64_t i = 0; i < c.frames; ++i) {
      const float l = want[i * c.channels];
      error += std::pow(a.frames[i].left - l, 2);
      power += std::pow(l, 2);
      if (c.channels == 1) {
        EXPECT_EQ(a.frames[i].left, a.frames[i].right);
      }
    }
    EXPECT_LT(error / power, 0.01);

    Decoded b = decode_all(*open_ready(path));
    EXPECT_TRUE(a.frames == b.frames) << "two decodes of one file differ";
  }
}

TEST_F(VorbisBackendTest, ChainedLinksReportTheirOwnRate) {
  test::write_ogg_tone(dir / "a.ogg", {.sample_rate = 44100, .frames = 30000});
  test::write_ogg_tone(dir / "b.ogg", {.sample_rate = 48000, .frames = 20000});
  {
    std::ofstream chained(dir / "chained.ogg", std::ios::binary);
    for (const char* part : {"a.ogg", "b.ogg"}) {
      std::ifstream in(dir / part, std::ios::binary);
      chained << in.rdbuf();
    }
  }
  auto source = open_ready(dir / "chained.ogg");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->default_track(), (TrackInfo{44100, 2}));
  Decoded d = decode_all(*source);
  EXPECT_EQ(d.last.kind, DecodeStepKind::EndOfStream);
  EXPECT_EQ(d.frames.size(), 50000u);
  ASSERT_FALSE(d.rates.empty());
  EXPECT_EQ(d.rates.front(), 44100u);
  EXPECT_EQ(d.rates.back(), 48000u);
}

TEST_F(VorbisBackendTest, CutFileEndsEarlyWithoutAnError) {
  test::OggTone tone{.frames = 144000};
  auto path = dir / "cut.ogg";
  test::write_ogg_tone(path, tone);
  test::cut_file(path, std::filesystem::file_size(path) * 2 / 3);
  auto source = open_ready(path);
  ASSERT_TRUE(source);
  Decoded d = decode_all(*source);
  EXPECT_EQ(d.last.kind, DecodeStepKind::EndOfStream);
  EXPECT_GT(d.frames.size(), 0u);
  EXPECT_LT(d.frames.size(), tone.frames);
}

TEST_F(VorbisBackendTest, OpenFailuresSayWhere) {
  test::write_file_bytes(dir / "text.ogg", "plain text, no pages here\n");
  test::write_file_bytes(dir / "empty.ogg", "");
  test::write_ogg_tone(dir / "short.ogg", {});
  test::cut_file(dir / "short.ogg", 200);  // inside the headers
  std::filesystem::create_directory(dir / "folder.ogg");
  // Nobody writes to it: an open that waited for a writer would never return.
  ASSERT_EQ(::mkfifo((dir / "fifo.ogg").c_str(), 0600), 0);

  struct Case {
    const char* name;
    OpenFailure::Stage stage;
    int system_error;
    std::string text;
  } cases[] = {
      {"missing.ogg", OpenFailure::Stage::File, ENOENT, "No such file or directory"},
      {"text.ogg", OpenFailure::Stage::Probe, 0, "not Vorbis data"},
      {"empty.ogg", OpenFailure::Stage::Probe, 0, "not Vorbis data"},
      {"short.ogg", OpenFailure::Stage::Probe, 0, "not Vorbis data"},
      {"folder.ogg", OpenFailure::Stage::File, 0, "not a regular file"},
      {"fifo.ogg", OpenFailure::Stage::File, 0, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = vorbis_backend()->open(dir / c.name);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().stage, c.stage);
    EXPECT_EQ(source.error().system_error, c.system_error);
    EXPECT_EQ(source.error().text, c.text);
  }
}

TEST_F(VorbisBackendTest, FollowsNoSymbolicLink) {
  test::write_ogg_tone(dir / "real.ogg", {.frames = 4800});
  std::filesystem::create_directory(dir / "folder");
  test::write_ogg_tone(dir / "folder" / "inner.ogg", {.frames = 4800});
  std::filesystem::create_symlink(dir / "real.ogg", dir / "link.ogg");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "linked-folder");

  auto source = vorbis_backend()->open(dir / "link.ogg");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().stage, OpenFailure::Stage::File);
  EXPECT_EQ(source.error().system_error, ELOOP);
  EXPECT_TRUE(vorbis_backend()->open(dir / "folder" / "inner.ogg"));
  EXPECT_FALSE(vorbis_backend()->open(dir / "linked-folder" / "inner.ogg"));
}

TEST(VorbisErrorText, OurTextForEveryCode) {
  EXPECT_EQ(vorbis_error_text(OV_ENOTVORBIS), "not Vorbis data");
  EXPECT_EQ(vorbis_error_text(OV_EBADPACKET), "invalid packet");
  EXPECT_EQ(vorbis_error_text(OV_HOLE), "interruption in the data");
  EXPECT_EQ(vorbis_error_text(-999), "unknown decoder error");
  for (int code : {OV_FALSE, OV_EOF, OV_HOLE, OV_EREAD, OV_EFAULT, OV_EIMPL, OV_EINVAL, OV_ENOTVORBIS, OV_EBADHEADER,
                   OV_EVERSION, OV_ENOTAUDIO, OV_EBADPACKET, OV_EBADLINK, OV_ENOSEEK}) {
    EXPECT_NE(vorbis_error_text(code), "unknown decoder error") << code;
  }
}

}  // namespace
}  // namespace tambrelo
