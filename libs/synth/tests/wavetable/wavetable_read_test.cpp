// The band-limited point read of a wavetable bank and the binding of a mip
// table to a sample rate.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "support/fp_state_guard.hpp"
#include "support/realtime_guard.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

using test_tables::build;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f are equal as values but
// differ here, so a test through this helper also pins the sign of a zero and the exact rounding.
std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Reads one mip level on its own, with no crossfade. The bank test builds its expected values from
// two of these reads and a mix.
float level_read(const WavetableBank& bank, std::size_t level, double phase, float position) {
  return WavetableLevel::read(bank.levels[level].frames, phase, position);
}

TEST(WavetableLevelRead, CatmullRomBetweenSamplesAndLinearBetweenFrames) {
  // Two frames of four samples (and one of eight, lengths may differ).
  const std::vector<float> a{0.0f, 1.0f, 4.0f, 9.0f};
  // Eight samples against four means the same phase lands on a different index in each frame:
  // phase 0.25 is sample 1 of a (1.0) but sample 2 of b (2.0), so the halfway case expects 0.5 ×
  // (1 + 2) = 1.5.
  const std::vector<float> b{1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f, 4.0f, -4.0f};
  const std::vector<std::span<const float>> frames{a, b};
  struct Case {
    const char* what;
    double phase;
    float position;
    float want;
  };
  // At phase 0.375 on four samples x = 1.5, c = 0.5: the cubic of 0, 1, 4, 9.
  const float c = 0.5f;
  // The terms are nested in a fixed order because the result is compared bit for bit. With 0, 1,
  // 4, 9 and c = 0.5 the inner bracket is 0, the next 2, then 1 + 4 = 5, and 5 × 0.25 + 1 = 2.25.
  // The samples are the squares of 0 to 3, and the cubic returns 1.5 squared.
  const float y =
      ((((1.0f - 4.0f) * 3.0f + 9.0f - 0.0f) * c + (4.0f * 4.0f + (-5.0f * 1.0f + 2.0f * 0.0f) - 9.0f)) * c +
       (4.0f - 0.0f)) *
          (0.5f * c) +
      1.0f;
  const Case cases[] = {
      {"on a sample", 0.25, 0.0f, 1.0f},
      {"between samples", 0.375, 0.0f, y},
      {"the wrap reads sample 0's neighbours through the mask", 0.0, 0.0f, 0.0f},
      {"phase 1 is phase 0", 1.0, 0.0f, 0.0f},
      {"the second frame", 0.125, 1.0f, -1.0f},
      {"halfway between frames at a sample", 0.25, 0.5f, 0.5f * (1.0f + 2.0f)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(bits(WavetableLevel::read(frames, k.phase, k.position)), bits(k.want)) << k.what;
  }
  // Positions clamp; phases reduce; NaN positions read frame 0.
  EXPECT_EQ(WavetableLevel::read(frames, 0.25, -1.0f), WavetableLevel::read({&frames[0], 1}, 0.25, 0.0f));
  // Passing only the second frame as a one-frame span gives the clamped result without relying on
  // the clamp itself.
  EXPECT_EQ(WavetableLevel::read(frames, 0.25, 2.0f), WavetableLevel::read({&frames[1], 1}, 0.25, 0.0f));
  EXPECT_EQ(WavetableLevel::read(frames, 0.25, std::numeric_limits<float>::quiet_NaN()),
            WavetableLevel::read(frames, 0.25, 0.0f));
  // Position 0.3 mixes both frames, so the phase must be reduced the same way for the four-sample
  // and the eight-sample frame.
  EXPECT_EQ(bits(WavetableLevel::read(frames, -0.25, 0.3f)), bits(WavetableLevel::read(frames, 0.75, 0.3f)));
  EXPECT_EQ(bits(WavetableLevel::read(frames, 7.375, 0.3f)), bits(WavetableLevel::read(frames, 0.375, 0.3f)));
  // The phase is fmod(phase, 1), plus 1 when negative, bit for bit.
  std::mt19937_64 rng(714);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // These are the edges of the reduction. -0.0 and -3.0 leave a negative zero, which is not below
  // 0 and gets no 1 added. -1e-20 plus 1 rounds to exactly 1.0, so the read must also accept a
  // reduced phase of 1. At 0x1p52 and beyond every double is whole, while 0x1p52 - 0.5 still has a
  // fraction. Infinity and NaN both give a NaN remainder.
  std::vector<double> phases{-0.0,
                             0.0,
                             -3.0,
                             3.0,
                             -1e-20,
                             1e-300,
                             0x1p52,
                             -0x1p60 - 2048.0,
                             0x1p52 - 0.5,
                             -0.999999,
                             std::numeric_limits<double>::infinity(),
                             nan};
  // The exponent is cut toward zero and lies between -59 and 59, so the random phases range from
  // tiny fractions to values far above 2^52, with both signs.
  for (int i = 0; i < 2000; ++i) phases.push_back(std::ldexp(unit(rng), static_cast<int>(unit(rng) * 60.0)));
  for (double phase : phases) {
    double phi = std::fmod(phase, 1.0);
    // fmod keeps the sign of its first argument: -0.25 stays -0.25 and becomes 0.75 here.
    if (phi < 0.0) phi += 1.0;
    const float got = WavetableLevel::read(frames, phase, 0.3f);
    const float want = WavetableLevel::read(frames, phi, 0.3f);
    // Two NaN results count as equal whatever their bits, since a NaN's sign and payload are not
    // part of what is checked.
    EXPECT_TRUE(bits(got) == bits(want) || (std::isnan(got) && std::isnan(want))) << phase;
  }
}

// Each statement must end the process, and the text is matched against what the dying process
// prints, so changing a message in the library breaks this test.
TEST(WavetableLevelReadDeathTest, EmptyLevelsAndFramesStop) {
  const std::vector<std::span<const float>> none;
  EXPECT_DEATH(WavetableLevel::read(none, 0.0, 0.0f), "wavetable level without frames");
  const std::vector<std::span<const float>> empty{std::span<const float>{}};
  EXPECT_DEATH(WavetableLevel::read(empty, 0.0, 0.0f), "wavetable frame without samples");
  const WavetableBank bank;
  EXPECT_DEATH(WavetableBank::read_band_limited(bank, 0.0, 0.0f, 100.0f, 48000.0f), "wavetable bank without levels");
}

TEST(WavetableBankRead, LevelChoiceAndCrossfade) {
  const auto morph = build(test_tables::morph());
  const WavetableBank& bank = *morph.bank;
  const float rate = 48000.0f;
  // The band limit is 48000 × 0x3EE66666.
  const float limit = rate * std::bit_cast<float>(0x3EE66666u);
  EXPECT_EQ(std::bit_cast<float>(0x3EE66666u), 0.44999998807907104f);
  struct Case {
    const char* what;
    float hz;
    std::size_t level;
    float mix;
  };
  // Level 0 may be used up to the band limit divided by its 16 harmonics, about 1350 Hz. Level 1
  // has 8 harmonics and reaches about 2700 Hz, which is the limit / 8 in the table below.
  const float l0 = limit / 16.0f;
  // A crossfade runs from the previous level's limit to the level's own; level 0 has no
  // predecessor and starts at half its limit. At 0.75 × l0 the mix is (0.75 - 0.5) / (1 - 0.5) =
  // 0.5, and at 1.5 × l0 it is (1.5 - 1) / (2 - 1) = 0.5. 30000 Hz is above even the limit of a
  // single harmonic, about 21600 Hz.
  const Case cases[] = {
      {"frequency 0: level 0, mix 0", 0.0f, 0, 0.0f},
      {"below the crossfade", 0.4f * l0, 0, 0.0f},
      {"inside level 0's crossfade", 0.75f * l0, 0, (0.75f * l0 - 0.5f * l0) / (l0 - 0.5f * l0)},
      {"negative frequencies by magnitude", -0.75f * l0, 0, (0.75f * l0 - 0.5f * l0) / (l0 - 0.5f * l0)},
      {"inside level 1's", 1.5f * l0, 1, (1.5f * l0 - l0) / (limit / 8.0f - l0)},
      {"above every limit: the last level, unfaded", 30000.0f, 4, 0.0f},
  };
  for (const Case& c : cases) {
    for (double phase : {0.0, 0.3, 0.81}) {
      const float v = level_read(bank, c.level, phase, 0.37f);
      // The last level has no successor to fade into, so its plain read is expected. The mix is
      // written as v + (next - v) × mix because another arrangement could round differently and
      // fail the bit comparison.
      const float want =
          c.level + 1 < bank.levels.size() ? v + (level_read(bank, c.level + 1, phase, 0.37f) - v) * c.mix : v;
      EXPECT_EQ(bits(WavetableBank::read_band_limited(bank, phase, 0.37f, c.hz, rate)), bits(want)) << c.what;
    }
  }
  // Positions −1 and 2, phase −0.25.
  EXPECT_EQ(WavetableBank::read_band_limited(bank, 0.3, -1.0f, 100.0f, rate),
            WavetableBank::read_band_limited(bank, 0.3, 0.0f, 100.0f, rate));
  EXPECT_EQ(WavetableBank::read_band_limited(bank, 0.3, 2.0f, 100.0f, rate),
            WavetableBank::read_band_limited(bank, 0.3, 1.0f, 100.0f, rate));
  EXPECT_EQ(bits(WavetableBank::read_band_limited(bank, -0.25, 0.5f, 100.0f, rate)),
            bits(WavetableBank::read_band_limited(bank, 0.75, 0.5f, 100.0f, rate)));
  // A NaN frequency qualifies for no level: the last level, unfaded.
  EXPECT_EQ(bits(WavetableBank::read_band_limited(bank, 0.3, 0.5f, std::nanf(""), rate)),
            bits(level_read(bank, 4, 0.3, 0.5f)));
  // Reads allocate nothing.
  tambrelo::test::RealtimeGuard guard;
  float sum = 0.0f;
  // The frequencies run from 0 to 9990 Hz and cross several level limits, so the allocation count
  // covers faded and unfaded reads alike.
  for (int i = 0; i < 1000; ++i) sum += WavetableBank::read_band_limited(bank, i * 0.001, 0.5f, 10.0f * i, rate);
  // Counting stops before the expectations, so nothing they allocate can be charged to the reads.
  guard.disarm();
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_EQ(guard.allocations(), 0u);
}

// Coherent saws through the point read: aliases far below the fundamental,
// the harmonics both crossfaded levels keep at their series amplitude.
TEST(WavetableBankRead, CoherentSawsKeepTheirAliasesLow) {
  constexpr std::size_t kLength = 8192;
  constexpr double kRate = 48000.0;
  const auto saw = build(test_tables::saw());
  const WavetableBank& bank = *saw.bank;
  const float limit = 48000.0f * std::bit_cast<float>(0x3EE66666u);
  std::printf("note Hz   read  naive  PolyBLEP (dB, tone figure)   worst kept harmonic (dB)\n");
  // Each bin number is odd and the length is a power of two, so the 8192 samples visit 8192
  // different phases. The notes run from about 99.6 Hz (bin 17) to about 4494 Hz (bin 767), each
  // with a whole number of cycles in the window, which keeps the spectrum free of leakage.
  for (std::size_t bin : {17u, 43u, 131u, 257u, 513u, 767u}) {
    const double hz = static_cast<double>(bin) * kRate / kLength;
    std::vector<double> read(kLength);
    for (std::size_t n = 0; n < kLength; ++n) {
      // The phase comes from the integer product n × bin and not from a running sum. Dividing by
      // 8192 is exact, so no rounding error builds up along the signal.
      const double phase = std::fmod(static_cast<double>(n * bin) / kLength, 1.0);
      read[n] = WavetableBank::read_band_limited(bank, phase, 0.0f, static_cast<float>(hz), 48000.0f);
    }
    const std::vector<double> steady(kLength, hz);
    const double figure = tambrelo::test::tone_figure(read, bin);
    const double naive = tambrelo::test::tone_figure(tambrelo::test::naive_saw(steady, kRate), bin);
    const double blep = tambrelo::test::tone_figure(tambrelo::test::polyblep_saw(steady, kRate), bin);
    // The level the read takes, and the harmonics both crossfaded levels hold.
    std::size_t level = 0;
    // Finds the first level whose highest harmonic stays within the band limit, or the last level
    // if none does. The condition is a negated <= so that a NaN would also move on to the last
    // level, as it does in the read.
    while (level + 1 < bank.levels.size() &&
           !(static_cast<float>(bank.levels[level].harmonics) * static_cast<float>(hz) <= limit)) {
      ++level;
    }
    const float upper = limit / static_cast<float>(bank.levels[level].harmonics);
    // With 64 harmonics level 0 ends at about 337.5 Hz and starts to fade at about 168.75 Hz. Bin
    // 17 lies below that and is unfaded; bin 43, about 252 Hz, is faded.
    const float lower = level > 0 ? limit / static_cast<float>(bank.levels[level - 1].harmonics) : 0.5f * upper;
    const bool faded = level + 1 < bank.levels.size() && static_cast<float>(hz) > lower;
    // Inside a crossfade only the harmonics of the next level are present in both reads. Those
    // above it are being faded out and would not match the series.
    const std::size_t kept = bank.levels[faded ? level + 1 : level].harmonics;
    const std::vector<double> m = tambrelo::test::magnitude_spectrum(read);
    double worst = 0.0;
    for (std::size_t h = 1; h <= kept; ++h) {
      // A sine of amplitude A gives a magnitude of A × N / 2 in its bin, so 2 / N recovers A.
      // Harmonic h falls exactly on bin h × bin.
      const double amplitude = 2.0 * m[h * bin] / kLength;
      // The Fourier series of a saw between -1 and 1 has amplitude 2 / (πh) at harmonic h.
      const double series = 2.0 / (3.141592653589793 * static_cast<double>(h));
      worst = std::max(worst, std::fabs(20.0 * std::log10(amplitude / series)));
    }
    std::printf("%7.1f  %5.1f  %5.1f  %8.1f   %.4f over %zu harmonics\n", hz, figure, naive, blep, worst, kept);
    EXPECT_GE(figure, 70.0) << hz;
    EXPECT_GT(figure, blep) << hz;
    EXPECT_LE(worst, 0.01) << hz;
  }
}

struct Binding : ::testing::Test {
  test_tables::BuiltWavetable saw = build(test_tables::saw());
  std::shared_ptr<ResourcePool> pool = ResourcePool::create({1 << 20, 16});

  // The reservation is dereferenced without a check, so a request has to fit the pool's 1 << 20
  // bytes and 16 allocations.
  SynthesisReservation lease(std::uint64_t bytes, std::uint64_t allocations) {
    return *pool->reserve(bytes, allocations);
  }
  // The lease bind_rate accepts for the unchanged geometry: exactly the planned bytes and one
  // allocation.
  SynthesisReservation planned() { return lease(saw.geometry.planned_bytes, 1); }
};

TEST_F(Binding, BandsAndTheLease) {
  // Taken before binding, because only the change in the count matters: one more holder while
  // bound lives, none once it is gone.
  const std::uint64_t holders = saw.geometry.table.use_count();
  auto bound = WavetableGeometry::bind_rate(saw.geometry, planned());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->sample_rate, 48000.0);
  EXPECT_EQ(bound->band_limit, 21600.0);
  ASSERT_EQ(bound->bands.size(), 7u);
  // Capacity equal to size shows that the bands were allocated at their final size, which is what
  // lets the storage agree with the planned bytes.
  EXPECT_EQ(bound->bands.capacity(), 7u);
  EXPECT_EQ(saw.geometry.table.use_count(), holders + 1);
  for (std::size_t i = 0; i < 7; ++i) {
    const WavetableBandEntry& e = bound->bands[i];
    EXPECT_EQ(e.harmonics, saw.geometry.table->levels[i].harmonics);
    EXPECT_EQ(e.level_scale, saw.geometry.table->level_scales[i]);
    // The crossfade ends at the alias-free limit and starts where the last one ended.
    EXPECT_DOUBLE_EQ(e.crossfade_start + e.crossfade_width, 21600.0 / static_cast<double>(e.harmonics)) << i;
    if (i > 0) {
      EXPECT_EQ(e.crossfade_start, 21600.0 / static_cast<double>(bound->bands[i - 1].harmonics)) << i;
    }
  }
  // The first band has no predecessor, so its crossfade starts at half its own limit: 337.5 / 2 =
  // 168.75 Hz.
  EXPECT_EQ(bound->bands[0].crossfade_start, 0.5 * 21600.0 / 64.0);
  EXPECT_EQ(pool->used(), (StorageSize{saw.geometry.planned_bytes, 1}));
  // Assigning an error destroys the bound geometry, and with it go the lease and the table
  // reference. The error value itself plays no part.
  bound = tl::unexpected(WavetablePreparationFailure::InvalidRate);
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  EXPECT_EQ(saw.geometry.table.use_count(), holders);
  // Fewer levels than the table has; no lease at all.
  UnboundWavetableGeometry two = saw.geometry;
  two.level_count = 2;
  // The planned bytes must follow the level count, so both are changed together.
  two.planned_bytes = UnboundWavetableGeometry::planned_storage(2).bytes;
  EXPECT_EQ(WavetableGeometry::bind_rate(two, std::nullopt)->bands.size(), 2u);
  // No levels: no storage, a lease of nothing.
  UnboundWavetableGeometry none = saw.geometry;
  none.level_count = 0;
  none.planned_bytes = 0;
  EXPECT_TRUE(WavetableGeometry::bind_rate(none, lease(0, 0)));
}

