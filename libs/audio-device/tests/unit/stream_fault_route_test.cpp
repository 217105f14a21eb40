/*
 * Checks that a stream fault, reported by slot number, lands in the status cell whose route holds
 * that slot. A route is claimed for a cell, owns its slot until it is destroyed, and can be moved
 * without losing it. The number of routes held at once is limited to kStreamFaultRoutes, and
 * dropping one makes room again.
 */
#include "tambrelo/audio-device/stream_fault_route.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

TEST(StreamFaultRoute, EachStreamsFaultsReachOnlyItsOwnCell) {
  auto current = std::make_shared<StreamStatusCell>();
  auto late = std::make_shared<StreamStatusCell>();
  auto current_route = StreamFaultRoute::claim(current);
  ASSERT_TRUE(current_route.has_value());
  {
    // A stream opened later, and dropped, takes nothing from the first.
    auto late_route = StreamFaultRoute::claim(late);
    ASSERT_TRUE(late_route.has_value());
    EXPECT_NE(late_route->slot(), current_route->slot());
    report_stream_fault(late_route->slot(), StreamErrorKind::BackendSpecific);
    EXPECT_EQ(late->code(), 2);
    EXPECT_EQ(current->code(), 0);
  }
  report_stream_fault(current_route->slot(), StreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(current->code(), 1);
  EXPECT_EQ(late->code(), 2);

  // A moved route still reports; a dropped one no longer does.
  StreamFaultRoute moved = std::move(*current_route);
  // Destroys the moved-from route; this must not free the slot that moved now holds.
  current_route.reset();
  current->set_code(0);
  report_stream_fault(moved.slot(), StreamErrorKind::BackendSpecific);
  EXPECT_EQ(current->code(), 2);
  const std::size_t slot = moved.slot();
  { StreamFaultRoute gone = std::move(moved); }
  current->set_code(0);
  report_stream_fault(slot, StreamErrorKind::BackendSpecific);
  // kStreamFaultRoutes is the number of routes, so as a slot number it lies past the end, and the
  // report must be ignored.
  report_stream_fault(kStreamFaultRoutes, StreamErrorKind::BackendSpecific);
  EXPECT_EQ(current->code(), 0);
}

TEST(StreamFaultRoute, RoutesRunOutAndComeBack) {
  auto cell = std::make_shared<StreamStatusCell>();
  std::vector<StreamFaultRoute> held;
  while (auto route = StreamFaultRoute::claim(cell)) held.push_back(std::move(*route));
  // Holds when no other route is still claimed, so tests that ran earlier have to release theirs.
  EXPECT_EQ(held.size(), kStreamFaultRoutes);
  held.pop_back();
  EXPECT_TRUE(StreamFaultRoute::claim(cell).has_value());
}

}  // namespace
}  // namespace tambrelo
