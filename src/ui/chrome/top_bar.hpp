#pragma once
// The program's own title bar along the window's top edge: the logo and the
// name, a drag area that moves the window and maximises or restores it on a
// double click, the theme, About and Settings buttons, and the three round
// window controls; and the resize bands along the window's edges.
// Interface thread only, inside a pass.

#include <functional>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/passes/ui_draft.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/platform.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

// The window shell drags the window by the widget of this id.
inline constexpr std::string_view kTitleBarDragId = "tambrelo-titlebar-drag";
inline constexpr std::string_view kTopBarId = "tambrelo-topbar";
inline constexpr float kTopBarHeight = 44.0f;

enum class WindowControlKind : std::uint8_t { Close = 0, Minimize = 1, Maximize = 2 };

// The fill of a control: its own colour while the window has the focus,
// grey otherwise; pressed, the colour bytes times 0.8 at alpha 204.
toolkit::Color32 window_control_fill(WindowControlKind kind, bool dark, bool focused, bool pressed);

// Shows the bar on top of the root and appends what its buttons ask for.
// The drag hook, when there is one, moves the window instead of the
// start-drag command.
void top_bar(toolkit::Region& root, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
             UiDraft& draft, std::vector<UiAction>& ui_actions, const std::function<void()>& drag_hook);

// The 55 x 26 block of minimise, maximise or restore, and close, at the
// region's next place.
void window_controls(toolkit::Region& region, const AppPalette& palette, const AppStrings& strings, bool maximised,
                     bool focused);

// The resize cursor over the window's edge bands, and a resize begun by a
// press there (through the hook when there is one); nothing while the
// window is maximised or full screen or the pointer is away.
void window_edge_resize(toolkit::Context& ctx, const std::function<void(toolkit::ResizeDirection)>& resize_hook);

}  // namespace tambrelo::ui
