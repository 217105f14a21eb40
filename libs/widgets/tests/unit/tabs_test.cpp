/*
 * Runs a tab strip frame by frame and checks its layout, selection, keyboard handling and
 * painting. The Strip fixture keeps the items and options, shows them with Tabs in each frame, and
 * looks tabs up afterwards by label in what the kit recorded. Input is queued first and takes
 * effect in the frame that follows, so a test runs one frame to lay the tabs out, sends a click or
 * key, then runs another to see the outcome. The measuring and key navigation functions are also
 * called directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/tabs/tabs.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Key;
using toolkit::Rect;
using toolkit::Response;

const toolkit::Id kSalt = toolkit::Id::make("sections");

// Holds the state that outlives a frame. Labels must be unique within a strip, since they are how
// rect, focused and focus find a tab, and those need a frame to have been run first.
struct Strip {
  Kit k;
  std::vector<TabItem> items;
  std::size_t selected = 0;
  bool contained = false;
  bool fill = false;
  float width = 800.0f;
  Response out;

  explicit Strip(std::vector<TabItem> i, float w = 800.0f) : k({w, 200.0f}), items(std::move(i)), width(w) {}

  // show can change selected, by clamping, a click or a key, so tests read it after the frame. out
  // is replaced each time and describes the latest frame alone.
  void frame() {
    k.frame([&](toolkit::Region& root) { out = Tabs{items, kSalt, selected, contained, fill}.show(root); });
  }
  Rect rect(std::size_t i) const { return k.record(items[i].label)->rect; }
  bool focused(std::size_t i) const { return k.record(items[i].label)->focused; }
  // The id comes from the previous frame's record. The extra frame lets the request take hold
  // before a test sends keys.
  void focus(std::size_t i) {
    k.h.ctx().request_focus(k.record(items[i].label)->id);
    frame();
  }
  void key(Key key) {
    k.h.key_press(key);
    frame();
  }
};

std::vector<TabItem> three() { return {{.label = "General"}, {.label = "Audio"}, {.label = "About"}}; }

TEST(Tabs, NoItemsGiveAnEmptyArea) {
  Strip s({});
  s.frame();
  EXPECT_EQ(s.out.rect().size(), toolkit::Vec2(0, 0));
  EXPECT_TRUE(s.k.h.shapes().empty());
}

// Index 9 in a list of three becomes 2, the last tab, and the clamped value is written back to the
// caller.
TEST(Tabs, ASelectedIndexPastTheEndIsClamped) {
  Strip s(three());
  s.selected = 9;
  s.frame();
  EXPECT_EQ(s.selected, 2u);
  EXPECT_TRUE(*s.k.record("About")->info.selected);
  EXPECT_EQ(s.k.record("About")->info.role, toolkit::WidgetRole::SelectableLabel);
}

TEST(Tabs, WidthsShrinkAndStretch) {
  // Three tabs of 96 + 96 + 100 = 292 with gaps of 4: natural 300.
  Strip natural(three());
  natural.frame();
  // The measured widths are the base for the rest of the test, so it does not depend on exact font
  // sizes; the 8 added below is the two gaps of 4.
  float sum = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) sum += natural.rect(i).width();
  const float nat = sum + 8.0f;

  Strip narrow(three(), nat - 100.0f);
  narrow.frame();
  float shrunk = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) shrunk += narrow.rect(i).width();
  // The gaps keep their size and the tabs take the whole loss, each by the same factor: a strip
  // 100 narrower shares out nat - 108 in place of sum.
  EXPECT_NEAR(shrunk, nat - 100.0f - 8.0f, 1e-3f);
  EXPECT_NEAR(narrow.rect(0).width() / natural.rect(0).width(), (nat - 108.0f) / sum, 1e-4f);

  Strip filled(three(), 300.0f);
  filled.fill = true;
  filled.frame();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(filled.rect(i).width(), (300.0f - 8.0f) / 3.0f, 1e-4f);
  EXPECT_EQ(filled.out.rect().width(), 300.0f);

  // Measuring: at least 56, icons and badges add their slots.
  Kit k;
  k.frame([&](toolkit::Region& root) {
    const TabMeasure a = measure_tab(root, {.label = "A"});
    EXPECT_EQ(a.width, 56.0f);
    const TabMeasure b = measure_tab(root, {.label = "Settings"});
    const TabMeasure c = measure_tab(root, {.badge = "3", .label = "Settings", .icon = 4});
    // An icon adds 21, and a badge adds 18 beside the width of its own text.
    EXPECT_EQ(c.width, b.width + 21.0f + c.badge->size.x + 18.0f);
    EXPECT_EQ(b.badge, nullptr);
  });

  // Contained: 34 high with an inset of 3.
  Strip boxed(three());
  boxed.contained = true;
  boxed.frame();
  EXPECT_EQ(boxed.out.rect().height(), 34.0f);
  EXPECT_EQ(boxed.rect(0).min, boxed.out.rect().min + toolkit::Vec2(3, 3));
  EXPECT_EQ(natural.out.rect().height(), 36.0f);
}

// A full-width strip too narrow for equal shares gives the longer labels
// the room the shorter ones leave; narrower still, the tabs besides the
// chosen one show their icons alone, and every label that shows is whole.
TEST(Tabs, AFullWidthStripKeepsItsLabelsWholeAsItNarrows) {
  const std::vector<TabItem> items = {{.label = "Appearance", .icon = 98},
                                      {.label = "Audio output", .icon = 122},
                                      {.label = "Performance", .icon = 123},
                                      {.label = "Diagnostics", .icon = 177}};
  // With four tabs there are three gaps of 4, hence the 12 taken off below. 600 and 400 have room
  // for all labels; at 260 only the selected tab, index 1, keeps its label.
  for (float width : {600.0f, 400.0f, 260.0f}) {
    Strip s(items, width);
    s.fill = true;
    s.selected = 1;
    s.frame();
    float sum = 0.0f;
    for (std::size_t i = 0; i < items.size(); ++i) sum += s.rect(i).width();
    EXPECT_NEAR(sum, width - 12.0f, 1e-3f) << width;
    std::vector<std::string> painted;
    for (const auto& t : s.k.shapes<toolkit::TextShape>()) {
      painted.push_back(t.galley->text);
      bool in_a_tab = false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const Rect tab = s.rect(i);
        // Only the horizontal extent matters: a text reaching past the sides of its tab would be
        // cut.
        in_a_tab = in_a_tab || (t.pos.x >= tab.min.x && t.pos.x + t.galley->size.x <= tab.max.x);
      }
      EXPECT_TRUE(in_a_tab) << "\"" << t.galley->text << "\" is cut at " << width;
    }
    // Appearance is not selected, so its label stands for those that give way to icons.
    const bool all_labels = std::count(painted.begin(), painted.end(), "Appearance") == 1;
    EXPECT_EQ(all_labels, width > 300.0f) << width;
    EXPECT_EQ(std::count(painted.begin(), painted.end(), "Audio output"), 1) << width;
  }
}

TEST(Tabs, ABadgePastTheTabsEndIsHidden) {
  for (float width : {800.0f, 120.0f}) {
    Strip s({{.badge = "12", .label = "Devices"}, {.badge = "3", .label = "Ports"}}, width);
    s.frame();
    std::size_t badges = 0;
    // Each comparison adds 0 or 1, so the sum counts the badge texts painted: both at 800, neither
    // at 120.
    for (const auto& t : s.k.shapes<toolkit::TextShape>()) badges += t.galley->text == "12" || t.galley->text == "3";
    EXPECT_EQ(badges, width > 200.0f ? 2u : 0u) << width;
  }
}

TEST(Tabs, KeysWrapOverEnabledTabs) {
  Strip s({{.label = "A1"}, {.label = "B2", .enabled = false}, {.label = "C3"}, {.label = "D4", .enabled = false}});
  s.frame();
  s.focus(0);
  struct Step {
    Key key;
    std::size_t selected;
  } steps[] = {{Key::ArrowRight, 2}, {Key::ArrowRight, 0}, {Key::ArrowLeft, 2}, {Key::Home, 0}, {Key::End, 2}};
  // Each step starts from the selection the last one left. Only 0 and 2 are enabled: Right goes
  // from 0 past 1 to 2, then past 3 and round to 0, and Left goes from 0 back round to 2.
  for (const Step& st : steps) {
    SCOPED_TRACE(toolkit::key_name(st.key));
    s.key(st.key);
    EXPECT_EQ(s.selected, st.selected);
    EXPECT_TRUE(s.out.changed());
    EXPECT_TRUE(s.k.keys_left.empty());
    // Focus follows the selection, but it is read only after one more frame.
    s.frame();
    EXPECT_TRUE(s.focused(st.selected));
  }
}

TEST(Tabs, DisabledTabsTakeNoClickNorFocusAndArePaintedFaint) {
  Strip s({{.label = "On"}, {.label = "Off", .enabled = false}});
  s.frame();
  s.k.h.click(s.rect(1).center());
  s.frame();
  EXPECT_EQ(s.selected, 0u);
  EXPECT_FALSE(s.out.changed());
  s.frame();
  EXPECT_FALSE(s.focused(1));
  EXPECT_FALSE(s.k.record("Off")->info.enabled);
  // The faint tab's text is painted at 45%.
  for (const auto& c : s.k.h.shapes()) {
    if (const auto* t = std::get_if<toolkit::TextShape>(&c.shape); t && t->galley->text == "Off") {
      EXPECT_NEAR(t->opacity_factor, 0.45f, 1e-6f);
    }
  }

  // A click on the enabled one selects it; the keys stay with the
  // application (no keyboard focus from the pointer).
  s.selected = 1;
  // The selection was moved off tab 0 just before, since clicking a tab that is already selected
  // would give no change to observe.
  s.k.h.click(s.rect(0).center());
  s.frame();
  EXPECT_EQ(s.selected, 0u);
  EXPECT_TRUE(s.out.changed());
  s.frame();
  EXPECT_FALSE(s.focused(0));
}

TEST(Tabs, SpaceOnAFocusedTabSelectsItAndReachesNoOtherReader) {
  Strip s(three());
  s.frame();
  s.focus(1);
  s.k.h.key_press(Key::Space);
  s.frame();
  EXPECT_EQ(s.selected, 1u);
  EXPECT_TRUE(s.out.changed());
  EXPECT_TRUE(s.k.keys_left.empty());
}

TEST(Tabs, SelectedBarAndFocusRing) {
  Strip s(three());
  s.selected = 1;
  s.frame();
  s.focus(1);
  const Rect tab = s.rect(1);
  bool bar = false, ring = false;
  for (const auto& r : s.k.shapes<toolkit::RectShape>()) {
    bar = bar ||
          (r.fill == s.k.tokens.primary && r.rect == Rect({tab.min.x + 6, tab.max.y - 2}, {tab.max.x - 6, tab.max.y}));
    ring = ring || (r.stroke == toolkit::Stroke(1.5f, s.k.tokens.primary) && r.rect == tab.shrink(1.0f));
  }
  EXPECT_TRUE(bar);
  EXPECT_TRUE(ring);
}

TEST(TabKeyNavigation, FromAnIndexOutsideTheList) {
  Kit k;
  k.frame([](toolkit::Region&) {});
  struct Case {
    Key key;
    std::vector<std::size_t> enabled;
    std::size_t current;
    std::optional<std::size_t> next;
  } cases[] = {{Key::ArrowRight, {1, 3, 5}, 0, 3}, {Key::ArrowRight, {4}, 0, 4},
               {Key::ArrowLeft, {1, 3, 5}, 9, 5},  {Key::Home, {1, 3, 5}, 5, 1},
               {Key::End, {1, 3, 5}, 1, 5},        {Key::ArrowUp, {1, 3}, 1, std::nullopt}};
  // A current index missing from the enabled list counts as its first entry: Right from 0 in {1,
  // 3, 5} goes from 1 on to 3, and Left from 9 goes from 1 back round to 5. With {4} alone, Right
  // comes round to 4 itself. ArrowUp is not a navigation key and gives no result.
  for (const Case& c : cases) {
    SCOPED_TRACE(toolkit::key_name(c.key));
    k.h.key_press(c.key);
    std::optional<std::size_t> got;
    k.frame([&](toolkit::Region& root) { got = tab_key_navigation(root.ctx(), c.enabled, c.current); });
    EXPECT_EQ(got, c.next);
  }
}

}  // namespace
}  // namespace tambrelo::widgets
