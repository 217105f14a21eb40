/*
 * Tests the Vorbis backend end to end on Ogg files written into a temporary folder for each test.
 * A file is opened, its decoder created, and next_audio_block called until a step without frames;
 * the collected frames are then compared with the encoded tone or with what libvorbisfile decodes
 * from the same file. Further tests cover chained, holed and truncated files, open failures and
 * symbolic links. The later decoding tests keep one backend across several files, so that setups
 * shared between sources are exercised in sequence, interleaved and from several threads.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include "support/ogg_fixture.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"

namespace tambrelo {
namespace {

struct Decoded {
  std::vector<StereoFrame> frames;
  std::vector<std::uint32_t> rates;  // rate of every block
  DecodeStep last;                   // the step that ended the read
};

// Reads until the first step that is not Frames, an error as much as the end of the stream, so
// callers check last.kind to tell them apart. A block only points at its samples, so they are
// turned into StereoFrame values before the next step is asked for.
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

// A failed open is recorded and gives null, which callers must check before use. A failed
// create_decoder is only recorded, and the source is still returned.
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
    // Checked with ASSERT because the loop below indexes a.frames up to c.frames.
    ASSERT_EQ(a.frames.size(), c.frames);
    for (std::uint32_t r : a.rates) EXPECT_EQ(r, c.rate);

    // Lossy, but close to the tone; a mono file reads the same on both sides.
    const std::vector<float> want = test::tone_samples(tone);
    double error = 0.0, power = 0.0;
    for (std::uint64_t i = 0; i < c.frames; ++i) {
      // The wanted samples are interleaved, so frame 3 of a stereo tone has its left sample at
      // index 6. Only the left side is compared with the tone.
      const float l = want[i * c.channels];
      error += std::pow(a.frames[i].left - l, 2);
      power += std::pow(l, 2);
      if (c.channels == 1) {
        EXPECT_EQ(a.frames[i].left, a.frames[i].right);
      }
    }
    // Energy of the difference over energy of the tone: 0.01 allows an error 20 dB below the
    // signal.
    EXPECT_LT(error / power, 0.01);

    // The temporary source lives until the end of this statement, so it outlasts decode_all.
    Decoded b = decode_all(*open_ready(path));
    EXPECT_TRUE(a.frames == b.frames) << "two decodes of one file differ";
  }
}

TEST_F(VorbisBackendTest, ChainedLinksReportTheirOwnRate) {
  test::write_ogg_tone(dir / "a.ogg", {.sample_rate = 44100, .frames = 30000});
  test::write_ogg_tone(dir / "b.ogg", {.sample_rate = 48000, .frames = 20000});
  {
    // Complete Ogg files laid end to end form one chained stream. The inner scope closes the
    // output, and so flushes it, before the backend opens the file.
    std::ofstream chained(dir / "chained.ogg", std::ios::binary);
    for (const char* part : {"a.ogg", "b.ogg"}) {
      std::ifstream in(dir / part, std::ios::binary);
      chained << in.rdbuf();
    }
  }
  auto source = open_ready(dir / "chained.ogg");
  ASSERT_TRUE(source);
  // The track info gives the first link's rate only; a consumer has to look at the rate of each
  // block to notice the change to 48000.
  EXPECT_EQ(source->default_track(), (TrackInfo{44100, 2}));
  Decoded d = decode_all(*source);
  EXPECT_EQ(d.last.kind, DecodeStepKind::EndOfStream);
  // 30000 + 20000: no frame is lost or added where the links meet.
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
  // A truncated file ends like a complete one, so the lower frame count is the only sign of the
  // cut here.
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

  // system_error carries an errno value only when the system refused the open. A folder or a FIFO
  // can be opened for reading and is turned down for its type afterwards, hence stage File with 0.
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
  // The same file opens through its real folder, so the refusal on the next line is due to the
  // linked folder alone.
  EXPECT_TRUE(vorbis_backend()->open(dir / "folder" / "inner.ogg"));
  EXPECT_FALSE(vorbis_backend()->open(dir / "linked-folder" / "inner.ogg"));
}

// What libvorbisfile decodes from the same file read as a stream (no
// seeking), holes read through.
Decoded decode_with_vorbisfile(const std::filesystem::path& path) {
  Decoded out;
  // Owns the stream: the NOCLOSE callbacks below make ov_clear leave it open, so it is closed
  // exactly once, here.
  const std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(path.c_str(), "rb"), &std::fclose);
  OggVorbis_File file{};
  if (!stream || ov_open_callbacks(stream.get(), &file, nullptr, 0, OV_CALLBACKS_STREAMONLY_NOCLOSE) != 0) {
    ADD_FAILURE() << "libvorbisfile cannot open " << path;
    return out;
  }
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    const long n = ov_read_float(&file, &pcm, 8192, &link);
    // OV_HOLE is negative, so it must be tested before the check below, which would otherwise end
    // the reference decode at the first gap.
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    // Asked for after every read, since rate and channel count can change from one link of a
    // chained file to the next.
    const vorbis_info* info = ov_info(&file, link);
    out.rates.push_back(static_cast<std::uint32_t>(info->rate));
    // Wrapped as a DecodedBlock so that the reference passes through the same stereo_frame as the
    // backend's output; a mismatch then comes from the samples and not from the reduction to two
    // sides.
    const DecodedBlock block{static_cast<std::uint32_t>(info->rate), static_cast<std::uint32_t>(info->channels),
                             static_cast<std::uint64_t>(n), pcm};
    for (long i = 0; i < n; ++i) out.frames.push_back(stereo_frame(block, static_cast<std::uint64_t>(i)));
  }
  ov_clear(&file);
  return out;
}

// Joins the parts byte for byte in the order given. The target must not be one of the parts,
// because opening it for writing empties it.
void concatenate(const std::filesystem::path& to, std::initializer_list<std::filesystem::path> parts) {
  std::ofstream out(to, std::ios::binary);
  for (const auto& part : parts) {
    std::ifstream in(part, std::ios::binary);
    out << in.rdbuf();
  }
}

// The file without its page `index` (a hole in the data).
void drop_page(const std::filesystem::path& path, std::size_t index) {
  const auto pages = test::ogg_page_offsets(path);
  // The page is cut up to the start of the next one, so the last page cannot be dropped: index 5
  // needs at least 7 pages. A failure returns from this helper only, not from the test that called
  // it.
  ASSERT_LT(index + 1, pages.size());
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes.erase(pages[index], pages[index + 1] - pages[index]);
  test::write_file_bytes(path, bytes);
}

// One backend decodes a row of files, each as libvorbisfile does, bit for
// bit: files encoded alike share the setup parsed for the first of them,
// and one encoded otherwise (another rate, channel count or quality) must
// not be given it.
TEST_F(VorbisBackendTest, DecodesWhatLibvorbisfileDecodes) {
  test::write_ogg_tone(dir / "a.ogg", {.frequency_hz = 220.0, .frames = 30000});
  test::write_ogg_tone(dir / "b.ogg", {.frequency_hz = 330.0, .decay_seconds = 0.2, .frames = 20000});
  test::write_ogg_tone(dir / "mono.ogg", {.sample_rate = 44100, .channels = 1, .frames = 25000});
  test::write_ogg_vorbis(dir / "noise.ogg", test::noise_samples(40000, 2, 0.3), 48000, 2, 0.5f);
  concatenate(dir / "chained.ogg", {dir / "mono.ogg", dir / "a.ogg", dir / "noise.ogg"});
  std::filesystem::copy_file(dir / "noise.ogg", dir / "holed.ogg");
  drop_page(dir / "holed.ogg", 5);
  std::filesystem::copy_file(dir / "noise.ogg", dir / "cut.ogg");
  test::cut_file(dir / "cut.ogg", std::filesystem::file_size(dir / "cut.ogg") * 2 / 3);

  // One backend serves the whole row, so a setup kept from an earlier file can reach a later one;
  // a.ogg and b.ogg come round again after files encoded otherwise.
  const VorbisBackend backend;
  for (const char* name :
       {"a.ogg", "b.ogg", "mono.ogg", "a.ogg", "noise.ogg", "chained.ogg", "holed.ogg", "cut.ogg", "b.ogg"}) {
    SCOPED_TRACE(name);
    auto source = backend.open(dir / name);
    ASSERT_TRUE(source) << source.error().text;
    ASSERT_TRUE((*source)->create_decoder());
    const Decoded ours = decode_all(**source);
    const Decoded theirs = decode_with_vorbisfile(dir / name);
    EXPECT_EQ(ours.last.kind, DecodeStepKind::EndOfStream);
    // Without this, two empty decodes would count as equal.
    EXPECT_GT(ours.frames.size(), 0u);
    EXPECT_TRUE(ours.frames == theirs.frames) << ours.frames.size() << " against " << theirs.frames.size() << " frames";
    // There is one rate per block, so this also demands as many blocks as libvorbisfile returns
    // reads with data, not just the same rates.
    EXPECT_TRUE(ours.rates == theirs.rates);
  }
}

// Sources that share a setup decode side by side, a block each in turn, as
// the decode worker reads its streams.
TEST_F(VorbisBackendTest, SourcesSharingASetupDecodeSideBySide) {
  const std::vector<std::filesystem::path> files{dir / "1.ogg", dir / "2.ogg", dir / "3.ogg"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    test::write_ogg_tone(files[i], {.frequency_hz = 200.0 * static_cast<double>(i + 1), .frames = 20000 + 7000 * i});
  }
  const VorbisBackend backend;
  std::vector<std::unique_ptr<DecodeSource>> sources;
  std::vector<Decoded> ours(files.size());
  for (const auto& file : files) {
    auto source = backend.open(file);
    ASSERT_TRUE(source);
    ASSERT_TRUE((*source)->create_decoder());
    sources.push_back(std::move(*source));
  }
  // Counts the sources that have not ended yet; the inner loop lowers it, so the header has no
  // step of its own.
  for (std::size_t open = files.size(); open > 0;) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (sources[i] == nullptr) continue;
      const DecodeStep step = next_audio_block(*sources[i]);
      if (step.kind != DecodeStepKind::Frames) {
        EXPECT_EQ(step.kind, DecodeStepKind::EndOfStream);
        // The lengths are 20000, 27000 and 34000 frames, so sources can be destroyed while others
        // are still decoding, and the shared setup has to survive that.
        sources[i].reset();
        --open;
        continue;
      }
      for (std::uint64_t f = 0; f < step.block.frames; ++f) ours[i].frames.push_back(stereo_frame(step.block, f));
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(ours[i].frames == decode_with_vorbisfile(files[i]).frames) << files[i];
  }
}

// Threads that open alike files at once (bank assembly's prefixes) each
// decode what libvorbisfile decodes, whichever of them parsed the setup.
TEST_F(VorbisBackendTest, ThreadsOpeningAlikeFilesAtOnceDecodeAlike) {
  const std::vector<std::filesystem::path> files{dir / "1.ogg", dir / "2.ogg", dir / "3.ogg", dir / "4.ogg"};
  std::vector<std::vector<StereoFrame>> want;
  for (std::size_t i = 0; i < files.size(); ++i) {
    test::write_ogg_tone(files[i], {.frequency_hz = 150.0 * static_cast<double>(i + 1), .frames = 9000});
    want.push_back(decode_with_vorbisfile(files[i]).frames);
  }
  const VorbisBackend backend;
  // Sized in full before the threads start: each thread then writes only its own got[t], and no
  // lock is needed.
  std::vector<std::vector<std::vector<StereoFrame>>> got(files.size(), std::vector<std::vector<StereoFrame>>(3));
  {
    // The jthreads join when this scope ends, so the comparisons below see finished results.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < files.size(); ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (std::size_t round = 0; round < 3; ++round) {
          // Each thread starts at a different file and moves on: thread 3 reads files 3, 0 and 1.
          // Over the rounds every file is opened by three threads.
          auto source = backend.open(files[(t + round) % files.size()]);
          // An early return leaves this result empty, which the comparison with the wanted frames
          // then reports.
          if (!source || !(*source)->create_decoder()) return;
          got[t][round] = decode_all(**source).frames;
        }
      });
    }
  }
  for (std::size_t t = 0; t < files.size(); ++t) {
    for (std::size_t round = 0; round < 3; ++round) {
      EXPECT_TRUE(got[t][round] == want[(t + round) % files.size()]) << "thread " << t << ", file " << round;
    }
  }
}

TEST(VorbisErrorText, OurTextForEveryCode) {
  EXPECT_EQ(vorbis_error_text(OV_ENOTVORBIS), "not Vorbis data");
  EXPECT_EQ(vorbis_error_text(OV_EBADPACKET), "invalid packet");
  EXPECT_EQ(vorbis_error_text(OV_HOLE), "interruption in the data");
  EXPECT_EQ(vorbis_error_text(-999), "unknown decoder error");
  // Each of these libvorbis codes must have a text of its own rather than the fallback that -999
  // gets.
  for (int code : {OV_FALSE, OV_EOF, OV_HOLE, OV_EREAD, OV_EFAULT, OV_EIMPL, OV_EINVAL, OV_ENOTVORBIS, OV_EBADHEADER,
                   OV_EVERSION, OV_ENOTAUDIO, OV_EBADPACKET, OV_EBADLINK, OV_ENOSEEK}) {
    EXPECT_NE(vorbis_error_text(code), "unknown decoder error") << code;
  }
}

}  // namespace
}  // namespace tambrelo
