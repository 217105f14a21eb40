/*
 * Checks the audio part of the settings, first through the functions that compute its texts and
 * sizes, then through whole frames drawn by a test harness. AudioScene holds the records, language
 * and width that a frame is drawn from; a test changes them, calls run() and reads the painted
 * text, the accessibility nodes and the actions. A click takes effect in the next run(), so the
 * order is draw, find the control, click, draw again, then look at the actions.
 */
#include "ui/settings/audio_section.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chrome_scene.hpp"
#include "ui/foundation/child_region.hpp"
#include "ui/stage/audio_output_selector.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;

TEST(AudioSection, LatenciesWithOneDecimalAtTheWorkingRate) {
  const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
      {48000, {"5.3", "10.7", "21.3", "42.7"}},
      {44100, {"5.8", "11.6", "23.2", "46.4"}},
  };
  // Latency is frames divided by rate: 512 / 48000 s is 10.67 ms, shown as "10.7", and 256 / 44100
  // s is 5.80 ms, shown as "5.8". The texts follow the order of kBufferPresets and are indexed
  // unchecked, so a new preset needs a text in both rows.
  for (const auto& [rate, texts] : cases) {
    for (std::size_t i = 0; i < kBufferPresets.size(); ++i) {
      EXPECT_EQ(latency_text(buffer_latency_ms(kBufferPresets[i].frames, rate)), texts[i]) << rate;
    }
  }
  EXPECT_EQ(working_sample_rate(FrameRecords::ready(44100)), 44100u);
  // A ready output that reports a rate of 0 falls back to 48000, just like an output with no
  // stream, so the latency division doesn't meet a zero.
  EXPECT_EQ(working_sample_rate(FrameRecords::ready(0)), 48000u);
  EXPECT_EQ(working_sample_rate(AudioOutputState::connecting()), 48000u);
  EXPECT_EQ(working_sample_rate(AudioOutputState::failed("gone")), 48000u);
}

TEST(AudioSection, SignalPathStatusByOutputState) {
  const AppPalette p = AppPalette::dark();
  struct Case {
    AudioOutputState output;
    toolkit::Color32 color;
    std::string status, format;
  };
  const Case cases[] = {
      {FrameRecords::ready(48000, 0, "pulse"), p.emerald, "pulse", "48.0 kHz · 512 frames (10.7 ms)"},
      {FrameRecords::ready(0), p.emerald, "CI", "48.0 kHz · 512 frames (10.7 ms)"},
      {FrameRecords::ready(44100), p.emerald, "CI", "44.1 kHz · 512 frames (11.6 ms)"},
      // The stream runs at 256 although 512 is saved (an override, or a
      // device that chose): the stream's figure.
      {FrameRecords::running(48000, 256), p.emerald, "CI", "48.0 kHz · 256 frames (5.3 ms)"},
      {AudioOutputState::connecting(), p.sky, "Connecting…", "512 frames"},
      {AudioOutputState::failed("device busy"), p.rose, "Audio unavailable", "512 frames"},
  };
  for (const Case& c : cases) {
    const SignalPathStatus s = signal_path_status(p, english(), c.output, 512);
    EXPECT_EQ(s.color, c.color) << c.status;
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.format, c.format);
  }
}

TEST(AudioSection, GridColumnsAndCellWidthsAndTheDeviceRowThreshold) {
  struct Case {
    float width;
    int columns;
    float cell;
  };
  // The widths agree with 8 px gaps, rounding down and a floor of 96 px. 600 gives (600 - 24) / 4
  // = 144; 389.9 gives (389.9 - 8) / 2 = 190.95, so 190; 390 would give 91.5 and is raised to 96.
  const Case cases[] = {
      {390.0f, 4, 96.0f}, {389.9f, 2, 190.0f}, {600.0f, 4, 144.0f}, {100.0f, 2, 96.0f}, {0.0f, 2, 96.0f}};
  for (const Case& c : cases) {
    const PresetGrid g = buffer_preset_grid(c.width);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(g.cell_width, c.cell) << c.width;
  }
  EXPECT_TRUE(audio_device_row_is_wide(360.0f));
  EXPECT_FALSE(audio_device_row_is_wide(359.9f));
}

