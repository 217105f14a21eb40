// Pointer interaction, keyboard focus and key consumption, driven by scripted
// frames on the harness.

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "test_widgets.hpp"

namespace tambrelo::toolkit {
namespace {

using test::button;

// Two buttons side by side, 2 points apart: a at x 0..60, b at x 62..122,
// both centred on y 9.
struct TwoButtons {
  Response a, b;
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      root.horizontal([&](Region& row) {
        row.set_item_spacing({2.0f, 2.0f});
        a = button(row, "a");
        b = button(row, "b");
      });
    };
  }
};

TEST(Pointer, AClickIsAPressAndReleaseOnTheSameWidget) {
  Harness h;
  TwoButtons w;
  h.run_ui(w.ui());
  EXPECT_EQ(w.a.rect(), Rect({0, -1}, {60, 19}));
  EXPECT_EQ(w.b.rect(), Rect({62, -1}, {122, 19}));

  h.click({30, 9});
  h.run_ui(w.ui());
  EXPECT_TRUE(w.a.clicked());
  EXPECT_FALSE(w.b.clicked());
  EXPECT_FALSE(w.a.keyboard_click());

  // Pressed on a, released 4 points away on b: a click of neither.
  h.move_pointer({59, 9});
  h.press();
  h.move_pointer({63, 9});
  h.release();
  h.run_ui(w.ui());
  EXPECT_FALSE(w.a.clicked());
  EXPECT_FALSE(w.b.clicked());
  EXPECT_TRUE(h.ctx().input().pointer.primary_clicked());  // the pointer itself clicked

  // Press in one frame, release in the next: the click is in the second.
  h.move_pointer({90, 9});
  h.press();
  h.run_ui(w.ui());
  EXPECT_FALSE(w.b.clicked());
  EXPECT_TRUE(w.b.is_pointer_button_down_on());
  h.release();
  h.run_ui(w.ui());
  EXPECT_TRUE(w.b.clicked());
  EXPECT_FALSE(w.b.is_pointer_button_down_on());

  // Moving too far between press and release is no click, even back on it.
  h.press();
  h.move_pointer({90, 40});
  h.move_pointer({90, 9});
  h.release();
  h.run_ui(w.ui());
  EXPECT_FALSE(w.b.clicked());

  // Other buttons click, but not as the primary click.
  h.click({30, 9}, PointerButton::Secondary);
  h.run_ui(w.ui());
  EXPECT_FALSE(w.a.clicked());
  EXPECT_TRUE(w.a.secondary_clicked());
}

TEST(Pointer, DoubleClicksAndHoverWhileAnotherWidgetIsHeld) {
  Harness h;
  TwoButtons w;
  h.run_ui(w.ui());
  h.click({30, 9});
  h.click({30, 9});
  h.run_ui(w.ui());
  EXPECT_TRUE(w.a.double_clicked());
  // Two clicks further apart in time are two single clicks.
  h.advance(1.0);
  h.click({30, 9});
  h.run_ui(w.ui());
  h.advance(0.5);
  h.click({30, 9});
  h.run_ui(w.ui());
  EXPECT_TRUE(w.a.clicked());
  EXPECT_FALSE(w.a.double_clicked());

  h.move_pointer({90, 9});
  h.run_ui(w.ui());
  EXPECT_TRUE(w.b.hovered());
  h.move_pointer({30, 9});
  h.press();
  h.move_pointer({90, 9});
  h.run_ui(w.ui());
  EXPECT_FALSE(w.b.hovered());  // a is held
  EXPECT_TRUE(w.b.contains_pointer());
  h.release();
  h.run_ui(w.ui());
}

