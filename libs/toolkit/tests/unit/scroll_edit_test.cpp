// Scroll areas and the single-line text edit.

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/toolkit/text_edit.hpp"

namespace tambrelo::toolkit {
namespace {

// 50 rows 17 high with the default spacing of 3: 997 points of contents.
struct ListScene {
  std::size_t rows = 50;
  ScrollAreaOutput out;
  Rect first_row;
  float inner_height = 0.0f;
  // The closure captures this, so the scene must outlive the runs, and a changed rows takes effect
  // in the next one.
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      out = ScrollArea::vertical().id_salt(Id::make("list")).max_height(100).show(root, [&](Region& r) {
        inner_height = r.available_height();
        for (std::size_t i = 0; i < rows; ++i) {
          Rect row = r.allocate_space({100, 17});
          if (i == 0) {
            first_row = row;
          }
        }
      });
    };
  }
};

TEST(ScrollArea, TheWheelScrollsWithinTheContentsAndTheOffsetIsClamped) {
  Harness h;
  ListScene s;
  h.run_ui(s.ui());
  EXPECT_EQ(s.out.inner_rect, Rect({0, 0}, {800, 100}));
  EXPECT_EQ(s.out.content_size.y, 997);
  EXPECT_EQ(s.inner_height, std::numeric_limits<float>::infinity());  // the contents' room is unbounded
  h.run_ui(s.ui());

  struct Step {
    float wheel;
    float offset;
  };
  // The largest offset is 997 - 100 = 897, so -5000 from 50 stops there; +20 then gives 877, and
  // 5000 stops at 0. A negative wheel raises the offset.
  const Step steps[] = {{-50, 50}, {-5000, 897}, {20, 877}, {5000, 0}};
  h.move_pointer({50, 50});
  for (const Step& st : steps) {
    h.scroll({0, st.wheel});
    h.run_ui(s.ui());
    // The offset is checked in the frame that takes the wheel, the row's position one frame later.
    EXPECT_EQ(s.out.offset.y, st.offset) << st.wheel;
    h.run_ui(s.ui());
    EXPECT_EQ(s.first_row.min.y, -st.offset);  // the contents moved
  }
  // Not over the viewport: the wheel is left for others.
  h.move_pointer({50, 300});
  h.scroll({0, -50});
  h.run_ui(s.ui());
  EXPECT_EQ(s.out.offset.y, 0);
  EXPECT_EQ(h.ctx().input().scroll_delta.y, -50);

  // Contents that shrink clamp an offset that no longer fits.
  h.move_pointer({50, 50});
  h.scroll({0, -5000});
  h.run_ui(s.ui());
  s.rows = 10;  // 197 points
  h.run_ui(s.ui());
  h.run_ui(s.ui());
  // Ten rows make 10 * 17 + 9 * 3 = 197, which leaves 97 to scroll.
  EXPECT_EQ(s.out.offset.y, 97);
  // Fewer contents than room: the viewport shrinks to them and nothing scrolls.
  s.rows = 3;
  h.run_ui(s.ui());
  h.run_ui(s.ui());
  // Three rows make 3 * 17 + 2 * 3 = 57.
  EXPECT_EQ(s.out.inner_rect.height(), 57);
  EXPECT_EQ(s.out.offset.y, 0);
}

TEST(ScrollArea, DraggingTheBarScrollsInProportion) {
  Harness h;
  ListScene s;
  h.run_ui(s.ui());
  h.run_ui(s.ui());
  // The handle is max(100 * 100 / 997, 12) = 12 long on a 100 point track.
  h.move_pointer({797, 5});
  // The press at y 5 lands on the handle, which spans 0 to 12 while the offset is 0; x 797 is by
  // the right edge of the 800-wide viewport, where the bar is.
  h.press();
  h.run_ui(s.ui());
  h.move_pointer({797, 49});
  h.run_ui(s.ui());
  // A handle of 12 leaves 88 points of travel for 897 points of offset. The pointer went from 5 to
  // 49, so 44 points, half the travel, give 448.5.
  EXPECT_NEAR(s.out.offset.y, 44.0f * 897.0f / 88.0f, 0.01);
  h.release();
  h.run_ui(s.ui());
}