TEST_F(Binding, FailuresGiveTheLeaseBack) {
  struct Case {
    const char* what;
    double rate;
    WavetablePreparationFailure failure;
  };
  const Case cases[] = {
      {"NaN rate", nan, WavetablePreparationFailure::NonfiniteBounds},
      {"infinite rate", std::numeric_limits<double>::infinity(), WavetablePreparationFailure::NonfiniteBounds},
      {"negative rate", -48000.0, WavetablePreparationFailure::NonfiniteBounds},
  };
  for (const Case& c : cases) {
    UnboundWavetableGeometry g = saw.geometry;
    g.sample_rate = c.rate;
    const auto bound = WavetableGeometry::bind_rate(g, planned());
    ASSERT_FALSE(bound) << c.what;
    EXPECT_EQ(bound.error(), c.failure) << c.what;
    // The failed result is still alive here, so a zero shows that the error keeps no part of the
    // lease.
    EXPECT_EQ(pool->used(), (StorageSize{0, 0})) << c.what;
  }
  // A level of zero harmonics has an infinite limit.
  auto table = std::make_shared<MipTable>();
  // The first level is usable and the second divides the band limit by zero, so the failure comes
  // from the infinite limit and not from the rate.
  table->levels = {MipLevel{{}, 4}, MipLevel{{}, 0}};
  table->level_scales = {0.0, 0.0};
  const UnboundWavetableGeometry zero{SharedBlock<MipTable>(table), 48000.0, 2,
                                      UnboundWavetableGeometry::planned_storage(2).bytes};
  const auto refused = WavetableGeometry::bind_rate(zero, lease(zero.planned_bytes, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WavetablePreparationFailure::NonfiniteBounds);
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  // Flush-to-zero, denormals-are-zero and another rounding: unsupported.
  for (tambrelo::test::FpOverride what :
       {tambrelo::test::FpOverride::FlushToZero, tambrelo::test::FpOverride::DenormalsAreZero,
        tambrelo::test::FpOverride::RoundTowardZero}) {
    // Filled beforehand with a different error, so the check below can only pass if the bind ran
    // and returned its own. It is declared outside the block to outlive the guard.
    tl::expected<WavetableGeometry, WavetablePreparationFailure> bound =
        tl::unexpected(WavetablePreparationFailure::InvalidRate);
    {
      // The changed floating-point state is confined to this block, so the expectations after it
      // do not run under the override.
      tambrelo::test::FpStateGuard guard(what);
      bound = WavetableGeometry::bind_rate(saw.geometry, planned());
    }
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), WavetablePreparationFailure::UnsupportedArithmetic);
    EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  }
}

