// Layout regions: placement in every direction and alignment, sizes, scope
// tags, frames, labels, separators and panels.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

// The non-finite values are fed in as sizes and bounds, to check that layout still yields finite
// rectangles from them.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The default item spacing is (8, 3); the screen 800 x 600.
TEST(Layout, ItemsStackTopDownAndAlignOnTheCrossAxis) {
  // The expectations run inside the callback because each rectangle depends on what was allocated
  // before it. Adding, removing or reordering an allocation shifts the y values of all that
  // follow.
  Harness h;
  h.run_ui([](Region& root) {
    EXPECT_EQ(root.allocate_space({100, 20}), Rect({0, 0}, {100, 20}));
    // The first item ends at y 20 and the vertical spacing is 3, so this one starts at 23. It ends
    // at 33, which leaves the room from 36 downward.
    EXPECT_EQ(root.allocate_space({50, 10}), Rect({0, 23}, {50, 33}));
    EXPECT_EQ(root.available_rect(), Rect({0, 36}, {800, 600}));
    root.with_layout(Layout::top_down(Align::Center), [](Region& c) {
      // The middle of the 800 point width is 400, so a 100 wide item spans 350 to 450 and a 20
      // wide one 390 to 410. Each item is centred by its own width, not by that of its neighbours.
      EXPECT_EQ(c.allocate_space({100, 10}), Rect({350, 36}, {450, 46}));
      EXPECT_EQ(c.allocate_space({20, 10}), Rect({390, 49}, {410, 59}));
    });
    root.with_layout(Layout::top_down(Align::Max), [](Region& c) {
      // The centred scope ended at 59 and counts as one item of the root, so the spacing puts this
      // one at 62. Its right edge touches 800.
      EXPECT_EQ(c.allocate_space({100, 10}), Rect({700, 62}, {800, 72}));
    });
    // Stretched items are granted the whole width; the exact size sits in its middle.
    root.with_layout(Layout::top_down().with_cross_justify(true), [](Region& c) {
      auto [exact, response] = c.allocate_exact_size({100, 10}, Sense::hover());
      EXPECT_EQ(response.rect(), Rect({0, 75}, {800, 85}));
      EXPECT_EQ(exact, Rect({350, 75}, {450, 85}));
    });
    root.add_space(10);
    // Extra space is added to the spacing already due and brings no spacing of its own: 85 + 3 +
    // 10 = 98.
    EXPECT_EQ(root.allocate_space({10, 10}).min.y, 98);
    // Negative and non-finite sizes count as nothing.
    EXPECT_EQ(root.allocate_space({-5, kNaN}).size(), Vec2(0, 0));
  });
}

TEST(Layout, RowsPlaceItemsLeftToRightOrFromTheRight) {
  Harness h;
  h.run_ui([](Region& root) {
    // Placement starts at the right edge, 300, and moves left. The second item ends 8 points
    // before the first, at 232, and after it the room that is left ends at 192 - 8 = 184.
    root.allocate_region_with_layout({300, 20}, Layout::right_to_left(Align::Center), [](Region& row) {
      EXPECT_EQ(row.allocate_space({60, 20}), Rect({240, 0}, {300, 20}));
      EXPECT_EQ(row.allocate_space({40, 10}), Rect({192, 5}, {232, 15}));  // centred in the row
      EXPECT_EQ(row.available_rect(), Rect({0, 0}, {184, 20}));
    });
    // The row above was 20 high, so this one starts at 23. Align::Min puts both items at that top
    // edge whatever their height.
    root.allocate_region_with_layout({300, 20}, Layout::left_to_right(Align::Min), [](Region& row) {
      EXPECT_EQ(row.allocate_space({40, 10}), Rect({0, 23}, {40, 33}));  // top-aligned
      EXPECT_EQ(row.allocate_space({60, 20}), Rect({48, 23}, {108, 43}));
      // The rest of the row, filled from its right end.
      row.with_layout(Layout::right_to_left(Align::Center), [](Region& rest) {
        // The nested layout keeps the row's far edge at 300, so its item does not follow on from
        // the one ending at 108.
        EXPECT_EQ(rest.allocate_space({30, 20}), Rect({270, 23}, {300, 43}));
      });
    });
    // A row is the interaction height high and centres its items.
    auto row = root.horizontal([](Region& r) {
      // The row starts at 46 and is 18 high although its only item is 8 high. Half of the 10
      // points left over goes above the item, which gives the 5.
      EXPECT_EQ(r.allocate_space({10, 8}).min.y, 46 + 5);
      return r.min_rect();
    });
    EXPECT_EQ(row.inner.height(), 18);
    EXPECT_EQ(row.response.rect().min.y, 46);
    // The region spans y 67 to 87 and fills from the bottom, so an item 5 high takes 82 to 87.
    root.allocate_region_with_layout({100, 20}, Layout::bottom_up(), [](Region& col) {
      EXPECT_EQ(col.allocate_space({10, 5}), Rect({0, 82}, {10, 87}));
    });
  });
}

