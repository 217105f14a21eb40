/*
 * Tests a drop-down select at two levels. The filter and the arrow navigation are called directly
 * with tables of cases, and the whole widget is then run through Chooser, which holds the index,
 * the query and the options from frame to frame. The trigger's rectangle comes from the last
 * response, so a frame must precede the first click. Tests that read the opened list run a further
 * frame after that click.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/select/select.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Key;
using toolkit::Region;
using toolkit::TextShape;

// The first field is the optional detail and the second the label. Only "German" has a detail, so
// "deu" can find it through "Deutsch" alone.
const SelectOption kOptions[] = {
    {std::nullopt, "English", kNoIcon, true},
    {"Deutsch", "German", kNoIcon, true},
    {std::nullopt, "Français", kNoIcon, true},
};

// One select shown frame after frame.
struct Chooser {
  Kit k;
  // A view, not a copy: the array behind it must outlive the frames that show it.
  std::span<const SelectOption> options = kOptions;
  std::size_t index = 0;
  // Not empty at the start, so a test can see that opening clears it.
  std::string query = "typed before";
  // When false the select gets a null query, and the list is shown without filtering.
  bool search = true;
  bool enabled = true;
  std::optional<float> width;
  toolkit::Response response;

  // Returns the stored response, which the next call overwrites.
  const toolkit::Response& frame() {
    k.frame([&](Region& r) {
      r.add_enabled_scope(enabled, [&](Region& s) {
        // Built anew in each frame, so whether the popup is open has to be remembered outside this
        // object.
        Select select;
        select.width = width;
        select.search_query = search ? &query : nullptr;
        select.search_hint = "Filter";
        response = select.show(s, index, options);
      });
    });
    return response;
  }
  // Toggles the popup: the same click opens a closed one and closes an open one.
  void click_trigger() {
    k.h.click(response.rect().center());
    frame();
  }
  // Compares whole strings and counts the trigger's value along with the rows of the list.
  std::size_t count_text(std::string_view text) const {
    std::size_t n = 0;
    for (const TextShape& s : k.shapes<TextShape>()) n += s.galley->text == text ? 1 : 0;
    return n;
  }
  bool open() { return k.h.ctx().any_popup_open(); }
};

TEST(SelectFilter, TrimmedLowerCasedQueryMatchesLabelOrDetail) {
  // Trimming and lower-casing happen here once, and option_matches is then given the finished
  // filter. Lower-casing reaches beyond ASCII: É becomes é.
  const std::string filter = select_filter_query("  CAFÉ ");
  EXPECT_EQ(filter, "café");
  struct Case {
    SelectOption option;
    bool matches;
  };
  const Case cases[] = {
      {{std::nullopt, "café", kNoIcon, true}, true},
      {{"Café au lait", "Drink", kNoIcon, true}, true},
      {{std::nullopt, "CAFÉ NOIR", kNoIcon, true}, true},
      {{"Tea", "Cafe", kNoIcon, true}, false},  // no accent, no match
      {{std::nullopt, "Tea", kNoIcon, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(option_matches(c.option, filter), c.matches) << c.option.label;
  // An empty filter accepts the option that "café" turned down.
  EXPECT_TRUE(option_matches(cases[3].option, ""));
  // The result holds positions in the full option list, here 1, not copies of the options.
  EXPECT_EQ(matching_options(kOptions, "deu"), std::vector<std::size_t>{1});
}

TEST(SelectNavigation, ArrowsWrapOverEnabledMatchesOnly) {
  const SelectOption opts[] = {
      {std::nullopt, "a", kNoIcon, true}, {std::nullopt, "b", kNoIcon, false}, {std::nullopt, "c", kNoIcon, true}};
  const SelectOption off[] = {{std::nullopt, "x", kNoIcon, false}, {std::nullopt, "y", kNoIcon, false}};
  struct Case {
    const char* name;
    std::span<const SelectOption> options;
    std::optional<std::size_t> selection;
    Key key;
    std::optional<std::size_t> expected;
    bool changed;
  };
  // With index 1 disabled, Down goes from 0 to 2 and from 2 back to 0. A selection that is itself
  // disabled does not count as a starting point: Down from 1 gives 0, not 2.
  const Case cases[] = {
      {"down on the last wraps", opts, 2, Key::ArrowDown, 0, true},
      {"up on the first wraps", opts, 0, Key::ArrowUp, 2, true},
      {"down skips the disabled", opts, 0, Key::ArrowDown, 2, true},
      {"up without a selection takes the last", opts, std::nullopt, Key::ArrowUp, 2, true},
      {"down from a disabled one takes the first", opts, 1, Key::ArrowDown, 0, true},
      {"all disabled", off, 0, Key::ArrowDown, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kit k;
    SelectPopupState state{c.selection};
    k.frame([](Region&) {});  // the theme is installed a frame ahead
    k.h.key_tap(c.key);
    // The matches as an unfiltered list would have them: 0, 1, 2 and so on.
    std::vector<std::size_t> all(c.options.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // Runs inside a frame because the navigation takes its keys from the context.
    k.frame([&](Region& r) { navigate_options(r.ctx(), c.options, all, state); });
    EXPECT_EQ(state.selection, c.expected);
    EXPECT_EQ(state.changed, c.changed);
    EXPECT_EQ(k.keys_left.empty(), c.changed);  // the arrow is taken only when it moves
  }
}

TEST(Select, NoOptionsShowThePlaceholderAndTheEmptyText) {
  Chooser c;
  c.options = {};
  // Without options there is no last entry to fall back to, so the index must stay 7 and no change
  // be reported.
  c.index = 7;
  EXPECT_FALSE(c.frame().changed());
  EXPECT_EQ(c.count_text("Select…"), 1u);
  c.click_trigger();
  c.frame();
  EXPECT_TRUE(c.open());
  EXPECT_EQ(c.count_text("No matching options"), 1u);
  EXPECT_FALSE(c.response.changed());
  c.k.h.key_tap(Key::ArrowDown);
  EXPECT_FALSE(c.frame().changed());
  EXPECT_EQ(c.index, 7u);
}

TEST(Select, AnIndexPastTheEndIsRewrittenInTheFirstFrame) {
  Chooser c;
  c.index = 9;
  EXPECT_TRUE(c.frame().changed());
  // With three options, 9 becomes the last index, 2.
  EXPECT_EQ(c.index, 2u);
  // The trigger already shows the corrected option in that same frame.
  EXPECT_EQ(c.count_text("Français"), 1u);
  EXPECT_FALSE(c.frame().changed());
}

TEST(Select, OpeningEmptiesTheQueryAndFocusesTheSearchClosingLeavesIt) {
  Chooser c;
  c.frame();
  c.click_trigger();
  EXPECT_TRUE(c.open());
  // The query is cleared in the frame that handles the click, before anything can be typed.
  EXPECT_EQ(c.query, "");
  c.frame();
  EXPECT_TRUE(c.k.h.ctx().wants_keyboard_input());
  c.k.h.type_text("fran");
  c.frame();
  EXPECT_EQ(c.query, "fran");
  c.frame();
  EXPECT_EQ(c.count_text("German"), 0u);  // filtered out of the list
  // The one hit is the row in the list, as the trigger still shows "English" for index 0.
  EXPECT_EQ(c.count_text("Français"), 1u);

  // ArrowDown in the search field chooses the first match; a click on the
  // trigger closes the popup and keeps the query.
  c.k.h.key_tap(Key::ArrowDown);
  EXPECT_TRUE(c.frame().changed());
  EXPECT_EQ(c.index, 2u);
  EXPECT_TRUE(c.open());
  c.click_trigger();
  c.frame();
  EXPECT_FALSE(c.open());
  EXPECT_EQ(c.query, "fran");
}

TEST(Select, ClickingAnOptionChoosesItAndCloses) {
  Chooser c;
  c.search = false;
  c.frame();
  c.click_trigger();
  c.frame();
  const auto german = c.k.record("German");
  ASSERT_TRUE(german);
  c.k.h.click(german->rect.center());
  // The choice is reported in the frame of the click; the closing is checked one frame later.
  EXPECT_TRUE(c.frame().changed());
  EXPECT_EQ(c.index, 1u);
  c.frame();
  EXPECT_FALSE(c.open());
}

// Eleven options of 30 px in a list of at most 256 px: below the trigger
// wherever a few rows fit there, cut to the screen and scrolling; over the
// trigger only where they do not; inside the screen either way.
TEST(Select, TheListOpensBelowItsTriggerWithinTheScreenUnlessTooFewRowsFit) {
  const std::vector<SelectOption> eleven(11, SelectOption{std::nullopt, "Language", kNoIcon, true});
  struct Case {
    float trigger_top;
    bool below;
  };
  // The screen is 400 high. From 180 fewer than 220 px remain below, so the list of 256 is cut but
  // stays there. From 300 fewer than 100 remain, and it moves above the trigger.
  for (const Case c : {Case{20.0f, true}, Case{180.0f, true}, Case{300.0f, false}}) {
    Kit k({400.0f, 400.0f});
    std::size_t index = 0;
    toolkit::Response trigger;
    auto frame = [&] {
      k.frame([&](Region& r) {
        r.add_space(c.trigger_top);
        trigger = Select{}.show(r, index, eleven);
      });
    };
    frame();
    k.h.click(trigger.rect().center());
    // Gives the popup time to open and settle before its shapes are read.
    for (int i = 0; i < 3; ++i) frame();
    // Starts inverted, so finding no row leaves top above bottom and the assertion after the loop
    // fails.
    float top = 1e9f, bottom = -1e9f;
    for (const toolkit::ClippedShape& s : k.h.output().shapes) {
      const auto* t = std::get_if<TextShape>(&s.shape);
      // The options' rows, not the trigger's value.
      if (t == nullptr || t->galley->text != "Language" || s.clip_rect.intersects(trigger.rect()) ||
          !(s.clip_rect.height() > 0.0f)) {
        continue;
      }
      top = std::min(top, s.clip_rect.min.y);
      bottom = std::max(bottom, s.clip_rect.max.y);
    }
    ASSERT_LT(top, bottom) << "no list at " << c.trigger_top;
    EXPECT_GE(top, 0.0f) << c.trigger_top;
    EXPECT_LE(bottom, 400.0f) << c.trigger_top;
    EXPECT_EQ(top >= trigger.rect().max.y, c.below) << c.trigger_top;
    if (!c.below) {
      EXPECT_LE(bottom, trigger.rect().min.y) << c.trigger_top;
    }
  }
}

TEST(Select, ADisabledRegionFadesTheTriggerAndClosesThePopup) {
  Chooser c;
  c.frame();
  c.click_trigger();
  EXPECT_TRUE(c.open());
  c.enabled = false;
  // The popup was open when the region became disabled, and two frames pass before it must be
  // gone.
  c.frame();
  c.frame();
  EXPECT_FALSE(c.open());
  c.click_trigger();
  EXPECT_FALSE(c.open());
  for (const auto& s : c.k.shapes<toolkit::RectShape>()) EXPECT_LT(s.fill.a, 255);
}

TEST(Select, ALongLabelIsClippedBeforeTheCheckAndShowsItsTooltip) {
  const std::string long_label(60, 'W');
  const SelectOption opts[] = {{std::nullopt, long_label, kNoIcon, true}, {std::nullopt, "Short", kNoIcon, true}};
  Chooser c;
  c.search = false;
  c.options = opts;
  // Selects the short option, so the long label appears in its row and not in the trigger.
  c.index = 1;
  c.frame();
  c.click_trigger();
  c.frame();
  const auto row = c.k.record(long_label);
  ASSERT_TRUE(row);
  bool clipped = false;
  for (const auto& s : c.k.h.shapes()) {
    if (const auto* t = std::get_if<TextShape>(&s.shape); t && t->galley->text == long_label) {
      // The text must end 24 px before the row's right edge, which leaves that strip to the check.
      EXPECT_NEAR(s.clip_rect.max.x, row->rect.max.x - 24.0f, 0.01f);
      clipped = true;
    }
  }
  EXPECT_TRUE(clipped);
  c.k.h.move_pointer(row->rect.center());
  c.frame();
  // Rests the pointer on the row long enough for the tooltip to be due.
  c.k.h.advance(2.0);
  c.frame();
  c.frame();  // a tooltip's first pass only measures it
  // The tooltip wraps the whole text into lines of its own beside the row's.
  std::size_t pieces = 0;
  for (const TextShape& s : c.k.shapes<TextShape>()) pieces += s.galley->text.starts_with("WWW") ? 1 : 0;
  // The row's own text counts as one piece, so a second one must come from the tooltip.
  EXPECT_GT(pieces, 1u);
}

}  // namespace
}  // namespace tambrelo::widgets
