#pragma once
// A frame context over plain status records, as the application builds it
// for a pass.

#include "app/passes/frame_records.hpp"

namespace tambrelo::ui::test {

inline UiFrameContext selector_frame_context(const RuntimeStatus& status, const AppSettings& settings,
                                             UiLocale locale) {
  UiFrameContext f;
  f.output_devices = status.output_devices;
  f.midi_ports = status.midi_ports;
  f.settings = &settings;
  f.audio_output = &status.output;
  f.device_scan = &status.output_scan;
  f.status = &status;
  f.keyboard = &status.keyboard;
  f.library = &status.piano_library;
  f.diagnostics = &status.diagnostics;
  f.locale = locale;
  return f;
}

}  // namespace tambrelo::ui::test
