// Frames of one or two passes, and what a frame hands out besides its
// shapes: window commands, clipboard, cursor, accessibility records, and the
// window's own report read back.

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "test_widgets.hpp"

namespace tambrelo::toolkit {
namespace {

// One fill for each pass, so the shapes of the finished frame tell which pass they came from.
const Color32 kFirst = Color32::from_rgb(200, 0, 0);
const Color32 kSecond = Color32::from_rgb(0, 200, 0);

// Each pass leaves a different title, text, cursor, fill and label, so every output can be traced
// to the pass that made it. The vectors grow with each pass over all frames and must be cleared
// before a new frame is checked. The callable holds a pointer to the scene, which has to outlive
// it.
struct PassScene {
  bool discard_first = true;
  bool discard_every = false;
  std::vector<int> indices;
  std::vector<bool> will_discard;
  int clicks = 0;
  Rect button_rect;
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      Context& ctx = root.ctx();
      int pass = ctx.current_pass_index();
      indices.push_back(pass);
      Response b = test::button(root, "b");
      button_rect = b.rect();
      clicks += b.clicked() ? 1 : 0;
      ctx.send_viewport_cmd(command::Title{"pass " + std::to_string(pass)});
      ctx.copy_text("copied in pass " + std::to_string(pass));
      ctx.set_cursor_icon(pass == 0 ? CursorIcon::Text : CursorIcon::PointingHand);
      root.painter().rect_filled(Rect({100, 100}, {110, 110}), {}, pass == 0 ? kFirst : kSecond);
      root.label(pass == 0 ? "first" : "second");
      if ((discard_first && pass == 0) || discard_every) {
        ctx.request_discard("measure before showing");
      }
      // Read after the request on purpose: it tells whether the request was granted, not whether
      // one was made.
      will_discard.push_back(ctx.will_discard());
    };
  }
};

TEST(Passes, ADiscardRunsASecondPassAndKeepsTheFirstPassOutput) {
  Harness h;
  PassScene s;
  std::uint64_t before = h.ctx().cumulative_pass_nr();
  const FullOutput& out = h.run_ui(s.ui());
  EXPECT_EQ(s.indices, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.will_discard, (std::vector<bool>{true, false}));
  // The counter goes by passes, not frames, so this one frame moves it by two.
  EXPECT_EQ(h.ctx().cumulative_pass_nr(), before + 2);
  EXPECT_EQ(out.cumulative_pass_nr, before + 2);
  EXPECT_EQ(out.platform_output.completed_passes, 2);
  EXPECT_EQ(out.platform_output.discard_reasons, (std::vector<std::string>{"measure before showing"}));
  // The first pass's effects...
  ASSERT_EQ(out.platform_output.commands.size(), 1u);
  // Both passes sent a title, but just one command comes out. Effects on the outside world are not
  // repeated by the second pass.
  EXPECT_EQ(std::get<command::Title>(out.platform_output.commands[0]).title, "pass 0");
  EXPECT_EQ(out.platform_output.copied_text, "copied in pass 0");
  // ...and the last pass's picture, cursor and accessibility.
  bool first_drawn = false;
  bool second_drawn = false;
  for (const ClippedShape& cs : out.shapes) {
    if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
      first_drawn = first_drawn || r->fill == kFirst;
      second_drawn = second_drawn || r->fill == kSecond;
    }
  }
  EXPECT_FALSE(first_drawn);
  EXPECT_TRUE(second_drawn);
  EXPECT_EQ(out.platform_output.cursor_icon, CursorIcon::PointingHand);
  // The button and the label of the last pass. Four records would mean that those of the discarded
  // pass were kept as well.
  ASSERT_EQ(out.accessibility.size(), 2u);
  EXPECT_EQ(out.accessibility[1].info.label, "second");

  // The second pass does not see the frame's events again: one click.
  s.indices.clear();
  h.click(s.button_rect.center());
  h.run_ui(s.ui());
  EXPECT_EQ(s.indices.size(), 2u);
  // Both passes ran the button's code, so a click seen in each would have counted twice.
  EXPECT_EQ(s.clicks, 1);
  EXPECT_EQ(h.ctx().input().pointer.latest_pos, s.button_rect.center());  // the pointer stays where it was

  // A frame without a discard is one pass.
  s.discard_first = false;
  s.indices.clear();
  h.run_ui(s.ui());
  EXPECT_EQ(s.indices, (std::vector<int>{0}));
  EXPECT_EQ(h.output().platform_output.completed_passes, 1);
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);

  // Asking in every pass still gives two passes, and another frame.
  s.discard_every = true;
  s.indices.clear();
  s.will_discard.clear();
  h.run_ui(s.ui());
  // The second pass is the last one allowed, so its request is recorded as a reason but not
  // granted. It turns into an immediate repaint instead, which is why the delay is zero.
  EXPECT_EQ(s.indices, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.will_discard, (std::vector<bool>{true, false}));
  EXPECT_EQ(h.output().platform_output.discard_reasons.size(), 2u);
  EXPECT_EQ(h.output().repaint_delay, std::chrono::nanoseconds::zero());
}

