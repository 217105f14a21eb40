#pragma once
// The bodies of the settings sections. Each comes with its own page; until
// then this build draws an empty region in its place, so the window, its
// navigation and its scrolling work around an empty pane.

#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

void appearance_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                        const UiFrameContext& frame, std::vector<UiAction>& ui_actions);
void performance_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

}  // namespace tambrelo::ui
