// The deck's controls under the application's frame update: the latch's
// byte in the committed draft, what reaches the actor, and Panic.
#include <gtest/gtest.h>

#include "app/tests/app_scene.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo {
namespace {

struct DeckScene {
  test::AppScene scene;
  bool discard = false;
  int passes = 0;

  DeckScene() {
    scene.system_locale = UiLocale::English;
    PianoAppServices services = scene.services();
    services.workspace.show = [this](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                                     UiDraft& draft, const WindowHooks&) {
      ++passes;
      if (discard && root.ctx().current_pass_index() == 0) root.ctx().request_discard("measure");
      UiPassOutput out;
      ui::studio_controls_bay(root, palette, ui::app_strings(frame.locale), frame, draft, out.ui_actions,
                              out.performance_actions);
      return out;
    };
    scene.app = PianoApp::create(scene.harness.shared_ctx(), &scene.storage, WindowHooks{}, false, services);
    scene.frame();
  }
  const toolkit::AccessNode* find(std::string_view label) const {
    for (const toolkit::AccessNode& n : scene.harness.output().accessibility) {
      if (n.info.label == label) return &n;
    }
    return nullptr;
  }
  void click(std::string_view label) {
    const toolkit::AccessNode* n = find(label);
    ASSERT_NE(n, nullptr) << label;
    scene.harness.click(n->rect.center());
    scene.frame();
    scene.harness.advance(1.0);
  }
  std::vector<PerformanceAction> pedal_actions() const {
    std::vector<PerformanceAction> out;
    for (const PerformanceAction& a : scene.actor->delivered) {
      if (a.kind == PerformanceActionKind::Sustain) out.push_back(a);
    }
    return out;
  }
  bool shows_on() const { return find("Sustain")->info.selected == true; }
};

// In a frame whose first pass is thrown away, the latch is inverted twice,
// once in each pass; only the first pass's draft and actions count.
TEST(DeckControls, ADiscardedFirstPassSendsOnePedalDownAndCommitsTheLatch) {
  DeckScene d;
  d.discard = true;
  d.passes = 0;
  d.click("Sustain");
  EXPECT_EQ(d.passes, 2);
  EXPECT_EQ(d.scene.app->committed_draft().sustain_latched, 1);
  std::vector<PerformanceAction> pedal = d.pedal_actions();
  ASSERT_EQ(pedal.size(), 1u);
  EXPECT_EQ(pedal[0].note, 1);
  EXPECT_EQ(pedal[0].source, PerformanceSource::Pointer);

  d.click("Sustain");
  EXPECT_EQ(d.scene.app->committed_draft().sustain_latched, 0);
  pedal = d.pedal_actions();
  ASSERT_EQ(pedal.size(), 2u);
  EXPECT_EQ(pedal[1].note, 0) << "the second click releases the pedal";
}

TEST(DeckControls, PanicClearsTheLatchWithoutAPedalUpFromTheButton) {
  DeckScene d;
  d.click("Sustain");
  d.scene.frame();
  EXPECT_TRUE(d.shows_on());
  d.click("Panic \xC2\xB7 Esc");
  EXPECT_TRUE(d.scene.actor->reset_requested);
  EXPECT_EQ(d.scene.app->committed_draft().sustain_latched, 0);
  d.scene.frame();
  EXPECT_FALSE(d.shows_on());
  EXPECT_EQ(d.pedal_actions().size(), 1u);
  // The next click latches again.
  d.click("Sustain");
  ASSERT_EQ(d.pedal_actions().size(), 2u);
  EXPECT_EQ(d.pedal_actions()[1].note, 1);
}

TEST(DeckControls, APedalDownTheActorNeverGotDoesNotShowAsLatched) {
  DeckScene d;
  d.scene.actor->fill_channel();
  d.click("Sustain");
  EXPECT_EQ(d.scene.app->committed_draft().sustain_latched, 0);
  d.scene.frame();
  EXPECT_FALSE(d.shows_on());
}

TEST(DeckControls, KnobChangesReachTheSettingsAndTheActorsGain) {
  DeckScene d;
  d.click("Volume");
  // The click leaves the keys to the application; keyboard navigation, on
  // and back, gives them to the knob.
  d.scene.harness.key_tap(toolkit::Key::Tab);
  d.scene.frame();
  d.scene.harness.key_tap(toolkit::Key::Tab, toolkit::Modifiers::shift_only());
  d.scene.frame();
  d.scene.frame();
  d.scene.harness.key_press(toolkit::Key::Home);
  d.scene.frame();
  EXPECT_EQ(d.scene.app->settings().effective.master_gain, 0.0f);
  ASSERT_FALSE(d.scene.actor->gains.empty());
  EXPECT_EQ(d.scene.actor->gains.back(), 0.0f);
  d.scene.frame();
  EXPECT_EQ(d.find("Volume")->info.value, "0%");
  // The focused knob keeps the arrows: no velocity shortcut fires.
  const float velocity = d.scene.app->settings().effective.computer_velocity;
  d.scene.harness.key_press(toolkit::Key::ArrowUp);
  d.scene.frame();
  EXPECT_EQ(d.scene.app->settings().effective.computer_velocity, velocity);
  EXPECT_FLOAT_EQ(d.scene.app->settings().effective.master_gain, 0.0125f);
}

}  // namespace
}  // namespace tambrelo
