#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "piano_test_support.hpp"
#include "support/ogg_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "support/scripted_decoder.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"

namespace tambrelo {
namespace {

using Kind = StreamEndpoint::Read::Kind;
using std::chrono::milliseconds;

PianoStreamRuntime started(const PianoBank& bank, std::uint64_t voices,
                           std::shared_ptr<const DecodeBackend> backend = vorbis_backend()) {
  auto runtime = start_stream_runtime(bank, voices, std::move(backend));
  if (!runtime) {
    ADD_FAILURE() << display(runtime.error());
    std::abort();
  }
  return std::move(*runtime);
}

// Reads one tail record straight from the slot's ring, waiting for it.
std::optional<TailFrame> next_record(const PianoStreamRuntime& runtime, std::size_t slot) {
  std::optional<TailFrame> record;
  piano_test::eventually([&] {
    record = runtime.shared()->tails_out[slot].try_pop();
    runtime.shared()->work.ring();  // as a voice does once its ring has room
    return record.has_value();
  });
  return record;
}

// A bank of scripted ramp files: asset i is "/bank/i.ogg" with total frames.
struct ScriptedBank {
  std::shared_ptr<test::ScriptedDecodeBackend> backend = std::make_shared<test::ScriptedDecodeBackend>();
  std::vector<PianoAsset> assets;

  ScriptedBank& add(std::uint64_t total, std::optional<test::ScriptedFile> file = std::nullopt) {
    const std::string path = "/bank/" + std::to_string(assets.size()) + ".ogg";
    backend->add(path, file ? *file : test::ramp_file(48000, 2, total, 1024));
    assets.push_back(piano_test::scripted_asset(path, {total, 48000, 2}));
    return *this;
  }
  PianoBank bank(StreamedPianoConfig config = {}, std::optional<AuxBank> aux = std::nullopt) {
    return piano_test::bank_of(assets, config, std::move(aux));
  }
};

TEST(StreamCommand, PacksItsFourFields) {
  struct Case {
    std::uint32_t generation;
    std::uint16_t asset;
    std::uint8_t kind, slot;
  } cases[] = {{1, 0, 1, 0}, {0xFFFFFFFFu, 0xFFFF, 2, 63}, {7, 641, 9, 255}};
  for (const Case& c : cases) {
    StreamCommand command = StreamCommand::pack(c.generation, c.asset, c.kind, c.slot);
    EXPECT_EQ(command.generation(), c.generation);
    EXPECT_EQ(command.asset(), c.asset);
    EXPECT_EQ(command.kind(), c.kind);
    EXPECT_EQ(command.slot(), c.slot);
  }
  EXPECT_EQ(StreamCommand::start(5, 3, 2).word, 0x0201000300000005u);
  EXPECT_EQ(StreamCommand::stop(5, 2).word, 0x0202000000000005u);
}

TEST(StartStreamRuntime, MainAndAuxiliaryVoicesMustFitTheBank) {
  ScriptedBank files;
  files.add(48000);
  auto aux = AuxBank::build({AuxLayer(0, 60)}, {AuxLayer(0, 60)}, {{0, 0.0f}}, {}, {8, 4, 2});
  ASSERT_TRUE(aux);
  PianoBank bank = files.bank({}, *aux);

  auto fits = start_stream_runtime(bank, 48, files.backend);
  ASSERT_TRUE(fits) << display(fits.error());
  EXPECT_EQ(fits->slots(), 62u);
  EXPECT_EQ(fits->shared()->tails_out.size(), 62u);
  EXPECT_EQ(fits->shared()->tails_out[0].capacity(), 16384u);
  EXPECT_EQ(fits->shared()->commands_in.capacity(), 1024u);
  EXPECT_TRUE(start_stream_runtime(bank, 50, files.backend));

  auto refused = start_stream_runtime(bank, 64, files.backend);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PcmError::invalid_input("streamed piano requested 64 main + 14 auxiliary voices but bank "
                                                     "permits at most 64 total voices"));
  auto overflow = start_stream_runtime(bank, std::numeric_limits<std::uint64_t>::max(), files.backend);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), PcmError::invalid_input("streamed piano total voice count overflow"));
}

class StreamRealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::write_ogg_tone(*dir_ / "c3.ogg", {.frequency_hz = test::key_frequency(48), .frames = 48000});
    test::write_ogg_tone(
        *dir_ / "c5.ogg",
        {.frequency_hz = test::key_frequency(72), .sample_rate = 44100, .channels = 1, .frames = 44100});
  }
  static void TearDownTestSuite() { delete dir_; }

  StreamRealFiles()
      : bank_(piano_test::bank_of({piano_test::decoded_asset(*dir_ / "c3.ogg", {48000, 48000, 2}),
                                   piano_test::decoded_asset(*dir_ / "c5.ogg", {44100, 44100, 1})})) {}

  static test::TempDir* dir_;
  PianoBank bank_;
};
test::TempDir* StreamRealFiles::dir_ = nullptr;

TEST_F(StreamRealFiles, VoiceReceivesTheFileBehindItsPrefixWithoutAllocating) {
  const int threads_before = piano_test::decode_worker_threads();
  {
    PianoStreamRuntime runtime = started(bank_, 2);
    EXPECT_TRUE(piano_test::eventually([&] { return piano_test::decode_worker_threads() == threads_before + 1; }));
    StreamEndpoint first = runtime.endpoint(0);
    StreamEndpoint second = runtime.endpoint(1);

    struct Stream {
      StreamEndpoint* endpoint;
      std::uint16_t asset;
      std::filesystem::path file;
      std::vector<StereoFrame> frames;
      bool ended = false;
    } streams[] = {{&first, 0, *dir_ / "c3.ogg", {}}, {&second, 1, *dir_ / "c5.ogg", {}}};
    for (Stream& s : streams) s.frames.reserve(48000);

    // The audio side of two voices: start, then pop frames as a voice would.
    std::uint64_t underruns = 0;
    test::RealtimeGuard guard;
    for (Stream& s : streams) ASSERT_TRUE(s.endpoint->start(s.asset));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(streams[0].ended && streams[1].ended) && std::chrono::steady_clock::now() < deadline) {
      for (Stream& s : streams) {
        if (s.ended) continue;
        StreamEndpoint::Read read = s.endpoint->fetch();
        if (read.kind == Kind::Frame) s.frames.push_back(read.frame);
        if (read.kind == Kind::Underrun) ++underruns;
        if (read.kind == Kind::Ended) {
          s.ended = true;
          s.endpoint->stop();
        }
      }
    }
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);

    for (Stream& s : streams) {
      SCOPED_TRACE(s.file.filename().string());
      EXPECT_TRUE(s.ended);
      EXPECT_FALSE(s.endpoint->stream_open());
      const auto reference = piano_test::reference_decode(s.file);
      const std::uint64_t prefix = bank_.assets()[s.asset].prefix->frames();
      ASSERT_EQ(s.frames.size(), reference.size() - prefix);
      EXPECT_EQ(s.frames.front(), reference[prefix]);
      EXPECT_TRUE(std::equal(s.frames.begin(), s.frames.end(), reference.begin() + static_cast<long>(prefix)));
    }
    const PianoStreamStats& stats = *bank_.stats();
    EXPECT_EQ(stats.underrun_frames(), underruns);
    EXPECT_EQ(stats.decode_errors(), 0u);
    EXPECT_EQ(stats.last_decode_error(), StreamFailure::None);
    EXPECT_GT(stats.worker_decode_packets(), 0u);
    EXPECT_EQ(stats.non_worker_decode_attempts(), 0u);
    EXPECT_EQ(stats.stale_frames(), 0u);
    EXPECT_TRUE(piano_test::eventually([&] { return stats.active_streams() == 0; }));
  }
  // Dropping the runtime stopped and joined its worker.
  EXPECT_EQ(piano_test::decode_worker_threads(), threads_before);
}

