/*
 * Checks the status bar at three levels: the one status chosen from the audio, MIDI and sample
 * bank state, the figures for rate, voices and notes, and what the bar paints from them. The tests
 * change the records of a StatusScene and then either ask for the item or the figures directly,
 * which needs no frame, or call run() and search the painted shapes. A paint check sees the last
 * frame drawn, so run() has to come between a change to the records and the check. For tooltips
 * run() is also handed to the hover helper, so that further frames can be drawn while the pointer
 * rests.
 */
#include <gtest/gtest.h>

#include "audio/discovery/discovery.hpp"
#include "chrome_scene.hpp"
#include "ui/chrome/status_bar.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;

struct StatusScene {
  explicit StatusScene(Vec2 size = {1280.0f, 720.0f}) : h(make_harness(size)) {}
  Harness h;
  FrameRecords records;
  AppPalette palette = AppPalette::dark();

  void run() {
    h.run_ui([&](toolkit::Region& root) { status_bar(root, palette, english(), records.frame); });
  }
  // Computed from the records as they stand, without drawing, so it can be called straight after a
  // change and before any run().
  StatusItem item() const { return status_item(records.frame, palette, english()); }
};

// Several rows set a lower-ranking condition as well, so that they prove the order and not just
// the text. Failed audio beats interrupted MIDI and loading, interrupted MIDI and a degraded bank
// each beat a connecting output, loading beats connecting MIDI, and a connecting output beats
// connecting MIDI. Moving a condition in status_item can therefore break a row named after another
// one.
TEST(StatusItem, TheFirstMatchingConditionWins) {
  const AppPalette p = AppPalette::dark();
  struct Case {
    const char* name;
    AudioOutputState output;
    MidiInputStatus midi;
    BankStatus library;
    StatusItem expected;
  };
  const BankStatus ready{BankStatus::Ready{BankSource::built_in()}};
  // The text becomes the status's detail and the 40 becomes the percentage in its main text.
  const BankStatus loading = BankStatus::loading("decoding attacks", 40);
  const Case cases[] = {
      {"failed outranks loading",
       AudioOutputState::failed("device vanished"),
       MidiInputStatus::interrupted("gone"),
       loading,
       {134, p.rose, p.rose, "Audio unavailable", "device vanished"}},
      {"interrupted MIDI outranks a connecting output",
       AudioOutputState::connecting(),
       MidiInputStatus::interrupted("Stage Keys 49"),
       ready,
       {133, p.amber, p.amber, "MIDI keyboard connection interrupted", "Stage Keys 49"}},
      {"loading",
       FrameRecords::ready(48000),
       MidiInputStatus::connecting("Pad"),
       loading,
       {151, p.sky, p.sky, "Preparing piano samples · 40%", "decoding attacks"}},
      {"not installed",
       AudioOutputState::connecting(),
       {},
       BankStatus{BankStatus::Degraded{"not installed", {}}},
       {133, p.amber, p.amber, "Fallback piano active", "not installed"}},
      {"invalid",
       FrameRecords::ready(48000),
       {},
       BankStatus{BankStatus::Invalid{"/banks", "bad digest"}},
       {133, p.amber, p.amber, "Fallback piano active", "bad digest"}},
      {"connecting output",
       AudioOutputState::connecting(),
       MidiInputStatus::connecting("Pad"),
       ready,
       {151, p.sky, p.sky, "Connecting…", std::nullopt}},
      {"connecting MIDI",
       FrameRecords::ready(48000),
       MidiInputStatus::connecting("Pad One"),
       ready,
       {151, p.sky, p.sky, "MIDI input · Connecting…", "Pad One"}},
      {"ready",
       FrameRecords::ready(48000),
       MidiInputStatus::connected("Pad One"),
       ready,
       {widgets::kNoIcon, p.emerald, p.text_secondary, "Ready to play", std::nullopt}},
  };
  for (const Case& c : cases) {
    // A new scene for each row, so no state is left over from the row before.
    StatusScene s;
    s.records.output = c.output;
    s.records.status.midi = c.midi;
    s.records.library = c.library;
    EXPECT_EQ(s.item(), c.expected) << c.name;
  }
}

// The percentage is bounded for display, so 120 reads 100%. A sounding key changes the colours of
// the ready status from emerald and secondary text to the two violets.
TEST(StatusItem, LoadingAbove100PercentReads100AndASoundingKeyTurnsReadyViolet) {
  StatusScene s;
  s.records.library = BankStatus::loading("verifying", 120);
  EXPECT_EQ(s.item().text, "Preparing piano samples · 100%");
  s.records.library = BankStatus{BankStatus::Ready{BankSource::built_in()}};
  s.records.output = FrameRecords::ready(48000);
  s.records.sound(60);
  const StatusItem item = s.item();
  EXPECT_EQ(item.mark_color, s.palette.violet);
  EXPECT_EQ(item.text_color, s.palette.violet_text);
}

