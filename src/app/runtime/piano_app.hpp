#pragma once
// The application object that a window runner drives: the settings records,
// the performance actor, the interface state between frames and what the
// start-up installed into the toolkit context. It is made once the window
// and its context exist. Main thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/passes/keyboard_tracking.hpp"
#include "app/passes/ui_draft.hpp"
#include "app/runtime/actor_link.hpp"
#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/runtime/ui_action.hpp"
#include "app/workspace/workspace_seams.hpp"
#include "settings/environment_overrides.hpp"
#include "settings/key_value_storage.hpp"
#include "settings/settings_store.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo {

// What the actor is started with.
struct ActorSpawn {
  PatchId patch = PatchId::StudioGrand;
  float master_gain = 0.72f;
  ActorStartConfig config;
  std::shared_ptr<toolkit::Context> ctx;  // the actor asks it for repaints
};

// Everything creation reaches outside the object, in the order it is used;
// the program's own by default, scripted in the tests.
struct PianoAppServices {
  std::function<EnvironmentOverrides()> read_overrides = [] { return read_environment_overrides(); };
  // What the actor reads at its start.
  std::function<const Environment&()> environment = []() -> const Environment& { return process_environment(); };
  std::function<std::optional<FoundFont>()> find_cjk_font = [] { return find_cjk_fallback_font(); };
  std::function<std::optional<std::string>(toolkit::Context&, std::optional<FoundFont>)> install_fonts =
      install_app_fonts;
  std::function<UiLocale()> detect_system_locale = [] { return resolve_system_locale(UiLocale::System); };
  std::function<AppPalette(toolkit::Context&, ThemeMode, float, bool)> install_theme;  // install_app_theme
  std::function<std::unique_ptr<ActorLink>(ActorSpawn)> spawn_actor;                   // the program's actor
  WorkspaceSeams workspace;

  PianoAppServices();
};

// What the style was last installed for.
struct StyleKey {
  float ui_scale = 1.0f;
  ThemeMode theme = ThemeMode::System;
  bool software_rendering = false;
  toolkit::Theme toolkit_theme = toolkit::Theme::Dark;
  friend bool operator==(const StyleKey&, const StyleKey&) = default;
};

class PianoApp {
 public:
  // The native runner passes its storage, no hooks and false; the software
  // host its preferences store, its window functions and true.
  static std::unique_ptr<PianoApp> create(std::shared_ptr<toolkit::Context> ctx, KeyValueStorage* storage,
                                          WindowHooks hooks, bool software_rendering, PianoAppServices services = {});
  PianoApp(const PianoApp&) = delete;
  PianoApp& operator=(const PianoApp&) = delete;
  ~PianoApp();

  // Once for every pass of a frame.
  void update(toolkit::Region& root);
  // Writes the persisted record when it changed since the last save; the
  // runner flushes the storage.
  void save(KeyValueStorage& storage);
  void apply_ui_action(UiAction action);

  const SettingsState& settings() const { return settings_; }
  const std::vector<KeyNote>& key_hints() const { return key_hints_; }
  const UiDraft& committed_draft() const { return committed_draft_; }
  bool has_working_draft() const { return working_draft_.has_value(); }
  const AppPalette& palette() const { return palette_; }
  const StyleKey& style_key() const { return style_key_; }
  const std::optional<std::string>& cjk_font_path() const { return cjk_font_path_; }
  UiLocale system_locale() const { return system_locale_; }
  UiLocale effective_locale() const;
  bool open_failed() const { return open_failed_; }
  bool software_rendering() const { return software_rendering_; }
  const WindowHooks& window_hooks() const { return hooks_; }
  ActorLink& actor() { return *actor_; }

 private:
  PianoApp() = default;
  void first_pass_work(toolkit::Context& ctx);
  void keep_style(toolkit::Context& ctx);
  void send_all();
  void send(PerformanceAction action);

  std::shared_ptr<toolkit::Context> ctx_;
  // The runner's storage, whose flushes write the file; it outlives the
  // object.
  const KeyValueStorage* storage_ = nullptr;
  PianoAppServices services_;
  AboutIcons icons_;
  std::unique_ptr<ActorLink> actor_;
  std::vector<KeyNote> key_hints_;
  std::vector<PerformanceAction> pending_performance_;
  std::vector<UiAction> pending_ui_;
  UiPassOutput pass_output_;
  SettingsState settings_;
  std::optional<std::string> cjk_font_path_;
  ComputerKeyboardTracker keyboard_;
  AppPalette palette_ = AppPalette::dark();
  StyleKey style_key_;
  WindowHooks hooks_;
  UiDraft committed_draft_;
  bool open_failed_ = false;
  // The number of the last open, and of the last whose opener failed after
  // it started (set on the opener's waiting thread).
  std::uint64_t opens_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> failed_open_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool software_rendering_ = false;
  std::optional<UiDraft> working_draft_;
  // The first pass's draft, committed at the end of the frame: later passes
  // of the frame redraw from the committed one, and what they change is
  // dropped with their output.
  std::optional<UiDraft> first_pass_draft_;
  UiLocale system_locale_ = UiLocale::English;
};

// The path of the sample set's NOTICE file when the library names a folder.
std::optional<std::filesystem::path> notice_path_of(const BankStatus& library);

}  // namespace tambrelo
