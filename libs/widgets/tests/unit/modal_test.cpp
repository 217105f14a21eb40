/*
 * Exercises the modal dialog on a headless kit: card sizing, footer reservation, dismissal, and
 * the discarded sizing pass. Sizing cases call modal_insets and modal_size directly, while the
 * others drive a Dialog fixture whose frame() shows the modal once and stores its output. Input is
 * queued on the harness first and takes effect in the next frame(), so the order of pointer calls
 * and frames is part of what is tested.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/modal/modal.hpp"
#include "tambrelo/widgets/components/select/select.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Key;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Vec2;

TEST(ModalSize, CardFollowsTheWindow) {
  struct Case {
    Vec2 screen;
    float requested;
    float card;
  };
  // The window leaves 24 px less than its width: 500 gives 476. The request is raised to 180 and
  // then capped by that room, so 40 in a 150 px window gives 126, not 180.
  const Case cases[] = {
      {{150.0f, 400.0f}, 600.0f, 126.0f},  // narrower than 180: all the room there is
      {{150.0f, 400.0f}, 40.0f, 126.0f},   {{1000.0f, 700.0f}, 600.0f, 600.0f}, {{500.0f, 700.0f}, 600.0f, 476.0f},
      {{1000.0f, 700.0f}, 100.0f, 180.0f},  // never narrower than 180 when there is room
  };
  for (const Case& c : cases) {
    Kit k(c.screen);
    k.frame([](Region&) {});
    const Rect room = modal_insets(k.h.ctx());
    EXPECT_FLOAT_EQ(modal_size(room, c.requested, std::nullopt).card_width, c.card) << c.screen.x << " " << c.requested;
  }
  // A tiny window keeps a 32 px area and 120 px of card height.
  Kit tiny(Vec2{20.0f, 10.0f});
  tiny.frame([](Region&) {});
  // Taking 24 px from a 20 px window would leave a negative width; the area is held at 32 instead.
  const Rect room = modal_insets(tiny.h.ctx());
  EXPECT_FLOAT_EQ(room.width(), 32.0f);
  // A request of 500 is cut to the 300 px of the area, while one of 50 is raised to 120.
  EXPECT_FLOAT_EQ(modal_size({{0, 0}, {400, 300}}, 300.0f, 500.0f).max_card_height, 300.0f);
  EXPECT_FLOAT_EQ(modal_size({{0, 0}, {400, 300}}, 300.0f, 50.0f).max_card_height, 120.0f);
}

// A dialog shown frame after frame with a body of a known height.
struct Dialog {
  Kit k;
  Modal modal;
  bool with_footer = false;
  float footer_content = 20.0f;
  std::size_t index = 0;
  bool with_select = false;
  ModalOutput out;

  explicit Dialog(Vec2 screen = {800.0f, 600.0f}) : k(screen) {}
  // The area is placed from its size in the frame before: let it settle.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  // Returns a reference to out, which the next call overwrites; copy it to compare two frames.
  const ModalOutput& frame() {
    k.frame([&](Region& r) {
      const ModalContents body = [&](Region& b) {
        if (with_select) {
          static const SelectOption opts[] = {{std::nullopt, "One", kNoIcon, true},
                                              {std::nullopt, "Two", kNoIcon, true}};
          Select{}.show(b, index, opts);
        } else {
          b.allocate_exact_size({100.0f, 50.0f}, toolkit::Sense::hover());
        }
      };
      const ModalContents footer = [&](Region& f) {
        f.allocate_exact_size({80.0f, footer_content}, toolkit::Sense::hover());
      };
      // An empty ModalContents means no footer, so the same fixture covers both layouts.
      out = modal.show(r.ctx(), body, with_footer ? footer : ModalContents{});
    });
    return out;
  }
  Rect card() const {
    // The card is the frame filled in surface_elevated with a 12 px radius.
    for (const auto& s : k.shapes<toolkit::RectShape>()) {
      if (s.fill == k.tokens.surface_elevated && s.corner_radius == toolkit::CornerRadius::same(12)) return s.rect;
    }
    // Nothing matched: tests that click on the card assert is_positive() before using its centre.
    return Rect::nothing();
  }
};

TEST(Modal, WithoutAFooterTheBodyEndsEighteenBelowAndNothingIsReserved) {
  Dialog d;
  d.frame();
  d.frame();
  // The 50 is the height the fixture's body allocates, making 83 px in total.
  EXPECT_FLOAT_EQ(d.card().height(), 1.0f + 14.0f + 50.0f + 18.0f);
  EXPECT_FALSE(d.k.h.ctx().memory().get_persisted<float>(d.modal.id.with("footer-height")).has_value());
}

TEST(Modal, AShortFooterStillReservesSixtyFour) {
  for (float content : {20.0f, 60.0f}) {
    Dialog d;
    d.with_footer = true;
    d.footer_content = content;
    for (int i = 0; i < 3; ++i) d.frame();
    // With content 20 the sum is 45, so 64 applies; with 60 it is 85. A missing entry reads as 64.
    const auto remembered = d.k.h.ctx().memory().get_persisted<float>(d.modal.id.with("footer-height"));
    EXPECT_FLOAT_EQ(remembered.value_or(64.0f), std::max(64.0f, content + 24.0f + 1.0f)) << content;
  }
}

TEST(Modal, BackdropPressAndReleaseDismissesADragOntoTheCardDoesNot) {
  Dialog d;
  d.settle();
  const Rect card = d.card();
  ASSERT_TRUE(card.is_positive());
  const toolkit::Pos2 outside{10.0f, 10.0f};

  // The press alone must not dismiss, and the release lands on the card, so press and release have
  // to share the backdrop.
  d.k.h.move_pointer(outside);
  d.k.h.press();
  EXPECT_FALSE(d.frame().dismissed);
  d.k.h.move_pointer(card.center());
  d.frame();
  d.k.h.release();
  EXPECT_FALSE(d.frame().dismissed);

  // From the card out onto the backdrop: no either.
  d.k.h.move_pointer(card.center());
  d.k.h.press();
  d.frame();
  d.k.h.move_pointer(outside);
  d.frame();
  d.k.h.release();
  EXPECT_FALSE(d.frame().dismissed);

  d.k.h.click(outside);
  EXPECT_TRUE(d.frame().dismissed);
}

TEST(Modal, EscapeWaitsForAnOpenPopup) {
  Dialog d;
  d.with_select = true;
  d.settle();
  const auto trigger = d.k.record("One");
  ASSERT_TRUE(trigger);
  // Opens the select's popup; the trigger is found by the text of option 0, the selected one.
  d.k.h.click(trigger->rect.center());
  d.frame();
  ASSERT_TRUE(d.k.h.ctx().any_popup_open());
  d.k.h.key_tap(Key::Escape);
  EXPECT_FALSE(d.frame().dismissed);
  // The first Escape goes to the popup, which is checked as closed a frame later. Only then does a
  // second Escape reach the dialog.
  d.frame();
  EXPECT_FALSE(d.k.h.ctx().any_popup_open());
  d.k.h.key_tap(Key::Escape);
  EXPECT_TRUE(d.frame().dismissed);
}

TEST(Modal, MeasureFirstDiscardsTheSizingPassWithItsReason) {
  Dialog d;
  d.modal.measure_first = true;
  d.frame();
  // Only the first frame has no remembered size, so it alone reports one discarded pass; the
  // second reports none.
  const auto& reasons = d.k.h.output().platform_output.discard_reasons;
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], kModalMeasureReason);
  d.frame();
  EXPECT_TRUE(d.k.h.output().platform_output.discard_reasons.empty());
}

TEST(Modal, HeaderCloseButtonDismissesAndATinyWindowStillLaysOut) {
  for (Vec2 screen : {Vec2{800.0f, 600.0f}, Vec2{100.0f, 60.0f}}) {
    SCOPED_TRACE(screen.x);
    Dialog d(screen);
    d.modal.header = ModalHeader{
        .icon = 132, .tone = Tone::Primary, .title = "About", .subtitle = "Version 1", .close_tooltip = "Close"};
    d.settle();
    const auto close = d.k.record("Close");
    ASSERT_TRUE(close);
    EXPECT_FLOAT_EQ(close->rect.width(), 34.0f);
    EXPECT_TRUE(d.card().is_positive());
    // In the 100 px window only the layout is checked; the click runs in the 800 px one.
    if (screen.x > 180.0f) {
      d.k.h.click(close->rect.center());
      EXPECT_TRUE(d.frame().dismissed);
    }
  }
}

}  // namespace
}  // namespace tambrelo::widgets
