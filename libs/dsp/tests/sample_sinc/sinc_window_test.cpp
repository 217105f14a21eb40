// Addressing of positions and rates, and the windows taken in place or
// gathered, on ramps whose samples name their own index.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "tambrelo/dsp/sample_sinc/sinc_table.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Left sample n holds n, right sample n holds -n - 1: a tap shows which sample
// it came from and which channel.
struct Ramp {
  std::vector<float> left;
  std::vector<float> right;
  // The indices are small whole numbers, which a float holds exactly, so taps can be compared for
  // equality and cast back to int.
  explicit Ramp(std::size_t length) : left(length), right(length) {
    std::iota(left.begin(), left.end(), 0.0f);
    for (std::size_t n = 0; n < length; ++n) right[n] = -left[n] - 1.0f;
  }
};

// The sample indices of a gathered window's 64 taps, checked in both channels.
std::vector<int> window_indices(SincWindowPair w) {
  // The left tap gives the index, and the right tap must be its negative minus one. A window that
  // took its channels from different places would therefore fail here, before the caller compares
  // the indices.
  std::vector<int> out;
  for (std::size_t j = 0; j < kSincTaps; ++j) {
    EXPECT_EQ(w.right[j], -w.left[j] - 1.0f) << "tap " << j;
    out.push_back(static_cast<int>(w.left[j]));
  }
  return out;
}

// Runs of indices: {first, count} repeated.
std::vector<int> runs(std::initializer_list<std::pair<int, int>> list) {
  std::vector<int> out;
  for (auto [first, count] : list) {
    for (int k = 0; k < count; ++k) out.push_back(first + k);
  }
  return out;
}
std::vector<int> repeat(int index, int count) { return std::vector<int>(static_cast<std::size_t>(count), index); }
// The first list is taken by value and extended, so calls can be nested to describe clamped,
// running and clamped stretches in order.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One expected result of sinc_address. The row is split here into level and phase row, and the
// test recombines them as level * kSincPhaseRows + phase_row.
struct AddressCase {
  double position;
  double rate;
  std::int64_t integer_part;
  std::uint32_t phase_row;
  double phase_fraction;  // NaN: expected NaN
  std::uint32_t level;
  double level_fraction;
};

TEST(SincAddressTest, PositionsAndRatesBecomeRowsAndFractions) {
  // The fraction of a position is scaled by 512: 100.25 gives row 128, and -0.25 floors to -1 with
  // 0.75 left, so row 384. The rate above 1 is scaled by 32: 1.3 gives 9.6, so level 9 and
  // fraction 0.6. Rates of 1 or less and NaN take level 0, while 2 and above stay on level 31 with
  // fraction 1.
  const AddressCase cases[] = {
      {100.25, 1.0, 100, 128, 0.0, 0, 0.0},
      {-0.25, 1.0, -1, 384, 0.0, 0, 0.0},
      {0.0, 1.0, 0, 0, 0.0, 0, 0.0},
      {3.0, 1.5, 3, 0, 0.0, 16, 0.0},
      {3.0, 1.999, 3, 0, 0.0, 31, 0.968},
      {3.0, 2.0, 3, 0, 0.0, 31, 1.0},
      {3.0, 3.0, 3, 0, 0.0, 31, 1.0},
      {3.0, kInf, 3, 0, 0.0, 31, 1.0},
      {3.0, 0.5, 3, 0, 0.0, 0, 0.0},
      {3.0, -2.0, 3, 0, 0.0, 0, 0.0},
      {3.0, kNaN, 3, 0, 0.0, 0, 0.0},
      {3.0, -kInf, 3, 0, 0.0, 0, 0.0},
      {3.0, 1.3, 3, 0, 0.0, 9, 0.6},
      // Beyond truncation's range, floor with saturation.
      {0x1p53, 1.0, std::int64_t{1} << 53, 0, 0.0, 0, 0.0},
      {-0x1p70, 1.0, kMin, 0, 0.0, 0, 0.0},
      {0x1p70, 1.0, kMax, 0, 0.0, 0, 0.0},
      {-0x1p63, 1.0, kMin, 0, 0.0, 0, 0.0},
      // Non-finite positions: the phase fraction is NaN, nothing stops.
      {kNaN, 1.0, 0, 0, kNaN, 0, 0.0},
      {kInf, 1.0, kMax, 0, kNaN, 0, 0.0},
      {-kInf, 1.0, kMin, 0, kNaN, 0, 0.0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << ", rate " << c.rate);
    const SincAddressing a = sinc_address(c.position, c.rate);
    EXPECT_EQ(a.integer_part, c.integer_part);
    EXPECT_EQ(a.address.row, c.level * kSincPhaseRows + c.phase_row);
    // NaN is unequal to itself, so it needs its own check. The other phase fractions are exact,
    // since the finite positions fall right on a phase row.
    if (std::isnan(c.phase_fraction)) {
      EXPECT_TRUE(std::isnan(a.address.phase_fraction));
    } else {
      EXPECT_EQ(a.address.phase_fraction, c.phase_fraction);
    }
    // Rates such as 1.3 have no exact binary value, so the level fraction is only near 0.6.
    EXPECT_NEAR(a.address.level_fraction, c.level_fraction, 1e-9);
  }
}

