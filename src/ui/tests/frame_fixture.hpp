#pragma once
// The records a frame context points at, for the tests, the looks and the
// benchmarks of the screens: each one settable, the context pointing at all.

#include <cstdint>
#include <string>

#include "app/passes/frame_records.hpp"

namespace tambrelo::ui::test {

// The records a frame context points at, each settable by a test.
struct FrameRecords {
  AppSettings settings;
  AudioOutputState output = AudioOutputState::connecting();
  RuntimeStatus status;
  KeyboardSnapshot keyboard;
  BankStatus library{BankStatus::Ready{BankSource::built_in()}};
  RuntimeDiagnostics diagnostics;
  UiFrameContext frame;

  FrameRecords() {
    frame.settings = &settings;
    frame.audio_output = &output;
    frame.status = &status;
    frame.keyboard = &keyboard;
    frame.library = &library;
    frame.diagnostics = &diagnostics;
    frame.software_host = true;
  }
  FrameRecords(const FrameRecords&) = delete;

  static AudioOutputState ready(std::uint32_t rate, std::uint32_t voices = 0, std::string device = "CI") {
    AudioOutputState::Ready r;
    r.device = std::move(device);
    r.sample_rate_hz = rate;
    r.active_voices = voices;
    return {std::move(r)};
  }
  // Ready on a stream whose own buffer is known.
  static AudioOutputState running(std::uint32_t rate, std::uint32_t buffer_frames) {
    AudioOutputState output = ready(rate);
    std::get<AudioOutputState::Ready>(output.value).buffer_frames = buffer_frames;
    return output;
  }
  void sound(std::uint8_t note) { keyboard.keys[note - KeyboardSnapshot::kLowestNote].state = KeyDrawState::Sounding; }
};

}  // namespace tambrelo::ui::test
