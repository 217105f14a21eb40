// The stage's layout on the toolkit's headless harness: the deck's regions
// from its width, where the notice's button goes, which notice shows and
// what its button sends, the gaps between the regions and the washes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/tests/status_builders.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/stage_layout.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::Rect;

// Every deck starts at x 10 and y 100, so the expected 11, 22 and 109 are insets of 1, 12 and 9 px
// added to that corner. A layout that measured from zero instead of from the deck would fail here.
TEST(DeckLayout, TheDisplayFrom760PxAndTheBayAtMost260PxWide) {
  struct Case {
    float width;
    // Empty where the deck is too narrow for a display; the centre then starts 14 px in from the
    // deck's left edge.
    std::optional<float> display;  // its width
    float centre_left;             // from the deck's left edge
    float bay;
  };
  // 759 and 760 lie on either side of the display's threshold. Its widths 220.4 and 290 are 0.29
  // of 760 and 1000, while the same share of 1400 would be 406, so the 370 there is an upper
  // bound. The bay's 176 is 0.44 of 400; that share of 759 would be about 334, so 260 holds
  // instead.
  const Case cases[] = {
      {759.0f, std::nullopt, 14.0f, 260.0f},
      {760.0f, 220.4f, 12.0f + 220.4f + 16.0f, 260.0f},
      {1000.0f, 290.0f, 12.0f + 290.0f + 16.0f, 260.0f},
      {1400.0f, 370.0f, 12.0f + 370.0f + 16.0f, 260.0f},
      {400.0f, std::nullopt, 14.0f, 176.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const Rect deck = Rect::from_min_size({10.0f, 100.0f}, {c.width, kDeckHeight});
    const DeckLayout l = deck_layout(deck);
    // Fatal, because the block below dereferences the display wherever the row expects one.
    ASSERT_EQ(l.display.has_value(), c.display.has_value());
    if (c.display) {
      EXPECT_FLOAT_EQ(l.display->width(), *c.display);
      EXPECT_EQ(l.display->min, (toolkit::Pos2{22.0f, 109.0f}));
      EXPECT_FLOAT_EQ(l.display->height(), 70.0f);
    }
    EXPECT_FLOAT_EQ(l.centre.min.x - deck.min.x, c.centre_left);
    EXPECT_FLOAT_EQ(l.bay.width(), c.bay);
    EXPECT_FLOAT_EQ(l.bay.max.x, deck.max.x - 12.0f);
    EXPECT_FLOAT_EQ(l.bay.min.y, 109.0f);
    EXPECT_FLOAT_EQ(l.bay.max.y, 179.0f);
    // The bay ends 12 px inside the deck, so taking off 22 puts the divider 10 px left of the bay.
    // For the 1000 px deck that is 1010 - 260 - 22 = 728, with the bay from 738 to 998.
    EXPECT_FLOAT_EQ(l.divider_x, deck.max.x - c.bay - 22.0f);
    // The divider stops 5 px short of the bay at both ends: 114 to 174 against 109 to 179.
    EXPECT_FLOAT_EQ(l.divider_top, 114.0f);
    EXPECT_FLOAT_EQ(l.divider_bottom, 174.0f);
    // The centre is at least 120 px wide and otherwise ends 34 px before the bay.
    EXPECT_FLOAT_EQ(l.centre.max.x, std::max(l.centre.min.x + 120.0f, deck.max.x - c.bay - 34.0f));
    EXPECT_FLOAT_EQ(l.centre.min.y, 109.0f);
    EXPECT_FLOAT_EQ(l.centre.max.y, 179.0f);
    EXPECT_FLOAT_EQ(l.accent_edge.min.x, 11.0f);
    EXPECT_FLOAT_EQ(l.accent_edge.center().y, deck.center().y);
  }
}

// A full row is the icon's 24 px, the text, the button and a gap of s on either side of the text.
// The rows step down through the widths at which first the button and then the icon stop sharing a
// line with the text.
TEST(NoticeLayout, TheButtonBesideTheTextOnlyWhenTheTextKeeps180Px) {
  struct Case {
    float width;
    bool one_row, beside;
    float text, button;
  };
  const float s = 8.0f;
  // At 324 px the text gets exactly 180 beside the button. At 323 the button leaves the row and
  // the text has 323 - 24 - 8 = 291. At 128 the text still has 96 beside the icon; at 127 it would
  // have 95, so it takes the whole width instead. A 60 px notice narrows the button to 60, and a
  // width of zero still gives both 1 px, so no size reaches zero.
  const Case cases[] = {
      {24 + 104 + 2 * s + 180, true, true, 180.0f, 104.0f},
      {24 + 104 + 2 * s + 179, true, false, 24 + 104 + 2 * s + 179 - 24 - s, 104.0f},
      {24 + s + 96, true, false, 96.0f, 104.0f},
      {24 + s + 95, false, false, 24 + s + 95, 104.0f},
      {60.0f, false, false, 60.0f, 60.0f},
      {0.0f, false, false, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const NoticeLayout l = notice_layout(c.width, s);
    EXPECT_EQ(l.one_row, c.one_row);
    EXPECT_EQ(l.button_beside, c.beside);
    EXPECT_FLOAT_EQ(l.text_width, c.text);
    EXPECT_FLOAT_EQ(l.button_width, c.button);
  }
  // A button whose label needs 126 px takes them and leaves the text less;
  // one that needs less keeps 104.
  const NoticeLayout wide = notice_layout(24 + 126 + 2 * s + 180, s, 126.0f);
  EXPECT_TRUE(wide.button_beside);
  EXPECT_FLOAT_EQ(wide.text_width, 180.0f);
  EXPECT_FLOAT_EQ(wide.button_width, 126.0f);
  // One px less than the row above, 345 instead of 346, would leave the text 179, so the wider
  // label moves the threshold by the same 22 px as the button grew.
  EXPECT_FALSE(notice_layout(24 + 126 + 2 * s + 179, s, 126.0f).button_beside);
  EXPECT_FLOAT_EQ(notice_layout(24 + 104 + 2 * s + 180, s, 90.0f).button_width, 104.0f);
  // A brief notice's title beside its button needs only 96 px.
  const NoticeLayout brief = notice_layout(24 + 126 + 2 * s + 96, s, 126.0f, true);
  EXPECT_TRUE(brief.button_beside);
  EXPECT_FLOAT_EQ(brief.text_width, 96.0f);
  EXPECT_TRUE(brief.icon);
  // Narrower, the icon gives way to keep the button beside the title.
  const NoticeLayout no_icon = notice_layout(24 + 126 + 2 * s + 95, s, 126.0f, true);
  EXPECT_TRUE(no_icon.button_beside);
  EXPECT_FALSE(no_icon.icon);
  // The notice is 261 px wide, and 261 - 126 - 8 = 127: the 95 px the title would have had, plus
  // the icon's 24 and its gap of 8.
  EXPECT_FLOAT_EQ(no_icon.text_width, 24 + 95 + s);
  // Here giving up the icon does not help: 229 - 126 - 8 leaves the title 95 px, one short of its
  // 96.
  EXPECT_FALSE(notice_layout(126 + s + 95, s, 126.0f, true).button_beside);
  // Without the brief flag the icon stays at a width where the button no longer fits beside the
  // text.
  EXPECT_TRUE(notice_layout(24 + 126 + 2 * s + 179, s, 126.0f).icon);
}

// With 10 and 6 as the last two arguments the gap is the height less 106, so 110 leaves 4. A
// height of 400 leaves far more than the bound and gives 10; 50 leaves less than nothing and gives
// 0, not a negative gap.
TEST(StageFlexibleGap, WhatIsLeftAboveTheKeysWithinItsBoundToA32ndPx) {
  EXPECT_FLOAT_EQ(stage_flexible_gap(400.0f, 10.0f, 10.0f), 10.0f);
  EXPECT_FLOAT_EQ(stage_flexible_gap(110.0f, 10.0f, 6.0f), 4.0f);
  EXPECT_FLOAT_EQ(stage_flexible_gap(109.01f, 10.0f, 6.0f), 3.0f);  // 3.01 to 3
  // Rounding is to the nearest 32nd: 3.02 x 32 = 96.64 goes up to 97, which is 3.03125, while the
  // 3.01 above is 96.32 and goes down to 96.
  EXPECT_FLOAT_EQ(stage_flexible_gap(109.02f, 10.0f, 6.0f), 3.03125f);
  EXPECT_FLOAT_EQ(stage_flexible_gap(50.0f, 10.0f, 6.0f), 0.0f);
}

// The whole string is compared, including the middle dot and its spaces, so a change to the
// separator or to the English engine names shows up here.
TEST(DeckSubtitle, NamesThePatchAndItsEngine) {
  const AppStrings& strings = app_strings(UiLocale::English);
  EXPECT_EQ(deck_subtitle(strings, PatchId::StudioGrand), "Studio Grand \u00B7 tonewell piano");
  EXPECT_EQ(deck_subtitle(strings, PatchId::FeltRoom), "Felt Room \u00B7 tonewell piano");
  EXPECT_EQ(deck_subtitle(strings, PatchId::ClassicEp), "Classic EP \u00B7 tonewell FM electric piano");
  EXPECT_EQ(deck_subtitle(strings, PatchId::GlassPiano), "Glass Piano \u00B7 tonewell additive synthesis");
}

// The stage alone in a 1260 x 620 area of a dark harness window.
struct Stage {
  toolkit::Harness h{toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  tambrelo::test::StageStatus st;
  UiDraft draft;
  AppPalette palette = AppPalette::dark();
  ResponsiveDensity density = ResponsiveDensity::Comfortable;
  // Read afresh by each frame(), so a test can set another area before it draws; the height
  // decides how much room is left around the keys.
  Rect area = Rect::from_min_size({10.0f, 54.0f}, {1260.0f, 620.0f});
  std::vector<UiAction> ui;
  std::vector<PerformanceAction> performance;
  // Empty means no failed save. Frames get its address, so setting or clearing it takes effect at
  // the next frame().
  std::optional<std::string> save_note;

  // Draws one frame from the current state. Both action lists are emptied first, so afterwards
  // they hold just what this frame sent, while the draft carries over from frame to frame.
  void frame() {
    ui.clear();
    performance.clear();
    UiFrameContext f = st.frame();
    f.settings_save_note = &save_note;
    h.run_ui([&](toolkit::Region& root) {
      root.scope_builder(toolkit::RegionBuilder{}.with_max_rect(area), [&](toolkit::Region& stage) {
        show_stage(stage, f, palette, app_strings(UiLocale::English), draft, density, ui, performance);
      });
    });
  }
  // Copies the last frame's shapes of one type, in the order they are listed, so results stay
  // valid after another frame() replaces the output.
  template <class T>
  std::vector<T> shapes() const {
    std::vector<T> out;
    for (const auto& s : h.shapes()) {
      if (const T* t = std::get_if<T>(&s.shape)) out.push_back(*t);
    }
    return out;
  }
  // Finds a region by its paint: the first rectangle with exactly this fill and, if given, exactly
  // this height. Colours and heights are compared without tolerance, so a test must build the fill
  // with the same calculation as the stage.
  std::optional<Rect> filled(Color32 fill, std::optional<float> height = std::nullopt) const {
    for (const toolkit::RectShape& r : shapes<toolkit::RectShape>()) {
      if (r.fill == fill && (!height || r.rect.height() == *height)) return r.rect;
    }
    return std::nullopt;
  }
  // The height tells the deck from other rectangles filled with the surface colour. This matches a
  // dark palette; the light deck is filled with the card colour and has to be looked up with
  // filled().
  std::optional<Rect> deck() const { return filled(palette.surface, kDeckHeight); }
  // A notice is recognised by its background, the surface with 9% of its tone mixed in: rose for
  // failed audio, amber for a failed save.
  std::optional<Rect> notice(Color32 tone) const { return filled(mix_color(palette.surface, tone, 0.09f)); }
  std::vector<toolkit::AccessNode> buttons(std::string_view label) const {
    std::vector<toolkit::AccessNode> out;
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.role == toolkit::WidgetRole::Button && n.info.label == label) out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const toolkit::TextShape& t : shapes<toolkit::TextShape>()) out.push_back(t.galley->text);
    return out;
  }
};

TEST(StageNotice, TheAudioNoticeWinsAndEachButtonSendsItsOwnAction) {
  struct Case {
    const char* name;
    bool output_failed, midi_interrupted;
    const char* title;
    const char* button;
    // Comparing the index checks which kind of action was sent without needing the actions to be
    // comparable.
    std::size_t action;  // the variant's index
  };
  const Case cases[] = {
      {"both", true, true, "Audio output needs attention", "Retry audio", UiAction(ui_action::RetryAudio{}).index()},
      {"audio", true, false, "Audio output needs attention", "Retry audio", UiAction(ui_action::RetryAudio{}).index()},
      {"midi", false, true, "MIDI keyboard connection interrupted", "Refresh",
       UiAction(ui_action::RefreshMidi{}).index()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s;
    if (c.output_failed) s.st.status.output = AudioOutputState::failed("device unplugged");
    if (c.midi_interrupted) s.st.status.midi = MidiInputStatus::interrupted("port vanished");
    s.frame();
    s.frame();
    const std::vector<std::string> texts = s.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.title), texts.end());
    // The MIDI notice's body (its title is also the MIDI drop-down's value).
    const bool other_shown = std::find(texts.begin(), texts.end(),
                                       "Tambrelo will keep reconnecting. Refresh the device list or disconnect the "
                                       "saved keyboard.") != texts.end();
    // With both faults the MIDI body must be absent, not merely placed after the audio notice.
    EXPECT_EQ(other_shown, !c.output_failed);
    const auto buttons = s.buttons(c.button);
    // Fatal, since the next line takes the first button; it also proves that no second button with
    // this label is on the stage.
    ASSERT_EQ(buttons.size(), 1u);
    s.h.click(buttons[0].rect.center());
    // The click is handled in this frame, and frame() has emptied the list beforehand, so the one
    // entry is the button's.
    s.frame();
    ASSERT_EQ(s.ui.size(), 1u);
    EXPECT_EQ(s.ui[0].index(), c.action);
  }
}