TEST(Pointer, DragsStartAtOnceOrPastTheClickDistance) {
  Harness h;
  Response drag_only, both;
  auto ui = [&](Region& root) {
    drag_only = root.interact(Rect({0, 0}, {100, 100}), Id::make("drag"), Sense{false, true, false});
    both = root.interact(Rect({200, 0}, {300, 100}), Id::make("both"), Sense::click_and_drag());
  };
  h.run_ui(ui);
  h.move_pointer({10, 10});
  h.press();
  h.run_ui(ui);
  EXPECT_TRUE(drag_only.drag_started());
  EXPECT_TRUE(drag_only.dragged());
  h.move_pointer({30, 20});
  h.run_ui(ui);
  EXPECT_FALSE(drag_only.drag_started());
  EXPECT_EQ(drag_only.drag_delta(), Vec2(20, 10));
  h.release();
  h.run_ui(ui);
  EXPECT_TRUE(drag_only.drag_stopped());
  EXPECT_FALSE(drag_only.dragged());

  h.move_pointer({210, 10});
  h.press();
  h.move_pointer({213, 10});
  h.run_ui(ui);
  EXPECT_FALSE(both.dragged());  // still a click in the making
  h.move_pointer({230, 10});
  h.run_ui(ui);
  EXPECT_TRUE(both.drag_started());
  h.release();
  h.run_ui(ui);
  EXPECT_TRUE(both.drag_stopped());
  EXPECT_FALSE(both.clicked());
  EXPECT_EQ(h.ctx().interactive_widget_at({250, 50}), Id::make("both"));
  EXPECT_FALSE(h.ctx().interactive_widget_at({150, 50}).has_value());
}

// Three focusable buttons in a row, and the clicks each received.
struct ThreeButtons {
  std::array<Response, 3> r;
  test::Clicks clicks;
  std::function<void(Region&)> before;  // runs before the buttons
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      if (before) {
        before(root);
      }
      root.horizontal([&](Region& row) {
        for (int i = 0; i < 3; ++i) {
          std::string name = "b" + std::to_string(i);
          r[static_cast<std::size_t>(i)] = button(row, name);
          clicks.note(name, r[static_cast<std::size_t>(i)]);
        }
      });
    };
  }
  Id id(int i) const { return r[static_cast<std::size_t>(i)].id(); }
};

TEST(Focus, TabCyclesAndEnterOrSpaceClicksTheFocusedWidget) {
  Harness h;
  ThreeButtons w;
  h.run_ui(w.ui());
  EXPECT_FALSE(h.ctx().focused().has_value());
  const Id expected[] = {w.id(0), w.id(1), w.id(2), w.id(0)};
  for (Id want : expected) {
    h.key_tap(Key::Tab);
    h.run_ui(w.ui());
    EXPECT_EQ(h.ctx().focused(), want);
    // The frame was drawn with the old focus: another one is asked for.
    EXPECT_EQ(h.output().repaint_delay, std::chrono::nanoseconds::zero());
  }
  h.run_ui(w.ui());
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);
  h.key_tap(Key::Tab, Modifiers::shift_only());
  h.run_ui(w.ui());
  EXPECT_EQ(h.ctx().focused(), w.id(2));
  EXPECT_TRUE(w.r[2].has_focus());

  h.key_tap(Key::Space);
  h.run_ui(w.ui());
  EXPECT_TRUE(w.r[2].keyboard_click());
  h.key_tap(Key::Enter);
  h.run_ui(w.ui());
  EXPECT_EQ(w.clicks.of("b2"), 2);
  // Ctrl+Space, a held key's repeats, and releases are not clicks.
  h.key_tap(Key::Space, Modifiers::ctrl_only());
  h.key_press(Key::Enter, {}, true);
  h.run_ui(w.ui());
  EXPECT_EQ(w.clicks.of("b2"), 2);
  EXPECT_EQ(w.clicks.of("b0") + w.clicks.of("b1"), 0);
}

