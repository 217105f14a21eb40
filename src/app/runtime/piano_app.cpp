#include "app/runtime/piano_app.hpp"

#include <type_traits>

#include "app/controller_io/actor_startup.hpp"
#include "app/runtime/app_theme.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

constexpr std::string_view kRuntimeTarget = "tambrelo::app::runtime";

std::unique_ptr<ActorLink> spawn_program_actor(ActorSpawn spawn) {
  std::shared_ptr<toolkit::Context> ctx = std::move(spawn.ctx);
  RepaintCallback repaint;
  if (ctx) {
    repaint = [ctx] { ctx->request_repaint(); };
  }
  return link_actor(
      PerformanceActorHandle::spawn(spawn.patch, spawn.master_gain, std::move(spawn.config), std::move(repaint)));
}

}  // namespace

PianoAppServices::PianoAppServices() : install_theme(install_app_theme), spawn_actor(spawn_program_actor) {}

std::optional<std::filesystem::path> notice_path_of(const BankStatus& library) {
  auto folder_of = [](const BankSource& source) -> std::optional<std::filesystem::path> {
    if (const auto* external = std::get_if<BankSource::ExternalManifest>(&source.value)) {
      return external->root;
    }
    return std::nullopt;
  };
  std::optional<std::filesystem::path> folder;
  if (const auto* ready = std::get_if<BankStatus::Ready>(&library.value)) {
    folder = folder_of(ready->source);
  } else if (const auto* degraded = std::get_if<BankStatus::Degraded>(&library.value)) {
    folder = folder_of(degraded->source);
  } else if (const auto* invalid = std::get_if<BankStatus::Invalid>(&library.value)) {
    folder = invalid->root;
  }
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "NOTICE";
}

std::unique_ptr<PianoApp> PianoApp::create(std::shared_ptr<toolkit::Context> ctx, KeyValueStorage* storage,
                                           WindowHooks hooks, bool software_rendering, PianoAppServices services) {
  std::unique_ptr<PianoApp> app(new PianoApp());
  toolkit::Context& context = *ctx;

  // 1. The stored settings, or the defaults with a notice.
  SettingsLoad load{SettingsLoad::Missing{}};
  if (storage != nullptr) {
    ReadOnlySettingsStore store(*storage);
    load = load_settings(store);
  }
  ResolvedSettings resolved = resolve_loaded_settings(std::move(load));
  // 2-3. The environment's overrides, in the effective record only.
  const EnvironmentOverrides overrides = services.read_overrides();
  app->settings_ = SettingsState::resolve(std::move(resolved), overrides);
  for (const std::string& note : unusable_override_notes(overrides, app->settings_.effective)) {
    log_target(kRuntimeTarget)->warn("{}", note);
  }
  // The output the actor opens, the environment's device included, is the
  // one the interface names.
  AppSettings& started = app->settings_.effective;
  started.preferred_audio_output = start_output_device(started.preferred_audio_output, services.environment());
  const AppSettings& effective = app->settings_.effective;

  // 4-5. Fonts, with a CJK fallback when the machine has one.
  app->cjk_font_path_ = services.install_fonts(context, services.find_cjk_font());
  // 6. The About page's icons.
  app->icons_ = services.workspace.load_icons(context);
  // 7. The language "system" stands for, once per run.
  app->system_locale_ = services.detect_system_locale();
  // 8-9. The look, and what it was installed for.
  app->palette_ = services.install_theme(context, effective.theme, effective.ui_scale, software_rendering);
  app->style_key_ = {effective.ui_scale, effective.theme, software_rendering, context.theme()};
  // 10. The performance actor.
  app->actor_ = services.spawn_actor(ActorSpawn{
      effective.selected_patch, effective.master_gain,
      ActorStartConfig{effective.preferred_audio_output, effective.preferred_midi_port, effective.audio_buffer_frames},
      ctx});
  // 11. The key hints of the effective octave.
  app->key_hints_ = collect_key_notes(effective.computer_base_octave);
  // 12-13. The keyboard tracker starts empty; the rest keeps its start values.
  app->keyboard_ = {};
  app->hooks_ = std::move(hooks);
  app->software_rendering_ = software_rendering;
  app->services_ = std::move(services);
  app->ctx_ = std::move(ctx);
  app->storage_ = storage;
  return app;
}

