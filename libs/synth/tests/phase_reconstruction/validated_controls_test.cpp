// Validated controls: the seeded product cells hold what the views would
// compute, are never computed again, and only the cells the anchors and the
// carrier made are seeded.
#include "tambrelo/synth/phase_reconstruction/validated_controls.hpp"

#include <gtest/gtest.h>

#include "support/enclosure_expect.hpp"
#include "support/realtime_guard.hpp"
#include "support/trajectory_generator.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;
using test::TrajectoryShape;

// Row k holds j = 0 to k, so k(k + 1) / 2 cells come before it. Cell (2, 1) is 1 + 3 = 4, and cell
// (2, 0) is 3. With j above k the result lands in a later row.
constexpr std::size_t full_index(std::size_t k, std::size_t j) { return j + k * (k + 1) / 2; }

TrajectoryAnchors anchors_of(TrajectoryShape shape, std::uint64_t seed) {
  const auto prepared = prepare_trajectory(test::seeded_trajectory(shape, seed));
  EXPECT_TRUE(prepared);
  const auto anchors = build_trajectory_anchors(*prepared);
  EXPECT_TRUE(anchors);
  return *anchors;
}

TEST(ValidatedControls, SeededSlopesMatchFreshViewsAndAreNotRecomputed) {
  const WavetableFrame frame;
  for (const TrajectoryShape shape : {TrajectoryShape::Vibrato, TrajectoryShape::AmplitudeRamp,
                                      TrajectoryShape::PositionSweep, TrajectoryShape::FrequencySweep}) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
      const TrajectoryAnchors anchors = anchors_of(shape, seed);
      // A build needs empty cells, so each seed gets new tables; tables kept from the last round
      // would stop the test as in SeedingAFilledTableStops.
      ControlTables tables{};
      const ValidatedControls controls = ValidatedControls::build(anchors, nullptr, frame, false, tables);
      // The controls keep the frame's address, so the frame must outlive them.
      EXPECT_EQ(controls.reference_frame, &frame);
      EXPECT_EQ(controls.full_interval.state, FullIntervalCell::kEmpty);
      for (std::size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " seed " << seed << " channel " << c);
        EXPECT_TRUE(same_bits(controls.allowances[c], anchors.allowances[c]));
        SlopeProducts fresh_table;
        // This view starts from an empty table and has to work out its own products, which makes
        // it the reference for the seeded one.
        const ChannelView fresh(anchors.channels[c].coefficients, fresh_table, anchors.channels[c].degree);
        for (const Enclosure u : {Enclosure{-0.5, 0.5}, Enclosure{0.0, 0.0}, Enclosure{0.125, 0.25}}) {
          EXPECT_TRUE(same_bits(ChannelView::slope(controls.views[c], 1, u), ChannelView::slope(fresh, 1, u)));
        }
        // Every order-1 cell was seeded, so the slopes made no product.
        EXPECT_EQ(tables[c].products, 0u);
        // Row 0 has no j = 1: full_index(0, 1) is 1, which is cell (1, 0), so the loop starts at k
        // = 1.
        for (std::size_t k = 1; k <= anchors.channels[c].degree; ++k) {
          EXPECT_TRUE(tables[c].cells[full_index(k, 1)].filled());
        }
      }
    }
  }
}

TEST(ValidatedControls, CarrierSlotsSeedTheAmplitudeValuesAndEmptySlotsFillOnNeed) {
  const WavetableFrame frame;
  const TrajectoryAnchors anchors = anchors_of(TrajectoryShape::AmplitudeRamp, 3);
  const ChannelPolynomial& amplitude = anchors.channels[1];
  // Cell (2, 0) needs a degree of at least 2, and it is the one the carrier leaves empty below.
  ASSERT_GE(amplitude.degree, 2u);
  // The carrier made slots 0 and 1 only.
  ValueProducts slots;
  const ChannelView carrier(amplitude.coefficients, slots, amplitude.degree);
  // The results are dropped; the calls are made to fill cells (0, 0) and (1, 0) of slots.
  carrier.cell(0, 0);
  carrier.cell(1, 0);
  ControlTables tables{};
  const ValidatedControls controls = ValidatedControls::build(anchors, &slots, frame, true, tables);
  EXPECT_TRUE(controls.packed);
  EXPECT_TRUE(tables[1].cells[full_index(0, 0)].filled());
  EXPECT_TRUE(tables[1].cells[full_index(1, 0)].filled());
  // This has to be read before the value call below, which fills the cell.
  EXPECT_FALSE(tables[1].cells[full_index(2, 0)].filled());
  ValueProducts fresh_table;
  const ChannelView fresh(amplitude.coefficients, fresh_table, amplitude.degree);
  const Enclosure u{-0.25, 0.375};
  EXPECT_TRUE(same_bits(ChannelView::value(controls.views[1], 0, u), ChannelView::value(fresh, 0, u)));
  EXPECT_TRUE(tables[1].cells[full_index(2, 0)].filled());
  // The empty slots cost the products a fresh value table makes above order 1.
  EXPECT_EQ(tables[1].products, fresh_table.products - slots.products);
}

TEST(ValidatedControls, AConstantChannelGetsNoSeededCell) {
  const WavetableFrame frame;
  // A steady note: amplitude and position are constant.
  test::TrajectoryControls c;
  c.amplitude = 0.75;
  c.position = 0.25;
  const auto prepared = prepare_trajectory(test::steady_trajectory(c));
  ASSERT_TRUE(prepared);
  const auto anchors = build_trajectory_anchors(*prepared);
  ASSERT_TRUE(anchors);
  ASSERT_EQ(anchors->channels[1].degree, 0u);
  ControlTables tables{};
  test::RealtimeGuard guard;
  const ValidatedControls controls = ValidatedControls::build(*anchors, nullptr, frame, false, tables);
  // The guard covers the build alone and is disarmed before the checks, whose own work must not
  // count.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  for (const std::size_t c : {1u, 3u}) {
    // Channel 1 was asserted to be constant above; channel 3 is checked only if it is constant
    // too.
    if (anchors->channels[c].degree != 0) continue;
    for (const ProductCell& cell : tables[c].cells) EXPECT_FALSE(cell.filled());
    EXPECT_TRUE(same_bits(ChannelView::slope(controls.views[c], 1, Enclosure{-0.5, 0.5}), Enclosure{0.0, 0.0}));
  }
}

// The first build fills the order-1 cells, so the second meets a filled one and ends the process.
// EXPECT_DEATH runs it in a child process and matches the message, so the test program itself goes
// on.
TEST(ValidatedControlsDeathTest, SeedingAFilledTableStops) {
  const WavetableFrame frame;
  const TrajectoryAnchors anchors = anchors_of(TrajectoryShape::Vibrato, 5);
  ControlTables tables{};
  ValidatedControls::build(anchors, nullptr, frame, false, tables);
  EXPECT_DEATH(ValidatedControls::build(anchors, nullptr, frame, false, tables), "product cell filled twice");
}

}  // namespace
}  // namespace tambrelo::reconstruction
