// The frame update on the toolkit's harness: what each frame sends, which
// pass's interface state is kept, when typing plays, the shortcuts, the
// style kept in step, and the order and saving of creation.

#include <gtest/gtest.h>

#include "app/passes/keyboard_tracking.hpp"
#include "app/tests/app_scene.hpp"
#include "settings/settings_json.hpp"
#include "tambrelo/toolkit/text_edit.hpp"

namespace tambrelo {
namespace {

using Kind = PerformanceActionKind;
using toolkit::Key;

PerformanceAction pointer_note(std::uint8_t note) { return PerformanceAction::pointer(Kind::NoteOn, note, 0.5f); }
// The pedal's position travels in the note argument, 1 for down and 0 for up, so notes_of lists a
// latch press as 1.
PerformanceAction latch(bool down) { return PerformanceAction::pointer(Kind::Sustain, down ? 1 : 0, 0.0f); }

// Keeps the order of sending, so a case can state its whole expectation as note numbers: {70, 1}
// is the key 70 followed by the latch going down.
std::vector<std::uint8_t> notes_of(const std::vector<PerformanceAction>& actions) {
  std::vector<std::uint8_t> notes;
  for (const PerformanceAction& a : actions) notes.push_back(a.note);
  return notes;
}

TEST(FrameUpdate, EachFrameSendsTheFirstPassOutputOnceAndCommitsTheFirstPassDraft) {
  struct Case {
    const char* name;
    bool discard_first_pass;
    // Fills the actor's channel before the frame, so that neither of the pass's actions can be
    // delivered.
    bool fill_channel;
    std::vector<std::uint8_t> sent_notes;  // pointer notes that reached the actor
    std::uint8_t committed_latch;
  };
  const Case cases[] = {
      // A first pass that asks to be run again: its clicks count, the rerun's do not.
      {"discarded first pass", true, false, {70, 1}, 1},
      {"one pass", false, false, {70, 1}, 1},
      // The latch press never reached the actor: the latch must not show engaged.
      {"latch press dropped", false, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppScene scene;
    scene.create();
    // Each pass clicks the latch (as the pass sees it) and a key of its own.
    scene.script = [&](toolkit::Region& root, UiDraft& draft, int pass) {
      // Flips the latch the pass was given. Both passes start from the committed 0 and so send 1;
      // a rerun that started from the first pass's draft would see 1 and flip it back to 0.
      draft.sustain_latched ^= 1;
      // Only pass 0 asks for the discard, so the rerun is accepted and the frame ends after two
      // passes.
      if (pass == 0 && c.discard_first_pass) root.ctx().request_discard("measure");
      UiPassOutput out;
      out.performance_actions = {pointer_note(pass == 0 ? 70 : 71), latch(draft.sustain_latched == 1)};
      return out;
    };
    if (c.fill_channel) scene.actor->fill_channel();
    // Taken after creation and after the channel is filled, so that whatever was delivered up to
    // here stays out of the comparison.
    const std::size_t before = scene.actor->delivered.size();
    scene.frame();

    const std::size_t passes = c.discard_first_pass ? 2 : 1;
    ASSERT_EQ(scene.drafts_seen.size(), passes);
    // Every pass starts from the committed draft.
    for (const UiDraft& seen : scene.drafts_seen) EXPECT_EQ(seen.sustain_latched, 0);
    const std::vector<PerformanceAction> sent(scene.actor->delivered.begin() + static_cast<long>(before),
                                              scene.actor->delivered.end());
    // Key 71 belongs to the rerun. Its presence, or a second latch entry, would mean that a click
    // is played once for each pass.
    EXPECT_EQ(notes_of(sent), c.sent_notes);
    EXPECT_EQ(scene.app->committed_draft().sustain_latched, c.committed_latch);
    EXPECT_FALSE(scene.app->has_working_draft());
  }
}

// The three keys sent below cover the three paths: Z plays a note, PageUp moves the octave from 4
// to 5 and ArrowDown lowers the velocity from 0.78 to 0.73. An overlay or a focused field has to
// stop all of them.
TEST(FrameUpdate, AnOverlayOrAFocusedTextFieldPlaysNothingAndFiresNoShortcut) {
  struct Case {
    const char* name;
    bool overlay;
    bool text_field;
    bool plays;
  };
  const Case cases[] = {
      {"nothing in the way", false, false, true},
      {"settings window open", true, false, false},
      {"search field focused", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppScene scene;
    scene.create();
    std::string query;
    // The field and the focus request must name the same widget, so the id is made once and shared
    // by both.
    const toolkit::Id field = toolkit::Id::make("search");
    scene.script = [&](toolkit::Region& root, UiDraft& draft, int) {
      if (c.overlay) draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
      if (c.text_field) {
        toolkit::TextEdit::singleline(query).id(field).desired_width(200).show(root);
        root.ctx().request_focus(field);
      }
      return UiPassOutput{};
    };
    scene.frame();  // the overlay opens, the field takes the focus
    scene.frame();
    const std::size_t sent_before = scene.actor->delivered.size();
    // Pressed and not released, so a frame that plays sends the note-on alone and the count rises
    // by exactly 1. The two shortcuts change settings and add nothing to that count.
    scene.harness.key_press(Key::Z);
    scene.harness.key_tap(Key::PageUp);
    scene.harness.key_tap(Key::ArrowDown);
    scene.frame();
    const auto& settings = scene.app->settings().effective;
    EXPECT_EQ(scene.actor->delivered.size() - sent_before, c.plays ? 1u : 0u);
    EXPECT_EQ(settings.computer_base_octave, c.plays ? 5 : 4);
    EXPECT_FLOAT_EQ(settings.computer_velocity, c.plays ? 0.73f : 0.78f);
    if (c.plays) {
      // Z is 60 at base octave 4, so the note was resolved before the PageUp of the same frame
      // raised the octave to 5.
      EXPECT_EQ(scene.actor->delivered.back().note, 60);
      EXPECT_EQ(scene.actor->delivered.back().label, "Z");
    }
  }
}

TEST(FrameUpdate, ShortcutsKeepVelocityWithinItsRangeAndThePanicComesFirst) {
  struct Case {
    const char* name;
    float velocity;
    std::vector<Key> keys;
    float velocity_after;
    std::int8_t octave_after;
  };
  // One velocity step is 0.05 and the range ends at 0.05 and 1.0. With both arrows in one frame
  // only the down step counts, 0.5 to 0.45; applying both would leave 0.5. The octave pair ends
  // where it began, at 4.
  const Case cases[] = {
      {"up at the top", 1.0f, {Key::ArrowUp}, 1.0f, 4},
      {"down at the bottom", 0.05f, {Key::ArrowDown}, 0.05f, 4},
      {"a held key repeats, the shortcut fires once", 0.5f, {Key::ArrowUp, Key::ArrowUp, Key::ArrowUp}, 0.55f, 4},
      {"up and down in one frame", 0.5f, {Key::ArrowDown, Key::ArrowUp}, 0.45f, 4},
      {"octave up and down", 0.78f, {Key::PageUp, Key::PageDown}, 0.78f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppScene scene;
    scene.create();
    scene.app->apply_ui_action(ui_action::SetKeyboardVelocity{c.velocity});
    // The last argument marks a key repeat: it is true when the same key came just before, and the
    // test of i keeps the first key from looking back past the start. Three ArrowUps go in as one
    // press and two repeats, so 0.5 becomes 0.55 and not 0.65.
    for (std::size_t i = 0; i < c.keys.size(); ++i)
      scene.harness.key_press(c.keys[i], {}, i > 0 && c.keys[i] == c.keys[i - 1]);
    scene.frame();
    EXPECT_FLOAT_EQ(scene.app->settings().effective.computer_velocity, c.velocity_after);
    EXPECT_EQ(scene.app->settings().effective.computer_base_octave, c.octave_after);
  }

  // Escape and PageUp together: the panic is applied at the old octave.
  test::AppScene scene;
  scene.create();
  std::optional<std::int8_t> octave_at_panic;
  // Reads the octave at the moment the panic runs. The optional stays empty if the panic never
  // comes, which fails the comparison below.
  scene.actor->on_panic = [&] { octave_at_panic = scene.app->settings().effective.computer_base_octave; };
  // PageUp is tapped first on purpose: if shortcuts were applied in the order of their keys, the
  // panic would already see octave 5.
  scene.harness.key_tap(Key::PageUp);
  scene.harness.key_tap(Key::Escape);
  scene.frame();
  EXPECT_TRUE(scene.actor->reset_requested);
  EXPECT_EQ(octave_at_panic, std::optional<std::int8_t>(4));
  EXPECT_EQ(scene.app->settings().effective.computer_base_octave, 5);
}

// A shortcut is applied after its frame was drawn: that frame asks for the
// next one at once, which shows the change (a slow frame can take the key's
// press and release together, and then no other event would come to show it).
TEST(FrameUpdate, AFrameThatAppliesAShortcutAsksForTheNextFrameAtOnce) {
  struct Case {
    const char* name;
    Key key;
  };
  const Case cases[] = {{"octave up", Key::PageUp}, {"octave down", Key::PageDown}, {"velocity up", Key::ArrowUp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppScene scene;
    scene.real_workspace = true;
    scene.create();
    // Lets the workspace settle, so that the next frame can serve as the idle baseline. Without
    // that check a zero delay after the key could come from something else.
    for (int i = 0; i < 3; ++i) scene.frame();
    EXPECT_EQ(scene.frame().repaint_delay, toolkit::kNoRepaint) << "an idle window asks for frames";
    scene.harness.key_tap(c.key);
    EXPECT_EQ(scene.frame().repaint_delay, std::chrono::nanoseconds::zero());
    // The request must last for one frame only; otherwise a single shortcut would keep the window
    // repainting.
    EXPECT_EQ(scene.frame().repaint_delay, toolkit::kNoRepaint) << "the frame that shows it asks for another";
  }
}

TEST(FrameUpdate, LosingTheWindowFocusReleasesHeldKeysOnce) {
  // With an empty root, and with the program's workspace after a click gave
  // the on-screen keyboard the focus.
  for (const bool workspace : {false, true}) {
    SCOPED_TRACE(workspace ? "keyboard focused" : "nothing focused");
    test::AppScene scene;
    scene.real_workspace = workspace;
    scene.create();
    if (workspace) {
      scene.frame();
      // The point has to fall on the on-screen keyboard, so it depends on the workspace's layout
      // at the harness's window size.
      scene.harness.click({645.0f, 540.0f});
      scene.frame();
      scene.frame();
      // The click leaves the keys with the performance: no other widget has them.
      ASSERT_EQ(scene.harness.ctx().focused(), std::nullopt);
    }
    // Counted after the click has been handled, so that what it played is not mixed with the typed
    // keys.
    const std::size_t before = scene.actor->delivered.size();
    scene.harness.key_press(Key::Z);
    scene.harness.key_press(Key::Space);
    scene.frame();
    scene.harness.set_focused(false);
    scene.frame();
    // A second frame without focus: if the release were tied to being unfocused and not to losing
    // the focus, its actions would appear twice.
    scene.frame();
    std::vector<std::string> seen;
    for (std::size_t i = before; i < scene.actor->delivered.size(); ++i) {
      const PerformanceAction& a = scene.actor->delivered[i];
      seen.push_back(fmt::format("{} {} {}", static_cast<int>(a.kind), a.note, a.label));
    }
    // The order is part of the check: each held key is released under its own label first, and one
    // release of the whole source, labelled focus, closes the list.
    const std::vector<std::string> expected = {
        fmt::format("{} 60 Z", static_cast<int>(Kind::NoteOn)),
        fmt::format("{} 1 Space", static_cast<int>(Kind::Sustain)),
        fmt::format("{} 60 Z", static_cast<int>(Kind::NoteOff)),
        fmt::format("{} 0 Space", static_cast<int>(Kind::Sustain)),
        fmt::format("{} 0 focus", static_cast<int>(Kind::ReleaseSource)),
    };
    EXPECT_EQ(seen, expected);
  }
}

TEST(FrameUpdate, TheStyleIsInstalledAgainOnlyWhenItsKeyChanges) {
  test::AppScene scene;
  scene.create();
  // Creation itself installs the style once, so the counts below start from 1.
  ASSERT_EQ(scene.theme_installs, 1);
  EXPECT_EQ(scene.app->palette(), AppPalette::dark());
  for (int i = 0; i < 1000; ++i) scene.frame();
  EXPECT_EQ(scene.theme_installs, 1) << "unchanged frames install nothing";

  // The desktop turns light while the setting follows it.
  scene.harness.set_system_theme(toolkit::Theme::Light);
  scene.frame();
  EXPECT_EQ(scene.theme_installs, 2);
  EXPECT_EQ(scene.app->palette(), AppPalette::light());
  // Another frame under the same light theme shows that the new key was remembered and is not
  // taken for a change again.
  scene.frame();
  EXPECT_EQ(scene.theme_installs, 2);

  // A theme or scale action takes effect on the next pass.
  scene.app->apply_ui_action(ui_action::SetTheme{ThemeMode::Dark});
  scene.frame();
  EXPECT_EQ(scene.theme_installs, 3);
  // The desktop is still light at this point, so dark can only come from the setting.
  EXPECT_EQ(scene.app->palette(), AppPalette::dark());
  scene.app->apply_ui_action(ui_action::SetUiScale{1.5f});
  scene.frame();
  EXPECT_EQ(scene.theme_installs, 4);
  EXPECT_FLOAT_EQ(scene.harness.ctx().zoom_factor(), 1.5f);
}

TEST(AppCreation, KeepsItsOrderAndStartsTheActorWithTheEffectiveSettings) {
  test::AppScene scene;
  AppSettings stored;
  stored.selected_patch = PatchId::GlassPiano;
  stored.preferred_midi_port = "midi:Keys";
  stored.audio_buffer_frames = 1024;
  scene.storage.values[std::string(kSettingsKey)] = *format_settings_json(stored);
  scene.create();
  // The settings come first and the actor last, so the actor can be started with what was loaded,
  // as the checks on the spawned values confirm.
  const std::vector<std::string> order = {"settings", "overrides", "cjk font", "fonts",
                                          "icons",    "locale",    "theme",    "actor"};
  EXPECT_EQ(scene.trace, order);
  // The checks below dereference the optional, so the test must stop here if no actor was started.
  ASSERT_TRUE(scene.spawned.has_value());
  EXPECT_EQ(scene.spawned->patch, PatchId::GlassPiano);
  EXPECT_EQ(scene.spawned->config.preferred_midi_port, std::optional<std::string>("midi:Keys"));
  EXPECT_EQ(scene.spawned->config.audio_buffer_frames, 1024u);
  EXPECT_EQ(scene.spawned->ctx, scene.harness.shared_ctx());
  EXPECT_EQ(scene.app->key_hints().size(), 29u);
  EXPECT_EQ(scene.app->committed_draft(), UiDraft{});
  EXPECT_EQ(scene.app->committed_draft().open_overlay(), OverlayKind::None);
  EXPECT_EQ(scene.app->effective_locale(), UiLocale::German);
  EXPECT_FALSE(scene.app->settings().load_notice.has_value());
}

TEST(AppCreation, TheFirstSaveWritesTheDefaultsAndASecondWritesNothing) {
  test::AppScene scene;
  scene.create();
  scene.app->save(scene.storage);
  // The storage was empty, so even unchanged defaults count as unsaved. The second save finds the
  // same settings already written and leaves the count at 1, until an action changes one of them.
  EXPECT_EQ(scene.storage.writes, 1);
  EXPECT_EQ(scene.storage.values.at(std::string(kSettingsKey)), *format_settings_json(AppSettings{}));
  scene.app->save(scene.storage);
  EXPECT_EQ(scene.storage.writes, 1);
  scene.app->apply_ui_action(ui_action::SetShowNoteLabels{false});
  scene.app->save(scene.storage);
  EXPECT_EQ(scene.storage.writes, 2);
}

TEST(AppCreation, TheEnvironmentScaleDrivesTheWindowButIsNeverSaved) {
  test::AppScene scene;
  scene.overrides = read_environment_overrides(FixedEnvironment{{"TAMBRELO_UI_SCALE", "1.3"}});
  scene.create();
  // The requested 1.3 is not taken as given: the window and the effective settings both show 1.25.
  EXPECT_FLOAT_EQ(scene.harness.ctx().zoom_factor(), 1.25f);
  EXPECT_FLOAT_EQ(scene.app->settings().effective.ui_scale, 1.25f);
  scene.frame();
  // The scale was already part of the style installed at creation, so the first frame finds
  // nothing to install.
  EXPECT_EQ(scene.theme_installs, 1);
  scene.app->save(scene.storage);
  Result<AppSettings> saved = parse_settings_json(scene.storage.values.at(std::string(kSettingsKey)));
  ASSERT_TRUE(saved.has_value());
  // The override lives in the effective settings only. The saved text keeps the user's own scale,
  // here the default 1.0, so a later start without the variable is unaffected.
  EXPECT_FLOAT_EQ(saved->ui_scale, 1.0f);
}

TEST(AppCreation, WithoutAStorageTheDefaultsApply) {
  test::AppScene scene;
  scene.create(false);
  // With no storage the settings step is missing from the front of the trace, and its absence is
  // not reported as a failed load.
  EXPECT_EQ(scene.trace.front(), "overrides");
  EXPECT_EQ(scene.app->settings().persisted, AppSettings{});
  EXPECT_FALSE(scene.app->settings().load_notice.has_value());
}

}  // namespace
}  // namespace tambrelo