TEST(StreamRuntime, EndRecordsTellTheEndOfTheFileFromAFailure) {
  ScriptedBank files;
  files
      .add(13000)                                                                           // 0: ends at its total
      .add(20000, test::ramp_file(48000, 2, 12500, 1024))                                   // 1: cut short
      .add(13000, test::ScriptedFile{TrackInfo{44100, 2}, std::nullopt, std::nullopt, {}})  // 2: wrong rate
      .add(20000, test::ScriptedFile{TrackInfo{48000, 2},
                                     std::nullopt,
                                     std::nullopt,  // 3: the decoder throws
                                     {test::ScriptedStep::ramp(48000, 2, 0, 13000), test::ScriptedStep::raising()}});
  PianoBank bank = files.bank();
  PianoStreamRuntime runtime = started(bank, 5, files.backend);
  std::vector<StreamEndpoint> voices;
  for (std::uint8_t slot = 0; slot < 5; ++slot) voices.push_back(runtime.endpoint(slot));

  struct Case {
    std::uint16_t asset;
    std::uint64_t frames;
    std::uint8_t end;
    StreamFailure failure;
    std::uint64_t errors;
  } cases[] = {{0, 999, kTailEnded, StreamFailure::None, 0},
               // The pass that meets the early end gives up the 242 frames it decoded.
               {1, 256, kTailFailed, StreamFailure::Truncated, 1},
               {2, 0, kTailFailed, StreamFailure::MetadataMismatch, 2},
               // An exception while the records are filled in fails the
               // stream like a decode error, and the worker serves on.
               {3, 768, kTailFailed, StreamFailure::Decode, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    StreamEndpoint& voice = voices[c.asset];
    ASSERT_TRUE(voice.start(c.asset));
    for (std::uint64_t i = 0; i < c.frames; ++i) {
      auto record = next_record(runtime, c.asset);
      ASSERT_TRUE(record);
      ASSERT_EQ(record->generation, voice.generation());
      ASSERT_EQ(record->end, kTailAudio) << i;
      ASSERT_EQ(record->left, test::ramp_sample(0, 12001 + i));
    }
    auto end = next_record(runtime, c.asset);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, c.end);
    EXPECT_EQ(end->generation, voice.generation());
    EXPECT_EQ(bank.stats()->decode_errors(), c.errors);
    if (c.errors != 0) {
      EXPECT_EQ(bank.stats()->last_decode_error(), c.failure);
    }
  }

  // An asset index the bank does not have fails as a metadata mismatch.
  VoiceStreamState& state = runtime.shared()->states[4];
  state.generation.store(9);
  state.active.store(1);
  ASSERT_TRUE(runtime.shared()->commands_in.try_push(StreamCommand::start(9, 77, 4)));
  runtime.shared()->work.ring();  // as a voice does when it pushes
  auto end = next_record(runtime, 4);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->end, kTailFailed);
  EXPECT_EQ(end->generation, 9u);
  EXPECT_EQ(bank.stats()->decode_errors(), 4u);
  EXPECT_EQ(bank.stats()->last_decode_error(), StreamFailure::MetadataMismatch);
}

// The worker writes its records four at a time and the rest one by one: the
// nine tail frames 12001..12009 take both ways, with NaN, infinities and -0.
TEST(StreamRuntime, RecordsReadNonFiniteSamplesAsZeroAndMonoFilesOnBothSides) {
  constexpr std::uint64_t kTotal = 12010;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> lefts = {nan, inf, -0.0f, 0.5f, -inf, -0.25f, 0.0f, 3.0e38f, nan};
  const std::vector<float> rights = {-0.0f, nan, 1.0e-40f, -inf, 0.75f, inf, nan, -1.0f, -inf};
  for (std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{1}}) {
    SCOPED_TRACE(channels);
    test::ScriptedFile file = test::ramp_file(48000, channels, kTotal, 1024);
    for (std::uint64_t i = 0; i < lefts.size(); ++i) {
      const std::uint64_t frame = 12001 + i;
      file.steps[frame / 1024].planes[0][frame % 1024] = lefts[i];
      if (channels == 2) file.steps[frame / 1024].planes[1][frame % 1024] = rights[i];
    }
    auto backend = std::make_shared<test::ScriptedDecodeBackend>();
    backend->add("/bank/0.ogg", file);
    PianoBank bank = piano_test::bank_of({piano_test::scripted_asset("/bank/0.ogg", {kTotal, 48000, channels})});
    PianoStreamRuntime runtime = started(bank, 1, backend);
    StreamEndpoint voice = runtime.endpoint(0);
    ASSERT_TRUE(voice.start(0));
    const auto read_as = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    for (std::uint64_t i = 0; i < lefts.size(); ++i) {
      auto record = next_record(runtime, 0);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->generation, voice.generation());
      EXPECT_EQ(record->end, kTailAudio);
      const float left = read_as(lefts[i]);
      const float right = channels == 2 ? read_as(rights[i]) : left;
      EXPECT_EQ(record->left, left) << i;
      EXPECT_EQ(std::signbit(record->left), std::signbit(left)) << i;
      EXPECT_EQ(record->right, right) << i;
      EXPECT_EQ(std::signbit(record->right), std::signbit(right)) << i;
    }
    auto end = next_record(runtime, 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->end, kTailEnded);
  }
}