// A save that failed is told on the stage, with its reason, after the audio
// and MIDI notices; there is nothing to press, and it goes once a save
// succeeds (the note clears).
TEST(StageNotice, AFailedSaveShowsItsReasonAfterTheOtherNotices) {
  const std::string reason =
      "settings storage write failed: could not save Tambrelo preferences: cannot replace /p/tambrelo-v3.ron: "
      "Is a directory";
  for (const bool output_failed : {false, true}) {
    SCOPED_TRACE(output_failed);
    Stage s;
    s.save_note = reason;
    if (output_failed) s.st.status.output = AudioOutputState::failed("device unplugged");
    s.frame();
    s.frame();
    const std::vector<std::string> texts = s.texts();
    const bool told = std::find(texts.begin(), texts.end(), "Settings recovery") != texts.end();
    EXPECT_EQ(told, !output_failed);
    // With the audio notice in its place the save's notice is not drawn, so there is nothing more
    // to check in this round.
    if (output_failed) continue;
    EXPECT_NE(std::find(texts.begin(), texts.end(), reason), texts.end());
    EXPECT_TRUE(s.notice(s.palette.amber).has_value());
    for (const toolkit::AccessNode& n : s.h.output().accessibility) {
      // The stage has other buttons, so the check is by position: none may have its centre inside
      // the amber notice.
      EXPECT_FALSE(n.info.role == toolkit::WidgetRole::Button && s.notice(s.palette.amber)->contains(n.rect.center()))
          << n.info.label;
    }
    s.save_note.reset();
    s.frame();
    s.frame();
    const std::vector<std::string> after = s.texts();
    EXPECT_EQ(std::find(after.begin(), after.end(), "Settings recovery"), after.end());
  }
}

