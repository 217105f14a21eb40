/*
 * Checks how tracks of differing latency are lined up, from the bottom up: the shape and pool
 * reservation of one track's alignment, the output of its delay line, the plan made over all
 * tracks, and engines built from scripted instruments. The plan is the common latency, and a track
 * is delayed by the plan minus its own latency. A whole difference takes an integer line and a
 * fractional one an interpolating line, which needs at least 31 whole frames; that is why a
 * fractional difference raises the plan by 32.
 */
#include <cmath>
#include <numbers>
#include <variant>

#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/latency/latency_delay.hpp"
#include "tambrelo/synth/latency/latency_plan.hpp"
#include "tambrelo/synth/latency/track_alignment.hpp"

namespace tambrelo {
namespace {

// ---- alignment shapes -------------------------------------------------------

struct ShapeCase {
  float latency;
  float plan;
  bool has_line;
  bool fractional;
  std::uint64_t capacity;
  // Whole frames a fractional line waits beyond the 31 it needs anyway; 0 for an integer line,
  // whose capacity is its delay.
  std::uint64_t integer_delay;
};

// In the fractional rows integer_delay is n - 31 and the capacity is 64 more: 34.5 gives 34 - 31 =
// 3 and 67. Only the difference picks the kind of line, so 2.5 against 34.5 gets an integer line
// of 32 frames.
TEST(TrackAlignment, BuildsTheLineTheDelayNeeds) {
  const ShapeCase cases[] = {
      {0.0f, 10.0f, true, false, 10, 0},                                     // integer line of 10 frames
      {10.0f, 10.0f, false, false, 0, 0},                                    // no delay
      {0.0f, 34.5f, true, true, 67, 3},                                      // n 34, f 0.5
      {2.5f, 34.5f, true, false, 32, 0},                                     // integer 32
      {3.7f, 3.7f, false, false, 0, 0},   {0.0f, 31.5f, true, true, 64, 0},  // n 31: the shortest fractional line
  };
  for (const auto& c : cases) {
    auto a = TrackAlignment::try_new(c.latency, c.plan, nullptr);
    ASSERT_TRUE(a) << c.latency << " " << c.plan;
    EXPECT_EQ(a->latency, c.latency);
    EXPECT_EQ(a->delay, c.plan - c.latency);
    ASSERT_EQ(a->latency_line.has_value(), c.has_line) << c.latency << " " << c.plan;
    // Without a delay the optional is empty and must not be dereferenced.
    if (!c.has_line) continue;
    EXPECT_EQ(a->latency_line->fractional(), c.fractional);
    EXPECT_EQ(a->latency_line->capacity(), c.capacity);
    EXPECT_EQ(a->latency_line->integer_delay(), c.integer_delay);
  }
}

TEST(TrackAlignment, RefusesInvalidShapes) {
  // 70000 against 80000 differs by a whole 10000 frames, so it is the latency's own size that gets
  // it refused.
  const std::pair<float, float> invalid[] = {
      {5.0f, 4.0f},   // plan below latency
      {0.0f, 20.5f},  // fractional with n = 20
      {NAN, 10.0f},  {-1.0f, 10.0f}, {70000.0f, 80000.0f}, {0.0f, INFINITY}, {0.0f, NAN},
  };
  for (auto [l, p] : invalid) {
    auto a = TrackAlignment::try_new(l, p, nullptr);
    ASSERT_FALSE(a) << l << " " << p;
    EXPECT_EQ(a.error(), ReservationError{LayoutError::InvalidShape}) << l << " " << p;
  }
  // 1e30 is finite and whole, so the shape passes, unlike INFINITY above; the frame count is what
  // cannot be addressed.
  auto huge = TrackAlignment::try_new(0.0f, 1e30f, nullptr);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), ReservationError{LayoutError::CapacityOverflow});
}

TEST(TrackAlignment, ReservesTheRingFromThePool) {
  // The limits are 1000 bytes and 4 allocations. A frame takes 8 bytes, so 10 frames reserve 80,
  // while the 200 frames asked for at the end would need 1600 and are refused.
  auto pool = ResourcePool::create({1000, 4});
  {
    auto a = TrackAlignment::try_new(0.0f, 10.0f, pool);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->reservation);
    EXPECT_EQ(a->reservation->bytes(), 80u);
    EXPECT_EQ(a->reservation->allocations(), 1u);
    EXPECT_EQ(pool->used(), (StorageSize{80, 1}));
    // No delay: nothing to reserve.
    auto none = TrackAlignment::try_new(3.0f, 3.0f, pool);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->reservation);
  }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  auto refused = TrackAlignment::try_new(0.0f, 200.0f, pool);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<LimitExceeded>(refused.error()));
}

