#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/memory.hpp"

namespace tambrelo::toolkit {
namespace {

TEST(Id, SameSaltsGiveSameIdentity) {
  Id parent = Id::make("tambrelo-stage-selectors");
  EXPECT_EQ(parent.with("device"), Id::make("tambrelo-stage-selectors").with("device"));
  EXPECT_EQ(parent.with(7), parent.with(std::uint64_t{7}));
  EXPECT_EQ(parent.with_pair("row", 3), parent.with_pair("row", 3));
  // Fixed across runs and builds: ids may end up in stored memory.
  EXPECT_EQ(Id::make("kitra-theme").value(), Id::make("kitra-theme").value());
}

TEST(Id, DifferentSaltsAndParentsDiffer) {
  Id a = Id::make("a");
  Id b = Id::make("b");
  std::set<std::uint64_t> seen;
  for (Id id :
       {a, b, a.with("b"), b.with("a"), a.with("1"), a.with(1), a.with(-1), Id::make("1"), Id::make(1),
        a.with_pair("x", "y"), a.with("x").with("y"), a.with(""), a.with(Id::make("b")), Id::make(""), Id::make(0)}) {
    EXPECT_FALSE(id.is_null());
    EXPECT_TRUE(seen.insert(id.value()).second) << id.value();
  }
}

TEST(Id, ManyListEntriesDoNotCollide) {
  Id list = Id::make("options");
  std::set<std::uint64_t> full;
  std::set<std::uint32_t> short_form;
  for (int i = 0; i < 20000; ++i) {
    Id id = list.with("device " + std::to_string(i));
    full.insert(id.value());
    short_form.insert(id.short_value());
  }
  EXPECT_EQ(full.size(), 20000u);
  EXPECT_GE(short_form.size(), 19990u);
}

struct Transition {
  float from = 0;
  float to = 0;
};

TEST(Memory, TypedEntries) {
  Memory m;
  Id id = Id::make("hover");
  EXPECT_EQ(m.temp_ptr<Transition>(id), nullptr);
  m.insert_temp(id, Transition{0.25f, 1.0f});
  ASSERT_NE(m.temp_ptr<Transition>(id), nullptr);
  EXPECT_EQ(m.temp_ptr<Transition>(id)->from, 0.25f);
  // The same id with another type is another entry.
  EXPECT_FALSE(m.get_temp<int>(id).has_value());
  m.insert_temp<int>(id, 5);
  EXPECT_EQ(m.get_temp<int>(id), 5);
  EXPECT_EQ(m.temp_ptr<Transition>(id)->to, 1.0f);
  // Temporary and persistent entries of the same key are apart.
  EXPECT_FALSE(m.get_persisted<int>(id).has_value());
  m.insert_persisted<int>(id, 9);
  EXPECT_EQ(m.get_temp<int>(id), 5);
  EXPECT_EQ(m.get_persisted<int>(id), 9);
  EXPECT_TRUE(m.remove_temp<int>(id));
  EXPECT_FALSE(m.get_temp<int>(id).has_value());
  EXPECT_EQ(m.get_persisted<int>(id), 9);
  int& made = m.temp_or_insert_with<int>(Id::make("count"), [] { return 41; });
  ++made;
  EXPECT_EQ(m.get_temp<int>(Id::make("count")), 42);
}

TEST(Memory, TemporaryEntriesLiveWhileUsedAndAreCollectedAfter) {
  Harness h;
  Id used = Id::make("used");
  Id idle = Id::make("idle");
  Id kept = Id::make("kept");
  Id lasting = Id::make("lasting");
  h.run([&](Context& ctx) {
    ctx.memory().insert_temp(used, 1);
    ctx.memory().insert_temp(idle, 2);
    ctx.memory().insert_persisted(kept, 3);
    ctx.memory().insert_temp_kept(lasting, 4);
  });
  const MemoryOptions& o = h.ctx().memory().options();
  // Enough frames and time for an idle entry to go.
  for (std::uint64_t f = 0; f <= o.max_idle_frames; ++f) {
    h.advance(o.max_idle_seconds / static_cast<double>(o.max_idle_frames) * 1.05);
    h.run([&](Context& ctx) { EXPECT_TRUE(ctx.memory().get_temp<int>(used).has_value()); });
  }
  h.advance(0.5);
  h.run([](Context&) {});
  Memory& m = h.ctx().memory();
  EXPECT_EQ(m.get_temp<int>(used), 1);
  EXPECT_FALSE(m.get_temp<int>(idle).has_value());
  EXPECT_EQ(m.get_persisted<int>(kept), 3);
  EXPECT_EQ(m.get_temp<int>(lasting), 4);
  m.clear_temp();
  EXPECT_FALSE(m.get_temp<int>(lasting).has_value());
}

TEST(Memory, ManyFramesInAShortTimeKeepIdleEntries) {
  // Collection needs both idle frames and idle time: a burst of repaints
  // does not wipe the state of a control that is briefly not drawn.
  Harness h;
  Id idle = Id::make("idle");
  h.run([&](Context& ctx) { ctx.memory().insert_temp(idle, 2); });
  for (int f = 0; f < 500; ++f) {
    h.advance(0.001);
    h.run([](Context&) {});
  }
  // (Counting does not touch the entry; reading it would.)
  EXPECT_EQ(h.ctx().memory().temp_count(), 1u);
  h.advance(3600.0);
  h.run([](Context&) {});
  EXPECT_EQ(h.ctx().memory().temp_count(), 0u);
}

}  // namespace
}  // namespace tambrelo::toolkit