TEST(SincAddressTest, AFractionJustBelowOneTakesTheLastPhaseRow) {
  // The fraction 0.9999999 times 512 is about 511.99995. It must stay in row 511 with a fraction
  // below 1, and not round up into the next sample.
  const SincAddressing a = sinc_address(7.9999999, 1.0);
  EXPECT_EQ(a.integer_part, 7);
  EXPECT_EQ(a.address.row, 511u);
  EXPECT_GT(a.address.phase_fraction, 0.99);
  EXPECT_LT(a.address.phase_fraction, 1.0);
}

TEST(SincAddressTest, WindowStartsAreExactAtBothEndsOfTheIntegers) {
  // A window starts 31 samples before the integer part: 100 gives 69, 10 gives -21 and -1 gives
  // -32. At the lowest 64-bit integer the result no longer fits 64 bits, so SincIndex has to be
  // wider for the subtraction to stay exact.
  EXPECT_EQ(sinc_address(100.25, 1.0).window_start(), 69);
  EXPECT_EQ(sinc_address(10.5, 1.0).window_start(), -21);
  EXPECT_EQ(sinc_address(-0.25, 1.0).window_start(), -32);
  EXPECT_EQ(sinc_address(-kInf, 1.0).window_start(), SincIndex{kMin} - 31);
  EXPECT_EQ(sinc_address(kInf, 1.0).window_start(), SincIndex{kMax} - 31);
}

TEST(SincNormaliseTest, OnlyHugeFinitePositionsMove) {
  // With 1000 samples, edge mode moves a huge position to 1064 or -64. Those windows cover 1033 to
  // 1096 and -95 to -32, wholly outside, so each tap still clamps to the same end. Loop mode takes
  // the remainder: 808 for 2^63, and 1000 - 808 = 192 for -2^63. The largest double below 2^63 is
  // left alone.
  struct Case {
    double position;
    bool looping;
    double expected;
  } const cases[] = {
      {0x1p63, false, 1064.0}, {-0x1p63, false, -64.0},
      {0x1p80, false, 1064.0}, {0x1p63, true, 808.0},  // 9223372036854775808 mod 1000
      {-0x1p63, true, 192.0},  {0x1p63 - 1024.0, true, 0x1p63 - 1024.0},
      {123.5, false, 123.5},   {-5.0, true, -5.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalise_sinc_position(c.position, 1000, c.looping), c.expected) << c.position << " " << c.looping;
  }
  // Non-finite positions pass through unchanged in both modes. The addressing step deals with
  // them, as its own cases show.
  for (bool looping : {false, true}) {
    EXPECT_TRUE(std::isnan(normalise_sinc_position(kNaN, 1000, looping)));
    EXPECT_EQ(normalise_sinc_position(kInf, 1000, looping), kInf);
    EXPECT_EQ(normalise_sinc_position(-kInf, 1000, looping), -kInf);
  }
}

TEST(SincWindowTest, InPlaceOnlyWhenTheWholeWindowLiesInsideTheSample) {
  const Ramp ramp(1000);
  // The window covers i - 31 to i + 32 for integer part i. In 64 samples only i = 31 fits, reading
  // 0 to 63. In 1000 samples 967 reads 936 to 999 and fits, while 968 would need sample 1000.
  struct Case {
    double position;
    std::size_t length;
    bool direct;
  } const cases[] = {
      {100.25, 1000, true}, {31.0, 64, true},     {31.99, 64, true},   {30.99, 64, false},
      {32.0, 64, false},    {10.5, 1000, false},  {966.7, 1000, true}, {967.0, 1000, true},
      {968.0, 1000, false}, {-0.25, 1000, false}, {kInf, 1000, false}, {-kInf, 1000, false},
  };
  for (const Case& c : cases) {
    const std::span<const float> left(ramp.left.data(), c.length);
    const std::span<const float> right(ramp.right.data(), c.length);
    const SincIndex start = sinc_address(c.position, 1.0).window_start();
    const auto direct = sinc_direct_window(left, right, start);
    // This must be fatal when it fails, because the expected windows are then compared through the
    // optional.
    ASSERT_EQ(direct.has_value(), c.direct) << c.position << " in " << c.length;
    if (direct) {
      // Equal addresses show that the window points into the caller's sample and nothing was
      // copied.
      EXPECT_EQ(direct->left, left.data() + static_cast<std::ptrdiff_t>(start));
      EXPECT_EQ(direct->right, right.data() + static_cast<std::ptrdiff_t>(start));
    }
  }
  // 100.25 reads samples 69..132.
  const SincIndex start = sinc_address(100.25, 1.0).window_start();
  EXPECT_EQ(window_indices(*sinc_direct_window(ramp.left, ramp.right, start)), runs({{69, 64}}));
}