TEST(StreamRuntime, StartsTheVoiceNoLongerWantsOpenNothing) {
  ScriptedBank files;
  files.add(48000);
  PianoBank bank = files.bank();
  PianoStreamRuntime runtime = started(bank, 1, files.backend);
  StreamShared& shared = *runtime.shared();

  // Generation 4 was asked for, but the voice has since gone inactive.
  shared.states[0].generation.store(4);
  ASSERT_TRUE(shared.commands_in.try_push(StreamCommand::start(4, 0, 0)));
  shared.work.ring();
  // And a start of an older generation than the slot now holds.
  shared.states[0].generation.store(5);
  shared.states[0].active.store(1);
  ASSERT_TRUE(shared.commands_in.try_push(StreamCommand::start(4, 0, 0)));
  shared.work.ring();
  // Commands for slots the runtime does not have change nothing.
  ASSERT_TRUE(shared.commands_in.try_push(StreamCommand::start(5, 0, 40)));
  shared.work.ring();
  ASSERT_TRUE(piano_test::eventually([&] { return shared.commands_in.size() == 0; }));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(files.backend->opens(), 0u);
  EXPECT_EQ(shared.tails_out[0].size(), 0u);

  ASSERT_TRUE(shared.commands_in.try_push(StreamCommand::start(5, 0, 0)));
  shared.work.ring();
  EXPECT_TRUE(piano_test::eventually([&] { return files.backend->opens() == 1; }));
}

TEST(StreamRuntime, RestartedVoiceSkipsStaleFramesAndCountsThem) {
  ScriptedBank files;
  files.add(96000).add(96000, test::ScriptedFile{});
  // Asset 1 reads as negative ramps so its frames are told apart.
  test::ScriptedFile negated = test::ramp_file(48000, 2, 96000, 1024);
  for (auto& step : negated.steps) {
    for (auto& plane : step.planes) {
      for (float& s : plane) s = -s - 1.0f;
    }
  }
  files.backend->add("/bank/1.ogg", negated);
  PianoBank bank = files.bank();
  PianoStreamRuntime runtime = started(bank, 1, files.backend);
  StreamEndpoint voice = runtime.endpoint(0);
  TailRing::Consumer& ring = runtime.shared()->tails_out[0];

  ASSERT_TRUE(voice.start(0));
  // A full ring: the worker can put none of the new note's frames among the
  // old ones before the voice reads, however late the worker runs.
  ASSERT_TRUE(piano_test::eventually([&] { return ring.size() == ring.capacity(); }));
  // The ring's consumer flag is busy at the restart, so the old frames stay.
  ASSERT_TRUE(ring.hold_flag_for_test());
  ASSERT_TRUE(voice.start(1));
  ring.release_flag_for_test();
  EXPECT_EQ(voice.generation(), 2u);
  const std::uint64_t left_over = ring.size();

  std::optional<StreamEndpoint::Read> first;
  ASSERT_TRUE(piano_test::eventually([&] {
    StreamEndpoint::Read read = voice.fetch();
    if (read.kind == Kind::Frame) first = read;
    return first.has_value();
  }));
  EXPECT_EQ(first->frame, (StereoFrame{-test::ramp_sample(0, 12001) - 1.0f, -test::ramp_sample(1, 12001) - 1.0f}));
  EXPECT_EQ(left_over, ring.capacity());
  EXPECT_GE(bank.stats()->stale_frames(), left_over);
}

