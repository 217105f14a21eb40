#pragma once
// What the actor's sound tests share: waiting for a condition, the action a
// computer key gives, and the output's state.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/controller_io/performance_actor_handle.hpp"
#include "performance/computer_keyboard.hpp"
#include "settings/app_settings.hpp"
#include "support/eventually.hpp"

namespace tambrelo::test {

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

// Why the output is not ready, as far as the status says.
inline std::string output_state_text(const RuntimeStatus& status) {
  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&status.output.value))
    return "failed: " + failed->message;
  return std::holds_alternative<AudioOutputState::Connecting>(status.output.value) ? "connecting" : "ready";
}

// The ready output's record, or null.
inline const AudioOutputState::Ready* ready_output(const RuntimeStatus& status) {
  return std::get_if<AudioOutputState::Ready>(&status.output.value);
}

}  // namespace tambrelo::test
