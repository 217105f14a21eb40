// Interface actions: both settings records, the actor's requests and control
// block, the key hints, the open-failed flag, and what a stopped or busy
// actor does to them.

#include <thread>

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/tests/app_scene.hpp"
#include "app/tests/opener_stub.hpp"
#include "settings/settings_json.hpp"
#include "support/gate.hpp"
#include "tambrelo/base/logging.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each case runs on a fresh scene and is checked against both settings records, so a value
// corrected in one but stored raw in the other fails.
TEST(UiActions, ValuesAreSnappedOrClampedIntoBothRecordsAndTheActor) {
  struct Case {
    const char* name;
    UiAction action;
    std::function<void(const AppSettings&)> check;
    // Empty means that the actor must receive no request at all, not that the request goes
    // unchecked.
    std::optional<ActorRequest> request;
    // The gain reaches the actor apart from the requests, so a gain case expects a value here and
    // an empty request.
    std::optional<float> gain;
  };
  // The first three buffer sizes are ties and go to the smaller preset, as 768 between 512 and
  // 1024 gives 512. NaN takes a default of its own for each setting: 1.0 for the scale, 0.72 for
  // the gain, 0.78 for the velocity. A velocity of 0 is raised to 0.05, so a typed note keeps some
  // force.
  const Case cases[] = {
      {"buffer 384",
       ui_action::SetBufferFrames{384},
       [](const AppSettings& s) { EXPECT_EQ(s.audio_buffer_frames, 256u); },
       SetBufferFrames{256},
       {}},
      {"buffer 768",
       ui_action::SetBufferFrames{768},
       [](const AppSettings& s) { EXPECT_EQ(s.audio_buffer_frames, 512u); },
       SetBufferFrames{512},
       {}},
      {"buffer 1536",
       ui_action::SetBufferFrames{1536},
       [](const AppSettings& s) { EXPECT_EQ(s.audio_buffer_frames, 1024u); },
       SetBufferFrames{1024},
       {}},
      {"scale 0.9", ui_action::SetUiScale{0.9f}, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 0.8f); }, {}, {}},
      {"scale 1.125", ui_action::SetUiScale{1.125f}, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.0f); }, {}, {}},
      {"scale 2.0", ui_action::SetUiScale{2.0f}, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.5f); }, {}, {}},
      {"scale NaN", ui_action::SetUiScale{kNaN}, [](const AppSettings& s) { EXPECT_EQ(s.ui_scale, 1.0f); }, {}, {}},
      {"gain 1.4",
       ui_action::SetMasterGain{1.4f},
       [](const AppSettings& s) { EXPECT_EQ(s.master_gain, 1.25f); },
       {},
       1.25f},
      {"gain NaN",
       ui_action::SetMasterGain{kNaN},
       [](const AppSettings& s) { EXPECT_EQ(s.master_gain, 0.72f); },
       {},
       0.72f},
      {"velocity NaN",
       ui_action::SetKeyboardVelocity{kNaN},
       [](const AppSettings& s) { EXPECT_EQ(s.computer_velocity, 0.78f); },
       {},
       {}},
      {"velocity 0",
       ui_action::SetKeyboardVelocity{0.0f},
       [](const AppSettings& s) { EXPECT_EQ(s.computer_velocity, 0.05f); },
       {},
       {}},
      {"patch",
       ui_action::SelectPatch{PatchId::ClassicEp},
       [](const AppSettings& s) { EXPECT_EQ(s.selected_patch, PatchId::ClassicEp); },
       SelectPatch{PatchId::ClassicEp},
       {}},
      {"output",
       ui_action::SelectOutput{"CI"},
       [](const AppSettings& s) { EXPECT_EQ(s.preferred_audio_output, std::optional<std::string>("CI")); },
       SelectOutput{"CI"},
       {}},
      {"MIDI port stored as given",
       ui_action::SelectMidiPort{"midi: Keys "},
       [](const AppSettings& s) { EXPECT_EQ(s.preferred_midi_port, std::optional<std::string>("midi: Keys ")); },
       SelectMidiPort{"midi: Keys "},
       {}},
      {"theme",
       ui_action::SetTheme{ThemeMode::Light},
       [](const AppSettings& s) { EXPECT_EQ(s.theme, ThemeMode::Light); },
       {},
       {}},
      {"locale",
       ui_action::SetLocale{UiLocale::Korean},
       [](const AppSettings& s) { EXPECT_EQ(s.locale, UiLocale::Korean); },
       {},
       {}},
      {"note labels",
       ui_action::SetShowNoteLabels{false},
       [](const AppSettings& s) { EXPECT_FALSE(s.show_note_labels); },
       {},
       {}},
      {"key hints",
       ui_action::SetShowKeyboardHints{false},
       [](const AppSettings& s) { EXPECT_FALSE(s.show_keyboard_hints); },
       {},
       {}},
      {"retry", ui_action::RetryAudio{}, [](const AppSettings& s) { EXPECT_EQ(s, AppSettings{}); }, RetryAudio{}, {}},
      {"rescan", ui_action::RefreshOutputs{}, [](const AppSettings&) {}, RefreshOutputs{}, {}},
      {"refresh MIDI", ui_action::RefreshMidi{}, [](const AppSettings&) {}, RefreshMidi{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppScene scene;
    scene.create();
    scene.app->apply_ui_action(c.action);
    c.check(scene.app->settings().effective);
    c.check(scene.app->settings().persisted);
    if (c.request) {
      // Asserted before front() is read, because front() of an empty vector is undefined.
      ASSERT_EQ(scene.actor->requests.size(), 1u);
      EXPECT_EQ(scene.actor->requests.front(), *c.request);
    } else {
      EXPECT_TRUE(scene.actor->requests.empty());
    }
    // The whole list is compared, so a gain sent twice fails, and so does one sent by an action
    // that has nothing to do with it.
    EXPECT_EQ(scene.actor->gains, c.gain ? std::vector<float>{*c.gain} : std::vector<float>{});
  }
}