// The failure message is named in the notice itself (a missing device's
// name with it), and shown again on hover.
TEST(StageNotice, ItsDetailIsShownInTheNoticeAndOnHoverUnlessItIsEmpty) {
  for (const std::string detail : {"device unplugged", ""}) {
    SCOPED_TRACE(detail);
    Stage s;
    s.st.status.output = AudioOutputState::failed(detail);
    s.frame();
    s.frame();
    const std::optional<Rect> notice = s.notice(s.palette.rose);
    ASSERT_TRUE(notice.has_value());
    const std::vector<std::string> shown = s.texts();
    if (!detail.empty()) {
      EXPECT_EQ(std::count(shown.begin(), shown.end(), detail), 1);
    }
    // With an empty detail there is no string to look for, so a tooltip would be noticed by the
    // number of texts going up.
    const std::size_t texts_before = shown.size();
    // The pointer rests on the notice's left part, and the clock then moves on by a second so that
    // a delayed tooltip has time to open.
    s.h.move_pointer({notice->min.x + 60.0f, notice->center().y});
    s.frame();
    s.h.advance(1.0);
    s.frame();
    s.frame();
    const std::vector<std::string> texts = s.texts();
    if (detail.empty()) {
      EXPECT_EQ(texts.size(), texts_before);
    } else {
      EXPECT_EQ(std::count(texts.begin(), texts.end(), detail), 2) << "in the notice and in its tooltip";
    }
  }
}

