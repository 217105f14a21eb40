/*
 * Checks grain windows and the grain cloud built on them, mostly against exact values. The window
 * tests claim a shape from a memo and then read values through the claim, which may lead to a
 * prepared table, to memo cells or to neither. The cloud tests call render once per sample and
 * read both its output and the cloud's own counters and slots. Settings are passed on each call,
 * so a test can change them between two samples, while grains, scan and random state stay in the
 * cloud.
 */
#include "tambrelo/synth/sample/grain_cloud.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"

namespace tambrelo {
namespace {

GrainWindowShape shape_of(GrainWindowKind kind, std::uint64_t length, float width = 0.5f, float peak = 0.5f) {
  // The key stores width and peak as the raw bits of the floats, hence the casts.
  return GrainWindowShape::from_key(
      {length, std::bit_cast<std::uint32_t>(width), std::bit_cast<std::uint32_t>(peak), kind});
}

SharedBlock<PreparedGrainWindow> prepared_window(const GrainWindowShape& shape) {
  PreparedGrainWindow window;
  window.key = shape.key();
  // The table is built from the same key it is filed under, so a claim that matches the key reads
  // values of that very shape.
  window.values = build_grain_window(window.key, shape.length);
  return SharedBlock<PreparedGrainWindow>(std::make_shared<const PreparedGrainWindow>(std::move(window)));
}

TEST(GrainWindowMemo, ClaimsHandOutIdsOncePerShape) {
  GrainWindowMemo memo(grain_scheduling_sizes(8), std::nullopt);
  const GrainWindowShape hann = shape_of(GrainWindowKind::Hann, 4800);
  EXPECT_EQ(memo.claim(hann, 1200.0).id, 1u);
  EXPECT_EQ(memo.claim(hann, 1200.0).id, 1u);
  EXPECT_EQ(memo.next_id, 2u);
  EXPECT_EQ(memo.claim(shape_of(GrainWindowKind::Gaussian, 4800), 1200.0).id, 2u);
  // Id 0 means the shape got no memo entry. The triangle takes no id, so next_id stays at 3.
  EXPECT_EQ(memo.claim(shape_of(GrainWindowKind::Triangle, 4800), 1200.0).id, 0u);
  EXPECT_EQ(memo.next_id, 3u);
  // Masked when the cells cover w launch intervals: 8 x 1200 <= 1024 fails.
  EXPECT_FALSE(memo.claim(hann, 1200.0).masked);
  // Here 8 x 100 = 800 fits in the 1024 cells.
  EXPECT_TRUE(memo.claim(hann, 100.0).masked);
  // Fewer than four grains: no entries, no ids.
  GrainWindowMemo small(grain_scheduling_sizes(3), std::nullopt);
  EXPECT_EQ(small.claim(hann, 1200.0).id, 0u);
  // Ids run out after the last one.
  memo.next_id = 0xFFFFFFFFu;
  EXPECT_EQ(memo.claim(shape_of(GrainWindowKind::Tukey, 100), 10.0).id, 0xFFFFFFFFu);
  // Stepping past the last id wraps to 0, which also means no id. The next new shape therefore
  // gets 0 and not an id that an earlier shape still uses.
  EXPECT_EQ(memo.next_id, 0u);
  EXPECT_EQ(memo.claim(shape_of(GrainWindowKind::Tukey, 200), 10.0).id, 0u);
  // The prepared window's exact shape reads the table.
  GrainWindowMemo with_window(grain_scheduling_sizes(8), prepared_window(hann));
  const GrainWindowClaim claim = with_window.claim(hann, 1200.0);
  EXPECT_TRUE(claim.prepared);
  EXPECT_EQ(claim.id, 0u);
  // One sample more in length is already another shape, and the table is not used for it.
  EXPECT_FALSE(with_window.claim(shape_of(GrainWindowKind::Hann, 4801), 1200.0).prepared);
}

TEST(GrainWindowMemo, PreparedMemoAndLawGiveTheSameBits) {
  for (const GrainWindowKind kind : {GrainWindowKind::Hann, GrainWindowKind::Gaussian, GrainWindowKind::Tukey}) {
    const GrainWindowShape shape = shape_of(kind, 3000, 0.3f, 0.3f);
    GrainWindowMemo prepared(grain_scheduling_sizes(16), prepared_window(shape));
    GrainWindowMemo memo(grain_scheduling_sizes(16), std::nullopt);
    const GrainWindowClaim from_table = prepared.claim(shape, 600.0);
    const GrainWindowClaim from_cells = memo.claim(shape, 600.0);
    ASSERT_TRUE(from_table.prepared);
    // With id 0 the claim would have no cells, and the comparison below would not test the memo.
    ASSERT_NE(from_cells.id, 0u);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the cells
      for (std::uint64_t c = 0; c < shape.length; ++c) {
        const double law = shape.value(c);
        // Comparing bits is stricter than comparing doubles: 0.0 and -0.0 would count as
        // different.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(prepared.value(from_table, c, 8)), std::bit_cast<std::uint64_t>(law));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(memo.value(from_cells, c, 8)), std::bit_cast<std::uint64_t>(law)) << c;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(memo.value(from_cells, c, 3)), std::bit_cast<std::uint64_t>(law));
      }
    }
  }
}

// A cloud over the test sample at 48 kHz.
GrainCloud cloud(std::uint64_t grains = 8, std::uint32_t seed = 5, std::size_t frames = 4800) {
  // The grain count goes in twice, as itself and as the basis of the scheduling sizes, so the two
  // always agree.
  return {test::ramp_and_sine_sample(frames, 220.0).prepared,
          48000.0f,
          grains,
          grain_scheduling_sizes(grains),
          seed,
          std::nullopt};
}

TEST(GrainCloud, BirthsAndScheduling) {
  GrainSettings s = default_grain_settings();
  {
    // A grain is silent in its birth sample, then sounds for N samples.
    GrainCloud c = cloud();
    s.duration_ms = 1.0f;  // N = 48
    const GrainCloudOutput first = c.render(s, 1.0, true, false);
    EXPECT_EQ(first.active, 1u);
    EXPECT_EQ(first.left, 0.0f);
    EXPECT_EQ(first.right, 0.0f);
    EXPECT_EQ(c.slots[0].window.shape.length, 48u);
    // The birth render counts towards the 48. After this loop 47 renders are done and the grain is
    // still active; the next one is the 48th and completes it.
    for (int i = 1; i < 47; ++i) c.render(s, 1.0, true, false);
    EXPECT_EQ(c.active, 1u);
    c.render(s, 1.0, true, false);
    EXPECT_EQ(c.active, 0u);
    EXPECT_EQ(c.completed, 1u);
  }
  {
    // Density 0: only a retrigger edge launches.
    GrainCloud c = cloud();
    s = default_grain_settings();
    s.density = 0.0f;
    for (int i = 0; i < 1000; ++i) c.render(s, 1.0, true, false);
    // The first sample of the note launches nothing either; the retrigger in the next call is what
    // gives the one launch.
    EXPECT_EQ(c.launched, 0u);
    c.render(s, 1.0, true, true);
    EXPECT_EQ(c.launched, 1u);
  }
  {
    // Restart on note off: a new note keeps the grains and launches one.
    GrainCloud c = cloud();
    s = default_grain_settings();
    s.restart_on_note = false;
    c.render(s, 1.0, true, false);
    c.render(s, 1.0, false, false);
    c.render(s, 1.0, true, false);
    EXPECT_EQ(c.active, 2u);
    EXPECT_EQ(c.cut, 0u);
    s.restart_on_note = true;
    c.render(s, 1.0, false, false);
    c.render(s, 1.0, true, false);
    // Both earlier grains are cut and the new note's own grain is the one left, so active goes
    // from 2 to 1 and cut from 0 to 2.
    EXPECT_EQ(c.active, 1u);
    EXPECT_EQ(c.cut, 2u);
  }
  {
    // Capacity 2 far below what the density asks: dropped launches raise
    // the flag, and never more than two grains sound.
    GrainCloud c = cloud(2);
    s = default_grain_settings();
    s.density = 1000.0f;
    int dropped = 0;
    for (int i = 0; i < 4800; ++i) {
      const GrainCloudOutput out = c.render(s, 1.0, true, false);
      EXPECT_LE(out.active, 2u);
      dropped += out.dropped ? 1 : 0;
    }
    EXPECT_GT(dropped, 50);
    // The cloud's counter matches the number of flagged samples, so a flagged sample stands for
    // one dropped launch.
    EXPECT_EQ(c.dropped, static_cast<std::uint64_t>(dropped));
  }
}

TEST(GrainCloud, SeedsAndEqualClouds) {
  GrainSettings s = default_grain_settings();
  // The spreads make births depend on random draws; without them two clouds could agree whatever
  // their generators did.
  s.position_spread = 0.5f;
  s.pitch_spread_cents = 300.0f;
  s.pan_spread = 1.0f;
  s.density = 200.0f;
  GrainCloud a = cloud();
  GrainCloud b = cloud();
  for (int i = 0; i < 2000; ++i) {
    const GrainCloudOutput x = a.render(s, 1.0, true, false);
    const GrainCloudOutput y = b.render(s, 1.0, true, false);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(x.left), std::bit_cast<std::uint32_t>(y.left)) << i;
  }
  // A changed seed control re-seeds at once.
  s.birth_seed = 9;
  // Rendered without a note, so no birth draws from the generator and its state is still the bare
  // seed: 5 ^ 9 = 12.
  a.render(s, 1.0, false, false);
  EXPECT_EQ(a.rng, 5u ^ 9u);
  // Reverse probability 1: every grain plays backward.
  s.reverse_probability = 1.0f;
  for (int i = 0; i < 2000; ++i) a.render(s, 1.0, true, false);
  for (const GrainSlot& g : a.slots) {
    // Inactive slots are passed over, as they may still hold the ratio of a grain from before the
    // change.
    EXPECT_TRUE(!g.active || g.pitch_ratio < 0.0);
  }
}

