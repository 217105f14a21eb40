/*
 * Pins two deterministic contracts: what a noise node holds after a reseed, and which kernel tier
 * is chosen for a set of run lengths and CPU features. The reseed tests fill the generator and the
 * filter histories with recognisable values, so anything left over or cleared by mistake shows.
 * The tier tests pass features by hand first, then through the process-wide ceiling, which has to
 * be raised again afterwards.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/modulation_kernel.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"

namespace tambrelo {
namespace {

TEST(NoiseNode, ReseedGivesSplitmixOutputsAndClearsHistories) {
  PhysicalNoiseSpectrum physical;
  physical.count = 3;
  for (std::size_t i = 0; i < kMaxNoiseSections; ++i) {
    physical.sections[i] = {0.1, 0.2, 5.0, 6.0, 0.3, 0.4, 0.5};
  }
  NoiseNode node{{1, 2, 3, 4}, physical, 7, true};
  node.reseed(0);
  // The published splitmix64 sequence from seed 0.
  EXPECT_EQ(node.generator, (std::array<std::uint64_t, 4>{0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull,
                                                          0x06c45d188009454full, 0xf88bb8a8724c81ecull}));
  const auto& sections = std::get<PhysicalNoiseSpectrum>(node.spectrum).sections;
  for (std::size_t i = 0; i < kMaxNoiseSections; ++i) {
    // Only the first count sections, here 0 to 2, lose their history; the later ones keep 5.0 and
    // 6.0.
    const bool cleared = i < 3;
    EXPECT_EQ(sections[i].s1, cleared ? 0.0 : 5.0) << i;
    EXPECT_EQ(sections[i].s2, cleared ? 0.0 : 6.0) << i;
    EXPECT_EQ(sections[i].a1, 0.1) << "coefficients stay";
    EXPECT_EQ(sections[i].b2, 0.5);
  }
  EXPECT_EQ(node.seed_salt, 7u);

  BilinearNoiseSpectrum bilinear;
  bilinear.count = 32;
  for (auto& s : bilinear.sections) s = {0.9, 0.8, 0.7, 4.0};
  NoiseNode other{{}, bilinear, 0, false};
  other.reseed(0);
  EXPECT_EQ(other.generator, node.generator) << "one seed, one sequence";
  for (const auto& s : std::get<BilinearNoiseSpectrum>(other.spectrum).sections) {
    EXPECT_EQ(s.s, 0.0);
    EXPECT_EQ(s.b0, 0.9);
  }
  // Only bit 32 is set, so a seed cut to 32 bits would look like 0 and give the first sequence
  // again.
  other.reseed(1ull << 32);
  EXPECT_NE(other.generator, node.generator);
  EXPECT_EQ(other.generator[0], splitmix64_mix((1ull << 32) + 0x9e3779b97f4a7c15ull));
}

TEST(NoiseNodeDeathTest, MoreThanThirtyTwoSectionsStop) {
  BilinearNoiseSpectrum broken;
  broken.count = 33;
  NoiseNode node{{}, broken, 0, false};
  EXPECT_DEATH(node.reseed(0), "index out of bounds");
}

TEST(ModulationKernel, TierFromTheLongestRunAndTheFeatures) {
  CpuFeatures none;
  CpuFeatures avx2;
  avx2.avx = avx2.avx2 = avx2.fma = true;
  CpuFeatures avx512 = avx2;
  avx512.avx512f = true;
  CpuFeatures avx512_only;
  avx512_only.avx512f = true;
  using T = ModulationKernelTier;
  // The longest single run decides, not the total, as {3, 3} shows: with full features, 8 or more
  // takes Avx512, 4 to 7 takes Avx2 and fewer stay Scalar. The avx512f flag without avx2 gives
  // Scalar.
  struct Case {
    std::vector<std::size_t> runs;
    const CpuFeatures* features;
    T want;
  } cases[] = {
      {{}, &avx512, T::Scalar},       {{3}, &avx2, T::Scalar},         {{4}, &avx2, T::Avx2},
      {{8}, &avx2, T::Avx2},          {{2, 8, 3}, &avx512, T::Avx512}, {{7}, &avx512, T::Avx2},
      {{4}, &none, T::Scalar},        {{8}, &none, T::Scalar},         {{8}, &avx512_only, T::Scalar},
      {{5}, &avx512_only, T::Scalar}, {{3, 3}, &avx512, T::Scalar},    {{13}, &avx512, T::Avx512},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_modulation_kernel(c.runs, *c.features), c.want) << c.runs.size();
  }
}

TEST(ModulationKernel, ProductionFeaturesFollowTheCeiling) {
  set_simd_tier_ceiling(SimdTier::Sse41);
  const CpuFeatures capped = capped_cpu_features();
  // The ceiling is shared state; without raising it again, later tests and the last comparison
  // below would see capped features.
  set_simd_tier_ceiling(SimdTier::Avx512);
  EXPECT_FALSE(capped.avx2 || capped.avx512f || capped.avx);
  const std::vector<std::size_t> runs{16};
  EXPECT_EQ(choose_modulation_kernel(runs, capped), ModulationKernelTier::Scalar);
  EXPECT_EQ(capped_cpu_features().avx2, cpu_features().avx2);
}

}  // namespace
}  // namespace tambrelo
