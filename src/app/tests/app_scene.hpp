#pragma once
// The application object on the toolkit's headless harness, with a stand-in
// actor that keeps the handle's promises (a channel of 512, a panic that
// travels as a flag, a stopped actor reported in the status), a scripted
// interface root, and a storage that counts what is read and written.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_theme.hpp"
#include "app/runtime/piano_app.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::test {

class FakeActor final : public ActorLink {
 public:
  static constexpr std::size_t kCapacity = 512;

  bool send_action(PerformanceAction action) override {
    if (action.kind == PerformanceActionKind::Panic) {
      reset_requested = true;
      if (on_panic) on_panic();
      return true;
    }
    if (stopped) {
      status_.output = AudioOutputState::failed("performance/audio actor stopped unexpectedly");
      return false;
    }
    // The handle drops note-ons and pedal presses at once and retries the
    // rest for 0.5 ms; nothing reads this channel, so both end the same.
    if (delivered.size() >= kCapacity) {
      ++dropped;
      return false;
    }
    delivered.push_back(std::move(action));
    return true;
  }
  void request(ActorRequest request) override {
    if (stopped) status_.output = AudioOutputState::failed("performance/audio actor stopped unexpectedly");
    requests.push_back(std::move(request));
  }
  void refresh_status() override { ++refreshes; }
  const RuntimeStatus& status() const override { return status_; }
  void set_master_gain(float gain) override { gains.push_back(gain); }

  void fill_channel() {
    while (delivered.size() < kCapacity)
      delivered.push_back(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.5f, "Z"));
  }

  std::vector<PerformanceAction> delivered;
  std::vector<ActorRequest> requests;
  std::vector<float> gains;
  std::size_t dropped = 0;
  std::size_t refreshes = 0;
  bool reset_requested = false;
  bool stopped = false;
  std::function<void()> on_panic;
  RuntimeStatus status_ = RuntimeStatus::waiting();
};

class CountingStorage final : public KeyValueStorage {
 public:
  CountingStorage(std::vector<std::string>* trace = nullptr) : trace_(trace) {}
  std::optional<std::string> get_string(std::string_view key) const override {
    if (trace_) trace_->push_back("settings");
    auto it = values.find(std::string(key));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set_string(std::string_view key, std::string value) override {
    ++writes;
    values[std::string(key)] = std::move(value);
  }
  void remove(std::string_view key) override { values.erase(std::string(key)); }
  void flush() override {}
  std::optional<std::string> write_failure() const override {
    if (file_failure.empty()) return std::nullopt;
    return file_failure;
  }

  std::map<std::string, std::string> values;
  std::string file_failure;  // what the last flush could not write; empty: it wrote
  int writes = 0;

 private:
  std::vector<std::string>* trace_;
};

// What the scripted root does in one pass.
using RootScript = std::function<UiPassOutput(toolkit::Region& root, UiDraft& draft, int pass)>;

struct AppScene {
  toolkit::Harness harness{toolkit::HarnessOptions{{1280.0f, 620.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  std::vector<std::string> trace;
  CountingStorage storage{&trace};
  EnvironmentOverrides overrides;
  int theme_installs = 0;
  RootScript script;
  // The program's own workspace instead of the script, with what the test
  // draws before it.
  bool real_workspace = false;
  std::function<void(toolkit::Region&)> before_workspace;
  std::vector<UiDraft> drafts_seen;  // as each pass found its draft
  std::vector<std::string> opened;
  Status open_result = fail("no handler for this target");
  bool real_opener = false;            // the program's own opener instead of open_result
  FixedEnvironment environment;        // what the actor's start reads
  std::vector<bool> open_failed_seen;  // as each pass found the flag
  std::optional<ActorSpawn> spawned;
  FakeActor* actor = nullptr;
  std::unique_ptr<PianoApp> app;
  // What the desktop speaks; a test that finds controls by their English
  // labels picks English.
  UiLocale system_locale = UiLocale::German;
  // When set, the language comes from these variables by the program's own
  // detection instead of system_locale.
  std::optional<FixedEnvironment> locale_environment;

  PianoAppServices services() {
    PianoAppServices s;
    s.read_overrides = [this] {
      trace.push_back("overrides");
      return overrides;
    };
    s.find_cjk_font = [this]() -> std::optional<FoundFont> {
      trace.push_back("cjk font");
      return std::nullopt;
    };
    s.install_fonts = [this](toolkit::Context& ctx, std::optional<FoundFont> font) {
      trace.push_back("fonts");
      return install_app_fonts(ctx, std::move(font));
    };
    s.workspace.load_icons = [this](toolkit::Context&) {
      trace.push_back("icons");
      return AboutIcons{};
    };
    s.detect_system_locale = [this] {
      trace.push_back("locale");
      if (locale_environment) return resolve_system_locale(UiLocale::System, *locale_environment, {});
      return system_locale;
    };
    s.install_theme = [this](toolkit::Context& ctx, ThemeMode theme, float scale, bool software) {
      trace.push_back("theme");
      ++theme_installs;
      return install_app_theme(ctx, theme, scale, software);
    };
    s.spawn_actor = [this](const ActorSpawn& spawn) -> std::unique_ptr<ActorLink> {
      trace.push_back("actor");
      spawned = spawn;
      auto fake = std::make_unique<FakeActor>();
      actor = fake.get();
      return fake;
    };
    s.workspace.show = [this](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                              UiDraft& draft, const WindowHooks& hooks) {
      drafts_seen.push_back(draft);
      open_failed_seen.push_back(frame.open_failed);
      if (real_workspace) {
        if (before_workspace) before_workspace(root);
        return show_workspace(root, palette, frame, draft, hooks);
      }
      return script ? script(root, draft, root.ctx().current_pass_index()) : UiPassOutput{};
    };
    s.environment = [this]() -> const Environment& { return environment; };
    s.workspace.open = [this](std::string_view target, OpenerExit on_exit) {
      opened.emplace_back(target);
      return real_opener ? open_external(target, std::move(on_exit)) : open_result;
    };
    return s;
  }

  PianoApp& create(bool with_storage = true) {
    app = PianoApp::create(harness.shared_ctx(), with_storage ? &storage : nullptr, WindowHooks{}, false, services());
    return *app;
  }

  const toolkit::FullOutput& frame() {
    return harness.run_ui([this](toolkit::Region& root) { app->update(root); });
  }
};

// The last frame's widget with that label and role.
inline std::optional<toolkit::AccessNode> find_widget(const toolkit::FullOutput& out, std::string_view label,
                                                      toolkit::WidgetRole role) {
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.label == label && n.info.role == role) return n;
  }
  return std::nullopt;
}

inline bool painted(const toolkit::FullOutput& out, std::string_view text) {
  return std::any_of(out.shapes.begin(), out.shapes.end(), [&](const toolkit::ClippedShape& c) {
    const auto* t = std::get_if<toolkit::TextShape>(&c.shape);
    return t != nullptr && t->galley->text == text;
  });
}

// Clicks the widget once it is drawn (a window that just opened lays itself
// out first), then runs the frames that show the result.
inline void click_widget(AppScene& s, std::string_view label, toolkit::WidgetRole role) {
  std::optional<toolkit::AccessNode> n = find_widget(s.harness.output(), label, role);
  for (int i = 0; i < 4 && !n; ++i) {
    s.frame();
    n = find_widget(s.harness.output(), label, role);
  }
  ASSERT_TRUE(n.has_value()) << "nothing labelled " << label;
  s.harness.click(n->rect.center());
  s.frame();
  s.harness.advance(1.0);
  s.frame();
}

}  // namespace tambrelo::test