TEST(Passes, AccessibilityRecordsFollowTheDrawingOrderWithTheirState) {
  Harness h;
  Response b;
  auto ui = [&](Region& root) {
    root.label("Title");
    b = test::button(root, "Play");
    WidgetInfo key = WidgetInfo::labelled(WidgetRole::Button, true, "Piano key C#4");
    key.state = "held";
    // This record belongs to no widget: the id and rectangle are given directly, and it still
    // takes its place in the order, after the button.
    root.ctx().accessibility_node(Id::make("key-semantics").with(61), Rect({0, 100}, {10, 150}), key);
  };
  h.run_ui(ui);
  // The button's id is known only once it has been drawn, so focus is requested between two frames
  // and shows in the records of the second.
  h.ctx().request_focus(b.id());
  h.run_ui(ui);
  const auto& nodes = h.output().accessibility;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].info.role, WidgetRole::Label);
  EXPECT_EQ(nodes[1].info.label, "Play");
  EXPECT_EQ(nodes[1].rect, b.rect());
  EXPECT_TRUE(nodes[1].focused);
  EXPECT_FALSE(nodes[0].focused);
  EXPECT_EQ(nodes[2].info.state, "held");
  EXPECT_EQ(role_name(nodes[1].info.role), "button");
}

TEST(Passes, TheWindowsReportIsReadInPointsAndCloseRequestsLastOneFrame) {
  HarnessOptions o;
  // At two pixels to a point, a rectangle scaled on the way in would come back halved or doubled.
  // It is expected back unchanged.
  o.pixels_per_point = 2.0f;
  Harness h(o);
  ViewportInfo info;
  info.maximized = true;
  info.focused = false;
  info.inner_rect = Rect({10, 20}, {410, 320});
  h.set_viewport(info);
  h.request_close();
  h.run_ui([](Region& root) {
    const ViewportInfo& v = root.ctx().viewport();
    EXPECT_EQ(v.maximized, true);
    EXPECT_EQ(v.focused, false);
    // The fullscreen state was never set, and it reads as unknown rather than as false.
    EXPECT_FALSE(v.fullscreen.has_value());
    EXPECT_EQ(v.inner_rect, Rect({10, 20}, {410, 320}));
    EXPECT_TRUE(v.close_requested());
    root.ctx().send_viewport_cmd(command::CancelClose{});
    root.ctx().send_viewport_cmd(command::BeginResize{ResizeDirection::SouthWest});
  });
  ASSERT_EQ(h.output().platform_output.commands.size(), 2u);
  // Commands keep the order in which they were sent, so the resize comes after the cancelled
  // close.
  EXPECT_EQ(std::get<command::BeginResize>(h.output().platform_output.commands[1]).direction,
            ResizeDirection::SouthWest);
  // Nothing is reset between the two frames: the close request and the commands of the last frame
  // have to be gone by themselves.
  h.run_ui([](Region& root) { EXPECT_FALSE(root.ctx().viewport().close_requested()); });
  EXPECT_TRUE(h.output().platform_output.commands.empty());
  // Pins the number behind this direction, so adding or moving an enumerator ahead of it fails
  // here.
  EXPECT_EQ(static_cast<int>(ResizeDirection::NorthWest), 6);
}

}  // namespace
}  // namespace tambrelo::toolkit