TEST(StageLayout, TheNoticeTakesOneGapOfItsOwnAndNoneWithoutIt) {
  // A stage whose keys take all the height there is: on a taller one the
  // deck sits on the keys, wherever the notice ends.
  Stage quiet;
  quiet.area = Rect::from_min_size({10.0f, 54.0f}, {1260.0f, 500.0f});
  quiet.frame();
  quiet.frame();
  Stage failed;
  // The same area for both stages, so that the notice alone accounts for the difference between
  // their decks.
  failed.area = quiet.area;
  failed.st.status.output = AudioOutputState::failed("device unplugged");
  failed.frame();
  failed.frame();
  ASSERT_TRUE(quiet.deck() && failed.deck());
  const std::optional<Rect> notice = failed.notice(failed.palette.rose);
  ASSERT_TRUE(notice.has_value());
  const float spacing = failed.h.ctx().style()->spacing.item_spacing.y;
  // Together the two checks also place the notice: its top must be where the quiet stage's deck
  // began, with a single gap of 8 px plus the item spacing below it and no extra one above.
  EXPECT_NEAR(failed.deck()->min.y - quiet.deck()->min.y, notice->height() + 8.0f + spacing, 1e-3f);
  EXPECT_NEAR(failed.deck()->min.y - notice->max.y, 8.0f + spacing, 1e-3f);
}

