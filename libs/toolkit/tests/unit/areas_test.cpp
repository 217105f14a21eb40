// Areas on their layers: popups, the modal area, tooltips, and the order in
// which layers are drawn and hit.

#include <gtest/gtest.h>

#include "context/context_impl.hpp"
#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "test_widgets.hpp"

namespace tambrelo::toolkit {
namespace {

using test::button;

// A trigger button that toggles a popup holding one button.
struct PopupScene {
  Id popup = Id::make("menu");
  Response trigger, item;
  std::optional<AreaResponse> shown;
  test::Clicks clicks;
  float y = 0.0f;            // where the trigger stands
  bool with_opener = false;  // a button drawn before the popup that opens it from elsewhere
  Response opener;
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      if (with_opener) {
        opener = button(root, "opener", {100, 20});
        if (opener.clicked()) {
          root.ctx().open_popup(popup);
        }
      }
      root.add_space(y);
      trigger = button(root, "trigger", {100, 20});
      if (trigger.clicked()) {
        root.ctx().toggle_popup(popup);
      }
      item = Response{};
      shown = popup_below(root, popup, trigger, PopupOptions{}, [&](Region& r) {
        item = button(r, "item", {80, 20});
        clicks.note("item", item);
      });
    };
  }
};

TEST(Popup, TogglesClosesOnAnOutsideClickAndStaysOpenOnAnInsideOne) {
  Harness h;
  PopupScene s;
  h.run_ui(s.ui());
  EXPECT_FALSE(s.shown.has_value());
  h.click(s.trigger.rect().center());
  h.run_ui(s.ui());
  ASSERT_TRUE(s.shown.has_value());
  EXPECT_TRUE(h.ctx().any_popup_open());
  EXPECT_TRUE(s.shown->sizing_pass);  // first shown: measured, not painted
  h.run_ui(s.ui());
  ASSERT_TRUE(s.shown.has_value());
  EXPECT_FALSE(s.shown->sizing_pass);
  // Under the trigger, on the popup layer.
  EXPECT_EQ(s.shown->rect.min, s.trigger.rect().left_bottom());
  EXPECT_EQ(s.shown->layer.order, Order::Popup);

  // A click inside reaches the item and leaves the popup open.
  h.click(s.item.rect().center());
  h.run_ui(s.ui());
  EXPECT_EQ(s.clicks.of("item"), 1);
  EXPECT_TRUE(h.ctx().is_popup_open(s.popup));
  // A click on the trigger closes it (a toggle, not an outside click that reopens it).
  h.click(s.trigger.rect().center());
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().is_popup_open(s.popup));
  h.click(s.trigger.rect().center());
  h.run_ui(s.ui());
  h.run_ui(s.ui());
  // A click elsewhere closes it, wherever the pointer goes after it.
  h.click({700, 500});
  h.move_pointer(s.item.rect().center());
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().any_popup_open());
  // Escape closes it and is taken.
  h.click(s.trigger.rect().center());
  h.run_ui(s.ui());
  h.key_tap(Key::Escape);
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().any_popup_open());
  EXPECT_EQ(h.ctx().input().num_presses(Key::Escape), 0u);
}

TEST(Popup, OpenedByAClickOnSomethingElseStaysOpen) {
  Harness h;
  PopupScene s;
  s.with_opener = true;
  h.run_ui(s.ui());
  h.click(s.opener.rect().center());
  h.run_ui(s.ui());
  EXPECT_TRUE(h.ctx().is_popup_open(s.popup));
  h.run_ui(s.ui());
  ASSERT_TRUE(s.shown.has_value());
  EXPECT_EQ(s.shown->rect.min, s.trigger.rect().left_bottom());
  // The opener clicked again keeps it open; a click on nothing closes it.
  h.click(s.opener.rect().center());
  h.run_ui(s.ui());
  EXPECT_TRUE(h.ctx().is_popup_open(s.popup));
  h.click({700, 500});
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().any_popup_open());
}

TEST(Popup, OpensAboveWhenThereIsNoRoomBelowAndClosesWhenNotShown) {
  Harness h;
  PopupScene s;
  s.y = 570;
  h.run_ui(s.ui());
  h.click(s.trigger.rect().center());
  h.run_ui(s.ui());  // sizing pass: its height becomes known
  h.run_ui(s.ui());
  ASSERT_TRUE(s.shown.has_value());
  EXPECT_EQ(s.shown->rect.max.y, s.trigger.rect().min.y);
  // The popup's owner is gone: the popup closes with the pass.
  h.run_ui([](Region&) {});
  EXPECT_FALSE(h.ctx().any_popup_open());
}

