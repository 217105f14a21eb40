#pragma once
// The middle of the deck: the computer keyboard's octave with its step
// buttons and the range it plays, the note-label and key-hint chips, and
// below them, from 250 px, the key caps of what the keys do. Interface
// thread, inside a pass.

#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

// How the region's width w sets the rows: both rows from 250 px, each
// min(w, 390) wide behind an indent of 0.45 of what is left (to 1/32 px).
struct ComputerControlsLayout {
  bool wide = false;
  float row_width = 0.0f;
  float indent = 0.0f;
  float top_gap = 0.0f;
  bool escape_hint = false;  // rows of 340 px or more
};
ComputerControlsLayout computer_controls_layout(float width);

void show_computer_controls(toolkit::Region& ui, const AppStrings& strings, const AppPalette& palette,
                            const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

}  // namespace tambrelo::ui