TEST_F(Binding, AllocatesOnce) {
  // The lease is taken before the guard is armed, so whatever the pool does to make it is not
  // counted against the bind.
  SynthesisReservation l = planned();
  tambrelo::test::RealtimeGuard guard;
  auto bound = WavetableGeometry::bind_rate(saw.geometry, std::move(l));
  guard.disarm();
  ASSERT_TRUE(bound);
  EXPECT_EQ(guard.allocations(), 1u);
}

TEST_F(Binding, AWrongLeaseOrLevelStops) {
  // The lease must match exactly: one byte too few, one allocation too many, and an allocation for
  // a geometry without levels all stop the process.
  EXPECT_DEATH(WavetableGeometry::bind_rate(saw.geometry, lease(saw.geometry.planned_bytes - 1, 1)),
               "rate binding geometry lease mismatch");
  EXPECT_DEATH(WavetableGeometry::bind_rate(saw.geometry, lease(saw.geometry.planned_bytes, 2)),
               "rate binding geometry lease mismatch");
  UnboundWavetableGeometry none = saw.geometry;
  none.level_count = 0;
  none.planned_bytes = 0;
  EXPECT_DEATH(WavetableGeometry::bind_rate(none, lease(0, 1)), "rate binding geometry lease mismatch");
  UnboundWavetableGeometry beyond = saw.geometry;
  // The saw table has seven levels, so eight asks for one past its end. No lease is passed, which
  // keeps the mismatch check out of the way.
  beyond.level_count = 8;
  EXPECT_DEATH(WavetableGeometry::bind_rate(beyond, std::nullopt), "wavetable band level beyond the mip table");
}

}  // namespace
}  // namespace tambrelo::reconstruction