// A button on the background and a modal area with a button of its own.
struct ModalScene {
  bool modal = true;
  Response below, inside;
  ModalResponse m;
  test::Clicks clicks;
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      below = button(root, "below", {800, 600});
      clicks.note("below", below);
      if (modal) {
        m = ModalArea(Id::make("dialog")).show(root.ctx(), [&](Region& r) {
          inside = button(r, "inside", {200, 100});
          clicks.note("inside", inside);
        });
      }
    };
  }
};

TEST(Modal, BlocksInputBeneathItIsCentredAndMeasuredFirst) {
  Harness h;
  ModalScene s;
  h.run_ui(s.ui());
  EXPECT_TRUE(s.m.sizing_pass);
  EXPECT_TRUE(s.m.is_top_modal);
  h.run_ui(s.ui());
  EXPECT_FALSE(s.m.sizing_pass);
  EXPECT_EQ(s.m.response.rect(), Rect({300, 250}, {500, 350}));
  EXPECT_EQ(h.ctx().top_modal_layer(), (LayerId{Order::Foreground, Id::make("dialog")}));
  EXPECT_TRUE(h.ctx().is_layer_blocked(LayerId::background()));

  // Beneath: nothing hovers, nothing clicks; the backdrop reports the click.
  h.click({50, 50});
  h.run_ui(s.ui());
  EXPECT_FALSE(s.below.hovered());
  EXPECT_EQ(s.clicks.of("below"), 0);
  EXPECT_TRUE(s.m.backdrop.clicked());
  EXPECT_EQ(h.ctx().layer_id_at({50, 50}), (LayerId{Order::Foreground, Id::make("dialog")}));
  // Inside, the modal's own widgets react and the backdrop does not.
  h.click({400, 300});
  h.run_ui(s.ui());
  EXPECT_EQ(s.clicks.of("inside"), 1);
  EXPECT_FALSE(s.m.backdrop.clicked());
  // Keyboard focus reaches only the modal's own widgets.
  h.key_tap(Key::Tab);
  h.run_ui(s.ui());
  EXPECT_EQ(h.ctx().focused(), s.inside.id());
  h.key_tap(Key::Tab);
  h.run_ui(s.ui());
  EXPECT_EQ(h.ctx().focused(), s.inside.id());

  // Gone, the background reacts again.
  s.modal = false;
  h.run_ui(s.ui());
  h.click({50, 50});
  h.run_ui(s.ui());
  EXPECT_EQ(s.clicks.of("below"), 1);
}

TEST(Modal, MeasuredInADiscardedFirstPassItIsShownInTheSameFrame) {
  Harness h;
  ModalResponse m;
  std::vector<bool> sizing;
  auto ui = [&](Region& root) {
    m = ModalArea(Id::make("startup")).show(root.ctx(), [&](Region& r) {
      sizing.push_back(r.is_sizing_pass());
      if (r.is_sizing_pass()) {
        r.ctx().request_discard("measure startup dialog before presenting the workspace");
      }
      r.allocate_space({120, 60});
      r.painter().rect_filled(r.min_rect(), {}, WHITE);
    });
  };
  h.run_ui(ui);
  EXPECT_EQ(sizing, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.response.rect(), Rect({340, 270}, {460, 330}));  // centred from the size measured in pass 0
  ASSERT_EQ(h.shapes().size(), 1u);
  EXPECT_EQ(std::get<RectShape>(h.shapes()[0].shape).rect, m.response.rect());
}

TEST(Modal, TheTopmostOfTwoAndAnOpenPopupAreReported) {
  Harness h;
  ModalResponse first, second;
  bool open_second = false;
  auto ui = [&](Region& root) {
    Context& ctx = root.ctx();
    first = ModalArea(Id::make("first")).show(ctx, [](Region& r) { r.allocate_space({100, 100}); });
    if (open_second) {
      second = ModalArea(Id::make("second")).show(ctx, [](Region& r) { r.allocate_space({50, 50}); });
    }
  };
  h.run_ui(ui);
  h.run_ui(ui);
  EXPECT_TRUE(first.is_top_modal);
  open_second = true;
  h.run_ui(ui);
  EXPECT_TRUE(second.is_top_modal);  // shown for the first time, drawn over the first
  h.run_ui(ui);
  EXPECT_FALSE(first.is_top_modal);
  EXPECT_TRUE(second.is_top_modal);
  EXPECT_FALSE(first.any_popup_open);
  h.ctx().open_popup(Id::make("some popup"));
  h.run_ui(ui);
  EXPECT_TRUE(first.any_popup_open);
}