TEST(StreamRuntime, FullCommandRingDropsStartsAndStopsAndBusyRingsUnderrun) {
  ScriptedBank files;
  files.add(48000);
  PianoBank bank = files.bank({64, 1, 16384, 2, 134217728});
  PianoStreamRuntime runtime = started(bank, 3, files.backend);
  StreamShared& shared = *runtime.shared();
  std::vector<StreamEndpoint> voices{runtime.endpoint(0), runtime.endpoint(1), runtime.endpoint(2)};

  // Holding the worker's side keeps the two-slot command ring full.
  ASSERT_TRUE(shared.commands_out.hold_flag_for_test());
  test::RealtimeGuard guard;
  const bool started_0 = voices[0].start(0);
  const bool started_1 = voices[1].start(0);
  const bool started_2 = voices[2].start(0);
  const StreamEndpoint::Read refused_read = voices[2].fetch();
  const StreamEndpoint::Read empty_read = voices[0].fetch();
  voices[1].stop();
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);

  EXPECT_TRUE(started_0);
  EXPECT_TRUE(started_1);
  EXPECT_FALSE(started_2);
  EXPECT_FALSE(voices[2].stream_open());
  EXPECT_EQ(shared.states[2].active.load(), 0u);
  EXPECT_EQ(refused_read.kind, Kind::Ended);  // plays its prefix only
  EXPECT_EQ(bank.stats()->dropped_starts(), 1u);
  EXPECT_EQ(empty_read.kind, Kind::Underrun);  // nothing decoded yet
  EXPECT_EQ(bank.stats()->dropped_cancels(), 1u);
  EXPECT_FALSE(voices[1].stream_open());
  EXPECT_EQ(shared.states[1].active.load(), 0u);
  shared.commands_out.release_flag_for_test();
  // A worker that woke while the flag was held found no command and slept;
  // in the program no other thread takes its flag, so the next ring is a
  // voice's.
  shared.work.ring();

  // Voice 0 streams; a busy consumer flag reads as an underrun too.
  ASSERT_TRUE(piano_test::eventually([&] { return shared.tails_out[0].size() > 0; }));
  ASSERT_TRUE(shared.tails_out[0].hold_flag_for_test());
  EXPECT_EQ(voices[0].fetch().kind, Kind::Underrun);
  shared.tails_out[0].release_flag_for_test();
  EXPECT_EQ(voices[0].fetch().kind, Kind::Frame);
  EXPECT_EQ(bank.stats()->underrun_frames(), 2u);
  // Voice 1's stop was lost, but the worker saw it go inactive and opened
  // nothing for it.
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(shared.tails_out[1].size(), 0u);
  EXPECT_EQ(files.backend->opens(), 1u);
}

TEST(StreamRuntime, ActiveStreamsAddUpOverRuntimesOfOneBank) {
  ScriptedBank files;
  files.add(480000);
  PianoBank bank = files.bank();
  const PianoStreamStats& stats = *bank.stats();
  auto a = std::make_unique<PianoStreamRuntime>(started(bank, 3, files.backend));
  auto b = std::make_unique<PianoStreamRuntime>(started(bank, 2, files.backend));
  std::vector<StreamEndpoint> voices;
  for (std::uint8_t slot = 0; slot < 3; ++slot) voices.push_back(a->endpoint(slot));
  for (std::uint8_t slot = 0; slot < 2; ++slot) voices.push_back(b->endpoint(slot));
  for (StreamEndpoint& v : voices) ASSERT_TRUE(v.start(0));
  // Nobody reads the rings, so every decoder stays open once its ring is full.
  ASSERT_TRUE(piano_test::eventually([&] { return stats.active_streams() == 5; }));

  // An idle runtime on the same bank leaves the others' share alone.
  {
    PianoStreamRuntime idle = started(bank, 4, files.backend);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(stats.active_streams(), 5u);
  }
  EXPECT_EQ(stats.active_streams(), 5u);

  // A voice that went inactive is closed even though its stop command never came.
  a->shared()->states[2].active.store(0);
  a->shared()->work.ring();  // a stop rings even when its command was dropped
  EXPECT_TRUE(piano_test::eventually([&] { return stats.active_streams() == 4; }));

  voices.clear();
  a.reset();
  EXPECT_EQ(stats.active_streams(), 2u);
  b.reset();
  EXPECT_EQ(stats.active_streams(), 0u);
}

// A pass after a ring fills every ring with room, so a voice rings once as
// its ring falls below half: a stream whose file has ended does not wake the
// worker at every run it takes from there on.
TEST(StreamEndpoint, WakesTheWorkerOnceEachTimeItsRingFallsBelowHalf) {
  auto shared = std::make_shared<StreamShared>(8, 1024, 1, std::make_shared<PianoStreamStats>());
  StreamEndpoint voice(shared, 0);
  ASSERT_TRUE(voice.start(0));
  EXPECT_TRUE(shared->work.take());  // the start rings for the empty ring
  const std::vector<TailFrame> full(1024, TailFrame{voice.generation(), 0.25f, -0.25f, kTailAudio});
  for (int refill = 0; refill < 2; ++refill) {
    SCOPED_TRACE(refill);
    ASSERT_EQ(shared->tails_in[0].push_slice(full), full.size());
    // Runs of 128 leave 896, 768, 640, 512 and then 384 frames: that run rings.
    std::vector<std::size_t> rung_at;
    for (std::size_t frame = 0; frame < full.size(); ++frame) {
      ASSERT_EQ(voice.fetch().kind, Kind::Frame);
      if (shared->work.take()) rung_at.push_back(frame);
    }
    EXPECT_EQ(rung_at, std::vector<std::size_t>{4 * StreamEndpoint::kStagedRecords});
    // The empty ring underruns without ringing again.
    EXPECT_EQ(voice.fetch().kind, Kind::Underrun);
    EXPECT_FALSE(shared->work.take());
  }
}