PianoApp::~PianoApp() = default;

void PianoApp::save(KeyValueStorage& storage) {
  // The runner flushes right after: the next frame shows whether the file
  // took the record.
  if (settings_.save(storage) && ctx_) ctx_->request_repaint();
}

UiLocale PianoApp::effective_locale() const {
  const UiLocale locale = settings_.effective.locale;
  return locale == UiLocale::System ? system_locale_ : locale;
}

void PianoApp::send(PerformanceAction action) {
  const bool latch_down =
      action.kind == PerformanceActionKind::Sustain && action.note == 1 && action.source == PerformanceSource::Pointer;
  // A latch the actor never received must not show as engaged.
  if (!actor_->send_action(std::move(action)) && latch_down) {
    committed_draft_.sustain_latched = 0;
  }
}

void PianoApp::apply_ui_action(UiAction action) {
  AppSettings& effective = settings_.effective;
  AppSettings& persisted = settings_.persisted;
  auto both = [&](auto set) {
    set(effective);
    set(persisted);
  };
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ui_action::SelectPatch>) {
          both([&](AppSettings& s) { s.selected_patch = a.patch; });
          actor_->request(SelectPatch{a.patch});
        } else if constexpr (std::is_same_v<A, ui_action::RetryAudio>) {
          actor_->request(RetryAudio{});
        } else if constexpr (std::is_same_v<A, ui_action::SetMasterGain>) {
          const float gain = normalize_master_gain(a.gain);
          both([&](AppSettings& s) { s.master_gain = gain; });
          actor_->set_master_gain(gain);
        } else if constexpr (std::is_same_v<A, ui_action::RefreshOutputs>) {
          actor_->request(RefreshOutputs{});
        } else if constexpr (std::is_same_v<A, ui_action::SelectOutput>) {
          assign_preferred_audio_output(effective, persisted, a.device);
          actor_->request(SelectOutput{std::move(a.device)});
        } else if constexpr (std::is_same_v<A, ui_action::SetBufferFrames>) {
          const std::uint32_t frames = nearest_buffer_frames(a.frames);
          both([&](AppSettings& s) { s.audio_buffer_frames = frames; });
          actor_->request(SetBufferFrames{frames});
        } else if constexpr (std::is_same_v<A, ui_action::RefreshMidi>) {
          actor_->request(RefreshMidi{});
        } else if constexpr (std::is_same_v<A, ui_action::SelectMidiPort>) {
          both([&](AppSettings& s) { s.preferred_midi_port = a.port; });
          actor_->request(SelectMidiPort{std::move(a.port)});
        } else if constexpr (std::is_same_v<A, ui_action::DisconnectMidi>) {
          both([](AppSettings& s) { s.preferred_midi_port.reset(); });
          actor_->request(SelectMidiPort{std::nullopt});
        } else if constexpr (std::is_same_v<A, ui_action::OpenExternal>) {
          const std::uint64_t open = ++opens_;
          std::weak_ptr<toolkit::Context> ctx = ctx_;
          OpenerExit on_exit = [failed = failed_open_, open, ctx,
                                target = replace_invalid_utf8(a.target)](Status ended) {
            if (ended) return;
            log_target(kRuntimeTarget)->error("could not open {}: {}", target, ended.error().message);
            failed->store(open);
            if (std::shared_ptr<toolkit::Context> c = ctx.lock()) c->request_repaint();
          };
          const Status opened = services_.workspace.open(a.target, std::move(on_exit));
          if (!opened) {
            log_target(kRuntimeTarget)
                ->error("could not open {}: {}", replace_invalid_utf8(a.target), opened.error().message);
          }
          open_failed_ = !opened;
        } else if constexpr (std::is_same_v<A, ui_action::Panic>) {
          // A panic travels as a flag: a full channel cannot lose it.
          actor_->send_action(PerformanceAction::pointer(PerformanceActionKind::Panic, 0, 0.0f));
          committed_draft_.pointer_note_held = 0;
          committed_draft_.sustain_latched = 0;
        } else if constexpr (std::is_same_v<A, ui_action::SetTheme>) {
          both([&](AppSettings& s) { s.theme = a.theme; });
        } else if constexpr (std::is_same_v<A, ui_action::SetLocale>) {
          both([&](AppSettings& s) { s.locale = a.locale; });
        } else if constexpr (std::is_same_v<A, ui_action::SetUiScale>) {
          const float scale = nearest_ui_scale(a.scale);
          both([&](AppSettings& s) { s.ui_scale = scale; });
        } else if constexpr (std::is_same_v<A, ui_action::SetKeyboardVelocity>) {
          const float velocity = normalize_velocity(a.velocity);
          both([&](AppSettings& s) { s.computer_velocity = velocity; });
        } else if constexpr (std::is_same_v<A, ui_action::ShiftOctave>) {
          // Summed in int: a large step must not wrap around.
          const std::int8_t octave =
              clamp_base_octave(static_cast<int>(effective.computer_base_octave) + static_cast<int>(a.step));
          both([&](AppSettings& s) { s.computer_base_octave = octave; });
          key_hints_ = collect_key_notes(octave);
        } else if constexpr (std::is_same_v<A, ui_action::SetShowNoteLabels>) {
          both([&](AppSettings& s) { s.show_note_labels = a.show; });
        } else if constexpr (std::is_same_v<A, ui_action::SetShowKeyboardHints>) {
          both([&](AppSettings& s) { s.show_keyboard_hints = a.show; });
        }
      },
      action);
}