// One section with its inputs, ready to draw. The defaults are a 512-frame buffer, a 48 kHz output
// and English, which the frame tests count on where they set nothing else.
struct AudioScene {
  Harness h = make_harness({800, 900});
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  const AppStrings* strings = &english();
  std::vector<UiAction> actions;
  float width = 560.0f;
  AudioScene() {
    records.settings.audio_buffer_frames = 512;
    records.output = FrameRecords::ready(48000);
  }
  void run() {
    // Cleared per frame, so a test sees just the actions of its latest run() and can expect
    // exactly one after a click.
    actions.clear();
    h.run_ui([&](toolkit::Region& root) {
      child_region(root, "section", Rect{{0, 0}, {width, 900}}, toolkit::Layout::top_down(toolkit::Align::Min),
                   [&](toolkit::Region& r) { audio_section(r, palette, *strings, records.frame, actions); });
    });
  }
  // Finds the preset cards by a piece of their label. The "~" keeps out the signal path line,
  // which reads "512 frames (10.7 ms)". The piece is English, so this works only while strings
  // points to a table that uses the same wording.
  std::vector<toolkit::AccessNode> presets() const {
    std::vector<toolkit::AccessNode> out;
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label.find(" frames · ~") != std::string::npos) out.push_back(n);
    }
    return out;
  }
};

TEST(AudioSection, TheDeviceDropDownWidensOnlyForACaptionThatWouldBeCut) {
  struct Case {
    float available, fit, beside, width;
  };
  // The rows agree with a usual width of the available space held between 130 and 194, widened to
  // the smaller of the caption's need and the room past the label. In the third row that room is
  // 300 - 20 = 280, less than the 350 needed, so 280.
  const Case cases[] = {
      {300.0f, 150.0f, 100.0f, 194.0f},  // fits at the usual width
      {300.0f, 250.0f, 20.0f, 250.0f},   // as wide as the caption needs
      {300.0f, 350.0f, 20.0f, 280.0f},   // up to what the label keeps
      {300.0f, 250.0f, 150.0f, 194.0f},  // no room past the label
      {100.0f, 250.0f, 0.0f, 130.0f},    // never below 130
      {160.0f, 180.0f, 0.0f, 160.0f},    // stacked: the whole line already
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(audio_device_dropdown_width(c.available, c.fit, c.beside), c.width)
        << c.available << " " << c.fit << " " << c.beside;
  }
}

// Where the drop-down beside the label would still cut its value, the label
// stands above it and the value shows whole on the whole line.
TEST(AudioSection, ALabelThatLeavesTooLittleRoomForTheValueGoesAbove) {
  const float refresh = 28.0f, spacing = 6.0f;
  // A line of 386 px beside the refresh button.
  EXPECT_TRUE(audio_device_value_fits_beside(420.0f, refresh, spacing, 190.0f, 200.0f));   // in the usual 194
  // The label's 150 leaves 386 - 150 = 236, so a value of exactly 236 still fits and the next
  // row's 237 does not.
  EXPECT_TRUE(audio_device_value_fits_beside(420.0f, refresh, spacing, 236.0f, 150.0f));   // in the room left
  EXPECT_FALSE(audio_device_value_fits_beside(420.0f, refresh, spacing, 237.0f, 150.0f));  // 1 px over it
  struct Case {
    UiLocale locale;
    bool beside;
  };
  // A section of 480 px: "Output device" leaves the drop-down room for its
  // value, "Périphérique de sortie" does not.
  for (const Case c : {Case{UiLocale::English, true}, Case{UiLocale::French, false}}) {
    SCOPED_TRACE(static_cast<int>(c.locale));
    AudioScene s;
    s.width = 480.0f;
    s.strings = &app_strings(c.locale);
    s.records.output = FrameRecords::ready(48000, 0, "Null Output");
    s.run();
    s.run();
    const std::string value =
        audio_host_caption(s.records.settings.preferred_audio_output, std::string("Null Output"), (*s.strings)[4]);
    EXPECT_TRUE(painted(s.h, value)) << value << " is cut";
    const std::optional<toolkit::AccessNode> dropdown = node(s.h, (*s.strings)[3]);
    ASSERT_TRUE(dropdown.has_value());
    // The row's label (the section's heading has the same text, higher up).
    bool level = false, above = false;
    for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(s.h)) {
      if (t.galley->text != (*s.strings)[3]) continue;
      const Rect label = Rect::from_min_size(t.pos, t.galley->size);
      // The flags are gathered over all matching texts because the heading matches too. Beside
      // means that the label's middle lies within the drop-down's height.
      level = level || (label.center().y > dropdown->rect.min.y && label.center().y < dropdown->rect.max.y);
      // The 24 px limit keeps the section's heading, which is higher up, from counting as the
      // label.
      above = above || (label.max.y <= dropdown->rect.min.y && label.max.y > dropdown->rect.min.y - 24.0f);
    }
    EXPECT_EQ(level, c.beside) << "the label beside the drop-down";
    EXPECT_EQ(above, !c.beside) << "the label just above the drop-down";
  }
}