// A pointer click leaves the keys to the application, as desktop toolkits
// do: no focus is reported, Space and Enter click nothing, the arrows move
// nothing, and no ring would show; Tab goes on from what was clicked and
// makes that focus the keyboard's again.
TEST(Focus, APointerClickPlacesTheFocusWithoutTheKeys) {
  Harness h;
  ThreeButtons w;
  h.run_ui(w.ui());
  h.key_tap(Key::Tab);
  h.run_ui(w.ui());
  ASSERT_EQ(h.ctx().focused(), w.id(0));

  for (Key key : {Key::Space, Key::Enter, Key::ArrowRight, Key::ArrowLeft}) {
    h.click(w.r[1].rect().center());
    h.run_ui(w.ui());
    EXPECT_TRUE(w.clicks.of("b1") > 0);
    h.key_tap(key);
    h.run_ui(w.ui());
    h.run_ui(w.ui());
    EXPECT_FALSE(h.ctx().focused().has_value()) << key_name(key);
    EXPECT_FALSE(w.r[1].has_focus()) << key_name(key);
    EXPECT_FALSE(w.r[0].has_focus()) << key_name(key);
  }
  EXPECT_EQ(w.clicks.of("b1"), 4) << "pointer clicks only";
  EXPECT_EQ(w.clicks.of("b0") + w.clicks.of("b2"), 0);

  // A press anywhere, on nothing, takes the keys from keyboard focus too.
  h.key_tap(Key::Tab);
  h.run_ui(w.ui());
  ASSERT_EQ(h.ctx().focused(), w.id(2)) << "Tab goes on from the clicked widget";
  h.click({5.0f, 300.0f});
  h.key_tap(Key::Space);
  h.run_ui(w.ui());
  EXPECT_FALSE(h.ctx().focused().has_value());
  EXPECT_EQ(w.clicks.of("b2"), 0);

  // A request made while the pointer is in use only places the focus; Tab
  // gives it the keys.
  h.ctx().request_focus(w.id(0));
  h.run_ui(w.ui());
  EXPECT_FALSE(h.ctx().focused().has_value());
  h.key_tap(Key::Tab, Modifiers::shift_only());
  h.run_ui(w.ui());
  h.key_tap(Key::Tab);
  h.run_ui(w.ui());
  ASSERT_EQ(h.ctx().focused(), w.id(0));
  h.key_tap(Key::Space);
  h.run_ui(w.ui());
  EXPECT_EQ(w.clicks.of("b0"), 1);
}

TEST(Focus, AConsumedKeyIsInvisibleToLaterReaders) {
  Harness h;
  ThreeButtons w;
  bool consumed = false;
  w.before = [&](Region& root) { consumed = root.ctx().consume_key(Modifiers::none(), Key::Space); };
  h.run_ui(w.ui());
  h.ctx().request_focus(w.id(1));
  h.run_ui(w.ui());
  h.key_tap(Key::Space);
  h.run_ui(w.ui());
  EXPECT_TRUE(consumed);
  EXPECT_FALSE(w.r[1].keyboard_click());
  EXPECT_EQ(h.ctx().input().num_presses(Key::Space), 0u);
  EXPECT_EQ(w.clicks.of("b1"), 0);

  // Logical matching: Shift+Space is taken by a plain pattern, Ctrl+Space is not.
  h.key_tap(Key::Space, Modifiers::shift_only());
  h.key_tap(Key::Space, Modifiers::ctrl_only());
  h.run_ui(w.ui());
  EXPECT_EQ(h.ctx().input().num_presses(Key::Space), 1u);

  // Consuming a key that was never pressed takes nothing and breaks nothing.
  w.before = [&](Region& root) { consumed = root.ctx().consume_key(Modifiers::none(), Key::F7); };
  h.key_tap(Key::Enter);
  h.run_ui(w.ui());
  EXPECT_FALSE(consumed);
  EXPECT_TRUE(w.r[1].keyboard_click());
}