// Runs read through staged_window() give the frames, stale counts and stop
// that fetch() gives one by one, where a run wraps around the end of the
// ring's slots and a stale or end record lies on either side of the wrap.
TEST(StreamEndpoint, StagedRunsEqualFetchesAcrossTheRingsWrap) {
  struct Case {
    const char* name;
    std::size_t wrap;                  // records before the end of the slots
    std::size_t stale_from, stale_to;  // records [from, to) of an older generation
    std::size_t end_at;                // the end record's place; later records are not read
  };
  const Case cases[] = {
      {"all frames, wrap in mid-run", 37, 0, 0, 300},  {"stale before the wrap", 37, 9, 10, 300},
      {"stale just before the wrap", 37, 36, 37, 300}, {"stale right after the wrap", 37, 37, 39, 300},
      {"stale across the wrap", 40, 38, 43, 300},      {"end right after the wrap", 37, 0, 0, 37},
      {"end before the wrap", 37, 0, 0, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Side {
      std::shared_ptr<StreamShared> shared =
          std::make_shared<StreamShared>(8, 512, 1, std::make_shared<PianoStreamStats>());
      StreamEndpoint endpoint{shared, 0};
      std::vector<StereoFrame> frames;
      Kind stop = Kind::Frame;
    };
    Side sides[2];
    for (Side& side : sides) {
      // Moves the ring's read and write on to `wrap` records before the end.
      const std::vector<TailFrame> filler(512 - c.wrap);
      ASSERT_EQ(side.shared->tails_in[0].push_slice(filler), filler.size());
      ASSERT_EQ(side.shared->tails_out[0].discard(), filler.size());
      ASSERT_TRUE(side.endpoint.start(0));
      std::vector<TailFrame> records;
      for (std::size_t j = 0; j < 300; ++j) {
        const bool stale = j >= c.stale_from && j < c.stale_to;
        const std::uint32_t generation = side.endpoint.generation() + (stale ? 3 : 0);
        records.push_back(
            {generation, static_cast<float>(j), -static_cast<float>(j), j == c.end_at ? kTailEnded : kTailAudio});
      }
      ASSERT_EQ(side.shared->tails_in[0].push_slice(records), records.size());
    }
    // Side 0 takes whole runs where there are some, side 1 one frame a call.
    while (sides[0].stop == Kind::Frame) {
      const std::span<TailFrame> run = sides[0].endpoint.staged_window(0);
      for (const TailFrame& record : run) sides[0].frames.push_back({record.left, record.right});
      sides[0].endpoint.take_staged(run.size());
      if (!run.empty()) continue;
      const StreamEndpoint::Read read = sides[0].endpoint.fetch();
      sides[0].stop = read.kind;
      if (read.kind == Kind::Frame) sides[0].frames.push_back(read.frame);
    }
    while (sides[1].stop == Kind::Frame) {
      const StreamEndpoint::Read read = sides[1].endpoint.fetch();
      sides[1].stop = read.kind;
      if (read.kind == Kind::Frame) sides[1].frames.push_back(read.frame);
    }
    EXPECT_EQ(sides[0].frames, sides[1].frames);
    EXPECT_EQ(sides[0].stop, sides[1].stop);
    EXPECT_EQ(sides[0].frames.size(), std::min<std::size_t>(c.end_at, 300) - (c.stale_to - c.stale_from));
    EXPECT_EQ(sides[0].shared->stats->stale_frames(), sides[1].shared->stats->stale_frames());
  }
}

TEST(StreamRuntime, IdleWorkerDecodesNothing) {
  ScriptedBank files;
  files.add(48000);
  PianoBank bank = files.bank();
  PianoStreamRuntime runtime = started(bank, 8, files.backend);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(bank.stats()->active_streams(), 0u);
  EXPECT_EQ(bank.stats()->worker_decode_packets(), 0u);
  EXPECT_EQ(files.backend->opens(), 0u);
}

}  // namespace
}  // namespace tambrelo