TEST(GrainCloud, EdgesAndScan) {
  struct Case {
    const char* name;
    std::uint8_t edge_mode;
    float region_start;
    float region_end;
    double rate;
    double expected;  // the playhead after 20 samples
  };
  // The region 0.5 to 0.6 covers frames 2400 to 2880. At rate -1 wrap steps from 2400 to 2399,
  // which becomes 2879, and 20 steps end at 2860. Reflect turns 2399 into 2401 and then runs
  // forward to 2420. In the last case start and end coincide, so there is no room to move.
  const Case cases[] = {
      // 4800 frames; a grain born at the region's start.
      {"clamp holds at the start", 0, 0.5f, 0.6f, -1.0, 2400.0},
      {"wrap continues from the end", 1, 0.5f, 0.6f, -1.0, 2880.0 - 20.0},
      {"reflect turns at the start", 2, 0.5f, 0.6f, -1.0, 2420.0},
      {"reflect over one frame stays", 2, 0.5f, 0.5f, 3.0, 2400.0},
  };
  for (const Case& c : cases) {
    GrainCloud cl = cloud();
    GrainSettings s = default_grain_settings();
    s.scan_position = 0.0f;
    s.region_start = c.region_start;
    s.region_end = c.region_end;
    s.boundary_mode = c.edge_mode;
    s.density = 1.0f;
    cl.render(s, c.rate, true, false);
    // The birth render already moves the playhead, so it and these 19 make the 20 steps.
    for (int i = 1; i < 20; ++i) cl.render(s, c.rate, true, false);
    EXPECT_EQ(cl.slots[0].position, c.expected) << c.name;
  }
  // Scan rate 1 sweeps [0, 1) once a second; freeze holds it.
  GrainCloud cl = cloud();
  GrainSettings s = default_grain_settings();
  s.scan_position = 0.0f;
  s.scan_rate = 1.0f;
  s.density = 0.0f;
  GrainCloudOutput out;
  // One render contributes no step, and the other 12000 add 1/48000 each, which gives 0.25. The
  // steps are rounded, hence the tolerance below. Density 0 shows that the scan moves without any
  // grain.
  for (int i = 0; i < 12001; ++i) out = cl.render(s, 1.0, true, false);
  EXPECT_NEAR(out.scan, 0.25, 1e-9);
  s.freeze = true;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cl.render(s, 1.0, true, false).scan, out.scan);
}

}  // namespace
}  // namespace tambrelo