TEST(Layout, FixedAndMinimumSizes) {
  Harness h;
  h.run_ui([](Region& root) {
    auto inner = root.scope([](Region& r) {
      // Setting the width fixes both ends: the room is limited to 200, and the minimum rectangle
      // is 200 wide although the item fills only 50. The height still follows the contents.
      r.set_width(200);
      EXPECT_EQ(r.available_width(), 200);
      r.allocate_space({50, 10});
      return r.min_rect();
    });
    EXPECT_EQ(inner.inner, Rect({0, 0}, {200, 10}));
    // A minimum larger than the contents counts; a smaller one does not.
    auto grown = root.scope([](Region& r) {
      r.allocate_space({50, 10});
      r.set_min_size({120, 40});
      // Minimum sizes only ever grow the region here. After 120 x 40, asking for 10 or for NaN
      // leaves the width at 120.
      r.set_min_width(10);
      r.set_min_width(kNaN);
      return r.min_rect();
    });
    EXPECT_EQ(grown.inner.size(), Vec2(120, 40));
    // The root's extent is the union of both scopes: 200 wide from the first, and down to 10 + 3 +
    // 40 = 53 from the second.
    EXPECT_EQ(root.min_rect().max, Pos2(200, 53));
    // A right-to-left region grows its minimum width from the right.
    root.allocate_region_with_layout({300, 20}, Layout::right_to_left(), [](Region& r) {
      r.scope([](Region& c) {
        c.set_min_width(100);
        // The right edge stays at 300, so a minimum of 100 pushes the left edge to 200. Growing
        // from the left would run past the region's end.
        EXPECT_EQ(c.min_rect().min.x, 200);
      });
    });
  });
}

TEST(Layout, UnboundedOrNaNRoomIsHandled) {
  Harness h;
  // The regions are built by hand on the bare context, since the root region that run_ui passes in
  // has the finite bounds of the screen.
  h.run([](Context& ctx) {
    Region wide(ctx, Id::make("wide"), LayerId::background(), Rect({0, 0}, {kInf, kInf}), ctx.screen_rect(),
                ctx.style());
    EXPECT_EQ(wide.available_width(), kInf);
    wide.with_layout(Layout::top_down(Align::Center).with_cross_justify(true), [](Region& r) {
      auto [rect, response] = r.allocate_exact_size({40, 10}, Sense::click_sense());
      // Infinite room has no middle and no width to stretch to, so centring and justifying both
      // give way: the item keeps its 40 points and stays at the left edge.
      EXPECT_EQ(rect, Rect({0, 0}, {40, 10}));
      EXPECT_TRUE(response.rect().is_finite());
    });
    Response label = wide.label("a label that never wraps in unbounded room");
    // One row's height shows that the text was not wrapped.
    EXPECT_NEAR(label.rect().height(), ctx.row_height(ctx.style()->font_of(TextStyle::Body)), 0.01);
    wide.separator();

    Region broken(ctx, Id::make("nan"), LayerId::background(), Rect({0, 0}, {kNaN, 100}), ctx.screen_rect(),
                  ctx.style());
    // The NaN width is reported as it is, yet what is allocated from it must be finite. The calls
    // after that carry no expectation of their own; they have to get through such a region without
    // failing.
    EXPECT_TRUE(std::isnan(broken.available_width()));
    Rect r = broken.allocate_space({kNaN, 10});
    EXPECT_TRUE(r.is_finite());
    broken.label("text in a region of no width");
    broken.horizontal([](Region& row) { row.allocate_space({10, 10}); });
    broken.set_max_width(kNaN);
    broken.separator();
  });
  EXPECT_FALSE(h.shapes().empty());
}