// ---- The frame update -------------------------------------------------------

void PianoApp::keep_style(toolkit::Context& ctx) {
  const AppSettings& effective = settings_.effective;
  const StyleKey now{effective.ui_scale, effective.theme, software_rendering_, ctx.theme()};
  if (now == style_key_) {
    return;
  }
  palette_ = services_.install_theme(ctx, effective.theme, effective.ui_scale, software_rendering_);
  style_key_ = {effective.ui_scale, effective.theme, software_rendering_, ctx.theme()};
}

void PianoApp::first_pass_work(toolkit::Context& ctx) {
  // 1. The actor's status, when its lock is free right now; whether the
  // preferences file could be written.
  actor_->refresh_status();
  if (storage_ != nullptr) settings_.note_storage_write(storage_->write_failure());
  // An opener that started and then found nothing to open the file with.
  if (opens_ != 0 && failed_open_->load() == opens_) open_failed_ = true;
  // 2. Nothing of the last frame is left to send.
  pending_performance_.clear();
  pending_ui_.clear();
  pass_output_ = {};
  // 3. The performance surface keeps the vertical arrows.
  const std::optional<toolkit::Id> focused = ctx.focused();
  lock_performance_focus(ctx, focused);
  // 4. Whether typing plays.
  const bool overlay_open = committed_draft_.open_overlay() != OverlayKind::None;
  const bool text_entry = ctx.wants_keyboard_input();
  const bool playing = !overlay_open && !text_entry && (!focused || *focused == performance_focus_id());
  // 5. The computer keyboard.
  const AppSettings& effective = settings_.effective;
  std::vector<PerformanceAction> keys =
      track_computer_keyboard(keyboard_, ctx, effective.computer_base_octave, effective.computer_velocity,
                              overlay_open || text_entry, !playing);
  pending_performance_.insert(pending_performance_.end(), std::make_move_iterator(keys.begin()),
                              std::make_move_iterator(keys.end()));
  // 6. Shortcuts, at most once each per frame, in this order.
  if (playing) {
    const toolkit::InputState& input = ctx.input();
    const float velocity = effective.computer_velocity;
    if (input.num_presses(toolkit::Key::Escape) > 0) {
      pending_ui_.emplace_back(ui_action::Panic{});
    }
    if (input.num_presses(toolkit::Key::PageUp) > 0) {
      pending_ui_.emplace_back(ui_action::ShiftOctave{1});
    }
    if (input.num_presses(toolkit::Key::PageDown) > 0) {
      pending_ui_.emplace_back(ui_action::ShiftOctave{-1});
    }
    if (input.num_presses(toolkit::Key::ArrowUp) > 0) {
      pending_ui_.emplace_back(ui_action::SetKeyboardVelocity{std::min(1.0f, std::max(0.05f, velocity + 0.05f))});
    }
    if (input.num_presses(toolkit::Key::ArrowDown) > 0) {
      pending_ui_.emplace_back(ui_action::SetKeyboardVelocity{std::min(1.0f, std::max(0.05f, velocity - 0.05f))});
    }
  }
  // 7. The working draft.
  working_draft_ = committed_draft_;
}

