/*
 * Draws buttons and icon buttons in a headless kit and compares what comes out with fixed values:
 * colours, sizes, painted shapes, reported records and the keys left over. A test draws a frame,
 * uses the returned response to aim the pointer or the focus, queues input, and draws again to see
 * the effect. Responses are captured by reference, so each read gives the result of the latest
 * frame. The helpers fills and blurred split the painted rectangles into faces and shadows, on
 * which most of the painting checks rest.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Key;
using toolkit::Modifiers;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::TextShape;
using toolkit::Vec2;

constexpr Color32 kClear = toolkit::TRANSPARENT;
constexpr Color32 hex(std::uint32_t v) { return test::hex(v); }

// Rectangles painted with a crisp fill (shadows are blurred).
std::vector<RectShape> fills(const Kit& k) {
  // Painting order is kept, so element 0 is the lowest fill. Callers that index it check the size
  // first or rely on a kind that has a fill at rest.
  std::vector<RectShape> out;
  for (const RectShape& r : k.shapes<RectShape>()) {
    if (r.blur_width == 0.0f && !r.fill.is_transparent()) out.push_back(r);
  }
  return out;
}

// Counts shadows: the rectangles that fills leaves out because of their blur.
std::size_t blurred(const Kit& k) {
  std::size_t n = 0;
  for (const RectShape& r : k.shapes<RectShape>()) n += r.blur_width > 0.0f ? 1 : 0;
  return n;
}

TEST(ButtonColors, EveryKindSelectedOrNotInBothPalettes) {
  struct Row {
    ButtonKind kind;
    bool selected;
    Color32 fill, hover, text;
  };
  // Selection changes only Secondary and Ghost, which then share one look whose hover equals its
  // fill; the other kinds have the same row twice. An unselected Ghost has no fill until hovered.
  // For a filled kind the hover is the fill moved toward black: dark Primary goes down by a tenth,
  // so its red 0x8B (139) becomes 125, which is 0x7D.
  const Row dark[] = {
      {ButtonKind::Primary, false, hex(0x8B5CF6), hex(0x7D53DD), hex(0xFFFFFF)},
      {ButtonKind::Primary, true, hex(0x8B5CF6), hex(0x7D53DD), hex(0xFFFFFF)},
      {ButtonKind::Secondary, true, hex(0x26203F), hex(0x26203F), hex(0xC4B5FD)},
      {ButtonKind::Secondary, false, hex(0x252833), hex(0x333640), hex(0xF4F5FB)},
      {ButtonKind::Ghost, true, hex(0x26203F), hex(0x26203F), hex(0xC4B5FD)},
      {ButtonKind::Ghost, false, kClear, hex(0x272A34), hex(0xF4F5FB)},
      {ButtonKind::SoftDanger, false, hex(0x3E2E3B), hex(0x4F3442), hex(0xFB7185)},
      {ButtonKind::SoftDanger, true, hex(0x3E2E3B), hex(0x4F3442), hex(0xFB7185)},
      {ButtonKind::Danger, false, hex(0xD72A49), hex(0xC62743), hex(0xFFFFFF)},
      {ButtonKind::Danger, true, hex(0xD72A49), hex(0xC62743), hex(0xFFFFFF)},
  };
  // Here the Primary hover is 8% darker, not a tenth: red 0x7C (124) times 0.92 gives 114, which
  // is 0x72.
  const Row light[] = {
      {ButtonKind::Primary, false, hex(0x7C3AED), hex(0x7235DA), hex(0xFFFFFF)},
      {ButtonKind::Primary, true, hex(0x7C3AED), hex(0x7235DA), hex(0xFFFFFF)},
      {ButtonKind::Secondary, true, hex(0xE0DBF4), hex(0xE0DBF4), hex(0x6D28D9)},
      {ButtonKind::Secondary, false, hex(0xE6E7F4), hex(0xDDDCF1), hex(0x151721)},
      {ButtonKind::Ghost, true, hex(0xE0DBF4), hex(0xE0DBF4), hex(0x6D28D9)},
      {ButtonKind::Ghost, false, kClear, hex(0xDDDCF1), hex(0x151721)},
      {ButtonKind::SoftDanger, false, hex(0xFAECEF), hex(0xF6DEE4), hex(0xBE123C)},
      {ButtonKind::SoftDanger, true, hex(0xFAECEF), hex(0xF6DEE4), hex(0xBE123C)},
      {ButtonKind::Danger, false, hex(0xBE123C), hex(0xAF1137), hex(0xFFFFFF)},
      {ButtonKind::Danger, true, hex(0xBE123C), hex(0xAF1137), hex(0xFFFFFF)},
  };
  // The explicit spans give both pairs the same type and keep the table's length; a plain array
  // would decay to a pointer inside the pair and could not be looped over.
  for (const auto& [tokens, rows] : {std::pair{test::dark_tokens(), std::span<const Row>(dark)},
                                     std::pair{test::light_tokens(), std::span<const Row>(light)}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << (tokens.dark ? "dark " : "light ") << static_cast<int>(row.kind)
                                        << (row.selected ? " selected" : ""));
      const ButtonColors c = button_colors(tokens, row.kind, row.selected);
      EXPECT_EQ(c.fill, row.fill);
      EXPECT_EQ(c.hover_fill, row.hover);
      EXPECT_EQ(c.text, row.text);
    }
  }
}

// Widths add up from the parts. A lone icon gives 12 + 16 + 12 = 40, padding on both sides and no
// gap; a dot in front adds 13 for itself and its gap, making 53. With no content the width falls
// back to the height, and min_width only raises the width.
TEST(Button, SizesFromContentMetricsAndKind) {
  struct Case {
    const char* what;
    Button button;
    Vec2 size;
  } cases[] = {
      {"empty Medium is a square of its height", {.size = ButtonSize::Medium}, {28, 28}},
      {"a lone leading icon has no gap after it", {.leading_icon = 3, .size = ButtonSize::Medium}, {40, 28}},
      {"Small", {.size = ButtonSize::Small}, {24, 24}},
      {"Large", {.size = ButtonSize::Large}, {34, 34}},
      {"min_width", {.min_width = 90, .size = ButtonSize::Medium}, {90, 28}},
      {"a dot and a leading icon", {.leading_icon = 3, .dot_tone = Tone::Accent, .size = ButtonSize::Medium}, {53, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kit k;
    toolkit::Response r;
    k.frame([&](toolkit::Region& ui) { r = c.button.show(ui); });
    EXPECT_EQ(r.rect().size(), c.size);
  }

  // Compact density: Auto follows it.
  Kit k;
  // Set before the first frame, because the size is worked out when the button is drawn. Auto then
  // gives the 24 of Small.
  k.tokens.comfortable = false;
  toolkit::Response r;
  k.frame([&](toolkit::Region& ui) { r = Button{}.show(ui); });
  EXPECT_EQ(r.rect().size(), Vec2(24, 24));
}

TEST(Button, ContentPlacement) {
  // A wide minimum keeps the label centred.
  {
    Kit k;
    toolkit::Response r;
    k.frame([&](toolkit::Region& ui) {
      r = Button{.label = "Save", .min_width = 200, .size = ButtonSize::Medium}.show(ui);
    });
    auto texts = k.shapes<TextShape>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(texts[0].pos.x + texts[0].galley->size.x / 2.0f, r.rect().center().x, 0.01f);
  }
  // full_width with a trailing icon: the label at the left padding, the icon at the right one.
  {
    Kit k({300, 100});
    toolkit::Response r;
    k.frame([&](toolkit::Region& ui) {
      r = Button{.label = "Open",
                 .trailing_icon = 3,
                 .kind = ButtonKind::Ghost,
                 .size = ButtonSize::Medium,
                 .full_width = true}
              .show(ui);
    });
    EXPECT_EQ(r.rect().width(), 300.0f);
    auto texts = k.shapes<TextShape>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].pos.x, r.rect().min.x + 12.0f);
    Rect icon = Rect::nothing();
    // Joins the bounds of whatever is not text. This finds the icon only because a resting Ghost
    // paints no background; with a filled kind the face would be included and the checks below
    // would fail.
    for (const auto& s : k.h.shapes()) {
      if (!std::holds_alternative<TextShape>(s.shape)) icon = icon.union_with(toolkit::visual_bounding_rect(s.shape));
    }
    // The icon's slot is 16 wide and ends at the right padding of 12, with 1 of slack on either
    // side. In this button of 300, measured from its left edge, the icon must lie between 271 and
    // 289.
    EXPECT_GE(icon.min.x, r.rect().max.x - 12.0f - 16.0f - 1.0f);
    EXPECT_LE(icon.max.x, r.rect().max.x - 12.0f + 1.0f);
    EXPECT_GT(icon.min.x, r.rect().center().x) << "the icon sits at the right end";
  }
  // A long label is cut where the shortcut's slot begins; the shortcut starts at least 6 after.
  {
    Kit k({200, 100});
    toolkit::Response r;
    k.frame([&](toolkit::Region& ui) {
      r = Button{.label = "A label far too long to fit into this button",
                 .shortcut = toolkit::KeyboardShortcut{Modifiers::ctrl_only(), Key::K},
                 .size = ButtonSize::Medium,
                 .full_width = true}
              .show(ui);
    });
    auto texts = k.h.shapes();
    // The clipped shapes are needed here, not k.shapes, because the cut shows only in the clip
    // rectangle: the galley still holds the whole label.
    std::vector<toolkit::ClippedShape> text_shapes;
    for (const auto& s : texts) {
      if (std::holds_alternative<TextShape>(s.shape)) text_shapes.push_back(s);
    }
    ASSERT_EQ(text_shapes.size(), 2u);
    const auto& label = std::get<TextShape>(text_shapes[0].shape);
    const auto& hint = std::get<TextShape>(text_shapes[1].shape);
    EXPECT_EQ(label.galley->text, "A label far too long to fit into this button") << "cut, not elided";
    const float limit = text_shapes[0].clip_rect.max.x;
    // The shortcut's slot is its text width plus 12, inside the right padding of 12. For a hint 40
    // wide in a button of 200 the label ends at 200 - 12 - 52 = 136, and the hint may not start
    // before 142.
    EXPECT_FLOAT_EQ(limit, r.rect().max.x - 12.0f - (hint.galley->size.x + 12.0f));
    EXPECT_GE(hint.pos.x, limit + 6.0f);
    EXPECT_EQ(hint.override_text_color, k.tokens.text.gamma_multiply(0.72f)) << "a 72% hint";
  }
}

TEST(Button, DisabledFilledKindsMuteTextAndIgnoreThePointer) {
  for (ButtonKind kind : {ButtonKind::Primary, ButtonKind::Danger}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Kit k;
    toolkit::Response r;
    auto ui = [&](toolkit::Region& root) {
      root.add_enabled_scope(false,
                             [&](toolkit::Region& off) { r = Button{.label = "Delete", .kind = kind}.show(off); });
    };
    k.frame(ui);
    // Kept before any input as the reference for the later frames.
    const std::vector<RectShape> resting = fills(k);
    k.h.move_pointer(r.rect().center());
    k.h.press();
    k.frame(ui);
    // Half a second is well past the tenth that a hover takes, so a transition started by mistake
    // would have finished and would show in the fill.
    k.h.advance(0.5);
    k.frame(ui);
    ASSERT_EQ(fills(k).size(), 1u);
    EXPECT_EQ(fills(k)[0].fill, resting[0].fill) << "no hover or press change";
    EXPECT_EQ(blurred(k), 0u) << "no shadow";
    auto texts = k.shapes<TextShape>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].galley->color, k.tokens.text_muted);
    k.h.release();
  }
}

TEST(Button, RestingGhostPaintsNothingBehindItsContent) {
  Kit k;
  k.frame([&](toolkit::Region& ui) { Button{.label = "More", .kind = ButtonKind::Ghost}.show(ui); });
  EXPECT_TRUE(k.shapes<RectShape>().empty());
  EXPECT_EQ(k.shapes<TextShape>().size(), 1u);
}

TEST(Button, RaisedKindsCastAShadowAndFillWithTheirColour) {
  for (const ThemeTokens& t : {test::dark_tokens(), test::light_tokens()}) {
    Kit k;
    k.tokens = t;
    k.frame([&](toolkit::Region& ui) { Button{.label = "Play", .kind = ButtonKind::Primary}.show(ui); });
    ASSERT_EQ(blurred(k), 1u);
    ASSERT_EQ(fills(k).size(), 1u);
    EXPECT_EQ(fills(k)[0].fill, t.primary);
    EXPECT_EQ(fills(k)[0].corner_radius, CornerRadius::same(5));
  }
}

TEST(Button, OutOfViewStillAllocatesReportsAndConsumes) {
  Kit k;
  toolkit::Response r;
  auto ui = [&](toolkit::Region& root) {
    // The clip rectangle lies far from the button, so nothing of it can be visible, yet layout,
    // the record and key handling must go on as usual.
    root.set_clip_rect(Rect({500, 500}, {600, 600}));
    r = Button{.label = "Hidden", .size = ButtonSize::Medium}.show(root);
  };
  k.frame(ui);
  EXPECT_EQ(r.rect().height(), 28.0f);
  EXPECT_TRUE(k.h.shapes().empty());
  ASSERT_TRUE(k.record("Hidden"));
  EXPECT_EQ(k.record("Hidden")->info.role, toolkit::WidgetRole::Button);

  // The id is known only after a first frame. Another frame follows the request, so that the
  // button already has focus when Enter arrives.
  k.h.ctx().request_focus(r.id());
  k.frame(ui);
  k.h.key_press(Key::Enter);
  k.frame(ui);
  EXPECT_TRUE(r.clicked());
  EXPECT_TRUE(k.keys_left.empty());
}

// Four keys arrive in one frame and either kind of button is clicked by them, but they differ in
// what they consume. A Button takes Enter, Space and Shift+Space and leaves only Ctrl+Space; an
// IconButton leaves all four to the application. The leftovers are compared in the order the keys
// were pressed.
TEST(Button, EnterOnAFocusedButtonTakesTheFramesActivationKeys) {
  struct Case {
    bool icon_button;
    std::vector<test::KeyLeft> left;
  };
  const Modifiers ctrl = Modifiers::ctrl_only();
  const Case cases[] = {
      {false, {{Key::Space, ctrl}}},
      {true, {{Key::Enter, {}}, {Key::Space, {}}, {Key::Space, test::kShift}, {Key::Space, ctrl}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon_button ? "icon button" : "button");
    Kit k;
    toolkit::Response r;
    auto ui = [&](toolkit::Region& root) {
      r = c.icon_button ? IconButton{.tooltip = "Panic", .icon = 3}.show(root) : Button{.label = "Go"}.show(root);
    };
    k.frame(ui);
    k.h.ctx().request_focus(r.id());
    k.frame(ui);
    k.h.key_press(Key::Enter);
    k.h.key_press(Key::Space);
    k.h.key_press(Key::Space, test::kShift);
    k.h.key_press(Key::Space, ctrl);
    k.frame(ui);
    EXPECT_TRUE(r.clicked());
    EXPECT_EQ(k.keys_left, c.left);
  }
}

// The pointer takes the keys from keyboard focus: a Space pressed with the
// click is the application's, not the button's.
TEST(Button, APointerClickOnAFocusedButtonLeavesSpaceToTheApplication) {
  Kit k;
  toolkit::Response r;
  auto ui = [&](toolkit::Region& root) { r = Button{.label = "Go"}.show(root); };
  k.frame(ui);
  k.h.ctx().request_focus(r.id());
  k.frame(ui);
  // The click and the Space are queued for the same frame. The button reports a click, has lost
  // focus by the end of that frame, and one key is left over.
  k.h.click(r.rect().center());
  k.h.key_press(Key::Space);
  k.frame(ui);
  EXPECT_TRUE(r.clicked());
  EXPECT_EQ(k.keys_left.size(), 1u);
  EXPECT_FALSE(r.has_focus());
}

TEST(Button, HoverEasesOverATenthOrJumpsWithReducedMotion) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Kit k;
    k.tokens.reduced_motion = reduced;
    // Expected colours are those of an unselected Secondary, while the button below names no kind:
    // the test thus also fixes the default look.
    const ButtonColors c = button_colors(k.tokens, ButtonKind::Secondary, false);
    toolkit::Response r;
    auto ui = [&](toolkit::Region& root) { r = Button{.label = "Hover me"}.show(root); };
    k.frame(ui);
    k.h.move_pointer(r.rect().center());
    k.frame(ui);
    ASSERT_TRUE(r.hovered());
    // In the first hovered frame the transition has only begun, so the resting fill is still
    // shown; with reduced motion the hover fill is there at once.
    EXPECT_EQ(fills(k)[0].fill, reduced ? c.hover_fill : c.fill);
    k.h.advance(0.05);
    k.frame(ui);
    if (!reduced) {
      EXPECT_NE(fills(k)[0].fill, c.fill);
      EXPECT_NE(fills(k)[0].fill, c.hover_fill);
    }
    // Together with the 0.05 before, this makes 0.11, just past the tenth, so both modes must now
    // show the full hover fill.
    k.h.advance(0.06);
    k.frame(ui);
    EXPECT_EQ(fills(k)[0].fill, c.hover_fill);
    // Held down: the hover fill shaded toward black in the dark theme.
    k.h.press();
    k.frame(ui);
    EXPECT_EQ(fills(k)[0].fill, shade_color(c.hover_fill, true, 0.08f));
    k.h.release();
  }
}

// An unselected button reports no selection state at all rather than false, so it is not announced
// as something that could be selected.
TEST(Button, ReportsSelectedOnlyWhenSelected) {
  Kit k;
  k.frame([&](toolkit::Region& root) {
    Button{.label = "On", .selected = true}.show(root);
    Button{.label = "Off"}.show(root);
  });
  EXPECT_EQ(k.record("On")->info.selected, std::optional<bool>(true));
  EXPECT_EQ(k.record("Off")->info.selected, std::nullopt);
  EXPECT_TRUE(k.record("Off")->info.enabled);
}

// In the kit's default density Auto matches Medium. Wide is the one size that is not square, and
// Large the one with a radius of 7.
TEST(IconButton, SizesRadiiAndBadge) {
  struct Case {
    IconButtonSize size;
    Vec2 extent;
    std::uint8_t radius;
  } cases[] = {{IconButtonSize::Auto, {28, 28}, 6},
               {IconButtonSize::Small, {24, 24}, 6},
               {IconButtonSize::Medium, {28, 28}, 6},
               {IconButtonSize::Wide, {30, 26}, 6},
               {IconButtonSize::Large, {34, 34}, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.size));
    Kit k;
    toolkit::Response r;
    k.frame([&](toolkit::Region& ui) {
      // Secondary has a fill at rest, which supplies the rectangle whose corner radius is read
      // below.
      r = IconButton{.tooltip = "Close", .icon = 3, .kind = ButtonKind::Secondary, .size = c.size}.show(ui);
    });
    EXPECT_EQ(r.rect().size(), c.extent);
    ASSERT_FALSE(fills(k).empty());
    EXPECT_EQ(fills(k)[0].corner_radius, CornerRadius::same(c.radius));
  }

  // The badge: 0.5 past the glyph square's corner, never nearer than 4 to the edges.
  Kit k;
  toolkit::Response r;
  k.frame([&](toolkit::Region& ui) {
    // No glyph is drawn, so the two circles found are the badge's own.
    r = IconButton{.tooltip = "MIDI", .icon = kNoIcon, .badge = Tone::Danger, .size = IconButtonSize::Small}.show(ui);
  });
  auto circles = k.shapes<toolkit::CircleShape>();
  ASSERT_EQ(circles.size(), 2u);
  // In the 24 by 24 button this centre is 4.5 from the right edge and 5.5 from the top, so the
  // limit of 4 does not come into play.
  const toolkit::Pos2 expected = r.rect().min + Vec2(19.5f, 5.5f);
  EXPECT_EQ(circles[0].center, expected);
  // The lower circle in the surface colour is larger than the dot on it, leaving a ring of 4 -
  // 2.75 = 1.25 that sets the badge off from what is beneath.
  EXPECT_EQ(circles[0].radius, 4.0f);
  EXPECT_EQ(circles[0].fill, k.tokens.surface);
  EXPECT_EQ(circles[1].center, expected);
  EXPECT_EQ(circles[1].radius, 2.75f);
  EXPECT_EQ(circles[1].fill, k.tokens.danger);
  EXPECT_EQ(k.record("MIDI")->info.role, toolkit::WidgetRole::Button);
}

// Unlike the labelled Primary, which has one fill and a shadow, an enabled Primary icon button has
// two fills and no shadow; disabled, it keeps a single fill.
TEST(IconButton, FilledKindsAreFilledAgainOnlyWhenEnabled) {
  for (bool enabled : {true, false}) {
    Kit k;
    k.frame([&](toolkit::Region& root) {
      root.add_enabled_scope(enabled,
                             [&](toolkit::Region& r) { IconButton{.icon = 3, .kind = ButtonKind::Primary}.show(r); });
    });
    EXPECT_EQ(fills(k).size(), enabled ? 2u : 1u) << "the gradient of one colour is a second fill";
    EXPECT_EQ(blurred(k), 0u) << "icon buttons cast no shadow";
  }
}

}  // namespace
}  // namespace tambrelo::widgets
