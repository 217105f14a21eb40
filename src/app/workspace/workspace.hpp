#pragma once
// The interface root: the top bar and the status bar along the window's
// edges, the central panel with the stage, and the density they are laid
// out in.

#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/workspace/responsive_density.hpp"
#include "ui/chrome/status_bar.hpp"
#include "ui/chrome/top_bar.hpp"
#include "ui/foundation/app_strings.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo {

using ui::kStatusBarHeight;
using ui::kTitleBarDragId;
using ui::kTopBarHeight;

// The central panel's inner margin.
float central_margin(ResponsiveDensity density);

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                            UiDraft& draft, const WindowHooks& hooks);

}  // namespace tambrelo
