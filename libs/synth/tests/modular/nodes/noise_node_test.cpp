// The coloured and physical noise nodes: seeding, note restarts, the reseed
// trigger, the flat and reversed designs, the section counts, the unity gain
// of the bilinear sections, the slopes measured on long runs of noise, the
// design tiers and the cascade's recovery from a non-finite output.

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../welch_slope.hpp"
#include "node_fixture.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using test::tick32;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kRate = 48000.0;

// The catalogue defaults: level 1, slope -3.0103, 20..20000 Hz, unity 1000 Hz,
// seed 0, no restart, offset 0.
std::vector<float> default_controls() { return {1.0f, -3.0103f, 20.0f, 20000.0f, 1000.0f, 0.0f, 0.0f, 0.0f}; }

// Inputs: 0 reseed, 1 slope offset, 2..4 range and unity offsets, 5 amplitude.
std::vector<float> in(float reseed = 0.0f) { return {reseed, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}; }

// The 1 passed to make is the salt, so nodes from here with the same law, count and slope draw
// identical noise. The slope goes into the construction controls only; a caller that ticks the
// node must put the same slope into the controls it passes, or the tick works from another one.
NoiseNode node_at(NoiseSpectrumLaw law, std::size_t sections, float slope = -3.0103f) {
  std::vector<float> c = default_controls();
  c[1] = slope;
  return NoiseNode::make(kRate, sections, law, 1, c);
}

// Taps 1 (shaped) and 2 (white) of n ticks.
std::vector<std::pair<float, float>> run(NoiseNode& node, const std::vector<float>& controls, std::size_t n,
                                         float reseed = 0.0f) {
  std::vector<std::pair<float, float>> out;
  std::vector<float> taps(3);
  for (std::size_t i = 0; i < n; ++i) {
    // The reseed level is the same on all n ticks, so a high value is one rising edge that is then
    // held. Node state carries over from one run to the next.
    node.tick(in(reseed), controls, taps);
    out.emplace_back(taps[1], taps[2]);
  }
  return out;
}

// The salt fills the upper 32 bits and the seed control the lower ones. Control 5 with salt 1
// gives 2^32 + 5; a negative or NaN control counts as 0, and 4.3e9 saturates at 4294967295.
// Comparing whole generator states shows that make reseeds with the same number that note_seed
// reports.
TEST(NoiseNode, SeedIsTheSaltAboveTheSaturatedSeedControl) {
  const struct {
    float control;
    std::uint64_t seed;
  } cases[] = {
      {5.0f, (1ull << 32) + 5},
      {-1.0f, 1ull << 32},
      {kNaN, 1ull << 32},
      {4.3e9f, (1ull << 32) + 4294967295ull},
  };
  for (const auto& c : cases) {
    std::vector<float> controls = default_controls();
    controls[5] = c.control;
    const NoiseNode node = NoiseNode::make(kRate, 4, NoiseSpectrumLaw::Bilinear, 1, controls);
    NoiseNode reference;
    reference.reseed(c.seed);
    EXPECT_EQ(node.generator, reference.generator) << c.control;
    EXPECT_EQ(node.note_seed(controls), c.seed) << c.control;
  }
  // Floats just below 2^32 are 256 apart, so 4294967040 is the largest of them. It already
  // saturates, while the next one down converts exactly.
  EXPECT_EQ(saturating_u32(4294967040.0f), 4294967295u);
  EXPECT_EQ(saturating_u32(4294966784.0f), 4294966784u) << "the float below the bound";
}