// The pool must never count less than what is still allocated: the ring goes
// back before the reservation that pays for it.
TEST(TrackAlignment, FreesTheRingBeforeReleasingItsReservation) {
  auto pool = ResourcePool::create({1000, 4});
  struct Watch {
    ResourcePool* pool;
    std::vector<std::uint64_t> used_at_free;
  } watch{pool.get(), {}};
  // Room is set aside up front because the observer runs inside a free: growing the vector there
  // would itself allocate and free. The size check in the observer keeps to that room.
  watch.used_at_free.reserve(8);
  const auto observe = [](void* context) noexcept {
    auto& w = *static_cast<Watch*>(context);
    if (w.used_at_free.size() < w.used_at_free.capacity()) w.used_at_free.push_back(w.pool->used().bytes);
  };
  for (const float plan : {10.0f, 34.5f}) {  // an integer and a fractional line
    watch.used_at_free.clear();
    auto built = TrackAlignment::try_new(0.0f, plan, pool);
    ASSERT_TRUE(built);
    const std::uint64_t bytes = built->reservation->bytes();
    // Moving into an optional lets reset() run the destructor at a chosen point, so that only its
    // frees are observed.
    auto alignment = std::make_optional(std::move(*built));
    test::set_free_observer(observe, &watch);
    alignment.reset();
    // The observer goes before the comparison below, whose temporary vector would otherwise be
    // recorded as a free too.
    test::set_free_observer(nullptr, nullptr);
    // One entry means one free, seen while the full reservation was still counted. Releasing the
    // reservation first would record 0.
    EXPECT_EQ(watch.used_at_free, (std::vector<std::uint64_t>{bytes})) << plan;
    EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  }
}

TEST(TrackAlignmentDeath, PlainConstructorStopsOnRefusal) {
  // A constructor cannot return the error that try_new gives for this same shape, so it ends the
  // process with a message.
  EXPECT_DEATH(TrackAlignment(5.0f, 4.0f), "valid addressable track alignment");
}

// ---- the line -----------------------------------------------------------------

TEST(LatencyDelay, IntegerLineReturnsAnImpulseExactlyCapacityFramesLater) {
  // The impulse goes in at frame 3 and comes out at 3 + 10 = 13. The line stops holding sound on
  // the very frame that returns it, hence i < 13. The negated right channel would reveal swapped
  // channels.
  LatencyDelay line(false, 0.0f, 10, 0);
  for (int i = 0; i < 30; ++i) {
    const float in = i == 3 ? 1.0f : 0.0f;
    const auto [l, r] = line.process(in, -in);
    EXPECT_EQ(l, i == 13 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(r, i == 13 ? -1.0f : 0.0f) << i;
    EXPECT_EQ(line.holds_sound(), i >= 3 && i < 13) << i;
  }
}

TEST(LatencyDelay, NanCountsAsSound) {
  LatencyDelay line(false, 0.0f, 2, 0);
  // NaN has to be counted on entry and uncounted on leaving by the same test; otherwise the count
  // would never return to 0 after the two frames of this line have passed.
  line.process(NAN, 0.0f);
  EXPECT_EQ(line.nonzero_frames(), 1u);
  line.process(0.0f, 0.0f);
  line.process(0.0f, 0.0f);
  EXPECT_EQ(line.nonzero_frames(), 0u);
}

// A fractional line delays a band-limited signal by exactly its delay.
double delayed_sine_error(const TrackAlignment& alignment, double delay) {
  // Works on a copy, since processing changes the line and the alignment is const. The caller
  // makes sure that there is a line.
  LatencyDelay line = *alignment.latency_line;
  const double w = 2.0 * std::numbers::pi * 0.01;  // well inside the pass band
  double worst = 0.0;
  for (int i = 0; i < 2000; ++i) {
    const auto [l, r] = line.process(static_cast<float>(std::sin(w * i)), static_cast<float>(std::cos(w * i)));
    // The first 200 frames are fed but not judged, because the line still holds the silence it
    // started with.
    if (i < 200) continue;
    worst = std::max(worst, std::fabs(l - std::sin(w * (i - delay))));
    worst = std::max(worst, std::fabs(r - std::cos(w * (i - delay))));
  }
  return worst;
}

TEST(LatencyDelay, FractionalLineDelaysByTheWholeFractionalDifference) {
  for (auto [l, p] : {std::pair{0.0f, 34.5f}, std::pair{0.0f, 40.25f}, std::pair{0.1f, 32.1f}}) {
    auto a = TrackAlignment::try_new(l, p, nullptr);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->latency_line->fractional());
    // At 0.01 cycles per frame, a delay wrong by one frame would give an error near 2 * pi * 0.01
    // = 0.063, some thirty times this bound.
    EXPECT_LT(delayed_sine_error(*a, static_cast<double>(p) - static_cast<double>(l)), 2e-3) << l << " " << p;
  }
}

