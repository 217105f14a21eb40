/*
 * Exercises the search field: width rules, Escape, composition, the clear button, the shortcut
 * chip and the disabled state. The Field fixture owns the query string, which the widget edits
 * through a pointer, and shows the field in a region whose width the test picks. Its frame() also
 * remembers where the text input lies, so focus() and the tests can click on it. Input is queued
 * on the harness and acts in the next frame(); focus changes are checked one frame after that.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/search_field/search_field.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Key;
using toolkit::Region;
using toolkit::TextShape;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SearchFieldWidth, RequestedAgainstAvailable) {
  struct Case {
    std::optional<float> width;
    float available, expected;
  };
  // A finite request is raised to 72 and then capped by the available room: 10 gives 72 in 300,
  // but 50 in 50. The result does not drop below 24, even in 10 px. No request means 280. NaN
  // takes the whole available width, or 240 when that is infinite.
  const Case cases[] = {
      {10.0f, 300.0f, 72.0f},       {500.0f, 300.0f, 300.0f}, {std::nullopt, 300.0f, 280.0f},
      {kNaN, 300.0f, 300.0f},       {10.0f, 50.0f, 50.0f},    {10.0f, 10.0f, 24.0f},
      {std::nullopt, kInf, 280.0f}, {10.0f, kInf, 72.0f},     {kNaN, kInf, 240.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(search_field_width(c.width, c.available), c.expected)
        << c.width.value_or(-1.0f) << " in " << c.available;
  }
}

// One field in a region of a given width, shown frame after frame.
struct Field {
  Kit k;
  std::string query;
  float region_width = 300.0f;
  bool enabled = true;
  std::optional<std::string_view> chip;
  SearchFieldOutput out;
  // Where the text input was last recorded; a frame without a record leaves the old value.
  toolkit::Rect rect;

  const SearchFieldOutput& frame() {
    k.frame([&](Region& r) {
      r.allocate_region_with_layout({region_width, 40.0f}, toolkit::Layout::left_to_right(), [&](Region& row) {
        row.add_enabled_scope(enabled, [&](Region& s) {
          // The request of 1000 exceeds the widths used here, so region_width alone decides how
          // wide the field is.
          out = SearchField{.width = 1000.0f,
                            .query = &query,
                            .hint = "Search…",
                            .clear_text = "Clear search",
                            .shortcut_hint = chip}
                    .show(s);
        });
      });
    });
    if (auto rec = k.record("Search…")) rect = rec->rect;
    return out;
  }
  bool focused() const { return out.response.has_focus(); }
  void focus() {
    // This first frame supplies the rect to click; the one after the click handles it.
    frame();
    k.h.click(rect.center());
    frame();
  }
  bool has_text(std::string_view text) const {
    for (const TextShape& s : k.shapes<TextShape>()) {
      if (s.galley->text == text) return true;
    }
    return false;
  }
};

TEST(SearchField, EscapeClearsThenGivesUpFocusAndUndoBringsTheTextBack) {
  Field f;
  f.focus();
  ASSERT_TRUE(f.focused());
  f.k.h.type_text("abc");
  EXPECT_TRUE(f.frame().response.changed());
  EXPECT_EQ(f.query, "abc");

  f.k.h.key_tap(Key::Escape);
  // A copy, because frame() returns a reference to an output that the next call overwrites.
  const auto cleared = f.frame();
  EXPECT_EQ(f.query, "");
  EXPECT_TRUE(cleared.cleared);
  EXPECT_TRUE(cleared.response.changed());
  // One more frame shows that clearing did not also drop the focus.
  f.frame();
  EXPECT_TRUE(f.focused());
  const auto report = f.k.record("Search…");

  // Clearing is an undoable edit: Ctrl+Z brings back the text that Escape removed.
  f.k.h.key_tap(Key::Z, toolkit::Modifiers::ctrl_only());
  f.frame();
  EXPECT_EQ(f.query, "abc");

  f.k.h.key_tap(Key::Escape);
  f.frame();
  // The query is already empty, so this Escape clears nothing, reports no change and gives up the
  // focus instead.
  f.k.h.key_tap(Key::Escape);
  const auto second = f.frame();
  EXPECT_FALSE(second.cleared);
  EXPECT_FALSE(second.response.changed());
  f.frame();
  EXPECT_FALSE(f.focused());
  EXPECT_EQ(f.query, "");
}

TEST(SearchField, EscapeWhileComposingStaysInTheInput) {
  Field f;
  f.focus();
  f.k.h.type_text("ab");
  f.frame();
  // The composed text is not yet part of the query, which stays "ab" while Escape is pressed.
  f.k.h.composition(toolkit::event::Composition::Kind::Start);
  f.k.h.composition(toolkit::event::Composition::Kind::Update, "か");
  f.frame();
  f.k.h.key_tap(Key::Escape);
  const auto out = f.frame();
  EXPECT_FALSE(out.cleared);
  EXPECT_EQ(f.query, "ab");
  EXPECT_TRUE(f.k.keys_left.size() == 1 && f.k.keys_left[0].key == Key::Escape);  // left for the input method
  f.frame();
  EXPECT_TRUE(f.focused());

  // Once the composition ends, Escape clears again.
  f.k.h.composition(toolkit::event::Composition::Kind::End);
  f.frame();
  f.k.h.key_tap(Key::Escape);
  EXPECT_TRUE(f.frame().cleared);
}

TEST(SearchField, ClearButtonAndIconFollowTheWidth) {
  struct Case {
    float width;
    std::string query;
    bool clear_button;
    float text_inset;
  };
  // The icon needs 64 px and the clear button 52. At 60 the icon is gone, so the text inset drops
  // from 28 to 4, while the button remains.
  const Case cases[] = {
      {300.0f, "abc", true, 28.0f},
      {300.0f, "", false, 28.0f},
      {60.0f, "abc", true, 4.0f},   // no search icon below 64
      {50.0f, "abc", false, 4.0f},  // never a clear button below 52
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Field f;
    f.region_width = c.width;
    f.query = c.query;
    f.frame();
    f.frame();
    EXPECT_EQ(f.k.record("Clear search").has_value(), c.clear_button);
    const auto edit = f.k.record("Search…");
    ASSERT_TRUE(edit);
    // The text edit starts at the left inset of the field (at the screen's left edge).
    EXPECT_NEAR(edit->rect.min.x, c.text_inset, 0.01f);
  }
}

TEST(SearchField, ClearButtonEmptiesAndFocuses) {
  Field f;
  f.query = "piano";
  f.frame();
  const auto button = f.k.record("Clear search");
  ASSERT_TRUE(button);
  f.k.h.click(button->rect.center());
  const auto out = f.frame();
  EXPECT_TRUE(out.cleared);
  EXPECT_TRUE(out.response.changed());
  EXPECT_EQ(f.query, "");
  // The click lands on the button and not on the text, so the field has to ask for the focus
  // itself.
  f.frame();
  EXPECT_TRUE(f.focused());
}

TEST(SearchField, ShortcutChipHidesWithFocusOrTextButKeepsItsRoom) {
  struct Case {
    const char* name;
    float width;
    std::string query;
    bool focus;
    bool chip;
  };
  // The narrow case has neither focus nor text, so width alone hides the chip.
  const Case cases[] = {
      {"idle", 300.0f, "", false, true},
      {"focused", 300.0f, "", true, false},
      {"text", 300.0f, "a", false, false},
      {"narrow", 90.0f, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f;
    f.region_width = c.width;
    f.query = c.query;
    f.chip = "Ctrl+K";
    if (c.focus) {
      f.focus();
    }
    f.frame();
    EXPECT_EQ(f.has_text("Ctrl+K"), c.chip);
    const auto edit = f.k.record("Search…");
    ASSERT_TRUE(edit);
    const float chip_room = shortcut_chip_width(f.k.h.ctx(), "Ctrl+K") + 12.0f;
    // With an empty query the chip's room is reserved even while the chip is hidden, so the text
    // does not shift when focus comes or goes. With text, the right side holds 28 px instead: 300
    // leaves the edge at 272.
    const float right_inset = c.query.empty() ? chip_room : 28.0f;
    // The text keeps at least 24 px beside the icon's 28.
    EXPECT_NEAR(edit->rect.max.x, std::max(c.width - right_inset, 28.0f + 24.0f), 0.01f);
  }
}

TEST(SearchField, ADisabledRegionEditsNothingAndFadesTheField) {
  Field f;
  f.enabled = false;
  f.query = "keep";
  f.frame();
  // The button is still laid out in a disabled region, which gives the click a real target.
  const auto button = f.k.record("Clear search");
  ASSERT_TRUE(button);
  f.k.h.click(button->rect.center());
  f.frame();
  f.k.h.click(f.rect.center());
  f.frame();
  f.k.h.type_text("x");
  // Escape would clear an enabled field with focus; here both the text and the key must have no
  // effect.
  f.k.h.key_tap(Key::Escape);
  f.frame();
  EXPECT_EQ(f.query, "keep");
  EXPECT_FALSE(f.focused());
  // The fill is the plain surface at the disabled opacity.
  toolkit::Shape expected = toolkit::RectShape{};
  auto& fill = std::get<toolkit::RectShape>(expected);
  fill.fill = f.k.tokens.surface;
  // The toolkit's own fade computes the expected colour, so its rounding matches exactly. The fill
  // reference points into this shape and sees the result.
  toolkit::apply_opacity(expected, 0.45f);
  bool found = false;
  for (const auto& r : f.k.shapes<toolkit::RectShape>()) found |= r.fill == fill.fill;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tambrelo::widgets