struct EditScene {
  std::string text;
  TextEditOutput out;
  bool enabled = true;
  std::size_t limit = 1000;
  std::function<void(Region&)> ui() {
    return [this](Region& root) {
      root.add_enabled_scope(enabled, [&](Region& r) {
        out = TextEdit::singleline(text)
                  .id(Id::make("edit"))
                  .hint_text("Search")
                  .char_limit(limit)
                  .desired_width(200)
                  .show(r);
      });
    };
  }
  // The pointer refers into o, so it lasts no longer than that output does; it is null when the
  // output has no text edit.
  const AccessNode* node(const FullOutput& o) const {
    for (const AccessNode& n : o.accessibility) {
      if (n.info.role == WidgetRole::TextEdit) {
        return &n;
      }
    }
    return nullptr;
  }
};

TEST(TextEdit, TypingEditingAndUndo) {
  Harness h;
  EditScene s;
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().wants_keyboard_input());
  h.click(s.out.response.rect().center());
  h.run_ui(s.ui());
  EXPECT_TRUE(s.out.response.has_focus());
  EXPECT_TRUE(h.ctx().wants_keyboard_input());
  EXPECT_TRUE(h.output().platform_output.ime.has_value());

  // One user action, the text expected after it, and whether the response should report a change.
  struct Step {
    std::function<void()> input;
    const char* text;
    bool changed;
  };
  Modifiers ctrl = Modifiers::ctrl_only();
  Modifiers ctrl_shift = ctrl;
  ctrl_shift.shift = true;
  // The steps share one edit, so their order matters. Undo walks back through whole edits: the
  // deleted word returns first, then the replaced selection is undone in one step, giving eXll,
  // then the Delete, giving heXll. Two redos lead forward again to new words. In the last step the
  // newline, the tab and the control character are dropped and abc stays.
  const Step steps[] = {
      {[&] { h.type_text("hello"); }, "hello", true},
      {[&] { h.key_tap(Key::Backspace); }, "hell", true},
      {[&] {
         // From the end of hell, two steps left put the cursor after he.
         h.key_tap(Key::ArrowLeft);
         h.key_tap(Key::ArrowLeft);
         h.type_text("X");
       },
       "heXll", true},
      {[&] {
         h.key_tap(Key::Home);
         h.key_tap(Key::Delete);
       },
       "eXll", true},
      {[&] {
         h.key_tap(Key::A, ctrl);
         h.type_text("new words");
       },
       "new words", true},
      {[&] { h.key_tap(Key::Backspace, ctrl); }, "new ", true},
      {[&] { h.key_tap(Key::ArrowRight); }, "new ", false},
      {[&] { h.key_tap(Key::Z, ctrl); }, "new words", true},
      {[&] { h.key_tap(Key::Z, ctrl); }, "eXll", true},
      {[&] { h.key_tap(Key::Z, ctrl); }, "heXll", true},
      {[&] { h.key_tap(Key::Z, ctrl_shift); }, "eXll", true},
      {[&] { h.key_tap(Key::Y, ctrl); }, "new words", true},
      {[&] { h.type_text("a\nb\tc\x01"); }, "new wordsabc", true},
  };
  for (const Step& st : steps) {
    st.input();
    h.run_ui(s.ui());
    EXPECT_EQ(s.text, st.text);
    EXPECT_EQ(s.out.response.changed(), st.changed) << st.text;
  }
  const AccessNode* n = s.node(h.output());
  ASSERT_NE(n, nullptr);
  // The two values span the last run: its typing turned new words into new wordsabc.
  EXPECT_EQ(n->info.value, "new wordsabc");
  EXPECT_EQ(n->info.previous_value, "new words");
  EXPECT_EQ(n->info.hint, "Search");
  // The scene sets no label, so the hint stands in for it.
  EXPECT_EQ(n->info.label, "Search");
  EXPECT_TRUE(n->focused);

  // Clearing through the edit state is one undoable step.
  TextEditState st = *TextEditState::load(h.ctx(), Id::make("edit"));
  st.clear(s.text);
  // st is a copy, so the context learns of the clearing through this store; the undo below relies
  // on it.
  st.store(h.ctx(), Id::make("edit"));
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "");
  h.key_tap(Key::Z, ctrl);
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "new wordsabc");

  // The keys the edit used are gone; Escape and Tab are left to others.
  h.key_tap(Key::ArrowLeft);
  h.key_tap(Key::Escape);
  h.run_ui(s.ui());
  EXPECT_EQ(h.ctx().input().num_presses(Key::ArrowLeft), 0u);
  EXPECT_EQ(h.ctx().input().num_presses(Key::Escape), 1u);
}