TEST(SincWindowTest, GatheredWindowsRepeatTheEndsOrWrapAround) {
  const Ramp ramp(1000);
  const Ramp loop(20);
  // Each case holds a reference to its ramp, so both ramps are declared first and outlive the
  // table. For the 20-sample loop at 5, the start is -26, which wraps to 14: six samples reach the
  // end, two whole turns follow, and 18 more make 64. In edge mode the same start gives 26 copies
  // of sample 0, the 20 samples, then 18 copies of sample 19.
  struct Case {
    const char* name;
    const Ramp& sample;
    double position;
    bool looping;
    std::vector<int> indices;
  } const cases[] = {
      {"edge before the start", ramp, 10.5, false, join(repeat(0, 21), runs({{0, 43}}))},
      {"loop before the start", ramp, 10.5, true, runs({{979, 21}, {0, 43}})},
      {"edge past the end", ramp, 990.0, false, join(runs({{959, 41}}), repeat(999, 23))},
      {"loop past the end", ramp, 990.0, true, runs({{959, 41}, {0, 23}})},
      {"loop of 20 samples", loop, 5.0, true, runs({{14, 6}, {0, 20}, {0, 20}, {0, 18}})},
      {"edge of 20 samples", loop, 5.0, false, join(repeat(0, 26), join(runs({{0, 20}}), repeat(19, 18)))},
      {"edge wholly after", ramp, 2000.0, false, repeat(999, 64)},
      {"edge wholly before", ramp, -500.0, false, repeat(0, 64)},
      {"loop far before", ramp, -1e15 + 0.5, true, runs({{969, 31}, {0, 33}})},
      {"edge at minus infinity", ramp, -kInf, false, repeat(0, 64)},
      {"edge at plus infinity", ramp, kInf, false, repeat(999, 64)},
      // i = 2^63 - 1: (2^63 - 32) mod 1000 = 776.
      {"loop at plus infinity", ramp, kInf, true, runs({{776, 64}})},
      // i = -2^63: (-2^63 - 31) mod 1000 = 161.
      {"loop at minus infinity", ramp, -kInf, true, runs({{161, 64}})},
  };
  for (const Case& c : cases) {
    SincGatherBuffer buffer{};
    const SincIndex start = sinc_address(c.position, 1.0).window_start();
    const SincWindowPair w = gather_sinc_window(c.sample.left, c.sample.right, start, c.looping, buffer);
    // The buffer holds the left channel's taps first and the right channel's directly after them,
    // and the returned pair points into it. It must stay alive, and not be gathered into again,
    // while the pair is in use.
    EXPECT_EQ(w.left, buffer.data()) << c.name;
    EXPECT_EQ(w.right, buffer.data() + kSincTaps) << c.name;
    EXPECT_EQ(window_indices(w), c.indices) << c.name;
  }
}

TEST(SincWindowTest, ASampleShorterThanTheWindowRepeatsWithinIt) {
  const Ramp three(3);
  SincGatherBuffer buffer{};
  const SincWindowPair w = gather_sinc_window(three.left, three.right, 0, true, buffer);
  std::vector<int> expected;
  for (int j = 0; j < 64; ++j) expected.push_back(j % 3);
  EXPECT_EQ(window_indices(w), expected);

  const Ramp one(1);
  // With one sample, wrapping and clamping both lead to index 0. The same buffer can serve both
  // calls because window_indices copies the indices out before the next gather.
  EXPECT_EQ(window_indices(gather_sinc_window(one.left, one.right, -40, true, buffer)), repeat(0, 64));
  EXPECT_EQ(window_indices(gather_sinc_window(one.left, one.right, 40, false, buffer)), repeat(0, 64));
}