// ---- the plan -----------------------------------------------------------------

std::vector<TrackState> tracks_with(std::initializer_list<float> latencies) {
  std::vector<TrackState> tracks;
  for (float l : latencies) {
    TrackState t;
    t.latency = l;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

TEST(PlanLatency, LargestLatencyRaisedWhenADifferenceIsFractional) {
  EXPECT_EQ(plan_latency(tracks_with({})), 0.0f);
  EXPECT_EQ(plan_latency(tracks_with({0.0f, 10.0f})), 10.0f);
  // A delay of 2.5 frames is too short for a fractional line, so the plan becomes 2.5 + 32. The
  // first track then needs 34.5 frames and the second a whole 32. In the last case 1.5 and 3.5
  // differ by a whole 2, so nothing is raised.
  EXPECT_EQ(plan_latency(tracks_with({0.0f, 2.5f})), 34.5f);
  EXPECT_EQ(plan_latency(tracks_with({3.7f})), 3.7f);
  EXPECT_EQ(plan_latency(tracks_with({1.5f, 3.5f})), 3.5f);
}

TEST(PlanLatencyDeath, InvalidLatencyStops) {
  EXPECT_DEATH(plan_latency(tracks_with({0.0f, -1.0f})), "invalid instrument latency: -1");
  // NaN fails every comparison, so taking the largest latency could pass over it unnoticed.
  EXPECT_DEATH(plan_latency(tracks_with({NAN})), "invalid instrument latency: nan");
  EXPECT_DEATH(plan_latency(tracks_with({65537.0f})), "invalid instrument latency: 65537");
}

// ---- engines with tracks of differing latency --------------------------------

TEST(EngineAlignmentDeath, AnInvalidInstrumentLatencyStopsTheBuild) {
  test::Script bad;
  bad.latency = -1.0f;
  EXPECT_DEATH(test::make_engine({test::Script{}, bad}), "invalid instrument latency: -1");
}

// Tracks of latency 0 and 2.5: both come out 34.5 frames late.
TEST(EngineAlignment, TracksOfDifferingLatencyLineUp) {
  test::Script zero = test::always_rendering();
  test::Script late = test::always_rendering();
  late.latency = 2.5f;
  // The delays are 34.5 - 0 and 34.5 - 2.5 = 32, so one track gets a fractional line and the other
  // an integer one.
  auto rig = test::make_engine({zero, late});
  ASSERT_TRUE(rig.engine);
  EXPECT_EQ(rig->shared()->plan_latency(), 34.5f);
  const auto& first = rig->tracks()[0].alignment;
  const auto& second = rig->tracks()[1].alignment;
  ASSERT_TRUE(first.latency_line && second.latency_line);
  EXPECT_TRUE(first.latency_line->fractional());
  EXPECT_EQ(first.latency_line->capacity(), 67u);
  EXPECT_EQ(first.latency_line->integer_delay(), 3u);
  EXPECT_FALSE(second.latency_line->fractional());
  EXPECT_EQ(second.latency_line->capacity(), 32u);
}

// 0 and 0.1 plan to 32.0999985; the 0.1 track needs 31.9999981 frames, which
// the shortest fractional line realises.
TEST(EngineAlignment, NearlyEqualFractionalLatenciesBuild) {
  test::Script zero;
  test::Script tenth;
  tenth.latency = 0.1f;
  auto rig = test::make_engine({zero, tenth});
  ASSERT_TRUE(rig.engine);
  const float plan = rig->shared()->plan_latency();
  // Written as the same chain of float additions, because the sum rounds and the comparison is
  // exact.
  EXPECT_EQ(plan, 0.0f + 32.0f + 0.1f);
  const auto& line = rig->tracks()[1].alignment.latency_line;
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->fractional());
  // Rounding leaves the delay just under 32, so n is 31 and 31 - 31 = 0. Raising the plan by 32
  // rather than 31 leaves the frame of margin that this uses up.
  EXPECT_EQ(line->integer_delay(), 0u);
  EXPECT_EQ(line->capacity(), 64u);
}

}  // namespace
}  // namespace tambrelo
