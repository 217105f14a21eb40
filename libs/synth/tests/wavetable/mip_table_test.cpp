// The mip-table builder: its levels, cells and every bound it stores, against
// MPFR at 256 bits, and the tables it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mip_table_check.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

using test_tables::build;

// A saw of 64 harmonics halves down to 1 in seven levels, and each level has 16 cells per
// harmonic, from 64 × 16 = 1024 down to 16.
TEST(MipTableBuilder, LevelsHalveTheHarmonicsWithSixteenCellsPerTopHarmonic) {
  const auto saw = build(test_tables::saw());
  const MipTable& table = *saw.geometry.table;
  const std::uint64_t harmonics[] = {64, 32, 16, 8, 4, 2, 1};
  const std::size_t cells[] = {1024, 512, 256, 128, 64, 32, 16};
  ASSERT_EQ(table.levels.size(), 7u);
  ASSERT_EQ(saw.geometry.level_count, 7u);
  // The plan counts one band entry for each level.
  EXPECT_EQ(saw.geometry.planned_bytes, 7 * sizeof(WavetableBandEntry));
  for (std::size_t l = 0; l < 7; ++l) {
    EXPECT_EQ(table.levels[l].harmonics, harmonics[l]);
    EXPECT_EQ(table.levels[l].frames[0].harmonic_count(), harmonics[l]);
    EXPECT_EQ(table.source->views(l)[0].count(), cells[l]);
    EXPECT_EQ(saw.bank->levels[l].harmonics, harmonics[l]);
    ASSERT_EQ(saw.bank->levels[l].frames.size(), 1u);
    EXPECT_EQ(saw.bank->levels[l].frames[0].size(), cells[l]);
    // The point-read samples are the cells at i/N.
    for (std::size_t i = 0; i < cells[l]; ++i) {
      // A cell's constant term is its value at its left edge i/N, rounded to float for the bank.
      ASSERT_EQ(saw.bank->levels[l].frames[0][i],
                static_cast<float>(table.source->views(l)[0].cells[i].coefficients[0]));
    }
  }
  // ⌈H/2⌉ down to 1, and the cell rule's ends.
  const auto odd = build({tambrelo::test::saw_harmonics(5)});
  // Halves are rounded up, so 5 harmonics give 5, 3, 2 and 1: four levels.
  ASSERT_EQ(odd.geometry.table->levels.size(), 4u);
  EXPECT_EQ(odd.geometry.table->levels[1].harmonics, 3u);
  EXPECT_EQ(odd.geometry.table->levels[2].harmonics, 2u);
  // The cell count is rounded up to a power of two and kept within limits: 0 harmonics still get 8
  // cells, 100 need 1600 and get 2048, and 5000 would need 80000 but stop at 65536.
  EXPECT_EQ(tambrelo::test::mip_cells(0), 8u);
  EXPECT_EQ(tambrelo::test::mip_cells(1), 16u);
  EXPECT_EQ(tambrelo::test::mip_cells(100), 2048u);
  EXPECT_EQ(tambrelo::test::mip_cells(5000), 65536u);
  // r keeps near 1e-10 of the amplitude.
  EXPECT_LT(saw.residual, 1e-9);
  std::printf("saw of 64 harmonics: r = %.3g, %zu bytes\n", saw.residual, saw.bytes);
}

TEST(MipTableBuilder, BoundsAreBoundsOfTheTablesTheyCameWith) {
  // By position: 128 grid phases, 16 random ones, 8 with all Taylor coefficients, 4 tree nodes,
  // and the seed.
  const test_tables::BoundCheck small{128, 16, 8, 4, 7100};
  struct Case {
    const char* what;
    std::vector<tambrelo::test::Harmonics> frames;
  };
  const Case cases[] = {
      {"sine", test_tables::sine()},
      {"saw of 64 harmonics", test_tables::saw()},
      {"five-frame morph", test_tables::morph()},
      {"silent frame", test_tables::silent()},
      {"harmonic 64 alone", test_tables::top_harmonic_alone()},
      {"coefficients near 1e-300", test_tables::tiny_saw()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_tables::check_bounds(build(c.frames), small);
  }
}

TEST(MipTableBuilder, SilentAndTinyTablesKeepExactZeros) {
  const auto quiet = build(test_tables::silent());
  const MipTable& table = *quiet.geometry.table;
  EXPECT_EQ(table.levels[0].frames[0].silent, 1);
  EXPECT_EQ(table.levels[0].frames[0].taylor_bounds[0], 0.0);
  // With every coefficient zero the harmonic sum adds nothing, so only the residual is left in the
  // value bound.
  EXPECT_EQ(table.value_bound, table.residual_bound);
  for (const dsp::CellPolynomial& cell : table.source->views(0)[0].cells) {
    // Zero is required exactly here; a tiny rounding remainder would fail.
    for (double c : cell.coefficients) ASSERT_EQ(c, 0.0);
  }
  // 1e-300 is not silent, and its bounds do not underflow to zero.
  const auto tiny = build(test_tables::tiny_saw());
  // Silence means that all coefficients are exactly zero, not that they are too small to hear.
  EXPECT_EQ(tiny.geometry.table->levels[0].frames[0].silent, 0);
  EXPECT_GT(tiny.geometry.table->levels[0].frames[0].taylor_bounds[0], 0.0);
}

TEST(MipTableBuilder, RefusesWhatItCannotBound) {
  using tambrelo::test::Harmonics;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Scaled so that the coefficients themselves stay finite and pass the input check, while the
  // bounds built from them, with high powers of ω, overflow.
  Harmonics huge = tambrelo::test::saw_harmonics(8);
  for (auto& c : huge) c *= 1e306;
  struct Case {
    const char* what;
    std::vector<Harmonics> frames;
    const char* message;
  };
  // The frame limit is tested on both sides: 0 and 257 are refused here and 256 is accepted at the
  // end. The 1e308 case overflows at the first step, since 2 × 1e308 exceeds the largest double,
  // about 1.8e308.
  const Case cases[] = {
      {"no frames", {}, "a wavetable needs 1 to 256 frames, not 0"},
      {"257 frames", std::vector<Harmonics>(257, {{0.0, 0.1}}), "a wavetable needs 1 to 256 frames, not 257"},
      {"no harmonics", {Harmonics{}}, "a wavetable needs at least one harmonic"},
      {"a NaN coefficient", {{{0.0, nan}}}, "wavetable coefficients must be finite"},
      {"coefficients near the binary64 limit", {huge}, "wavetable bounds are not finite: frame 0 of level 0"},
      {"one coefficient at 1e308", {{{1e308, 0.0}}}, "wavetable bounds are not finite: frame 0 of level 0"},
  };
  for (const Case& c : cases) {
    const auto built = tambrelo::test::build_mip_table(c.frames);
    // Must stop the test on an unexpected success, because the error read next exists only in a
    // failed result.
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error(), c.message) << c.what;
  }
  // 256 frames are accepted.
  EXPECT_TRUE(tambrelo::test::build_mip_table(std::vector<Harmonics>(256, {{0.0, 0.1}})));
}

}  // namespace
}  // namespace tambrelo::reconstruction