// A tag is looked up by name and type together, so a type of its own lets the same name be tried
// with a second, unrelated type.
struct Palette {
  std::string name;
};

TEST(Layout, ScopeTagsAreFoundWalkingOutwardAndTypeChecked) {
  Harness h;
  h.run_ui([](Region& root) {
    auto outer = std::make_shared<const Palette>(Palette{"outer"});
    root.scope_builder(RegionBuilder{}.tag<Palette>("theme", outer), [](Region& a) {
      // The tag was set on the scope that encloses this region, and the lookup finds it without
      // the callback being handed the value.
      EXPECT_EQ(a.find_tag<Palette>("theme")->name, "outer");
      // A tag of the same name holding another type is passed over.
      a.scope_builder(RegionBuilder{}.tag<int>("theme", std::make_shared<const int>(7)), [](Region& b) {
        EXPECT_EQ(b.find_tag<Palette>("theme")->name, "outer");
        EXPECT_EQ(*b.find_tag<int>("theme"), 7);
        b.scope_builder(RegionBuilder{}.tag<Palette>("theme", std::make_shared<const Palette>(Palette{"inner"})),
                        [](Region& c) { EXPECT_EQ(c.find_tag<Palette>("theme")->name, "inner"); });
        // The inner tag hid the outer one only within its own scope. Once that scope has closed,
        // the lookup reaches the outer value again.
        EXPECT_EQ(b.find_tag<Palette>("theme")->name, "outer");
      });
      EXPECT_EQ(a.find_tag<Palette>("missing"), nullptr);
    });
    // Tags do not leak outward: the root encloses the tagged scope and sees nothing of it.
    EXPECT_EQ(root.find_tag<Palette>("theme"), nullptr);
  });
}

TEST(Layout, FramesPaintUnderTheirContentsWithinTheirMargins) {
  Harness h;
  Frame frame;
  frame.inner_margin = Margin::same(10);
  frame.outer_margin = Margin::same(5);
  frame.fill = Color32::from_rgb(200, 0, 0);
  frame.stroke = Stroke(1.0f, BLACK);
  frame.corner_radius = CornerRadius::same(4);
  frame.shadow.offset = {0, 4};
  frame.shadow.blur = 8;
  frame.shadow.spread = 2;
  frame.shadow.color = Color32::from_black_alpha(100);
  Response framed;
  h.run_ui([&](Region& root) {
    framed = frame
                 .show(root,
                       [](Region& r) {
                         // The contents start after both margins, 5 + 10 = 15. The stroke of width
                         // 1 takes no room, as it is painted inside the frame's edge.
                         EXPECT_EQ(r.allocate_space({100, 20}), Rect({15, 15}, {115, 35}));
                         r.painter().rect_filled(Rect({15, 15}, {115, 35}), {}, WHITE);
                       })
                 .response;
    // The frame's body ends at 45 and the outer margin of 5 is still part of what it takes up, so
    // the item spacing is counted from 50.
    EXPECT_EQ(root.allocate_space({10, 10}).min.y, 50 + 3);
  });
  // The response covers the body: the contents grown by the inner margin of 10, without the outer
  // margin.
  EXPECT_EQ(framed.rect(), Rect({5, 5}, {125, 45}));
  // The order is shadow, body, contents. The body's size follows from the contents, yet both frame
  // shapes must come first in the list or they would cover what the callback painted.
  ASSERT_EQ(h.shapes().size(), 3u);
  const auto& shadow = std::get<RectShape>(h.shapes()[0].shape);
  // The body grown by the spread of 2 and moved down by the offset of 4: the top is 5 - 2 + 4 = 7
  // and the bottom 45 + 2 + 4 = 51. The corner radius grows by the spread too, from 4 to 6.
  EXPECT_EQ(shadow.rect, Rect({3, 7}, {127, 51}));
  EXPECT_EQ(shadow.corner_radius, CornerRadius::same(6));
  EXPECT_EQ(shadow.blur_width, 8.0f);
  const auto& body = std::get<RectShape>(h.shapes()[1].shape);
  EXPECT_EQ(body.rect, framed.rect());
  EXPECT_EQ(body.stroke_kind, StrokeKind::Inside);
  EXPECT_EQ(std::get<RectShape>(h.shapes()[2].shape).fill, WHITE);
}