TEST(UiActions, DisconnectingMidiClearsThePortSoTheNextSaveStoresNone) {
  test::AppScene scene;
  scene.create();
  scene.app->apply_ui_action(ui_action::SelectMidiPort{"midi:Keys"});
  scene.app->apply_ui_action(ui_action::DisconnectMidi{});
  EXPECT_FALSE(scene.app->settings().effective.preferred_midi_port.has_value());
  EXPECT_FALSE(scene.app->settings().persisted.preferred_midi_port.has_value());
  // Disconnecting is the same request as choosing a port, with no port in it. back() is read
  // because the earlier selection also left a request.
  EXPECT_EQ(scene.actor->requests.back(), ActorRequest{SelectMidiPort{std::nullopt}});
}

TEST(UiActions, OctaveStepsStayWithinOneToSixAndRebuildTheHints) {
  // Both steps would pass the top octave. The larger one also tests the arithmetic: 6 + 127 = 133
  // does not fit a std::int8_t, so a sum narrowed before clamping would wrap to a negative octave.
  for (std::int8_t step : {std::int8_t{1}, std::int8_t{127}}) {
    SCOPED_TRACE(step);
    test::AppScene scene;
    scene.create();
    scene.app->apply_ui_action(ui_action::ShiftOctave{2});
    scene.app->apply_ui_action(ui_action::ShiftOctave{step});
    EXPECT_EQ(scene.app->settings().effective.computer_base_octave, 6);
    EXPECT_EQ(scene.app->settings().persisted.computer_base_octave, 6);
    const std::vector<KeyNote>& hints = scene.app->key_hints();
    // Octave 6 puts Z on note 12 * (6 + 1) = 84. The full row has 29 keys and would end at 112,
    // but hints stop at 108, which leaves 108 - 84 + 1 = 25.
    ASSERT_EQ(hints.size(), 25u);
    EXPECT_EQ(hints.front(), (KeyNote{84, "Z"}));
    EXPECT_EQ(hints.back(), (KeyNote{108, "I"}));
  }
  test::AppScene scene;
  scene.create();
  // The lowest step the type can hold must stop at octave 1, where Z is note 12 * (1 + 1) = 24 and
  // the full row of 29 hints fits.
  scene.app->apply_ui_action(ui_action::ShiftOctave{-128});
  EXPECT_EQ(scene.app->settings().effective.computer_base_octave, 1);
  EXPECT_EQ(scene.app->key_hints().size(), 29u);
  EXPECT_EQ(scene.app->key_hints().front().note, 24);
}