TEST(TextEdit, ClipboardLimitAndFocus) {
  Harness h;
  EditScene s;
  s.limit = 5;
  h.run_ui(s.ui());
  h.ctx().request_focus(Id::make("edit"));
  h.run_ui(s.ui());
  h.type_text("abcdefgh");
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "abcde");
  // From the end of abcde, two shifted steps left select de.
  h.key_tap(Key::ArrowLeft, Modifiers::shift_only());
  h.key_tap(Key::ArrowLeft, Modifiers::shift_only());
  h.push_copy();
  h.run_ui(s.ui());
  EXPECT_EQ(h.output().platform_output.copied_text, "de");
  h.push_cut();
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "abc");
  EXPECT_EQ(h.output().platform_output.copied_text, "de");
  // After the cut, abc takes 3 of the 5 characters allowed, so 2 of the pasted 3 fit.
  h.push_paste("XYZ");
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "abcXY");  // only what fits the limit

  // A press elsewhere takes the focus away; a disabled edit cannot be typed into.
  h.click({700, 500});
  h.run_ui(s.ui());
  EXPECT_FALSE(h.ctx().wants_keyboard_input());
  h.type_text("ignored");
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "abcXY");
  s.enabled = false;
  h.run_ui(s.ui());
  h.click(s.out.response.rect().center());
  h.run_ui(s.ui());
  EXPECT_FALSE(s.out.response.has_focus());
  EXPECT_FALSE(s.node(h.output())->info.enabled);
}

TEST(TextEdit, SpaceAndEnterAreTypingNotAClick) {
  Harness h;
  EditScene s;
  h.run_ui(s.ui());
  h.ctx().request_focus(Id::make("edit"));
  h.run_ui(s.ui());
  ASSERT_TRUE(s.out.response.has_focus());
  for (Key key : {Key::Space, Key::Enter}) {
    h.key_tap(key);
    // The space bar brings both a key and a text event here; Enter brings just the key, and the
    // final text shows that it inserts nothing.
    if (key == Key::Space) {
      h.type_text(" ");
    }
    h.run_ui(s.ui());
    EXPECT_FALSE(s.out.response.clicked()) << static_cast<int>(key);
    EXPECT_FALSE(s.out.response.keyboard_click()) << static_cast<int>(key);
    EXPECT_TRUE(s.out.response.has_focus());
  }
  EXPECT_EQ(s.text, " ");
}

TEST(TextEdit, ThePointerPlacesTheCursorAndDragsASelection) {
  Harness h;
  EditScene s;
  s.text = "hello";
  h.run_ui(s.ui());
  Rect r = s.out.response.rect();
  h.click({r.min.x + 5, r.center().y});  // before the first character
  h.run_ui(s.ui());
  h.type_text("X");
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "Xhello");
  // Dragging from the start to the end selects everything; typing replaces it.
  h.move_pointer({r.min.x + 4, r.center().y});
  h.press();
  h.run_ui(s.ui());
  h.move_pointer({r.max.x - 2, r.center().y});
  // Press, move and release get a run each, so the drag is seen in progress.
  h.run_ui(s.ui());
  h.release();
  h.run_ui(s.ui());
  // Xhello has 6 characters: the anchor stays at the press, before the first, and the cursor ends
  // after the last.
  EXPECT_EQ(s.out.state.cursor, 6u);
  EXPECT_EQ(s.out.state.anchor, 0u);
  h.type_text("z");
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "z");
}

