// The Studio Grand patch's instrument built from what discovery loads: the
// streamed piano from the fixture bank, or the built-in piano when the bank
// fails a check.

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/actor_audio/patch_instruments.hpp"
#include "audio/discovery/discovery.hpp"
#include "bank_fixture.hpp"
#include "fixture_bank/fixture_contract.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;
using test::kNeverCancel;
using test::Reports;

const fs::path kBuiltBank = TAMBRELO_FIXTURE_BANK_DIR;
constexpr std::size_t kBlock = 96;  // the engine's block, 2 ms at 48 kHz

// The Studio Grand patch's instrument, as an output builds its track.
std::unique_ptr<Instrument> studio_grand(const PianoLibrary& library) {
  const InstrumentSpec spec = instrument_spec_for_patch(PatchId::StudioGrand, library);
  EXPECT_EQ(std::get<InstrumentSpec::Piano>(spec.value).source.kind(), library.piano_source().kind());
  auto built = build_instrument(48000.0f, spec, nullptr, false);
  EXPECT_TRUE(built);
  return built ? std::move(*built) : nullptr;
}

// Plays middle C at velocity 0.8 for `frames`, block by block at the pace of
// a device, with the allocation guard armed around every render.
std::vector<float> play_middle_c(Instrument& piano, std::size_t frames, std::uint64_t& allocations) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  piano.note_on(60, 0.0f, 0.8f);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < frames; at += kBlock) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / 48000));
    test::RealtimeGuard guard;
    piano.render(std::span(left).subspan(at, kBlock), std::span(right).subspan(at, kBlock));
    allocations += guard.allocations();
  }
  return left;
}

// Interpolated upward zero crossings: the mean frequency between the first and last.
double measured_frequency(std::span<const float> samples) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      crossings.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    }
  }
  if (crossings.size() < 2) return 0.0;
  return static_cast<double>(crossings.size() - 1) * 48000.0 / (crossings.back() - crossings.front());
}

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(StudioGrand, PlaysTheStreamedPianoFromTheFixtureBank) {
  const auto result = load_piano_bank(kBuiltBank, Reports{}.sink(), kNeverCancel, fixture_bank_contract());
  const PianoLibrary library(std::get<BankDiscovery::Loaded>(result.value));
  ASSERT_EQ(library.status().report_name(), "ready");
  ASSERT_EQ(library.piano_source().kind(), 2);
  auto piano = studio_grand(library);
  ASSERT_NE(piano, nullptr);

  // Through the 250 ms prefix into the streamed tail, up to the recording's end.
  std::uint64_t allocations = 0;
  const std::vector<float> left = play_middle_c(*piano, 14400, allocations);
  EXPECT_EQ(allocations, 0u);

  // Middle C was recorded 6 cents sharp; its region's tune brings it to pitch.
  const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
  EXPECT_NEAR(measured_frequency(std::span(left).subspan(2400, 11000)), c4, c4 * 2e-3);
  EXPECT_GT(rms(std::span(left).subspan(12000, 2000)), 1e-3);  // the tail, after the prefix

  const auto stats = library.stream_stats();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->underrun_frames(), 0u);
  EXPECT_EQ(stats->decode_errors(), 0u);
  EXPECT_GT(stats->worker_decode_packets(), 0u);
}

TEST(StudioGrand, ADamagedBankLeavesTheBuiltInPianoPlaying) {
  test::TempDir temp;
  const fs::path bank = temp.path() / "salamander-grand-v3";
  fs::copy(kBuiltBank, bank, fs::copy_options::recursive);
  fixture::GeneratedBank generated;
  generated.bank_folder = bank;
  generated.audio_root = bank / "bank";
  fixture::truncate_file(generated, "samples/sustain/60v13.ogg", 100);

  const auto result = load_piano_bank(bank, Reports{}.sink(), kNeverCancel, fixture_bank_contract());
  const PianoLibrary library(std::get<BankDiscovery::Loaded>(result.value));
  ASSERT_EQ(library.status().report_name(), "invalid");
  EXPECT_TRUE(
      std::get<BankStatus::Invalid>(library.status().value).reason.starts_with("bank file length mismatch for "));
  ASSERT_EQ(library.piano_source().kind(), 0);
  EXPECT_EQ(library.stream_stats(), nullptr);

  auto piano = studio_grand(library);
  ASSERT_NE(piano, nullptr);
  std::uint64_t allocations = 0;
  const std::vector<float> left = play_middle_c(*piano, 9600, allocations);
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(rms(std::span(left).subspan(2400, 4800)), 1e-3);
}

// A FIFO put in place of a sample after the bank was assembled: the decode
// worker opens it without waiting for a writer, fails that voice's stream,
// and the piano keeps playing and stops as usual.
TEST(StudioGrand, AFifoSwappedInForASampleFailsItsStreamWithoutBlockingTheWorker) {
  test::TempDir temp;
  const fs::path bank = temp.path() / "salamander-grand-v3";
  fs::copy(kBuiltBank, bank, fs::copy_options::recursive);
  const auto result = load_piano_bank(bank, Reports{}.sink(), kNeverCancel, fixture_bank_contract());
  const PianoLibrary library(std::get<BankDiscovery::Loaded>(result.value));
  ASSERT_EQ(library.status().report_name(), "ready");
  // Every velocity layer of middle C, so whichever the note picks is one.
  int swapped = 0;
  for (const auto& entry : fs::directory_iterator(bank / "bank" / "samples" / "sustain")) {
    if (!entry.path().filename().string().starts_with("60v")) continue;
    fs::remove(entry.path());
    ASSERT_EQ(::mkfifo(entry.path().c_str(), 0600), 0) << entry.path();
    ++swapped;
  }
  ASSERT_GT(swapped, 0);

  auto piano = studio_grand(library);
  ASSERT_NE(piano, nullptr);
  std::uint64_t allocations = 0;
  const std::vector<float> left = play_middle_c(*piano, 4800, allocations);
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(rms(std::span(left).subspan(960, 3840)), 1e-3);  // the attack prefix plays from memory

  const auto stats = library.stream_stats();
  ASSERT_NE(stats, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stats->decode_errors() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(stats->decode_errors(), 1u);
  EXPECT_EQ(stats->last_decode_error(), StreamFailure::Open);

  // Dropping the piano joins its decode worker, which is not stuck in an open.
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    piano.reset();
    stopped = true;
  });
  const auto stop_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stopped && std::chrono::steady_clock::now() < stop_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(stopped) << "the decode worker did not stop";
  stopper.join();
}

}  // namespace
}  // namespace tambrelo