TEST(UiActions, APanicRaisesTheResetFlagAndClearsTheLatches) {
  test::AppScene scene;
  scene.create();
  // The latches are set through a scripted pass because the draft becomes the committed one by way
  // of a frame.
  scene.script = [](toolkit::Region&, UiDraft& draft, int) {
    draft.sustain_latched = 1;
    draft.pointer_note_held = 1;
    draft.pointer_note = 64;
    return UiPassOutput{};
  };
  scene.frame();
  scene.script = nullptr;
  // With the action channel full, a panic sent as an ordinary action would be lost. The reset flag
  // does not need room in the channel.
  scene.actor->fill_channel();
  scene.app->apply_ui_action(ui_action::Panic{});
  EXPECT_TRUE(scene.actor->reset_requested);
  EXPECT_EQ(scene.app->committed_draft().sustain_latched, 0);
  EXPECT_EQ(scene.app->committed_draft().pointer_note_held, 0);
  // Only the held flag is cleared; the note number stays, as it means nothing while the flag is 0.
  EXPECT_EQ(scene.app->committed_draft().pointer_note, 64);
}

// What the runtime logs while it lives.
class RuntimeLog {
 public:
  // The sink is added to the logger the runtime itself uses, so its lines arrive here for as long
  // as this object lives. The constructor body runs after all the members are initialised, so the
  // sink and logger exist by then.
  RuntimeLog() { logger_->sinks().push_back(sink_); }
  // Removes whichever sink is last, so these objects must end in the reverse order of their
  // creation, and nothing else may leave a sink on this logger in the meantime.
  ~RuntimeLog() { logger_->sinks().pop_back(); }
  // A copy would add no sink of its own, yet its destructor would still remove one.
  RuntimeLog(const RuntimeLog&) = delete;
  RuntimeLog& operator=(const RuntimeLog&) = delete;
  std::string text() const { return out_.str(); }

 private:
  // Declared before the sink, which writes to it by reference; members are destroyed in reverse
  // order, so the stream outlasts this object's hold on the sink.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  std::shared_ptr<spdlog::logger> logger_ = log_target("tambrelo::app::runtime");
};