TEST(TextEdit, APassThatMovesTheEditPlacesTheCursorWhereTheTextWasShown) {
  // The first pass of each frame lays the edit out 7 points to the right and
  // is discarded; the second is what is shown.
  auto frame = [](bool two_pass, std::string& text, TextEditOutput& out) {
    // text and out are captured by reference and must outlive the returned closure.
    return [two_pass, &text, &out](Region& root) {
      // With two_pass, pass 0 asks to be discarded, which brings a second pass; that one skips the
      // 7-point space.
      bool moved = two_pass && root.ctx().current_pass_index() == 0;
      if (moved) {
        root.ctx().request_discard("measure");
      }
      root.horizontal([&](Region& row) {
        if (moved) {
          row.add_space(7);
        }
        out = TextEdit::singleline(text).id(Id::make("edit")).desired_width(200).show(row);
      });
    };
  };
  std::string one_text = "hello world";
  std::string two_text = one_text;
  TextEditOutput one, two;
  Harness h1, h2;
  auto ui1 = frame(false, one_text, one);
  auto ui2 = frame(true, two_text, two);
  h1.run_ui(ui1);
  h2.run_ui(ui2);
  // The same click coordinates go to both harnesses, so the comparison needs the edits to be shown
  // at the same place.
  ASSERT_EQ(one.response.rect(), two.response.rect());
  Rect r = one.response.rect();
  for (float dx : {10.0f, 20.0f, 30.0f, 40.0f}) {
    for (Harness* h : {&h1, &h2}) {
      h->advance(1.0);  // no double clicks
      h->click({r.min.x + dx, r.center().y});
    }
    h1.run_ui(ui1);
    h2.run_ui(ui2);
    // The one-pass edit is the reference, so no character index or glyph width has to be written
    // down here.
    EXPECT_EQ(two.state.cursor, one.state.cursor) << dx;
  }
  // A drag selects from where it was shown too.
  for (Harness* h : {&h1, &h2}) {
    h->advance(1.0);
    h->move_pointer({r.min.x + 12, r.center().y});
    h->press();
  }
  h1.run_ui(ui1);
  h2.run_ui(ui2);
  for (Harness* h : {&h1, &h2}) {
    h->move_pointer({r.min.x + 38, r.center().y});
  }
  h1.run_ui(ui1);
  h2.run_ui(ui2);
  EXPECT_EQ(two.state.anchor, one.state.anchor);
  EXPECT_EQ(two.state.cursor, one.state.cursor);
  // Rules out a drag that selects nothing, which would let the two checks above pass for no
  // reason.
  EXPECT_NE(one.state.cursor, one.state.anchor);
}

TEST(TextEdit, CompositionShowsPreeditUntilItCommits) {
  Harness h;
  EditScene s;
  s.text = "ab";
  h.run_ui(s.ui());
  h.ctx().request_focus(Id::make("edit"));
  h.run_ui(s.ui());
  using K = event::Composition::Kind;
  h.composition(K::Start);
  h.composition(K::Update, "ni");
  h.run_ui(s.ui());
  EXPECT_TRUE(s.out.composing);
  EXPECT_EQ(s.text, "ab");  // the pre-edit is shown, not written
  EXPECT_FALSE(s.out.response.changed());
  // While composing, editing keys belong to the input method.
  h.key_tap(Key::Backspace);
  h.run_ui(s.ui());
  EXPECT_EQ(s.text, "ab");
  EXPECT_TRUE(s.out.composing);
  // No composition event came in this frame, yet composing stayed true: the state lives on between
  // frames until something ends it.
  EXPECT_EQ(h.ctx().input().composition_events().size(), 0u);
  h.composition(K::Commit, "你");
  h.composition(K::End);
  h.run_ui(s.ui());
  EXPECT_FALSE(s.out.composing);
  EXPECT_EQ(s.text, "ab你");
  EXPECT_TRUE(s.out.response.changed());
  // The composition events stay for others to see.
  EXPECT_EQ(h.ctx().input().composition_events().size(), 2u);
  // A committed text arriving as typed text ends the composition too.
  h.composition(K::Update, "ma");
  h.run_ui(s.ui());
  h.type_text("妈");
  h.run_ui(s.ui());
  // No Commit or End was sent: the typed character replaces the pre-edit ma and closes the
  // composition.
  EXPECT_FALSE(s.out.composing);
  EXPECT_EQ(s.text, "ab你妈");
}

}  // namespace
}  // namespace tambrelo::toolkit