TEST(SincWindowTest, ClampSampleIndexKeepsIndicesInsideTheSample) {
  EXPECT_EQ(clamp_sample_index(-5, 9), 0u);
  EXPECT_EQ(clamp_sample_index(4, 9), 4u);
  EXPECT_EQ(clamp_sample_index(9, 9), 9u);
  // The index is beyond 64 bits here, so it has to be clamped while still wide. Narrowing it first
  // could turn it into an index that looks valid.
  EXPECT_EQ(clamp_sample_index(SincIndex{kMax} + 40, 9), 9u);
  EXPECT_EQ(clamp_sample_index(SincIndex{kMin} - 40, 0), 0u);
}

TEST(SincReadTest, HugePositionsReadTheLastSampleOrWrap) {
  const SincTable& table = *shared_sinc_table();
  const Ramp ramp(1000);
  // Edge mode: every tap of both channels is the last sample.
  for (double position : {0x1p63, 0x1p100, std::numeric_limits<double>::max()}) {
    // When all taps hold one value, the read is that value times the sum of the weights. The
    // relative tolerance of 1e-6 therefore also checks that the weights sum to one.
    const StereoFrame edge = table.read_stereo(ramp.left, ramp.right, position, 1.0, false);
    EXPECT_NEAR(edge.left, 999.0f, 999.0f * 1e-6f) << position;
    EXPECT_NEAR(edge.right, -1000.0f, 1000.0f * 1e-6f) << position;
    // The negated position puts the window wholly before the sample, so it repeats sample 0, which
    // is 0 on the left and -1 on the right.
    const StereoFrame before = table.read_stereo(ramp.left, ramp.right, -position, 1.0, false);
    EXPECT_NEAR(before.left, 0.0f, 1e-6f) << position;
    EXPECT_NEAR(before.right, -1.0f, 1e-6f) << position;
  }
  // Loop mode: the position reduced modulo the length.
  const StereoFrame wrapped = table.read_stereo(ramp.left, ramp.right, 0x1p63, 1.3, true);
  // 2^63 mod 1000 is 808, and both calls then read the same window with the same weights, so exact
  // equality is expected.
  EXPECT_EQ(wrapped, table.read_stereo(ramp.left, ramp.right, 808.0, 1.3, true));
}

TEST(SincReadTest, ReadsGatheredAndInPlaceAgreeWhereBothApply) {
  // A window inside the sample, copied into a buffer, reads the same bits.
  const SincTable& table = *shared_sinc_table();
  const Ramp ramp(1000);
  for (double position : {100.25, 500.0, 701.123456}) {
    // Rate 1.3 falls between two levels, and 701.123456 between two phase rows, so blending in
    // both directions is covered as well as exact rows.
    const SincAddressing a = sinc_address(position, 1.3);
    SincGatherBuffer buffer{};
    // No index leaves the sample for these positions, so wrapping and clamping must gather the
    // same taps.
    for (bool looping : {false, true}) {
      const StereoFrame gathered =
          table.read_one(a.address, gather_sinc_window(ramp.left, ramp.right, a.window_start(), looping, buffer));
      EXPECT_EQ(gathered, table.read_stereo(ramp.left, ramp.right, position, 1.3, looping)) << position;
    }
  }
}

TEST(SincReadTest, AnyPositionAndRateReadsWithoutFailure) {
  const SincTable& table = *shared_sinc_table();
  std::mt19937_64 random(55);
  std::vector<float> samples(5000);
  for (float& s : samples) s = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
  const double rates[] = {kNaN, -kInf, -1.0, 0.0, 0.3, 1.0, 1.4, 2.0, 7.0, kInf};
  // The lengths sit around the 64-tap window, where reads change between gathered and in place,
  // and go down to a single sample.
  const std::size_t lengths[] = {1, 2, 31, 63, 64, 65, 97, 5000};
  for (int k = 0; k < 20000; ++k) {
    // Finite doubles of every magnitude, from bit patterns.
    double position = 0.0;
    // Infinities and NaN are drawn again, because they give a NaN phase fraction and the
    // finite-result check below could not hold.
    do {
      position = std::bit_cast<double>(random());
    } while (!std::isfinite(position));
    if (k % 2 == 0) position = std::ldexp(std::fmod(position, 1.0), static_cast<int>(random() % 70));
    const std::size_t length = lengths[random() % std::size(lengths)];
    const std::span<const float> channel(samples.data(), length);
    const StereoFrame read =
        table.read_stereo(channel, channel, position, rates[random() % std::size(rates)], random() % 2 == 0);
    ASSERT_TRUE(std::isfinite(read.left) && std::isfinite(read.right)) << position << " in " << length;
    // Samples have magnitude at most 1, so a read cannot exceed the sum of the absolute weights.
    // The limit of 4 leaves room for overshoot but catches a read outside the sample or a wrong
    // row.
    ASSERT_LE(std::fabs(read.left), 4.0f);
  }
}

}  // namespace
}  // namespace tambrelo::dsp