TEST(Layout, LabelsWrapAtTheAvailableWidthAndKeepLineBreaks) {
  Harness h;
  h.run_ui([](Region& root) {
    float row = root.ctx().row_height(root.style().font_of(TextStyle::Body));
    Response one = root.label("short");
    EXPECT_NEAR(one.rect().height(), row, 0.01);
    Response two = root.label("first\nsecond");
    EXPECT_NEAR(two.rect().height(), 2 * row, 0.01);
    root.scope([&](Region& narrow) {
      narrow.set_max_width(60);
      Response wrapped = narrow.label("several words that cannot share one line");
      // More than two and a half rows means at least three lines, without tying the test to the
      // exact places where the text breaks. The half point allowed on the width leaves room for
      // rounding.
      EXPECT_GT(wrapped.rect().height(), 2.5f * row);
      EXPECT_LE(wrapped.rect().width(), 60.5f);
      // A word longer than the width is broken between characters.
      Response broken = narrow.label("unbreakablewordthatislong");
      EXPECT_GT(broken.rect().height(), 1.5f * row);
      EXPECT_LE(broken.rect().width(), 60.5f);
    });
    root.horizontal([](Region& r) {
      Response in_row = r.label("rows do not wrap their labels even when they are long");
      EXPECT_GT(in_row.rect().width(), 200);
    });
  });
  auto labels = std::count_if(h.output().accessibility.begin(), h.output().accessibility.end(),
                              [](const AccessNode& n) { return n.info.role == WidgetRole::Label; });
  // One record for each call to label, so a text broken over several lines still counts once.
  EXPECT_EQ(labels, 5);
}

TEST(Layout, SeparatorsVisibilityAndLocalStyle) {
  Harness h;
  auto ctx_style = h.ctx().style();
  h.run_ui([&](Region& root) {
    Response sep = root.separator();
    // The separator takes the full width and 6 points of height; its line runs through the middle,
    // at y 3.
    EXPECT_EQ(sep.rect(), Rect({0, 0}, {800, 6}));
    root.shrink_clip_rect(Rect({0, 0}, {100, 100}));
    EXPECT_TRUE(root.is_rect_visible(Rect({50, 50}, {60, 60})));
    EXPECT_FALSE(root.is_rect_visible(Rect({150, 50}, {160, 60})));
    root.scope([&](Region& r) {
      r.set_item_spacing({0, 0});
      EXPECT_EQ(r.spacing().item_spacing, Vec2(0, 0));
      // Changing the spacing gives the scope a style object of its own. Comparing the pointers
      // shows that the shared one was replaced for this region and not edited in place.
      EXPECT_NE(r.style_ptr(), ctx_style);
    });
    EXPECT_EQ(root.style_ptr(), ctx_style);  // the context's style is untouched
  });
  const auto& seg = std::get<SegmentShape>(h.shapes().front().shape);
  EXPECT_EQ(seg.points[0], Pos2(0, 3));
  EXPECT_EQ(seg.points[1], Pos2(800, 3));
}

TEST(Layout, PanelsTakeTheEdgesAndTheCentralPanelTheRest) {
  Harness h;
  Rect top_inner, central_inner;
  Response top, bottom, central;
  h.run_ui([&](Region& root) {
    // Each panel takes its strip from the room that is left, so the central panel has to be shown
    // last. No item spacing goes between them: the central panel starts at 44, where the top one
    // ends.
    top = Panel::top(Id::make("top")).exact_height(44).show_inside(root, [&](Region& r) { top_inner = r.max_rect(); });
    bottom = Panel::bottom(Id::make("bottom")).exact_height(24).show_inside(root, [](Region&) {});
    central = Panel::central().show_inside(root, [&](Region& r) { central_inner = r.max_rect(); });
  });
  EXPECT_EQ(top.rect(), Rect({0, 0}, {800, 44}));
  // The exact height includes the margins: 2 points above and below leave 40 of the 44 for the
  // contents.
  EXPECT_EQ(top_inner, Rect({8, 2}, {792, 42}));
  EXPECT_EQ(bottom.rect(), Rect({0, 576}, {800, 600}));
  EXPECT_EQ(central.rect(), Rect({0, 44}, {800, 576}));
  EXPECT_EQ(central_inner, Rect({8, 52}, {792, 568}));
  // Panels paint their fill on the background, first.
  EXPECT_EQ(std::get<RectShape>(h.shapes()[0].shape).rect, top.rect());
}

}  // namespace
}  // namespace tambrelo::toolkit