TEST(StatusItem, TheMissingSampleSetsNoticeReadsInTheLanguageOfThePage) {
  StatusScene s;
  // This particular reason is replaced by the page's own wording, whereas the plain "not
  // installed" in the cases above comes through word for word.
  s.records.library = BankStatus{BankStatus::Degraded{std::string(kNotInstalledReason), BankSource::built_in()}};
  for (UiLocale l : {UiLocale::English, UiLocale::German, UiLocale::Japanese, UiLocale::SimplifiedChinese}) {
    const AppStrings& t = app_strings(l);
    // Here 151 is an index into the language's strings, not the first member of a StatusItem as in
    // the cases above.
    EXPECT_EQ(status_item(s.records.frame, s.palette, t).detail, std::optional<std::string>(std::string(t[151])));
  }
  // Keeps the English string and the reason constant identical; editing one without the other
  // fails here.
  EXPECT_EQ(app_strings(UiLocale::English)[151], kNotInstalledReason);
}

// The limit is inclusive: 700 shows the rate and 699.9 drops it, while the voices stay at either
// width. The rate is given in kHz to one decimal, so 44100 reads 44.1.
TEST(StatusFigures, TheRateOnlyWhenReadyAndFrom700PxOtherwiseNoVoices) {
  StatusScene s;
  s.records.output = FrameRecords::ready(48000, 7);
  EXPECT_EQ(status_figures(s.records.frame, english(), 700.0f).rate, std::optional<std::string>("48.0 kHz"));
  EXPECT_EQ(status_figures(s.records.frame, english(), 699.9f).rate, std::nullopt);
  EXPECT_EQ(status_figures(s.records.frame, english(), 699.9f).voices, "7 voices");
  s.records.output = FrameRecords::ready(44100);
  EXPECT_EQ(status_figures(s.records.frame, english(), 1254.0f).rate, std::optional<std::string>("44.1 kHz"));
  // At 1254 px there is ample room, so the missing rate is due to the output not being ready. The
  // voices then read 0 instead of disappearing.
  s.records.output = AudioOutputState::connecting();
  const StatusFigures idle = status_figures(s.records.frame, english(), 1254.0f);
  EXPECT_EQ(idle.rate, std::nullopt);
  EXPECT_EQ(idle.voices, "0 voices");
  EXPECT_EQ(idle.notes, "0 Active notes");
  EXPECT_FALSE(idle.notes_sounding);
  // The notes are counted from the sounding keys and not from the output, so they read 2 while it
  // is still connecting.
  s.records.sound(60);
  s.records.sound(64);
  EXPECT_EQ(status_figures(s.records.frame, english(), 1254.0f).notes, "2 Active notes");
}

TEST(StatusBar, FiguresRightToLeftTheKhzFigureByWidthAndThePillWithThePedal) {
  // The two widths lie on either side of the 700 px limit for the rate.
  for (float width : {1280.0f, 680.0f}) {
    StatusScene s({width, 600.0f});
    s.records.output = FrameRecords::ready(48000, 3);
    s.run();
    EXPECT_EQ(painted(s.h, "48.0 kHz"), width == 1280.0f) << width;
    EXPECT_TRUE(painted(s.h, "3 voices"));
    EXPECT_FALSE(painted(s.h, "Sustain"));
    s.records.keyboard.pedal_down = true;
    // A single key, so the figure must use the singular "1 Active note".
    s.records.sound(60);
    s.run();
    EXPECT_TRUE(painted(s.h, "Sustain"));
    // Drawn from the right edge inwards, so they read left to right: pill,
    // active notes, voices, rate.
    std::vector<float> xs;
    // The positions are collected in paint order, so a list that rises when read backwards means
    // that each figure was drawn no further right than the one before it.
    for (const auto& t : shapes_of<toolkit::TextShape>(s.h)) {
      for (const char* text : {"Sustain", "1 Active note", "3 voices", "48.0 kHz"}) {
        if (t.galley->text == text) xs.push_back(t.pos.x);
      }
    }
    // Guards the order check below, which would also pass on an empty list. The narrow bar has
    // three texts because the rate is left out.
    EXPECT_EQ(xs.size(), width == 1280.0f ? 4u : 3u);
    EXPECT_TRUE(std::is_sorted(xs.rbegin(), xs.rend()));
    for (const auto& t : shapes_of<toolkit::TextShape>(s.h)) {
      // A colour set on the shape takes precedence over the one in its laid-out text, so it has to
      // be looked at first.
      const Color32 color = t.override_text_color.value_or(t.galley->color);
      if (t.galley->text == "1 Active note") {
        EXPECT_EQ(color, s.palette.text);
      }
      if (t.galley->text == "3 voices") {
        EXPECT_EQ(color, s.palette.text_muted);
      }
    }
    s.records.keyboard.pedal_down = false;
    s.run();
    EXPECT_FALSE(painted(s.h, "Sustain"));
  }
}

