#pragma once
// The computer keyboard on the interface side: when typing plays notes, what
// happens to held keys when the window loses focus, the performance surface's
// hold on the vertical arrows, and which pass's output counts. Interface
// thread, first pass of a frame.

#include <optional>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "performance/computer_keyboard.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo {

inline constexpr std::string_view kPerformanceFocusId = "tambrelo-performance-focus";
toolkit::Id performance_focus_id();

// Kept by the application between frames: the held keys with the notes
// their presses started, the pedal, and the window focus of the last frame.
struct ComputerKeyboardTracker {
  ComputerKeyboardState keys;
  bool had_focus = false;
};

// The frame's key events in the keyboard map's terms (positions first).
FrameInput frame_input_of(const toolkit::InputState& input);

// Note-offs for the held keys, the pedal up when Space was held, then the
// focus release; the tracker is left empty.
std::vector<PerformanceAction> release_held_keys(ComputerKeyboardTracker& tracker);

// Typing elsewhere blocks notes; suppressed blocks the pedal. Releases always
// pass, and losing the window focus releases everything.
std::vector<PerformanceAction> track_computer_keyboard(ComputerKeyboardTracker& tracker, toolkit::Context& ctx,
                                                       std::int8_t base_octave, float velocity, bool typing_elsewhere,
                                                       bool suppressed);

// While the performance surface has focus, the vertical arrows stay with it.
void lock_performance_focus(toolkit::Context& ctx, std::optional<toolkit::Id> focused);

// The first pass's output replaces the kept one; later passes' are dropped.
void stage_ui_pass_output(toolkit::Context& ctx, UiPassOutput& stored, UiPassOutput fresh);

}  // namespace tambrelo