TEST(UiActions, AFailedOpenIsLoggedAndFlaggedAndASuccessClearsTheFlag) {
  RuntimeLog log;
  test::AppScene scene;
  scene.create();
  scene.open_result = fail("not an existing file or an http(s) link");
  scene.app->apply_ui_action(ui_action::OpenExternal{"/nowhere/NOTICE"});
  EXPECT_TRUE(scene.app->open_failed());
  scene.open_result = {};
  scene.app->apply_ui_action(ui_action::OpenExternal{"https://example.org/"});
  EXPECT_FALSE(scene.app->open_failed());
  EXPECT_EQ(scene.opened, (std::vector<std::string>{"/nowhere/NOTICE", "https://example.org/"}));
  // The line must carry its level, the target as given and the reason, since the flag alone tells
  // the interface only that something failed.
  EXPECT_NE(log.text().find("[error] could not open /nowhere/NOTICE: not an existing file or an http(s) link"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("could not open https"), std::string::npos);
}

// The program's own opener: with none on the PATH the open fails with the
// system's text, once, and the next frame shows the flag; the stub's start
// clears it.
TEST(UiActions, WithoutAnOpenerTheNextFrameShowsTheFailureUntilAnOpenSucceeds) {
  RuntimeLog log;
  // Held in an optional and built in place, with false for a PATH that has no opener on it.
  std::optional<test::OpenerStub> path(std::in_place, false);
  const std::filesystem::path notice = path->folder() / "NOTICE";
  // The temporary stream closes at the end of the statement, so the file exists before the open.
  // The "No such file or directory" expected below therefore concerns the opener and not the
  // NOTICE.
  std::ofstream(notice) << "x";
  test::AppScene scene;
  scene.real_opener = true;
  // Makes the script ask for one open only; without it every frame would open again and log
  // another failure.
  bool ask = true;
  scene.script = [&](toolkit::Region&, UiDraft&, int) {
    UiPassOutput out;
    if (ask) out.ui_actions.emplace_back(ui_action::OpenExternal{notice.string()});
    ask = false;
    return out;
  };
  scene.create();
  scene.frame();
  scene.frame();
  // The script's action is applied after its own pass has run, so the first frame still sees false
  // and the second is the first to see the failure.
  EXPECT_EQ(scene.open_failed_seen, (std::vector<bool>{false, true}));
  const std::string text = log.text();
  const std::string expected = "could not open " + notice.string() + ": No such file or directory";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The first and last occurrence are the same, so the failure was logged exactly once.
  EXPECT_EQ(text.find("could not open"), text.rfind("could not open"));

  test::OpenerStub stub;
  ask = true;
  scene.frame();
  scene.frame();
  // The third frame asks again but still sees the old failure, because its pass runs before the
  // new open; the fourth sees the flag cleared.
  EXPECT_EQ(scene.open_failed_seen, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(stub.calls(1), (std::vector<std::vector<std::string>>{{notice.string()}}));
}

// An opener that starts and then fails (no program for the file, no
// desktop): the failure comes from its waiting thread, and the frame after
// it shows the flag, so the About page tells that the file could not open.
TEST(UiActions, AnOpenerThatFailsAfterItsStartIsShownOnTheNextFrame) {
  RuntimeLog log;
  // This opener starts normally and then exits with status 3, the number expected in the log line
  // below.
  test::OpenerStub stub(true, 3);
  const std::filesystem::path notice = stub.folder() / "NOTICE";
  std::ofstream(notice) << "x";
  test::AppScene scene;
  scene.real_opener = true;
  scene.create();
  scene.frame();
  scene.app->apply_ui_action(ui_action::OpenExternal{notice.string()});
  EXPECT_FALSE(scene.app->open_failed()) << "the opener started";
  ASSERT_EQ(stub.calls(1).size(), 1u);
  const std::string expected = "could not open " + notice.string() + ": the opener exited with status 3";
  // The exit is noticed on another thread at no fixed moment, so the log is polled. Only once the
  // line is there can the next frame be expected to show the flag.
  EXPECT_TRUE(test::eventually([&] { return log.text().find(expected) != std::string::npos; })) << log.text();
  scene.frame();
  EXPECT_TRUE(scene.app->open_failed());
  EXPECT_TRUE(scene.open_failed_seen.back());

  // A later open whose opener succeeds clears it, and the earlier failure
  // does not come back.
  test::OpenerStub fine;
  scene.app->apply_ui_action(ui_action::OpenExternal{notice.string()});
  ASSERT_EQ(fine.calls(1).size(), 1u);
  // The check that follows is for something that must not happen, which cannot be polled for; the
  // pause gives a late result time to arrive before the frame takes it up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  scene.frame();
  EXPECT_FALSE(scene.app->open_failed());
}

// The device the environment asks for is the one the actor opens and the
// one the output selector names, not "System default"; the saved record
// keeps the user's own choice.
TEST(UiActions, TheEnvironmentsOutputDeviceIsTheOneTheSelectorNames) {
  struct Case {
    const char* variable;  // none: unset
    std::optional<std::string> saved;
    // What the actor is spawned with; empty stands for the system default.
    std::optional<std::string> opened;
    const char* caption;
  };
  // The variable wins over the saved choice, and its value "default" is not taken as a device
  // name: it gives an empty preference even though "Desk Speakers" is saved. Unset, it leaves the
  // saved device in force.
  const Case cases[] = {
      {"nonexistent", std::nullopt, "nonexistent", "nonexistent"},
      {"default", "Desk Speakers", std::nullopt, "System default"},
      {nullptr, "Desk Speakers", "Desk Speakers", "Desk Speakers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    test::AppScene scene;
    // "System default" is looked for in English.
    scene.system_locale = UiLocale::English;
    if (c.variable) scene.environment.set("TAMBRELO_AUDIO_DEVICE", c.variable);
    AppSettings saved;
    saved.preferred_audio_output = c.saved;
    // Both the variable and the stored settings must be in place before create(), which reads them
    // and spawns the actor with the result.
    scene.storage.values[std::string(kSettingsKey)] = *format_settings_json(saved);
    scene.real_workspace = true;
    scene.create();
    ASSERT_TRUE(scene.spawned.has_value());
    EXPECT_EQ(scene.spawned->config.preferred_audio_output, c.opened);
    // Here the two records differ on purpose: the effective one follows the environment, the
    // persisted one keeps the saved choice, so a later save does not write the variable's device
    // over it.
    EXPECT_EQ(scene.app->settings().effective.preferred_audio_output, c.opened);
    EXPECT_EQ(scene.app->settings().persisted.preferred_audio_output, c.saved);
    scene.frame();
    const toolkit::FullOutput& out = scene.frame();
    EXPECT_TRUE(test::painted(out, c.caption));
    // In the case whose caption is "System default" itself, the text has to be painted, so its
    // absence is checked only for the named devices.
    if (std::string_view(c.caption) != "System default") {
      EXPECT_FALSE(test::painted(out, "System default"));
    }
  }
}

// The runner's flush could not write the file: the next frame holds the
// reason as the save notice and the stage shows it; once a flush writes, it
// goes.
TEST(UiActions, AFileTheFlushCannotWriteIsShownOnTheStageUntilAWriteSucceeds) {
  test::AppScene scene;
  // The notice's title is looked for in English.
  scene.system_locale = UiLocale::English;
  scene.real_workspace = true;
  scene.create();
  scene.frame();
  // Shows that the title is absent beforehand, so finding it later is due to the failed write.
  EXPECT_FALSE(test::painted(scene.frame(), "Settings recovery"));
  scene.app->save(scene.storage);
  // Set after save() has handed the settings over, so the failure is met by the flush of the next
  // frame and not by the save call.
  scene.storage.file_failure = "could not save Tambrelo preferences: cannot replace /p: Is a directory";
  scene.frame();
  const std::string reason =
      "settings storage write failed: could not save Tambrelo preferences: cannot replace /p: Is a directory";
  EXPECT_EQ(scene.app->settings().save_notice, reason);
  // The notice is already held after the failing frame, but painted text is looked for in the one
  // after it.
  const toolkit::FullOutput& shown = scene.frame();
  EXPECT_TRUE(test::painted(shown, "Settings recovery"));
  EXPECT_TRUE(test::painted(shown, reason));
  // No new save() follows, so the notice has to go through the frame's own flush once the file can
  // be written.
  scene.storage.file_failure.clear();
  scene.frame();
  EXPECT_EQ(scene.app->settings().save_notice, std::nullopt);
  const toolkit::FullOutput& cleared = scene.frame();
  EXPECT_FALSE(test::painted(cleared, "Settings recovery"));
  EXPECT_FALSE(test::painted(cleared, reason));
}

TEST(UiActions, ATargetThatIsNoTextIsLoggedWithReplacementCharacters) {
  RuntimeLog log;
  test::AppScene scene;
  scene.create();
  // The byte FF cannot occur in UTF-8, while a path may contain it. The log must show U+FFFD in
  // its place, written EF BF BD below. The p after each escape ends it; a hexadecimal digit there
  // would be read as part of the escape.
  scene.app->apply_ui_action(ui_action::OpenExternal{"/tmp/no\xFFpe"});
  EXPECT_NE(log.text().find("could not open /tmp/no\xEF\xBF\xBDpe: no handler"), std::string::npos) << log.text();
}

// The About page's button, the frame update and the program's opener
// together: the bank folder the library names reaches the opener with its
// NOTICE.
TEST(UiActions, TheNoticeButtonOpensTheBankFoldersNotice) {
  test::OpenerStub stub;
  // The space in the folder's name checks that the path reaches the opener as one argument and is
  // not split.
  const std::filesystem::path bank = stub.folder() / "bank folder";
  std::filesystem::create_directories(bank);
  std::ofstream(bank / "NOTICE") << "credits";
  test::AppScene scene;
  scene.real_workspace = true;
  scene.real_opener = true;
  scene.create();
  // Set before the first frame, so the page is built from a library that already names its folder.
  scene.actor->status_.piano_library =
      BankStatus{BankStatus::Ready{BankSource{BankSource::ExternalManifest{bank, bank / "manifest.json"}}}};
  // The scene's desktop speaks German.
  const ui::AppStrings& strings = ui::app_strings(UiLocale::German);
  // Searches the harness's latest output, so a widget can be found only after a frame has shown
  // it. That is why the NOTICE button is looked up after the page has opened.
  auto find = [&](std::string_view label) -> std::optional<toolkit::Rect> {
    for (const toolkit::AccessNode& n : scene.harness.output().accessibility) {
      if (n.info.label == label) return n.rect;
    }
    return std::nullopt;
  };
  scene.frame();
  const std::optional<toolkit::Rect> about = find(strings[85]);
  ASSERT_TRUE(about.has_value());
  scene.harness.click(about->center());
  // The click that opened the modal does not close it.
  for (int i = 0; i < 6; ++i) scene.frame();
  EXPECT_EQ(scene.app->committed_draft().open_page, static_cast<std::uint8_t>(OverlayKind::About));
  const std::optional<toolkit::Rect> button = find(strings[87]);
  ASSERT_TRUE(button.has_value());
  scene.harness.click(button->center());
  scene.frame();
  // The scene's record shows what the application asked for, and the stub's calls show what the
  // started opener was given; the two must agree.
  EXPECT_EQ(scene.opened, std::vector<std::string>{(bank / "NOTICE").string()});
  EXPECT_EQ(stub.calls(1), (std::vector<std::vector<std::string>>{{(bank / "NOTICE").string()}}));
  EXPECT_FALSE(scene.app->open_failed());
}

// The real actor's handle, its actor held or gone.
struct RealActor {
  std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
  // Gives the default services without an output lifecycle, and with a bank discovery that decides
  // how the actor behaves. If ends_at_once is set, discovery returns as cancelled straight away
  // and the actor stops; otherwise it sleeps in 1 ms steps until cancelled, which keeps the actor
  // from taking its actions.
  ActorServices services(bool ends_at_once) {
    ActorServices s = default_actor_services();
    s.make_output_lifecycle = nullptr;
    std::shared_ptr<test::Gate> g = gate;
    s.discover_bank = [g, ends_at_once](const DiscoveryProgress&,
                                        const CancelPredicate& cancel) -> BankDiscoveryResult {
      while (!ends_at_once && !cancel()) std::this_thread::sleep_for(1ms);
      return DiscoveryCancelled{};
    };
    return s;
  }
};

TEST(UiActions, WithTheRealHandleAStoppedActorIsReportedAndABusyOneStillGetsThePanic) {
  for (bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "busy");
    RealActor real;
    test::AppScene scene;
    PianoAppServices services = scene.services();
    ActorControlBlock* control = nullptr;
    // Called inside PianoApp::create, while the locals it captures by reference are alive; control
    // stays null until then.
    services.spawn_actor = [&](const ActorSpawn& spawn) {
      auto handle =
          PerformanceActorHandle::spawn_headless(spawn.patch, spawn.master_gain, spawn.config, real.services(stopped));
      // The address is taken before the handle is moved into link_actor and is used afterwards, so
      // the block must not lie inside the handle object itself.
      control = &handle.control_block();
      if (stopped) {
        while (handle.actor_alive()) std::this_thread::sleep_for(1ms);
      } else {
        // The busy actor is still in discovery and takes nothing out, so this many notes fill the
        // channel and a further action finds no room.
        for (std::size_t i = 0; i < kActionChannelCapacity; ++i) {
          handle.send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.5f, "Z"));
        }
      }
      return link_actor(std::move(handle));
    };
    scene.app = PianoApp::create(scene.harness.shared_ctx(), nullptr, WindowHooks{}, false, std::move(services));
    scene.app->apply_ui_action(ui_action::SelectPatch{PatchId::FeltRoom});
    // The settings take the new patch in both cases; a stopped actor does not undo the user's
    // choice.
    EXPECT_EQ(scene.app->settings().effective.selected_patch, PatchId::FeltRoom);
    if (stopped) {
      EXPECT_EQ(scene.app->actor().status().output,
                AudioOutputState::failed("performance/audio actor stopped unexpectedly"));
    } else {
      // The panic and the gain go through the control block's atomics, so both arrive although the
      // channel is full. The gain is clamped on the way, from 1.4 to 1.25.
      scene.app->apply_ui_action(ui_action::Panic{});
      EXPECT_TRUE(control->reset_requested.load());
      scene.app->apply_ui_action(ui_action::SetMasterGain{1.4f});
      EXPECT_EQ(control->master_gain.load(), 1.25f);
      EXPECT_TRUE(control->gain_changed.load());
    }
    // Ends the application, and the actor with it, before the next round; control is not read
    // after this point.
    scene.app.reset();
  }
}

}  // namespace
}  // namespace tambrelo
