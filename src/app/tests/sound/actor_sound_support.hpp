#pragma once
// What the actor's sound tests share: waiting for a condition, the action a
// computer key gives, and the output's state in words.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/controller_io/performance_actor_handle.hpp"
#include "performance/computer_keyboard.hpp"
#include "settings/app_settings.hpp"

namespace tambrelo::test {

template <class Condition>
bool eventually(Condition condition, Duration limit) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The action one frame's press or release of a computer key gives.
inline PerformanceAction key_action(ComputerKeyboardState& keys, Key key, bool pressed, const AppSettings& settings) {
  FrameInput frame;
  frame.focused = true;
  frame.key_events.push_back(KeyEvent{key, key, pressed, false, {}});
  std::vector<PerformanceAction> actions;
  computer_keyboard_actions(frame, keys, settings.computer_base_octave, settings.computer_velocity, false, false,
                            actions);
  EXPECT_EQ(actions.size(), 1u);
  return actions.empty() ? PerformanceAction::pointer(PerformanceActionKind::Panic, 0, 0.0f) : actions.front();
}

inline std::string describe(const RuntimeStatus& status) {
  std::string text;
  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&status.output.value)) {
    text = "output failed: " + failed->message;
  } else if (std::holds_alternative<AudioOutputState::Connecting>(status.output.value)) {
    text = "output connecting";
  } else {
    text = "output ready";
  }
  if (const auto* failed = std::get_if<OutputScanState::Failed>(&status.output_scan.value)) {
    text += "; scan failed: " + failed->message;
  } else if (!std::holds_alternative<OutputScanState::Done>(status.output_scan.value)) {
    text += "; scan not done";
  }
  return text;
}

// The ready output's record, or null.
inline const AudioOutputState::Ready* ready_output(const RuntimeStatus& status) {
  return std::get_if<AudioOutputState::Ready>(&status.output.value);
}

}  // namespace tambrelo::test
