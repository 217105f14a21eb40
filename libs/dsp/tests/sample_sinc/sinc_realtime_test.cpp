// The reads allocate nothing, and threads sharing the one table read what a
// single thread reads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"

namespace tambrelo::dsp {
namespace {

// A short loop and a long sample, so reads run in place and gathered.
struct Material {
  // At 3000 samples most windows fit inside and can be read in place. The 20-sample loop is
  // shorter than one 64-tap window, so its reads must gather.
  std::vector<float> long_left = std::vector<float>(3000);
  std::vector<float> long_right = std::vector<float>(3000);
  std::vector<float> loop = std::vector<float>(20);
  Material() {
    for (std::size_t n = 0; n < long_left.size(); ++n) {
      long_left[n] = static_cast<float>(std::sin(0.01 * static_cast<double>(n)));
      long_right[n] = static_cast<float>(std::cos(0.023 * static_cast<double>(n)));
    }
    for (std::size_t n = 0; n < loop.size(); ++n) loop[n] = static_cast<float>(n) / 20.0f;
  }
};

// One pass of every kind of read: single reads in place and gathered, batches
// of four and eight with crossing lanes, both modes.
std::vector<StereoFrame> read_everything(const SincTable& table, const Material& m) {
  std::vector<StereoFrame> out;
  // Each pass appends 2 single frames, 8 batch frames and 4 more, so 200 passes give 2800 and the
  // vector never regrows.
  out.reserve(4096);
  for (int k = 0; k < 200; ++k) {
    // Positions run from -40 to about 3018.6, past both ends of the long sample, while the rate
    // climbs from 0.9 to about 2.11 and so leaves the range 1 to 2 at both ends.
    const double position = -40.0 + 15.37 * k;
    const double rate = 0.9 + 0.0061 * k;
    const bool looping = k % 2 == 0;
    out.push_back(table.read_stereo(m.long_left, m.long_right, position, rate, looping));
    out.push_back(table.read_stereo(m.loop, m.loop, position, rate, looping));
    std::array<SincReadRequest, 8> eight;
    for (std::size_t lane = 0; lane < 8; ++lane) {
      eight[lane] = {m.long_left, m.long_right, position + 377.0 * static_cast<double>(lane), rate};
    }
    // One lane differs in sample and length from its neighbours, so a batch has to handle in-place
    // and gathered lanes together. It is also lane 2 of the batch of four below.
    eight[2] = {m.loop, m.loop, position, rate};
    std::array<StereoFrame, 8> eight_out{};
    table.read_batch8(eight_out, eight, looping);
    const std::array<SincReadRequest, 4> four{eight[0], eight[1], eight[2], eight[3]};
    std::array<StereoFrame, 4> four_out{};
    table.read_batch4(four_out, four, looping);
    out.insert(out.end(), eight_out.begin(), eight_out.end());
    out.insert(out.end(), four_out.begin(), four_out.end());
  }
  return out;
}

TEST(SincRealtimeTest, NoReadAllocates) {
  // The table, the samples and the reserved output all exist before the guard, so their own
  // allocations are not counted. The loop below pushes only six frames into the sixteen reserved.
  const auto table = shared_sinc_table();
  const Material m;
  std::vector<StereoFrame> out;
  out.reserve(16);
  std::array<StereoFrame, 8> eight_out{};
  std::array<StereoFrame, 4> four_out{};
  std::array<SincReadRequest, 8> eight;
  // Lanes step down from 2990 to -510. Lane 0 runs past the end, lanes 6 and 7 begin before the
  // start, and the others lie inside.
  for (std::size_t lane = 0; lane < 8; ++lane) eight[lane] = {m.long_left, m.long_right, 2990.0 - 500.0 * lane, 1.3};
  eight[4] = {m.loop, m.loop, 0x1p63, 2.0};
  const std::array<SincReadRequest, 4> four{eight[3], eight[4], eight[5], eight[0]};

  test::RealtimeGuard guard;
  for (bool looping : {false, true}) {
    out.push_back(table->read_stereo(m.long_left, m.long_right, 1000.5, 1.0, looping));
    out.push_back(table->read_stereo(m.long_left, m.long_right, 5.5, 1.7, looping));
    out.push_back(table->read_stereo(m.loop, m.loop, 0x1p70, 1.0, looping));
    table->read_batch8(eight_out, eight, looping);
    table->read_batch4(four_out, four, looping);
  }
  // Counting ends before the expectations, because the test framework may allocate while it
  // evaluates or reports them.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

TEST(SincRealtimeTest, TwoThreadsSharingTheTableReadWhatOneReads) {
  const Material m;
  // Both threads ask for the table at once; it is built once and shared.
  std::atomic<int> ready{0};
  std::array<std::vector<StereoFrame>, 2> results;
  std::array<const SincTable*, 2> seen{};
  std::array<std::thread, 2> threads;
  for (std::size_t t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      // Each thread announces itself and spins until the other has arrived, so that both calls for
      // the table fall as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      const auto table = shared_sinc_table();
      seen[t] = table.get();
      // Each thread writes only its own element and the main thread reads after the joins, so the
      // results need no lock. Each pass replaces the one before, leaving the last to be compared.
      for (int pass = 0; pass < 3; ++pass) results[t] = read_everything(*table, m);
    });
  }
  for (auto& thread : threads) thread.join();

  const auto table = shared_sinc_table();
  EXPECT_EQ(seen[0], table.get());
  EXPECT_EQ(seen[1], table.get());
  const std::vector<StereoFrame> alone = read_everything(*table, m);
  ASSERT_EQ(results[0].size(), alone.size());
  ASSERT_EQ(results[1].size(), alone.size());
  for (std::size_t k = 0; k < alone.size(); ++k) {
    EXPECT_EQ(results[0][k], alone[k]) << k;
    EXPECT_EQ(results[1][k], alone[k]) << k;
  }
}

}  // namespace
}  // namespace tambrelo::dsp