TEST(Focus, ArrowsMoveFocusUnlessTheFocusedWidgetLocksThem) {
  Harness h;
  ThreeButtons w;
  std::optional<EventFilter> lock;
  w.before = [&](Region& root) {
    if (lock) {
      root.ctx().set_focus_lock_filter(w.id(0), *lock);
    }
  };
  h.run_ui(w.ui());
  h.ctx().request_focus(w.id(0));
  h.run_ui(w.ui());
  h.key_tap(Key::ArrowRight);
  h.run_ui(w.ui());
  EXPECT_EQ(h.ctx().focused(), w.id(1));
  h.key_tap(Key::ArrowLeft);
  h.run_ui(w.ui());
  EXPECT_EQ(h.ctx().focused(), w.id(0));

  struct Case {
    EventFilter filter;
    Key key;
    bool stays;
  };
  const Case cases[] = {
      {{true, false, false}, Key::ArrowRight, true},
      {{false, true, false}, Key::ArrowRight, false},  // a vertical lock leaves horizontal arrows alone
      {{true, false, false}, Key::Tab, false},         // Tab always moves
      {{false, false, true}, Key::Escape, true},
      {{}, Key::Escape, false},
  };
  for (const Case& c : cases) {
    h.ctx().request_focus(w.id(0));
    lock = c.filter;
    h.run_ui(w.ui());
    h.key_tap(c.key);
    h.run_ui(w.ui());
    EXPECT_EQ(h.ctx().focused() == w.id(0), c.stays) << key_name(c.key);
  }
  // Escape drops focus rather than moving it.
  EXPECT_FALSE(h.ctx().focused().has_value());

  // A cancelled move keeps the focus where it was.
  lock.reset();
  h.ctx().request_focus(w.id(0));
  h.run_ui(w.ui());
  w.before = [&](Region& root) { root.ctx().cancel_focus_move(); };
  h.key_tap(Key::ArrowRight);
  h.run_ui(w.ui());
  EXPECT_EQ(h.ctx().focused(), w.id(0));
}

TEST(Focus, FocusOnSomethingNotShownIsDropped) {
  Harness h;
  ThreeButtons w;
  h.run_ui(w.ui());
  h.ctx().request_focus(Id::make("never shown"));
  EXPECT_TRUE(h.ctx().has_focus(Id::make("never shown")));
  h.run_ui(w.ui());
  EXPECT_FALSE(h.ctx().focused().has_value());
  // A focused widget that stops being shown loses the focus with it.
  h.ctx().request_focus(w.id(1));
  h.run_ui(w.ui());
  h.run_ui([](Region&) {});
  EXPECT_FALSE(h.ctx().focused().has_value());
  // Surrendering someone else's focus does nothing.
  h.run_ui(w.ui());
  h.ctx().request_focus(w.id(2));
  h.ctx().surrender_focus(w.id(1));
  EXPECT_TRUE(h.ctx().has_focus(w.id(2)));
  h.ctx().surrender_focus(w.id(2));
  EXPECT_FALSE(h.ctx().focused().has_value());
}

TEST(Focus, DisabledScopesNeverClickNorTakeFocus) {
  Harness h;
  Response inside, outside;
  auto ui = [&](Region& root) {
    root.add_enabled_scope(false, [&](Region& r) { inside = button(r, "inside"); });
    outside = button(root, "outside");
  };
  h.run_ui(ui);
  EXPECT_FALSE(inside.enabled());
  // Painted at 0.45 opacity.
  bool faded = false;
  for (const ClippedShape& cs : h.shapes()) {
    if (const auto* r = std::get_if<RectShape>(&cs.shape); r && r->rect == inside.rect()) {
      faded = r->fill == test::kButtonFill.gamma_multiply(0.45f);
    }
  }
  EXPECT_TRUE(faded);
  h.click(inside.rect().center());
  h.run_ui(ui);
  EXPECT_FALSE(inside.clicked());
  EXPECT_FALSE(inside.hovered());
  EXPECT_TRUE(inside.contains_pointer());
  EXPECT_FALSE(h.ctx().focused().has_value());
  h.key_tap(Key::Tab);
  h.run_ui(ui);
  EXPECT_EQ(h.ctx().focused(), outside.id());  // Tab skips the disabled one
  h.key_tap(Key::Tab);
  h.run_ui(ui);
  EXPECT_EQ(h.ctx().focused(), outside.id());
}

TEST(Input, ResponsesUniteAndCarryChanges) {
  Harness h;
  TwoButtons w;
  h.run_ui(w.ui());
  h.click({90, 9});
  h.run_ui(w.ui());
  Response u = w.a | w.b;
  EXPECT_EQ(u.id(), w.a.id());
  EXPECT_EQ(u.rect(), Rect({0, -1}, {122, 19}));
  EXPECT_TRUE(u.clicked());
  EXPECT_FALSE(u.changed());
  w.a.mark_changed();
  EXPECT_TRUE((w.a | w.b).changed());
  EXPECT_TRUE((Response{} | w.b).clicked());
}

}  // namespace
}  // namespace tambrelo::toolkit
