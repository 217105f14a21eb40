// The moment, basis, quadrature and frame kernels run without allocating.
#include <gtest/gtest.h>

#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/gauss16/bernstein.hpp"
#include "tambrelo/dsp/gauss16/enclosure_slots.hpp"
#include "tambrelo/dsp/gauss16/rule.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"
#include "tambrelo/dsp/periodic/frames/grid.hpp"
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"

namespace tambrelo::dsp {
namespace {

TEST(MomentsRealtimeTest, NothingAllocates) {
  const CellPolynomial cell{{0.5, -1, 2, 0.25, 0, -0.5, 0, 0.125}};
  // The vector and the grid allocate, so they have to be built before the guard starts counting.
  const std::vector<Enclosures8> nodes(15, Enclosures8{});
  const MomentTree tree{nodes, 64};
  const FrameGrid grid{{{{{0.5, 1, 0, 0, 0, 0, 0, 0}}, {{1.5, -1, 0, 0, 0, 0, 0, 0}}}}};
  RatioPowerCache cache;
  // Writing each result to a volatile keeps the optimiser from dropping the calls under test.
  volatile double sink = 0;
  test::RealtimeGuard guard;
  // Without AVX2 on the machine both passes take the plain path, so the test still runs there.
  for (bool avx2 : {false, cpu_has_avx2()}) {
    const AffineMomentTable& table = lazy_affine_moment_table();
    sink = sink + (*affine_cell_moments(table, cell, {0.1, 0.2}, {0.7, 0.7}, {0, 0}, {1, 1}, avx2))[3].upper;
    sink = sink + (*affine_cell_moments(table, cell, {0.1, 0.2}, {0.7, 0.7}, {0.25, 0.25}, {0.5, 0.75}, avx2))[5].lower;
  }
  sink = sink + (*affine_gauss8_moments(cell, {4.375, 8}, {0.1, 0.2}, {0.7, 0.7}, {0.25, 0.25}, {0.5, 0.75}))[0].upper;
  // Start 16 with at most 40 cells gives the 16-cell block at node 4.
  const auto block = MomentTree::aligned_block(tree, 16, 40);
  sink = sink + (*bernstein7_transfer_moments(*block->node, {0.25, 0.25}, {0.75, 0.75}, true))[1].upper;
  sink = sink + gauss16_node(3, 0.25, 0.5)->first.lower + (*bernstein7_basis(0.2, 0.3))[2].upper;
  sink = sink + (*bernstein7_basis_taylor(4, 0.2, 0.3))[6].lower;
  // The interval crosses the period boundary, so the split path is covered too.
  sink = sink + grid.enclosure_or(0, 0.9, 1.2, {-1, 1}).upper;
  clear_enclosure_slots(cache);
  // Counting stops before the expectations, since the test framework may itself allocate.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo::dsp