void PianoApp::update(toolkit::Region& root) {
  toolkit::Context& ctx = root.ctx();
  // 1. The style follows the settings and the desktop's theme.
  keep_style(ctx);
  root.set_style(ctx.style());
  // 2. Once a frame.
  const int pass = ctx.current_pass_index();
  if (pass == 0) {
    first_pass_work(ctx);
  } else if (working_draft_) {
    working_draft_ = committed_draft_;
  }
  // 3-5. What the pass shows.
  TAMBRELO_INVARIANT(working_draft_.has_value(), "logical UI pass must have a working UiDraft");
  const RuntimeStatus& status = actor_->status();
  UiFrameContext frame = frame_of_status(status, settings_.effective);
  frame.notice_path = notice_path_of(status.piano_library);
  frame.font_note = &cjk_font_path_;
  frame.settings_load_note = &settings_.load_notice;
  frame.settings_save_note = &settings_.save_notice;
  frame.key_hints = key_hints_;
  frame.app.icons = &icons_;
  frame.locale = effective_locale();
  frame.software_host = software_rendering_;
  frame.open_failed = open_failed_;
  // 6-7. The interface root; only the first pass's output counts.
  UiPassOutput fresh = services_.workspace.show(root, palette_, frame, *working_draft_, hooks_);
  stage_ui_pass_output(ctx, pass_output_, std::move(fresh));
  if (pass == 0) {
    first_pass_draft_ = working_draft_;
  }
  // 8. A pass that will be discarded sends nothing.
  if (ctx.will_discard()) {
    return;
  }
  // 9. The final pass commits the first pass's draft.
  TAMBRELO_INVARIANT(working_draft_.has_value(), "final UI pass must commit a working UiDraft");
  working_draft_.reset();
  committed_draft_ = *first_pass_draft_;
  first_pass_draft_.reset();
  // 10. Send and apply, in this order.
  const bool applies_ui_actions = !pending_ui_.empty() || !pass_output_.ui_actions.empty();
  send_all();
  // What this frame drew shows the state from before its actions: the next
  // frame shows them, even when no other event comes.
  if (applies_ui_actions) ctx.request_repaint();
}

void PianoApp::send_all() {
  std::vector<PerformanceAction> performance = std::move(pending_performance_);
  std::vector<UiAction> ui = std::move(pending_ui_);
  UiPassOutput kept = std::move(pass_output_);
  pending_performance_.clear();
  pending_ui_.clear();
  pass_output_ = {};
  for (PerformanceAction& action : performance) {
    send(std::move(action));
  }
  for (UiAction& action : ui) {
    apply_ui_action(std::move(action));
  }
  for (PerformanceAction& action : kept.performance_actions) {
    send(std::move(action));
  }
  for (UiAction& action : kept.ui_actions) {
    apply_ui_action(std::move(action));
  }
}

}  // namespace tambrelo