TEST(StageLayout, TheSameWashesOnEveryHost) {
  for (const bool software : {false, true}) {
    SCOPED_TRACE(software ? "software host" : "OpenGL host");
    Stage s;
    s.st.software_host = software;
    s.frame();
    std::vector<toolkit::Mesh> washes;
    for (const toolkit::Mesh& m : s.shapes<toolkit::Mesh>()) {
      // A wash is picked out as a four-cornered mesh whose first vertex lies on the area's top
      // left corner.
      if (m.vertices.size() == 4 && m.vertices[0].pos == s.area.min) washes.push_back(m);
    }
    ASSERT_EQ(washes.size(), 2u);
    // The tall one reaches min(0.44 x 620, 240) px down, violet to sky.
    EXPECT_EQ(washes[0].vertices[0].color, color_with_alpha(s.palette.violet, 0.048f));
    EXPECT_EQ(washes[0].vertices[1].color, color_with_alpha(s.palette.sky, 0.028f));
    EXPECT_EQ(washes[0].vertices[2].color, toolkit::TRANSPARENT);
    // 0.44 x 620 is 272.8, so the bound of 240 applies. Vertices 0 and 1 carry the colours at the
    // top, and the mesh fades to transparent at vertex 2.
    EXPECT_FLOAT_EQ(washes[0].vertices[2].pos.y, s.area.min.y + 240.0f);
    EXPECT_EQ(washes[1].vertices[0].color, color_with_alpha(s.palette.violet, 0.024f));
    EXPECT_EQ(washes[1].vertices[1].color, color_with_alpha(s.palette.sky, 0.7f * 0.024f));
    EXPECT_FLOAT_EQ(washes[1].vertices[2].pos.y, s.area.min.y + 88.0f);
  }
}

// The deck and its accent edge use different colours in the two themes, so both are looked up by
// fill instead of through deck().
TEST(StageLayout, TheDeckFillsTheWidthWithItsAccentEdgeInThePatchColour) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Stage s;
    s.palette = dark ? AppPalette::dark() : AppPalette::light();
    s.st.software_host = true;
    s.frame();
    const std::optional<Rect> deck = s.filled(dark ? s.palette.surface : s.palette.card, kDeckHeight);
    ASSERT_TRUE(deck.has_value());
    EXPECT_FLOAT_EQ(deck->width(), s.area.width());
    // The height of 36 must match exactly, which keeps other violet shapes from being taken for
    // the edge.
    const std::optional<Rect> edge = s.filled(s.palette.violet.gamma_multiply(dark ? 0.9f : 0.78f), 36.0f);
    ASSERT_TRUE(edge.has_value()) << "the studio grand's accent is the palette's violet";
    EXPECT_FLOAT_EQ(edge->min.x, deck->min.x + 1.0f);
    EXPECT_FLOAT_EQ(edge->width(), 2.5f);
  }
}

}  // namespace
}  // namespace tambrelo::ui