TEST(NoiseNode, WhiteIsTheTop24BitsOfXoshiro) {
  NoiseNode node;
  node.reseed(0);
  // Copied before the draw, because next_white advances the generator and the expected value is
  // worked out from the state it started with.
  std::array<std::uint64_t, 4> s = node.generator;
  const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
  // The 24 bits run from 0 to 2^24 - 1. Scaled by 2^-23 and shifted by 1 they span -1 up to 1 -
  // 2^-23, the bounds checked below, and each value fits a float exactly.
  EXPECT_EQ(node.next_white(), static_cast<float>(result >> 40) * 0x1p-23f - 1.0f);
  NoiseNode twice;
  twice.reseed(0);
  float lo = 1.0f;
  float hi = -1.0f;
  for (int i = 0; i < 100000; ++i) {
    const float w = twice.next_white();
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  EXPECT_GE(lo, -1.0f);
  EXPECT_LE(hi, 1.0f - 0x1p-23f);
  EXPECT_LT(lo, -0.999f);
  EXPECT_GT(hi, 0.999f);
}

TEST(NoiseNode, NotesWithRestartGiveTheSameSequences) {
  for (const NodeKind& kind : {NodeKind(K::ColoredNoise{8}), NodeKind(K::PhysicalNoise{8})}) {
    const ProgramNode node = node_of(kind);
    NodeStorage s = storage_of(node);
    s.controls.values32[5] = 99.0f;
    s.controls.values32[6] = 1.0f;
    // The restart control is set in the smoother's target as well as in the stored value. Further
    // down just the target returns to 0 and the noise is expected to run on, so it is the target
    // that decides. The visit is needed because the row type depends on the smoother precision.
    std::visit([](auto& rows) { rows[6].target = 1.0f; }, s.controls.smoothers);
    std::vector<std::vector<float>> notes;
    for (int note = 0; note < 2; ++note) {
      start_node(s, node);
      std::vector<float> taps;
      for (int i = 0; i < 256; ++i) {
        const std::vector<float> out = tick32(s, in(), 3);
        taps.insert(taps.end(), out.begin() + 1, out.end());
      }
      notes.push_back(taps);
    }
    EXPECT_EQ(notes[0], notes[1]) << debug(kind);
    // Without the restart the second note goes on.
    std::visit([](auto& rows) { rows[6].target = 0.0f; }, s.controls.smoothers);
    start_node(s, node);
    // Each tick appended taps 1 and 2, so notes[0][1] is the white tap of the first tick, the same
    // tap read here at index 2.
    EXPECT_NE(tick32(s, in(), 3)[2], notes[0][1]) << debug(kind);
  }
}

// Fifty ticks first move the generator and the filter histories away from their start. The shaped
// tap is compared too, so the reseed must clear the histories as well as restart the generator. If
// the held input reseeded on each tick, the white value would repeat and differ from the fresh
// run.
TEST(NoiseNode, AReseedHeldHighReseedsOnce) {
  const std::vector<float> controls = default_controls();
  NoiseNode held = node_at(NoiseSpectrumLaw::Physical, 6);
  run(held, controls, 50);
  const auto triggered = run(held, controls, 20, 1.0f);
  NoiseNode fresh = node_at(NoiseSpectrumLaw::Physical, 6);
  EXPECT_EQ(triggered, run(fresh, controls, 20)) << "one reseed, then the sequence runs on";
  EXPECT_TRUE(held.trigger_high);
}

// With slope 0 each section's numerator equals its denominator, so it passes its input unchanged
// and shaped must equal white exactly, not nearly. Using 32 sections fills the whole array, so the
// loops over it meet no undesigned slot. The slope is set to 0 in the ticked controls as well as
// at construction.
TEST(NoiseNode, SlopeZeroIsFlat) {
  std::vector<float> controls = default_controls();
  controls[1] = 0.0f;
  NoiseNode bilinear = node_at(NoiseSpectrumLaw::Bilinear, 32, 0.0f);
  for (const BilinearNoiseSection& s : std::get<BilinearNoiseSpectrum>(bilinear.spectrum).sections) {
    EXPECT_EQ(s.b0, 1.0);
    EXPECT_EQ(s.b1, s.a1);
  }
  NoiseNode physical = node_at(NoiseSpectrumLaw::Physical, 32, 0.0f);
  for (const PhysicalNoiseSection& s : std::get<PhysicalNoiseSpectrum>(physical.spectrum).sections) {
    EXPECT_EQ(s.b0, 1.0);
    EXPECT_EQ(s.b1, s.a1);
    EXPECT_EQ(s.b2, s.a2);
  }
  for (NoiseNode* node : {&bilinear, &physical}) {
    for (const auto& [shaped, white] : run(*node, controls, 500)) ASSERT_EQ(shaped, white);
  }
}

// Non-finite fields fall back to the defaults before clamping, so an infinite start becomes 20 and
// not the lower bound 1. Clamping comes before ordering is of use: at 8000 Hz the limit is 0.45 x
// 8000 = 3600, which catches both the start of 9000 and the default end of 20000.
TEST(NoiseNode, SettingsSanitiseAndOrderTheRange) {
  const struct {
    const char* what;
    NoiseSpectrumSettings raw;
    double rate;
    NoiseSpectrumSettings sanitized;
  } cases[] = {
      {"a reversed range", {-3.0f, 5000.0f, 100.0f, 440.0f}, kRate, {-3.0f, 100.0f, 5000.0f, 440.0f}},
      {"non-finite values", {kNaN, kNaN, kNaN, kNaN}, kRate, {-3.0103f, 20.0f, 20000.0f, 1000.0f}},
      {"out of range", {-9.0f, 0.5f, 30000.0f, 0.0f}, kRate, {-6.0f, 1.0f, 20000.0f, 1.0f}},
      {"a low rate limits at 0.45 x rate", {9.0f, 9000.0f, kNaN, kNaN}, 8000.0, {6.0f, 3600.0f, 3600.0f, 1000.0f}},
      {"infinite ends", {1.0f, -INFINITY, INFINITY, 1.0f}, kRate, {1.0f, 20.0f, 20000.0f, 1.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.raw.sanitized(c.rate), c.sanitized) << c.what;
  // The reversed range designs the same cascade.
  std::vector<float> reversed = default_controls();
  reversed[2] = 20000.0f;
  reversed[3] = 20.0f;
  for (const NoiseSpectrumLaw law : {NoiseSpectrumLaw::Bilinear, NoiseSpectrumLaw::Physical}) {
    NoiseNode a = NoiseNode::make(kRate, 16, law, 1, default_controls());
    NoiseNode b = NoiseNode::make(kRate, 16, law, 1, reversed);
    EXPECT_EQ(run(a, default_controls(), 200), run(b, reversed, 200));
  }
}

// Construction clamps the count, 0 to 1 and 40 to 32, whereas retuning a spectrum whose count is
// past the capacity stops, as the death test at the end shows.
TEST(NoiseNode, SectionCountsClampToOneAndThirtyTwo) {
  const struct {
    std::size_t sections;
    std::size_t runs;
  } cases[] = {{0, 1}, {1, 1}, {32, 32}, {40, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::get<BilinearNoiseSpectrum>(node_at(NoiseSpectrumLaw::Bilinear, c.sections).spectrum).count, c.runs);
    EXPECT_EQ(std::get<PhysicalNoiseSpectrum>(node_at(NoiseSpectrumLaw::Physical, c.sections).spectrum).count, c.runs);
  }
}

// |b0 + b1 z^-1| / |1 + a1 z^-1| at z = e^(j 2 pi f / rate).
double bilinear_gain(const BilinearNoiseSection& s, double hz) {
  const double w = 2.0 * 3.141592653589793 * hz / kRate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  return std::abs(s.b0 + s.b1 * z1) / std::abs(1.0 + s.a1 * z1);
}

// The gain is checked section by section, which is stricter than checking the cascade, where a
// gain above 1 in one section could hide one below 1 in another.
TEST(NoiseNode, BilinearSectionsHaveUnityGainAtTheUnityFrequency) {
  for (const float slope : {-6.0f, -3.0103f, -0.5f, 2.0f, 6.0f}) {
    for (const float unity : {50.0f, 1000.0f, 12000.0f}) {
      std::vector<float> c = default_controls();
      c[1] = slope;
      c[4] = unity;
      const NoiseNode node = NoiseNode::make(kRate, 32, NoiseSpectrumLaw::Bilinear, 0, c);
      for (const BilinearNoiseSection& s : std::get<BilinearNoiseSpectrum>(node.spectrum).sections) {
        EXPECT_NEAR(bilinear_gain(s, unity), 1.0, 1e-12) << slope << " dB/oct at " << unity << " Hz";
      }
    }
  }
}

// A Welch average of the shaped tap over `seconds` of noise.
test::WelchSpectrum welch(NoiseNode& node, const std::vector<float>& controls, double seconds) {
  // Thirty seconds at 48 kHz make 1440000 samples, analysed in segments of 8192; a shorter run
  // gives a noisier slope estimate.
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  std::vector<float> taps(3);
  for (float& v : x) {
    node.tick(in(), controls, taps);
    v = taps[1];
  }
  return test::welch_spectrum(x, kRate, 8192);
}

TEST(NoiseNode, SixteenSectionsHoldTheSlopeAcrossTheBand) {
  for (const NoiseSpectrumLaw law : {NoiseSpectrumLaw::Bilinear, NoiseSpectrumLaw::Physical}) {
    for (const float slope : {-3.0103f, -6.0f, 6.0f, 0.0f}) {
      std::vector<float> c = default_controls();
      c[1] = slope;
      NoiseNode node = NoiseNode::make(kRate, 16, law, 3, c);
      const test::WelchSpectrum spectrum = welch(node, c, 30.0);
      const double measured = spectrum.slope(50.0, 10000.0);
      // The bilinear transform compresses the frequency axis towards Nyquist, here 24 kHz, so the
      // slope near the top is printed for both laws but held to the tolerance for the physical one
      // alone.
      const double top = spectrum.slope(12000.0, 18000.0);
      const char* name = law == NoiseSpectrumLaw::Bilinear ? "bilinear" : "physical";
      std::printf("%s %+.4f dB/oct: %+.3f over 50 Hz..10 kHz, %+.3f over 12..18 kHz\n", name, slope, measured, top);
      EXPECT_NEAR(measured, slope, 0.3) << name;
      if (law == NoiseSpectrumLaw::Physical) {
        EXPECT_NEAR(top, slope, 0.3) << name << " holds to the band's top";
      }
    }
  }
}

// Runs over the full capacity and not just up to count, so slots beyond the designed sections have
// to match too. Coefficients and cached pole terms are compared; the filter histories s1 and s2
// are not.
bool same_sections(const PhysicalNoiseSpectrum& a, const PhysicalNoiseSpectrum& b) {
  for (std::size_t i = 0; i < kMaxNoiseSections; ++i) {
    const PhysicalNoiseSection& x = a.sections[i];
    const PhysicalNoiseSection& y = b.sections[i];
    if (!same_bits(x.a1, y.a1) || !same_bits(x.a2, y.a2) || !same_bits(x.b0, y.b0) || !same_bits(x.b1, y.b1) ||
        !same_bits(x.b2, y.b2) || !same_bits(a.pole0[i], b.pole0[i]) || !same_bits(a.pole1[i], b.pole1[i]) ||
        !same_bits(a.pole2[i], b.pole2[i]) || !same_bits(a.pole_l[i], b.pole_l[i])) {
      return false;
    }
  }
  return true;
}

TEST(NoiseNode, PhysicalDesignTiersGiveTheSameBits) {
  const CpuFeatures& cpu = cpu_features();
  // The order matters below: index 0 is the scalar reference, index 1 is AVX when the processor
  // has it, and the last entry is AVX-512 when that is present.
  std::vector<SimdTier> tiers = {SimdTier::Scalar};
  if (cpu.avx) {
    tiers.push_back(SimdTier::Avx);
  } else {
    std::printf("AVX tier skipped: the processor lacks AVX\n");
  }
  if (cpu.avx512f) {
    tiers.push_back(SimdTier::Avx512);
  } else {
    std::printf("AVX-512 tier skipped: the processor lacks AVX-512F\n");
  }
  if (tiers.size() == 1) GTEST_SKIP() << "no vector tier: the processor lacks AVX and AVX-512F";
  std::mt19937 random(87);
  std::uniform_real_distribution<float> slope(-6.0f, 6.0f);
  std::uniform_real_distribution<float> hz(1.0f, 20000.0f);
  for (std::size_t n = 1; n <= 32; ++n) {
    const NoiseSpectrumSettings first{slope(random), hz(random), hz(random), hz(random)};
    // Keeps both range ends and moves slope and unity, so the retune below works from the cached
    // pole terms instead of computing them again. The ends are drawn independently, so reversed
    // ranges occur as well.
    const NoiseSpectrumSettings moved{slope(random), first.range_start, first.range_end, hz(random)};
    std::vector<PhysicalNoiseSpectrum> built;
    for (const SimdTier tier : tiers) {
      // The ceiling lasts for one construction and is lifted at the end of the loop body. The
      // kernel picked under it stays readable in design_kernel.
      test::TierCeiling ceiling(tier);
      built.emplace_back(kRate, n, first);
    }
    EXPECT_EQ(built[0].design_kernel, &design_physical_sections);
    for (std::size_t t = 1; t < built.size(); ++t) {
      EXPECT_TRUE(same_sections(built[0], built[t])) << n << " sections, tier " << t;
    }
    // The cached pole terms on a slope and unity move.
    for (PhysicalNoiseSpectrum& s : built) s.retune(moved);
    for (std::size_t t = 1; t < built.size(); ++t) {
      EXPECT_TRUE(same_sections(built[0], built[t])) << n << " sections retuned, tier " << t;
    }
    // A vector kernel is expected once the sections fill one vector of doubles, eight for AVX-512
    // and four for AVX. Between 4 and 7 sections the AVX tier is therefore checked through
    // built[1]; below 4 just the equality of the bits is tested.
    if (cpu.avx512f && n >= 8) {
      EXPECT_EQ(built.back().design_kernel, &design_physical_sections_avx512);
    }
    if (cpu.avx && n >= 4 && n < 8) {
      EXPECT_EQ(built[1].design_kernel, &design_physical_sections_avx);
    }
  }
}

// A planted value in the pole cache shows which retunes rewrite it. Equal settings return early, a
// new slope and unity keep corners and cache, and a new range start changes the corners.
TEST(NoiseNode, RetuneReusesTheCornersWhenOnlyTheSlopeMoves) {
  PhysicalNoiseSpectrum physical(kRate, 12, {-3.0f, 20.0f, 20000.0f, 1000.0f});
  const auto corners = physical.corners;
  const auto poles = physical.pole0;
  physical.pole0[3] = 123.0;  // a cached term read again would show
  physical.retune({-3.0f, 20.0f, 20000.0f, 1000.0f});
  EXPECT_EQ(physical.pole0[3], 123.0) << "unchanged settings return at once";
  // From here the coefficients rest on the planted term, so the test looks at the corners and the
  // cache and not at the sound.
  physical.retune({2.0f, 20.0f, 20000.0f, 500.0f});
  EXPECT_EQ(physical.corners, corners);
  EXPECT_EQ(physical.pole0[3], 123.0) << "the pole cache is read, not refreshed";
  physical.retune({2.0f, 40.0f, 20000.0f, 500.0f});
  EXPECT_NE(physical.corners, corners);
  EXPECT_NE(physical.pole0, poles);
}

// Two gains of 1e308 in a row overflow a double, so the cascade's output is infinite although its
// input was 1. The result must be 0 with all histories cleared, even the finite 0.25 in section 0,
// or the bad state would feed the next samples. The physical cascade starts from an infinite
// history instead.
TEST(NoiseNode, ANonFiniteCascadeClearsItsHistoriesAndGivesZero) {
  BilinearNoiseSpectrum bilinear(kRate, 3, {});
  bilinear.sections[1].b0 = 1e308;
  bilinear.sections[2].b0 = 1e308;
  bilinear.sections[0].s = 0.25;
  EXPECT_EQ(bilinear.process(1.0f), 0.0f);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bilinear.sections[i].s, 0.0);
  PhysicalNoiseSpectrum physical(kRate, 2, {});
  physical.sections[0].s1 = std::numeric_limits<double>::infinity();
  physical.sections[1].s2 = 0.5;
  EXPECT_EQ(physical.process(0.5f), 0.0f);
  EXPECT_EQ(physical.sections[1].s2, 0.0);
  EXPECT_EQ(physical.sections[0].s1, 0.0);
  // A non-finite white value enters as 0.
  PhysicalNoiseSpectrum clean(kRate, 2, {});
  // The histories are still empty here, so an input taken as 0 gives exactly 0.
  EXPECT_EQ(clean.process(kNaN), 0.0f);
}

TEST(NoiseNode, ResetRedesignsAndReseeds) {
  std::vector<float> c = default_controls();
  c[5] = 7.0f;
  NoiseNode node = NoiseNode::make(kRate, 10, NoiseSpectrumLaw::Physical, 5, c);
  const NoiseNode built = node;
  std::vector<float> taps(3);
  // Holds the reseed input high and offsets slope, range and unity, so after these ticks the
  // trigger, the design, the generator and the histories have all left their starting state and
  // reset has to restore each one.
  const std::vector<float> moving = {1.0f, 2.0f, 3.0f, -4.0f, 5.0f, 1.0f};
  for (int i = 0; i < 100; ++i) node.tick(moving, c, taps);
  node.reset(c);
  EXPECT_FALSE(node.trigger_high);
  // run changes the node it is given, so the const snapshot taken before the ticks is copied
  // first.
  NoiseNode again = built;
  EXPECT_EQ(run(node, c, 64), run(again, c, 64));
}

// State may be copied only between nodes of the same spectrum law. The count is then set by hand
// to 33, one past the capacity, because construction would have clamped it and the check in retune
// could not be reached.
TEST(NoiseNodeDeathTest, TwinsOfOtherLawsStop) {
  NoiseNode coloured = node_at(NoiseSpectrumLaw::Bilinear, 4);
  const NoiseNode physical = node_at(NoiseSpectrumLaw::Physical, 4);
  EXPECT_DEATH(coloured.copy_state_from(physical), "checkpoint construction law");
  PhysicalNoiseSpectrum broken;
  broken.count = 33;
  EXPECT_DEATH(broken.retune({1.0f, 20.0f, 20000.0f, 1000.0f}), "noise retuning count exceeds capacity");
}

}  // namespace
}  // namespace tambrelo