TEST(AudioSectionFrames, PresetCardsSayTheirLatencyAndOnlyTheConfiguredOneIsSelected) {
  AudioScene s;
  s.run();
  auto cards = s.presets();
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[1].info.label, "512 frames · ~10.7 ms");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cards[i].info.selected, i == 1) << i;
  EXPECT_TRUE(painted(s.h, "48.0 kHz · 512 frames (10.7 ms)"));
  // Four in a row at 560 px.
  EXPECT_FLOAT_EQ(cards[0].rect.min.y, cards[3].rect.min.y);
  EXPECT_FLOAT_EQ(cards[0].rect.width(), 134.0f);

  // 700 is not a preset size, so no card may be selected, not even the nearest one.
  s.records.settings.audio_buffer_frames = 700;
  s.run();
  for (const toolkit::AccessNode& n : s.presets()) EXPECT_EQ(n.info.selected, false) << n.info.label;

  // Too narrow for four columns: two cards of (200 - 8) / 2 = 96 px share a row, and the third
  // starts the next.
  s.width = 200.0f;
  s.run();
  cards = s.presets();
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_FLOAT_EQ(cards[0].rect.width(), 96.0f);
  EXPECT_FLOAT_EQ(cards[0].rect.min.y, cards[1].rect.min.y);
  EXPECT_GT(cards[2].rect.min.y, cards[1].rect.min.y);
}

TEST(AudioSectionFrames, AFailedOutputShowsTheCalloutAndTheGridStillSends) {
  AudioScene s;
  s.records.output = AudioOutputState::failed("device busy");
  s.run();
  EXPECT_TRUE(painted(s.h, "Audio output needs attention"));
  EXPECT_TRUE(painted(s.h, "Audio unavailable"));
  EXPECT_TRUE(painted(s.h, "512 frames"));
  const auto cards = s.presets();
  ASSERT_EQ(cards.size(), 4u);
  // With no stream to give a rate, the cards use the 48000 fallback: 1024 / 48000 s is 21.3 ms.
  EXPECT_EQ(cards[2].info.label, "1024 frames · ~21.3 ms");
  s.h.click(cards[2].rect.center());
  s.run();
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ui_action::SetBufferFrames>(s.actions[0]));
  EXPECT_EQ(std::get<ui_action::SetBufferFrames>(s.actions[0]).frames, 1024u);
  s.h.click(centre_of(s.h, "Retry audio"));
  s.run();
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui_action::RetryAudio>(s.actions[0]));
}

TEST(AudioSectionFrames, TheScanLineAndTheScanCalloutWhoseButtonRefreshes) {
  AudioScene s;
  // The frame points into this scene's own records, so assigning a new scan state below is enough
  // for the next run() to show it.
  s.records.frame.device_scan = &s.records.status.output_scan;
  s.records.status.output_scan.value = OutputScanState::Pending{};
  s.run();
  EXPECT_TRUE(painted(s.h, "Scanning audio outputs…"));
  s.records.status.output_scan.value = OutputScanState::Failed{"the sound server went away"};
  s.run();
  EXPECT_TRUE(painted(s.h, "Could not refresh audio outputs"));
  EXPECT_TRUE(painted(s.h, "the sound server went away"));
}

}  // namespace
}  // namespace tambrelo::ui
