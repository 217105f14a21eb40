/*
 * Exercises the stage's performance controls in their two layouts, the roomy bay and the compact
 * strip, through a scene that collects what each pass emits. Knobs, sliders, octave and panic
 * buttons leave interface actions, while sustain leaves a performance action and flips a latch
 * kept in the draft. Nothing in the tests applies the actions, so shown values come from the
 * scene's settings until a test changes those itself. Emitted actions belong to the latest frame,
 * so they are read right after the click, tap or frame that caused them.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "stage_scene.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo::ui {
namespace {

using test::StageScene;
using toolkit::Key;
using toolkit::Modifiers;
using toolkit::PointerButton;

// Both draw functions share one signature and write into the same pass output, so one test body
// can run against either layout.
const StageScene::Draw kBay = [](toolkit::Region& root, const UiFrameContext& f, UiDraft& d, UiPassOutput& o) {
  studio_controls_bay(root, AppPalette::dark(), app_strings(UiLocale::English), f, d, o.ui_actions,
                      o.performance_actions);
};
const StageScene::Draw kStrip = [](toolkit::Region& root, const UiFrameContext& f, UiDraft& d, UiPassOutput& o) {
  const AppStrings& s = app_strings(UiLocale::English);
  octave_velocity_row(root, AppPalette::dark(), s, f, o.ui_actions);
  volume_row(root, AppPalette::dark(), s, f, d, o.ui_actions, o.performance_actions);
};

// Null covers no action, more than one, and one of another type, so a non-null result also proves
// that nothing else was emitted. It points into s.out: read it before the next frame.
template <class A>
const A* only_ui(const StageScene& s) {
  if (s.out.ui_actions.size() != 1) return nullptr;
  return std::get_if<A>(&s.out.ui_actions.front());
}

// The new state travels in note, 1 for down and 0 for up. The source is Pointer even when Enter or
// Space made the switch.
void expect_latch_action(const StageScene& s, std::uint8_t down) {
  ASSERT_EQ(s.out.performance_actions.size(), 1u);
  const PerformanceAction& a = s.out.performance_actions.front();
  EXPECT_EQ(a.kind, PerformanceActionKind::Sustain);
  EXPECT_EQ(a.source, PerformanceSource::Pointer);
  EXPECT_EQ(a.note, down);
  EXPECT_TRUE(a.label.empty());
}

// Reads the state that accessibility reports, not the latch, so a held pedal counts too. A missing
// node counts as off.
bool shows_on(const StageScene& s) {
  const toolkit::AccessNode* n = s.find("Sustain");
  return n != nullptr && n->info.selected == true;
}

TEST(PerformanceControls, ControlIdsPairTheProductPrefixWithEachName) {
  // The ids are fixed by prefix and name, which lets a test address a control by id, as the focus
  // request for sustain does further down.
  const std::pair<PerformanceControl, std::string_view> names[] = {
      {PerformanceControl::OctaveDown, "octave-down"}, {PerformanceControl::OctaveUp, "octave-up"},
      {PerformanceControl::Velocity, "velocity"},      {PerformanceControl::MasterGain, "master-gain"},
      {PerformanceControl::Sustain, "sustain"},        {PerformanceControl::Panic, "panic"}};
  for (const auto& [control, name] : names) {
    EXPECT_EQ(performance_control_name(control), name);
    EXPECT_EQ(performance_control_id(control),
              toolkit::Id::null().with_pair(std::string_view("tambrelo-performance-control"), name));
  }
}

TEST(PerformanceControls, TheBayReportsItsKnobsAndPanicAsInterfaceActions) {
  StageScene s(kBay);
  s.frame();
  EXPECT_EQ(s.rect_of("Sustain").size(), (toolkit::Vec2{72.0f, 68.0f}));
  EXPECT_EQ(s.rect_of("Panic \xC2\xB7 Esc").size(), (toolkit::Vec2{28.0f, 28.0f}));
  EXPECT_EQ(s.rect_of("Volume").size(), (toolkit::Vec2{64.0f, 70.0f}));
  EXPECT_EQ(s.find("Volume")->info.value, "72%");
  // The stored velocity 0.78 is shown on the 127 scale: 0.78 * 127 = 99.06. The bay's readout has
  // no "/ 127".
  EXPECT_EQ(s.find("Velocity")->info.value, "99");

  // Pressing and releasing a knob in place moves nothing, so no action may leave.
  s.click("Volume");
  EXPECT_TRUE(s.out.ui_actions.empty());
  // The click leaves the arrows to the application; Tab on and back gives
  // them to the knob.
  s.tap(Key::Tab);
  s.tap(Key::Tab, Modifiers::shift_only());
  s.frame();
  s.tap(Key::ArrowUp);
  const auto* gain = only_ui<ui_action::SetMasterGain>(s);
  ASSERT_NE(gain, nullptr);
  // One arrow step is a hundredth of the span: 0.72 + 0.0125.
  EXPECT_FLOAT_EQ(gain->gain, 0.7325f);
  // The shown value is the settings' again until the application applies it.
  s.frame();
  EXPECT_EQ(s.find("Volume")->info.value, "72%");

  s.click("Velocity");
  s.tap(Key::Tab);
  s.tap(Key::Tab, Modifiers::shift_only());
  s.frame();
  // End steps far beyond the range and is clamped, so the velocity is exactly 1.
  s.tap(Key::End);
  const auto* velocity = only_ui<ui_action::SetKeyboardVelocity>(s);
  ASSERT_NE(velocity, nullptr);
  EXPECT_EQ(velocity->velocity, 1.0f);

  s.click("Panic \xC2\xB7 Esc");
  EXPECT_NE(only_ui<ui_action::Panic>(s), nullptr);
  EXPECT_TRUE(s.out.performance_actions.empty());
  // Panic answers the primary button only.
  s.click("Panic \xC2\xB7 Esc", PointerButton::Secondary);
  EXPECT_TRUE(s.out.ui_actions.empty());
}

// Both sizes of the button behave alike.
class SustainButton : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the layout: true for the strip, false for the bay.
  StageScene scene{GetParam() ? kStrip : kBay};
};

TEST_P(SustainButton, APrimaryClickLatchesAndASecondReleasesAndOtherButtonsDoNothing) {
  StageScene& s = scene;
  s.frame();
  const toolkit::Vec2 size = GetParam() ? toolkit::Vec2{46.0f, 24.0f} : toolkit::Vec2{72.0f, 68.0f};
  EXPECT_EQ(s.rect_of("Sustain").size(), size);
  s.click("Sustain", PointerButton::Secondary);
  s.click("Sustain", PointerButton::Middle);
  EXPECT_TRUE(s.out.performance_actions.empty());
  EXPECT_EQ(s.draft.sustain_latched, 0);

  s.click("Sustain");
  // The latch in the draft flips in the same frame that emits the action; the shown state is
  // checked a frame later.
  EXPECT_EQ(s.draft.sustain_latched, 1);
  expect_latch_action(s, 1);
  s.frame();
  EXPECT_TRUE(shows_on(s));
  s.click("Sustain");
  EXPECT_EQ(s.draft.sustain_latched, 0);
  expect_latch_action(s, 0);
  EXPECT_TRUE(s.out.ui_actions.empty());
}

TEST_P(SustainButton, EnterOrSpaceOnTheFocusedButtonToggles) {
  StageScene& s = scene;
  s.frame();
  // Focuses by id, without a click, which would have toggled the latch.
  s.h.ctx().request_focus(performance_control_id(PerformanceControl::Sustain));
  s.frame();
  s.tap(Key::Space);
  expect_latch_action(s, 1);
  s.tap(Key::Enter);
  expect_latch_action(s, 0);
  // With Ctrl held, Space is not the button's key, so the latch stays as it is.
  s.tap(Key::Space, Modifiers::ctrl_only());
  EXPECT_TRUE(s.out.performance_actions.empty());
}

TEST_P(SustainButton, AHeldPedalShowsOnAndTheLatchOutlastsIt) {
  StageScene& s = scene;
  // The button shows on when either the pedal or the latch is down. The pedal alone leaves the
  // latch at 0; the click sets it to 1, so the button stays on after the pedal is up and goes off
  // only with the second click.
  s.keyboard.pedal_down = true;  // Space held
  s.frame();
  EXPECT_TRUE(shows_on(s));
  EXPECT_EQ(s.draft.sustain_latched, 0);
  s.click("Sustain");
  expect_latch_action(s, 1);
  s.keyboard.pedal_down = false;  // Space released
  s.frame();
  EXPECT_TRUE(shows_on(s));
  s.click("Sustain");
  expect_latch_action(s, 0);
  s.frame();
  EXPECT_FALSE(shows_on(s));
}

// Runs each SustainButton test once per layout and names the runs Pedal and Compact in place of 0
// and 1.
INSTANTIATE_TEST_SUITE_P(BayAndStrip, SustainButton, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compact" : "Pedal"; });

// The outer ring: a 2 px stroke outside the button's edge.
int outer_rings(const StageScene& s) {
  int rings = 0;
  for (const toolkit::ClippedShape& c : s.h.shapes()) {
    if (const auto* r = std::get_if<toolkit::RectShape>(&c.shape)) {
      // Both the stroke's kind and its exact width must match, so other outlines are not counted.
      if (r->stroke_kind == toolkit::StrokeKind::Outside && r->stroke.width == 2.0f) ++rings;
    }
  }
  return rings;
}

// Keeps paint order, so two lists are equal only if the same number of rectangles were drawn in
// the same order with the same colours.
std::vector<toolkit::Color32> rect_fills(const StageScene& s) {
  std::vector<toolkit::Color32> fills;
  for (const toolkit::ClippedShape& c : s.h.shapes()) {
    if (const auto* r = std::get_if<toolkit::RectShape>(&c.shape)) fills.push_back(r->fill);
  }
  return fills;
}

TEST(PerformanceControls, TheSoftwareHostSwitchesTheLatchInOneFrameRingIncluded) {
  // The GPU host fades the latch in, while the software host must jump to the final look, so each
  // expectation depends on the flag.
  for (bool software : {false, true}) {
    SCOPED_TRACE(software ? "software host" : "GPU host");
    StageScene s(kBay);
    s.software_host = software;
    s.frame();
    s.click("Sustain");
    s.frame();  // the latch shows from here, at the same instant
    std::vector<toolkit::Color32> first = rect_fills(s);
    EXPECT_EQ(outer_rings(s), software ? 1 : 0);
    // 50 ms on, the ring is there on both hosts.
    s.h.advance(0.05);
    s.frame();
    EXPECT_EQ(outer_rings(s), 1);
    s.h.advance(0.5);
    s.frame();
    // On the software host the first frame already had the final look.
    std::vector<toolkit::Color32> settled = rect_fills(s);
    std::erase(settled, toolkit::TRANSPARENT);  // the ring has no fill
    std::erase(first, toolkit::TRANSPARENT);
    // On the GPU host the lists must differ: equal ones would mean the fade never ran.
    EXPECT_EQ(first == settled, software);
    // Settled and left alone, nothing asks for another frame.
    s.h.pointer_gone();
    // With the pointer gone no hover effect is left running. The later frames let what remains
    // finish, so a pending repaint at the end would mean an idle control keeps the application
    // drawing.
    s.frame();
    s.h.advance(0.5);
    s.frame();
    s.frame();
    EXPECT_EQ(outer_rings(s), 1);
    EXPECT_EQ(s.h.output().repaint_delay, toolkit::kNoRepaint);
  }
}

TEST(PerformanceControls, OctaveStepsAreEmittedAtTheEndsOfTheRange) {
  // At either end the row still emits the step without clamping it; limiting the octave is left to
  // whoever applies the action.
  for (std::int8_t octave : {std::int8_t{1}, std::int8_t{6}}) {
    SCOPED_TRACE(octave);
    StageScene s(kStrip);
    s.settings.computer_base_octave = octave;
    s.frame();
    ASSERT_NE(s.find("Octave " + std::to_string(octave)), nullptr);
    s.click("Octave + \xC2\xB7 Page Up");
    const auto* up = only_ui<ui_action::ShiftOctave>(s);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->step, 1);
    s.click("Octave \xE2\x88\x92 \xC2\xB7 Page Down");
    const auto* down = only_ui<ui_action::ShiftOctave>(s);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->step, -1);
    EXPECT_EQ(s.rect_of("Octave + \xC2\xB7 Page Up").size(), (toolkit::Vec2{24.0f, 24.0f}));
  }
}

// The slider of a control by its name; its track runs 5 px inside each end.
struct Slider {
  // Holds a reference and looks the rectangle up on each call, so positions follow the latest
  // layout.
  StageScene& s;
  std::string_view name;
  toolkit::Rect rect() const { return s.rect_of(name); }
  toolkit::Pos2 at(float share) const {
    const toolkit::Rect r = rect();
    // For a slider 68 px wide the track is 58 px, so a share of 0.5 lies 5 + 29 = 34 px from the
    // left edge, its centre.
    return {r.min.x + 5.0f + share * (r.width() - 10.0f), r.center().y};
  }
};

TEST(CompactLevelSlider, ThePointerSetsTheValueAcrossTheWholeRange) {
  StageScene s(kStrip);
  s.frame();
  Slider volume{s, "master-gain"};
  EXPECT_EQ(volume.rect().size(), (toolkit::Vec2{68.0f, 22.0f}));
  ASSERT_NE(s.find(" 72%"), nullptr);
  ASSERT_NE(s.find(" 99"), nullptr);

  // 1 px inside the edge is 4 px before the track starts, so the position clamps to exactly 0; the
  // click at the other end mirrors it.
  s.h.click({volume.rect().min.x + 1.0f, volume.rect().center().y});
  s.frame();
  const auto* low = only_ui<ui_action::SetMasterGain>(s);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(low->gain, 0.0f);

  s.h.advance(1.0);  // not a double-click
  s.h.click({volume.rect().max.x - 1.0f, volume.rect().center().y});
  s.frame();
  const auto* high = only_ui<ui_action::SetMasterGain>(s);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->gain, 1.25f);

  // The readouts of the ends, from the settings the application writes.
  s.settings.master_gain = 0.0f;
  s.frame();
  EXPECT_NE(s.find("  0%"), nullptr);
  s.settings.master_gain = 1.25f;
  s.frame();
  EXPECT_NE(s.find("125%"), nullptr);

  // A drag follows the pointer.
  s.settings.master_gain = 0.72f;
  // The press at 0.1 sets a value of its own; only the action of the frame after the move to 0.8
  // is checked, 0.8 * 1.25 = 1.
  s.h.move_pointer(volume.at(0.1f));
  s.h.press();
  s.frame();
  s.h.move_pointer(volume.at(0.8f));
  s.frame();
  const auto* dragged = only_ui<ui_action::SetMasterGain>(s);
  ASSERT_NE(dragged, nullptr);
  EXPECT_NEAR(dragged->gain, 1.0f, 1e-5);
  s.h.release();
  s.frame();
}

TEST(CompactLevelSlider, AShiftDragMovesFinelyByItsDistance) {
  StageScene s(kStrip);
  s.settings.master_gain = 0.5f;
  s.frame();
  Slider volume{s, "master-gain"};
  s.h.set_modifiers(Modifiers::shift_only());
  // The middle of the track stands for 0.625, but the setting is 0.5. With Shift the drag adds its
  // distance to the setting and does not jump to the pointer.
  s.h.move_pointer(volume.at(0.5f));
  s.h.press();
  s.frame();
  s.h.move_pointer(volume.at(0.5f) + toolkit::Vec2{10.0f, 0.0f});
  s.frame();
  const auto* fine = only_ui<ui_action::SetMasterGain>(s);
  ASSERT_NE(fine, nullptr);
  EXPECT_NEAR(fine->gain - 0.5f, 10.0 / 58.0 * 0.15 * 1.25, 1e-6);  // about 0.0323
  s.h.release();
  s.frame();
}

TEST(CompactLevelSlider, KeysStepByAShareOfTheSpanWhileFocused) {
  for (bool shift : {false, true}) {
    StageScene s(kStrip);
    s.settings.computer_velocity = 0.5f;
    s.frame();
    s.h.ctx().request_focus(toolkit::Id::null());  // nothing focused yet: the keys go nowhere
    s.tap(Key::ArrowUp);
    EXPECT_TRUE(s.out.ui_actions.empty());
    s.click("velocity");
    EXPECT_NEAR(std::get<ui_action::SetKeyboardVelocity>(s.out.ui_actions.at(0)).velocity, 0.5f, 0.5f);
    // The click sent a velocity of its own; the setting goes back to 0.5 so that the steps below
    // have a known start.
    s.settings.computer_velocity = 0.5f;
    s.frame();
    // The click left the arrows to the application; keyboard navigation, on
    // and back, gives them to the slider.
    s.tap(Key::ArrowUp);
    EXPECT_TRUE(s.out.ui_actions.empty());
    s.tap(Key::Tab);
    s.tap(Key::Tab, Modifiers::shift_only());
    s.frame();
    s.tap(Key::ArrowUp, shift ? Modifiers::shift_only() : Modifiers{});
    const auto* up = only_ui<ui_action::SetKeyboardVelocity>(s);
    ASSERT_NE(up, nullptr);
    // Velocity spans 0.05 to 1, so 0.95. Here an arrow moves 5 % of it, 0.0475, and 1 % with
    // Shift, 0.0095, which are larger shares than the knobs use.
    EXPECT_NEAR(up->velocity - 0.5f, shift ? 0.0095f : 0.0475f, 1e-6);
    s.tap(Key::ArrowLeft);
    const auto* left = only_ui<ui_action::SetKeyboardVelocity>(s);
    ASSERT_NE(left, nullptr);
    // Counts from 0.5 again, because the step up was emitted but never written to the settings.
    EXPECT_NEAR(left->velocity, 0.5f - 0.0475f, 1e-6);
    EXPECT_TRUE(s.h.ctx().focused().has_value());
  }
}

TEST(CompactLevelSlider, ACandidateWithinATinyDistanceIsNoChange) {
  StageScene s(kStrip);
  // The click asks for 1.25, only 0.000005 away, and must be ignored. From 0.0001 away, as set
  // below, the same click has to emit.
  s.settings.master_gain = 1.25f - 0.000005f;
  s.frame();
  Slider volume{s, "master-gain"};
  s.h.click({volume.rect().max.x - 1.0f, volume.rect().center().y});
  s.frame();
  EXPECT_TRUE(s.out.ui_actions.empty());
  s.settings.master_gain = 1.25f - 0.0001f;
  s.frame();
  s.h.click({volume.rect().max.x - 1.0f, volume.rect().center().y});
  s.frame();
  EXPECT_NE(only_ui<ui_action::SetMasterGain>(s), nullptr);
}

TEST(CompactLevelSlider, ReadoutsArePaddedToThreeCharacters) {
  // The number is right-aligned in three characters, a minus sign included, and the suffix follows
  // outside that width. The label lookups above, such as " 72%", rely on this padding.
  EXPECT_EQ(padded_readout(0, "%"), "  0%");
  EXPECT_EQ(padded_readout(99), " 99");
  EXPECT_EQ(padded_readout(125, "%"), "125%");
  EXPECT_EQ(padded_readout(-5), " -5");
}

}  // namespace
}  // namespace tambrelo::ui
