/*
 * Checks the selector row in two ways. The layout functions are called directly with widths,
 * including zero, negative and NaN ones, and their results are compared with worked numbers. The
 * row itself is driven through a SelectorScene: a test sets width, locale or status records, runs
 * frames, then reads the accessibility records for rectangles, ids and open state, and the scene's
 * actions for what a click asked for. Changes to the scene reach those records only with the next
 * frame, and that frame also clears the previous actions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "selector_scene.hpp"
#include "ui/stage/audio_output_selector.hpp"
#include "ui/stage/midi_input_selector.hpp"
#include "ui/stage/patch_selector.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::WidgetRole;

// The limit of 880 px is inclusive, and the compact flag overrules the width however large it is.
// A NaN width has to end up as not wide.
TEST(SelectorLayout, TheRowIsWideFrom880PxUnlessCompact) {
  struct Case {
    float width;
    bool compact;
    bool wide;
  };
  const Case cases[] = {{880.0f, false, true}, {879.9f, false, false}, {1600.0f, false, true},
                        {880.0f, true, false}, {2400.0f, true, false}, {std::nanf(""), false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(selector_row_is_wide(c.width, c.compact), c.wide) << c.width << " compact " << c.compact;
  }
}

TEST(SelectorLayout, DropDownsShareTheRowAndNeverGoBelow60Px) {
  // Three drop-downs share what is left after 57 px and the gaps, which total 20 px normally and
  // 12 px when compact: (800 - 77) / 3 = 241, and (700 - 69) / 3 = 210.33.
  EXPECT_FLOAT_EQ(selector_dropdown_width(800.0f, false), (800.0f - 57.0f - 20.0f) / 3.0f);
  EXPECT_FLOAT_EQ(selector_dropdown_width(700.0f, true), (700.0f - 57.0f - 12.0f) / 3.0f);
  // At 240 px the share would be 163 / 3 = 54.3, or 171 / 3 = 57 when compact, so even the largest
  // of these widths falls back to 60. Negative and NaN widths must give the same floor.
  for (float w : {0.0f, 100.0f, 240.0f, -50.0f, std::nanf("")}) {
    EXPECT_EQ(selector_dropdown_width(w, false), 60.0f) << w;
    EXPECT_EQ(selector_dropdown_width(w, true), 60.0f) << w;
  }
}

TEST(SelectorLayout, WideWidthsStayInTheirBoundsHoweverWideTheRow) {
  // 860 is what an 880 px stage leaves inside its margins of 10 px on each side, so it is the
  // narrowest row that the wide layout meets at normal spacing. 0 and 8000 press on the lower and
  // upper bounds.
  for (float w : {860.0f, 900.0f, 1000.0f, 1260.0f, 2000.0f, 8000.0f, 0.0f}) {
    const WideSelectorWidths s = wide_selector_widths(w);
    EXPECT_GE(s.segments, 385.0f) << w;
    EXPECT_LE(s.segments, 490.0f) << w;
    EXPECT_GE(s.midi, 118.0f) << w;
    EXPECT_LE(s.midi, 196.0f) << w;
    EXPECT_GE(s.audio, 132.0f) << w;
    EXPECT_LE(s.audio, 224.0f) << w;
  }
  // 880 px: K = 396, e = 880 - 396 - 28 - 56 = 400.
  const WideSelectorWidths s = wide_selector_widths(880.0f);
  // The 400 px left over split 46 to 54 between MIDI and audio, 184 and 216, both still under
  // their caps of 196 and 224.
  EXPECT_FLOAT_EQ(s.segments, 396.0f);
  EXPECT_FLOAT_EQ(s.midi, 184.0f);
  EXPECT_FLOAT_EQ(s.audio, 216.0f);
  // 1040 px: K = 468, e = 488, both drop-downs at their largest.
  const WideSelectorWidths large = wide_selector_widths(1040.0f);
  // The same split of 488 px would give about 224 to MIDI and 264 to audio, so both caps apply
  // while the segments, 0.45 x 1040 = 468, stay below their own limit of 490.
  EXPECT_FLOAT_EQ(large.segments, 468.0f);
  EXPECT_FLOAT_EQ(large.midi, 196.0f);
  EXPECT_FLOAT_EQ(large.audio, 224.0f);
}

TEST(SelectorRow, TheStageWidthPicksSegmentsOrDropDowns) {
  struct Case {
    float width;
    bool compact;
    bool segments;
  };
  // A new scene for each case keeps popup and layout state from leaking into the next. The width
  // set here is that of the whole stage region, and 880 must still count as wide although the row
  // inside its margins is only 860 px.
  for (const Case c : {Case{880.0f, false, true}, Case{879.9f, false, false}, Case{1200.0f, true, false}}) {
    test::SelectorScene scene;
    scene.width = c.width;
    scene.compact = c.compact;
    scene.frame();
    scene.frame();
    // The wide row has one radio button for each of the four patches; in the narrow row the patch
    // drop-down takes their place, so none may remain.
    EXPECT_EQ(scene.count(WidgetRole::RadioButton), c.segments ? 4u : 0u) << c.width;
    // The wide patch cell has neither the drop-down nor its tooltip.
    EXPECT_EQ(scene.dropdown("Piano library").has_value(), !c.segments) << c.width;
    EXPECT_TRUE(scene.dropdown("Audio output")) << c.width;
    EXPECT_TRUE(scene.dropdown("MIDI input")) << c.width;
  }
}

TEST(SelectorRow, WideRowReadsSegmentsThenAudioThenMidiAtTheirWidths) {
  test::SelectorScene scene;
  scene.width = 1280.0f;
  scene.frame();
  scene.frame();
  const auto audio = scene.dropdown("Audio output");
  const auto midi = scene.dropdown("MIDI input");
  ASSERT_TRUE(audio && midi);
  const auto first = scene.record(WidgetRole::RadioButton, "Studio Grand");
  ASSERT_TRUE(first);
  // The widths are computed from the row inside the margins, not from the stage width that decides
  // between the wide and the normal row. At 1260 px both device drop-downs are at their caps, 224
  // and 196.
  const float w = 1280.0f - 20.0f;  // inside the frame's margins
  const WideSelectorWidths widths = wide_selector_widths(w);
  EXPECT_NEAR(audio->rect.width(), widths.audio, 0.01f);
  EXPECT_NEAR(midi->rect.width(), widths.midi, 0.01f);
  EXPECT_NEAR(audio->rect.height(), 28.0f, 0.01f);
  EXPECT_LT(first->rect.max.x, audio->rect.min.x);
  EXPECT_LT(audio->rect.max.x, midi->rect.min.x);
  // The MIDI drop-down ends at the row's right edge.
  EXPECT_NEAR(midi->rect.max.x, scene.origin.x + 1280.0f - 10.0f - 1.0f, 1.5f);
}

TEST(SelectorLayout, DeviceDropDownsGrowIntoTheFreeRoomOnlyAsFarAsTheirValuesNeed) {
  const WideSelectorWidths base{450.0f, 224.0f, 196.0f};
  struct Case {
    float audio_needs, midi_needs, spare;
    float audio, midi;
  };
  // In the fourth case each value lacks 100 px, but only 112 - 12 = 100 px may be used, so each
  // gets 50: 274 and 246. A negative or NaN spare must leave the base widths alone rather than
  // shrink them.
  const Case cases[] = {
      {150.0f, 150.0f, 300.0f, 224.0f, 196.0f},  // both fit: unchanged
      {274.0f, 150.0f, 300.0f, 274.0f, 196.0f},  // the audio value alone lacks 50 px
      {274.0f, 246.0f, 300.0f, 274.0f, 246.0f},  // both grow whole
      {324.0f, 296.0f, 112.0f, 274.0f, 246.0f},  // 100 px past the 12 kept free, shared by need
      {324.0f, 296.0f, 12.0f, 224.0f, 196.0f},   // nothing past what stays free
      {324.0f, 296.0f, -40.0f, 224.0f, 196.0f}, {std::nanf(""), 296.0f, std::nanf(""), 224.0f, 196.0f},
  };
  for (const Case& c : cases) {
    const WideSelectorWidths w = grow_device_dropdowns(base, c.audio_needs, c.midi_needs, c.spare);
    EXPECT_FLOAT_EQ(w.audio, c.audio) << c.audio_needs << " " << c.midi_needs << " " << c.spare;
    EXPECT_FLOAT_EQ(w.midi, c.midi) << c.audio_needs << " " << c.midi_needs << " " << c.spare;
    // Growth is paid for from the spare room only, so the segments must keep exactly the width
    // they had.
    EXPECT_EQ(w.segments, base.segments);
  }
}

// Values longer than the row's standard widths take the room between the patch
// segments and the device cells instead of being cut.
TEST(SelectorRow, WideRowShowsLongDeviceValuesWholeWhereTheRowHasRoom) {
  test::SelectorScene scene;
  scene.width = 1280.0f;
  AudioOutputState::Ready ready;
  ready.device = "Null Output";
  ready.sample_rate_hz = 48000;
  scene.status.output = AudioOutputState{ready};
  scene.status.midi = MidiInputStatus::interrupted("Stage Keys");
  // One scene serves all three languages, so each pass needs frames of its own before its labels
  // and shapes can be read.
  for (UiLocale locale : {UiLocale::English, UiLocale::French, UiLocale::German}) {
    scene.locale = locale;
    scene.frame();
    scene.frame();
    // Records are found by their visible label, which changes with the locale, so the labels come
    // from the same string table that the row is drawn with.
    const auto audio = scene.dropdown(app_strings(locale)[2]);
    const auto midi = scene.dropdown(app_strings(locale)[34]);
    const auto last_segment = scene.record(WidgetRole::RadioButton, app_strings(locale)[145]);
    ASSERT_TRUE(audio && midi && last_segment) << static_cast<int>(locale);
    // The audio cell's icon and the room kept free stay left of its value.
    EXPECT_LE(last_segment->rect.max.x, audio->rect.min.x - 15.0f - 12.0f);
    EXPECT_LT(audio->rect.max.x, midi->rect.min.x);
    for (const std::optional<std::string>& value : {audio->info.value, midi->info.value}) {
      ASSERT_TRUE(value.has_value());
      bool whole = false;
      // The accessibility value is the full text. Finding a painted galley with exactly that
      // string shows that it was not shortened on screen.
      for (const toolkit::ClippedShape& s : scene.harness.output().shapes) {
        const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
        whole = whole || (t != nullptr && t->galley->text == *value);
      }
      EXPECT_TRUE(whole) << "\"" << *value << "\" is cut";
    }
    if (locale == UiLocale::English) {
      EXPECT_EQ(audio->info.value, std::optional<std::string>("System default · Null Output"));
    }
  }
}

TEST(SelectorRow, NormalRowGivesEveryDropDownTheSameShare) {
  test::SelectorScene scene;
  scene.width = 700.0f;
  scene.compact = true;
  scene.frame();
  scene.frame();
  // Compact margins take 16 px, which leaves 684: (684 - 57 - 12) / 3 = 205 px for each cell.
  const float a = selector_dropdown_width(700.0f - 16.0f, true);
  for (std::string_view cell : {"Piano library", "Audio output", "MIDI input"}) {
    const auto d = scene.dropdown(cell);
    ASSERT_TRUE(d) << cell;
    EXPECT_NEAR(d->rect.width(), a, 0.01f) << cell;
  }
  EXPECT_LT(scene.dropdown("Piano library")->rect.max.x, scene.dropdown("Audio output")->rect.min.x);
  EXPECT_LT(scene.dropdown("Audio output")->rect.max.x, scene.dropdown("MIDI input")->rect.min.x);
}

TEST(SelectorRow, TheTwoDeviceDropDownsOpenAndCloseOnTheirOwn) {
  test::SelectorScene scene;
  scene.status.output_devices = {{"Onboard Audio: Analog (hw:0,0)", true}, {"USB Interface", false}};
  scene.open("Audio output");
  EXPECT_NE(scene.dropdown("Audio output")->id, scene.dropdown("MIDI input")->id);
  EXPECT_FALSE(scene.is_open("MIDI input"));
  EXPECT_TRUE(scene.option("USB Interface"));
  // Opening the other one closes the first.
  scene.click(*scene.dropdown("MIDI input"));
  // One click has to do both: close the open popup and open the other, without a first click being
  // spent on closing.
  EXPECT_TRUE(scene.is_open("MIDI input"));
  EXPECT_FALSE(scene.is_open("Audio output"));
  // A second click on its button closes it.
  scene.frame();
  scene.click(*scene.dropdown("MIDI input"));
  EXPECT_FALSE(scene.is_open("MIDI input"));
  EXPECT_FALSE(scene.is_open("Audio output"));
  // The list holds the last frame's actions only, so this says that the closing click itself asked
  // for nothing.
  EXPECT_TRUE(scene.actions.empty());
}

TEST(SelectorRow, AnEntryKeepsItsIdentityWhenTheListChanges) {
  test::SelectorScene scene;
  scene.status.output_devices = {{"USB Interface", false}};
  scene.status.midi_ports = {{"midi:Pad One", "Pad One"}};
  scene.open("Audio output");
  const toolkit::Id usb = scene.option("USB Interface")->id;
  // Inserting in front moves the USB entry from position 0 to 1. An id made from the position
  // would now pass to Desk Speakers, and pointer state kept under that id would go with it.
  scene.status.output_devices.insert(scene.status.output_devices.begin(), {"Desk Speakers", false});
  scene.frame();
  EXPECT_EQ(scene.option("USB Interface")->id, usb);
  EXPECT_NE(scene.option("Desk Speakers")->id, usb);
  scene.open("MIDI input");
  const toolkit::Id pad = scene.option("Pad One")->id;
  scene.status.midi_ports.insert(scene.status.midi_ports.begin(), {"midi:Stage Keys", "Stage Keys"});
  scene.frame();
  EXPECT_EQ(scene.option("Pad One")->id, pad);
}

TEST(SelectorRow, AChoiceGivesOneActionAndAClosedPopupInTheSameFrame) {
  test::SelectorScene scene;
  scene.status.output_devices = {{"pulse", false}};
  scene.open("Audio output");
  const auto pulse = scene.option("PulseAudio");
  ASSERT_TRUE(pulse);
  scene.click(*pulse);
  ASSERT_EQ(scene.actions.size(), 1u);
  const auto* chosen = std::get_if<ui_action::SelectOutput>(&scene.actions[0]);
  ASSERT_TRUE(chosen);
  // The entry is found under its display name, PulseAudio, but the action has to carry the device
  // name from the status record, pulse.
  EXPECT_EQ(chosen->device, std::optional<std::string>("pulse"));
  EXPECT_FALSE(scene.is_open("Audio output"));
  EXPECT_FALSE(scene.harness.ctx().any_popup_open());
}

TEST(SelectorRow, AClickOutsideClosesThePopupWithoutAnAction) {
  test::SelectorScene scene;
  scene.open("MIDI input");
  // This point lies below the 200 px high stage region yet inside the 720 px high screen. The
  // frame after it handles the click, so its actions are the ones checked.
  scene.harness.click({700.0f, 600.0f});
  scene.frame();
  EXPECT_TRUE(scene.actions.empty());
  EXPECT_FALSE(scene.is_open("MIDI input"));
}

TEST(SelectorRow, PopupButtonsAppendTheirRequestAndClose) {
  struct Case {
    std::string_view cell;
    std::string_view button;
    std::size_t action_index;
  };
  // The numbers are positions in the UiAction variant. They tell the two Refresh buttons apart,
  // which share a label, and have to be updated if the variant's alternatives are reordered.
  const Case cases[] = {
      {"Audio output", "Refresh", 3}, {"Audio output", "Retry audio", 1}, {"MIDI input", "Refresh", 6}};
  for (const Case& c : cases) {
    test::SelectorScene scene;
    scene.status.output = AudioOutputState::failed("no device");
    scene.open(c.cell);
    const auto button = scene.record(WidgetRole::Button, c.button);
    ASSERT_TRUE(button) << c.button;
    scene.click(*button);
    ASSERT_EQ(scene.actions.size(), 1u) << c.button;
    EXPECT_EQ(scene.actions[0].index(), c.action_index) << c.button;
    EXPECT_FALSE(scene.is_open(c.cell));
  }
}

}  // namespace
}  // namespace tambrelo::ui