TEST(Tooltip, AppearsAfterItsDelayAndNotBefore) {
  Harness h;
  Response r;
  auto ui = [&](Region& root) { r = button(root, "tip-owner").on_hover_text("Helpful words"); };
  // The tooltip's text is on the tooltip layer, painted.
  auto tooltip_drawn = [&] {
    for (const ClippedShape& cs : h.shapes()) {
      if (const auto* t = std::get_if<TextShape>(&cs.shape); t && t->galley->text == "Helpful words") {
        return true;
      }
    }
    return false;
  };
  h.run_ui(ui);
  h.move_pointer(r.rect().center());
  h.run_ui(ui);  // hovering starts
  EXPECT_FALSE(tooltip_drawn());
  EXPECT_LE(h.output().repaint_delay, std::chrono::milliseconds(500));  // a frame is asked for when it is due
  h.advance(0.3);
  h.run_ui(ui);
  EXPECT_FALSE(tooltip_drawn());
  h.advance(0.25);
  h.run_ui(ui);  // due: measured first, and the next frame is asked for
  EXPECT_EQ(h.output().repaint_delay, std::chrono::nanoseconds::zero());
  h.run_ui(ui);
  EXPECT_TRUE(tooltip_drawn());
  EXPECT_EQ(h.ctx().layer_id_at(r.rect().center()), LayerId::background());  // the pointer passes through it
  // Leaving and coming back starts the delay again.
  h.move_pointer({700, 500});
  h.run_ui(ui);
  h.run_ui(ui);
  h.move_pointer(r.rect().center());
  h.run_ui(ui);
  EXPECT_FALSE(tooltip_drawn());
  // No tooltip while a button is held.
  h.advance(1.0);
  h.press();
  h.run_ui(ui);
  EXPECT_FALSE(tooltip_drawn());
  h.release();
  h.run_ui(ui);
  // After the click it stays away while the pointer stays, and comes back
  // only after the pointer left.
  h.advance(1.0);
  h.run_ui(ui);
  h.run_ui(ui);
  EXPECT_FALSE(tooltip_drawn());
  h.move_pointer({700, 500});
  h.run_ui(ui);
  h.run_ui(ui);
  h.move_pointer(r.rect().center());
  h.run_ui(ui);
  h.advance(1.0);
  h.run_ui(ui);
  h.run_ui(ui);
  EXPECT_TRUE(tooltip_drawn());
}

TEST(Tooltip, StaysWholeOnTheScreenOnThePointersOtherSide) {
  Harness h;
  const Vec2 screen = HarnessOptions{}.screen_size;
  Response r;
  // The owner in the screen's lower right corner.
  auto ui = [&](Region& root) {
    root.add_space(screen.y - 30.0f);
    root.with_layout(Layout::right_to_left(Align::Min),
                     [&](Region& row) { r = button(row, "corner-owner").on_hover_text("Words that need some room"); });
  };
  h.run_ui(ui);
  const Pos2 at{r.rect().max.x - 2.0f, r.rect().center().y};
  h.move_pointer(at);
  h.run_ui(ui);
  h.advance(1.0);
  for (int i = 0; i < 3; ++i) h.run_ui(ui);
  std::optional<Rect> tip;
  for (const ClippedShape& cs : h.shapes()) {
    if (const auto* t = std::get_if<TextShape>(&cs.shape); t && t->galley->text == "Words that need some room") {
      tip = Rect::from_min_size(t->pos, t->galley->size);
    }
  }
  ASSERT_TRUE(tip.has_value());
  EXPECT_LE(tip->max.x, at.x);  // left of the pointer
  EXPECT_LE(tip->max.y, at.y);  // above it
  EXPECT_GE(tip->min.x, 0.0f);
  EXPECT_GE(tip->min.y, 0.0f);
}

TEST(Layers, DrawAndHitInOrderBackgroundMiddleForegroundPopupTooltip) {
  Harness h;
  auto ui = [&](Region& root) {
    Context& ctx = root.ctx();
    auto paint = [](Region& r) {
      r.allocate_space({10, 10});
      r.painter().rect_filled(r.min_rect(), {}, WHITE);
    };
    Area(Id::make("tooltip")).order(Order::Tooltip).fixed_pos({0, 0}).show(ctx, paint);
    Area(Id::make("popup")).order(Order::Popup).fixed_pos({0, 0}).show(ctx, paint);
    Area(Id::make("fore")).order(Order::Foreground).fixed_pos({0, 0}).show(ctx, paint);
    Area(Id::make("middle")).order(Order::Middle).fixed_pos({0, 0}).show(ctx, paint);
    paint(root);
  };
  h.run_ui(ui);
  h.run_ui(ui);
  std::vector<Order> orders;
  for (const LayerId& l : h.ctx().impl().last_pass.layer_order) {
    orders.push_back(l.order);
  }
  EXPECT_EQ(orders,
            (std::vector<Order>{Order::Background, Order::Middle, Order::Foreground, Order::Popup, Order::Tooltip}));
  // The tooltip is topmost where everything overlaps.
  EXPECT_EQ(h.ctx().layer_id_at({5, 5})->order, Order::Tooltip);
  EXPECT_EQ(h.ctx().layer_id_at({500, 500}), LayerId::background());
  EXPECT_EQ(h.shapes().size(), 5u);
}

}  // namespace
}  // namespace tambrelo::toolkit
