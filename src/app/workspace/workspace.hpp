#pragma once
// The interface root: the top bar and the status bar along the window's
// edges, the central panel with the stage, and the density they are laid
// out in.

#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/workspace/responsive_density.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo {

// The window shell drags the window by the widget of this id.
inline constexpr std::string_view kTitleBarDragId = "tambrelo-titlebar-drag";
inline constexpr float kTopBarHeight = 44.0f;
inline constexpr float kStatusBarHeight = 29.0f;

// The central panel's inner margin.
float central_margin(ResponsiveDensity density);

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                            UiDraft& draft, const WindowHooks& hooks);

}  // namespace tambrelo
