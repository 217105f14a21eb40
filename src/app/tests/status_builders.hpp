#pragma once
// Small status builders for the interface's tests: the keyboard as the actor
// would publish it, from held and pedal-kept notes, and the frame records of
// a status snapshot and settings as the application hands them over.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "app/passes/frame_records.hpp"
#include "app/status/runtime_status.hpp"
#include "performance/adapter/keyboard_snapshot.hpp"
#include "settings/app_settings.hpp"

namespace tambrelo::test {

// Held notes sound at the velocity; kept notes sound on the pedal alone,
// which is then down.
inline KeyboardSnapshot keyboard_with(std::initializer_list<std::uint8_t> held,
                                      std::initializer_list<std::uint8_t> kept = {}, float velocity = 0.8f) {
  KeyboardSnapshot snapshot;
  for (std::uint8_t note : held)
    snapshot.keys[note - KeyboardSnapshot::kLowestNote] = {velocity, 1, KeyDrawState::Sounding};
  for (std::uint8_t note : kept) {
    snapshot.keys[note - KeyboardSnapshot::kLowestNote] = {velocity, 0, KeyDrawState::Sustained};
  }
  snapshot.pedal_down = kept.size() > 0;
  return snapshot;
}

// Every record of the frame points into the status and settings, which
// outlive it; the output is ready unless the test says otherwise.
struct StageStatus {
  RuntimeStatus status = ready_status();
  AppSettings settings;
  std::span<const KeyNote> key_hints;
  bool software_host = false;

  static RuntimeStatus ready_status() {
    RuntimeStatus s;
    AudioOutputState::Ready ready;
    ready.device = "CI";
    ready.sample_rate_hz = 48000;
    ready.buffer_frames = 256;
    ready.channels = 2;
    s.output.value = ready;
    s.output_scan.value = OutputScanState::Done{};
    return s;
  }
  UiFrameContext frame() const {
    UiFrameContext f = frame_of_status(status, settings);
    f.key_hints = key_hints;
    f.software_host = software_host;
    return f;
  }
};

}  // namespace tambrelo::test
