#pragma once
// What the frame update hands the interface root each pass, and what one
// pass gives back.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/passes/ui_draft.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/runtime/ui_action.hpp"
#include "app/status/runtime_status.hpp"
#include "app/workspace/about_icons.hpp"
#include "performance/performance_action.hpp"
#include "settings/app_settings.hpp"
#include "tambrelo/toolkit/platform.hpp"

namespace tambrelo {

// The window functions of the program's own window host; both absent under
// the toolkit's native runner.
struct WindowHooks {
  std::function<void()> drag;
  std::function<void(toolkit::ResizeDirection)> resize;
};

// The part of the application the pages read.
struct AppView {
  const AboutIcons* icons = nullptr;
};

// A read-only view of the application's state for one pass; everything it
// points at lives in the application object.
struct UiFrameContext {
  std::optional<std::filesystem::path> notice_path;
  const std::optional<std::string>* font_note = nullptr;  // the CJK font's path
  const std::optional<std::string>* settings_load_note = nullptr;
  const std::optional<std::string>* settings_save_note = nullptr;
  std::span<const AudioDeviceEntry> output_devices;
  std::span<const MidiPortEntry> midi_ports;
  std::span<const KeyNote> key_hints;
  const AppSettings* settings = nullptr;
  const AudioOutputState* audio_output = nullptr;
  const OutputScanState* device_scan = nullptr;
  const RuntimeStatus* status = nullptr;
  const KeyboardSnapshot* keyboard = nullptr;
  const BankStatus* library = nullptr;
  const RuntimeDiagnostics* diagnostics = nullptr;
  AppView app;
  UiLocale locale = UiLocale::English;
  bool software_host = false;
  bool open_failed = false;
};

// The records of a status snapshot and the effective settings, which must
// outlive the frame; the other members keep their defaults.
inline UiFrameContext frame_of_status(const RuntimeStatus& status, const AppSettings& settings) {
  UiFrameContext frame;
  frame.output_devices = status.output_devices;
  frame.midi_ports = status.midi_ports;
  frame.settings = &settings;
  frame.audio_output = &status.output;
  frame.device_scan = &status.output_scan;
  frame.status = &status;
  frame.keyboard = &status.keyboard;
  frame.library = &status.piano_library;
  frame.diagnostics = &status.diagnostics;
  return frame;
}

struct UiPassOutput {
  std::vector<UiAction> ui_actions;
  std::vector<PerformanceAction> performance_actions;
};

}  // namespace tambrelo