TEST(StatusBar, APanelOf29PxWithItsTopLine) {
  StatusScene s;
  s.run();
  bool panel = false, line = false;
  for (const auto& r : shapes_of<toolkit::RectShape>(s.h)) {
    panel = panel || (r.fill == s.palette.surface && r.rect == Rect{{0, 720 - kStatusBarHeight}, {1280, 720}});
  }
  for (const auto& l : shapes_of<toolkit::SegmentShape>(s.h)) {
    // The line is drawn half a px below the panel's top edge, so a stroke 1 px wide covers exactly
    // the first row of pixels.
    line = line || (l.stroke.color == s.palette.border && l.points[0].y == 720 - kStatusBarHeight + 0.5f);
  }
  EXPECT_TRUE(panel);
  EXPECT_TRUE(line);
}

TEST(StatusBar, TheDetailAndTheCutTextShowOnlyInTheTooltip) {
  StatusScene s;
  s.records.output = AudioOutputState::failed("the device vanished");
  s.run();
  EXPECT_TRUE(painted(s.h, "Audio unavailable"));
  EXPECT_FALSE(painted(s.h, "the device vanished"));
  hover_for_tooltip(s.h, centre_of(s.h, "Audio unavailable"), [&] { s.run(); });
  EXPECT_TRUE(painted(s.h, "the device vanished"));

  // The fallback piano's reason is the hover text of its status.
  StatusScene fallback;
  const std::string reason = "not installed; using the built-in piano";
  fallback.records.library = BankStatus{BankStatus::Degraded{reason, {}}};
  fallback.run();
  EXPECT_TRUE(painted(fallback.h, "Fallback piano active"));
  EXPECT_FALSE(painted(fallback.h, reason));
  hover_for_tooltip(fallback.h, centre_of(fallback.h, "Fallback piano active"), [&] { fallback.run(); });
  EXPECT_TRUE(painted(fallback.h, reason));

  // A status text too long for a narrow bar, whose figures and pill reach
  // past its centre: cut where the figures begin.
  StatusScene narrow({320.0f, 300.0f});
  narrow.records.status.midi = MidiInputStatus::interrupted("Stage Keys");
  narrow.records.keyboard.pedal_down = true;
  narrow.run();
  const std::string full = "MIDI keyboard connection interrupted";
  EXPECT_FALSE(painted(narrow.h, full));
  std::optional<toolkit::TextShape> cut;
  // Starts at the bar's right edge and moves left to the leftmost text that is not the shortened
  // status.
  float figures_left = 320.0f;
  for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(narrow.h)) {
    // The ellipsis takes 3 bytes in UTF-8, so a longer text must have kept at least part of its
    // words.
    if (t.galley->text.size() > 3 && t.galley->text.ends_with("…")) {
      cut = t;
    } else if (!t.galley->is_empty()) {
      figures_left = std::min(figures_left, t.pos.x);
    }
  }
  ASSERT_TRUE(cut.has_value());
  // Confirms the setup: unless the figures reach past the middle of the 320 px bar, the next check
  // would not cover the crowded case.
  EXPECT_LT(figures_left, 160.0f) << "the figures do not reach past the centre";
  EXPECT_LE(cut->pos.x + cut->galley->size.x, figures_left) << cut->galley->text << " runs under the figures";
  // With the ellipsis taken off, what remains must be an unchanged beginning of the full text.
  EXPECT_TRUE(full.starts_with(cut->galley->text.substr(0, cut->galley->text.size() - std::string("…").size())));
  hover_for_tooltip(narrow.h, centre_of(narrow.h, full), [&] { narrow.run(); });
  // The full text and the detail may be painted as one text with a line break or as two separate
  // ones; either is accepted.
  EXPECT_TRUE(painted(narrow.h, full + "\nStage Keys") || (painted(narrow.h, full) && painted(narrow.h, "Stage Keys")));
}

}  // namespace
}  // namespace tambrelo::ui
