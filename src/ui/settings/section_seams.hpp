#pragma once
// The bodies of the Appearance and Performance sections, which the settings
// window shows in its pane.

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
