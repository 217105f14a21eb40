#pragma once
// The keyboard region at the bottom of the stage: the 88-key surface in its
// frame and header bar, scrolled sideways when the stage is narrower than
// the keys, or a miniature placeholder when the stage is too short for them.

#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "performance/keyboard/keyboard_surface.hpp"
#include "ui/foundation/app_strings.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::ui {

inline constexpr const char* kVelvetLiveId = "tambrelo-velvet-live";
inline constexpr const char* kKeyScrollId = "tambrelo-88-key-scroll";

KeyboardColors keyboard_colors(const AppPalette& palette);

// The space a scroll bar takes beside the contents in this style.
float scroll_bar_thickness(const toolkit::Style& style);

// The keyboard's height for a stage of w by h, or none when fewer than 96 px
// remain for the keys.
struct KeyboardStripBudget {
  float budget = 0.0f;  // B: the height the strip may use inside its frame
  float scroll_bar = 0.0f;  // U
  std::optional<float> keys;  // K
};
KeyboardStripBudget keyboard_strip_budget(float w, float h, float scroll_bar, bool compact);

// The keyboard's accessibility texts from the pass's table.
KeyboardTexts keyboard_texts(const AppStrings& strings);

void show_keyboard_strip(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, UiDraft& draft,
                         std::vector<PerformanceAction>& performance_actions, bool compact);

}  // namespace tambrelo::ui
