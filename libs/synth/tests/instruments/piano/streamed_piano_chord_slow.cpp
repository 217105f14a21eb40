// A 24-note chord under the pedal: 390 blocks of 256 frames at 48 kHz with the
// product's streaming limits, each block once the decode worker has made two
// whole passes since the last one or sleeps with nothing to do (what a
// device's period gives it on an idle machine; the real-time pace itself is
// the benchmarks' figure). The worker must keep every voice's tail ring ahead
// of the audio side.

#include <atomic>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generated_piano_bank.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

TEST(StreamedPianoChord, TwentyFourNotesUnderThePedalStreamWithoutUnderruns) {
  const piano_test::GeneratedBank files(3.0);
  auto bank = files.bank(StreamedPianoConfig{});  // 64 voices, 16384-frame rings, 1024 commands
  auto piano = piano_test::streamed_piano(bank, 48);

  std::vector<std::uint8_t> chord;
  for (int i = 0; i < 24; ++i) chord.push_back(static_cast<std::uint8_t>(36 + i * 5 / 2));
  std::vector<float> left(256), right(256);
  std::size_t peak_voices = 0;
  float loudest = 0.0f;
  std::uint64_t allocations = 0;

  const std::atomic<std::uint64_t>& passes = piano->runtime()->shared()->passes;
  const Doorbell& worker_bell = piano->runtime()->shared()->work;
  for (int block = 0; block < 390; ++block) {
    // The pass under way may have begun before the last block: two more
    // begin after it.
    const std::uint64_t seen = passes.load(std::memory_order_acquire);
    ASSERT_TRUE(piano_test::eventually(
        [&] { return passes.load(std::memory_order_acquire) >= seen + 3 || worker_bell.sleeping(); }));
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    test::RealtimeGuard guard;
    if (block == 0) {
      piano->set_sustain(true);
      for (std::size_t i = 0; i < chord.size(); ++i) piano->note_on(chord[i], 0.0f, i % 2 ? 0.9f : 0.55f);
    }
    if (block == 60) {
      for (std::uint8_t key : chord) piano->note_off(key);  // held by the pedal; the one-shots start
    }
    if (block == 300) piano->set_sustain(false);
    piano->render(left, right);
    guard.disarm();
    allocations += guard.allocations();
    peak_voices = std::max(peak_voices, piano->pool().active_count());
    loudest = std::max(loudest, piano_test::peak(left));
  }

  const PianoStreamStats& stats = *bank->stats();
  EXPECT_EQ(stats.underrun_frames(), 0u);
  EXPECT_EQ(stats.dropped_starts(), 0u);
  EXPECT_EQ(stats.decode_errors(), 0u);
  EXPECT_EQ(stats.non_worker_decode_attempts(), 0u);
  EXPECT_GT(stats.worker_decode_packets(), 0u);
  EXPECT_GE(peak_voices, 24u);
  EXPECT_GT(loudest, 0.1f);
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(piano->active_voice_count(), 0u);  // still releasing at the end
}

}  // namespace
}  // namespace tambrelo
