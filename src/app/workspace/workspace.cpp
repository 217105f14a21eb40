/*
 * Lays out one pass of the window: a top bar, a status bar and the stage between them. The stage
 * changes the caller's draft and adds its actions to the output, which is returned for the caller
 * to carry out.
 */
#include "app/workspace/workspace.hpp"

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/stage/stage_layout.hpp"

namespace tambrelo {

float central_margin(ResponsiveDensity density) { return density == ResponsiveDensity::Comfortable ? 10.0f : 8.0f; }

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                            UiDraft& draft, const WindowHooks& hooks) {
  UiPassOutput out;
  // Read once per pass, so the margin and the stage agree on the layout.
  const ResponsiveDensity density = responsive_density(root.ctx());
  const ui::AppStrings& strings = ui::app_strings(frame.locale);

  const toolkit::Frame bar = toolkit::Frame::none().with_fill(palette.surface);
  toolkit::Panel::top(toolkit::Id::make("tambrelo-top-bar"))
      .exact_height(kTopBarHeight)
      .frame(bar)
      .show_inside(root, [&](toolkit::Region& top) {
        // The bar moves the window: the shell drags by this widget, and the
        // program's own host asks for the drag through its hook.
        const toolkit::Response drag =
            top.interact(top.max_rect(), toolkit::Id::make(kTitleBarDragId), toolkit::Sense{true, true, false});
        // The hook may be empty, and it is called only on the pass where the drag begins.
        if (drag.drag_started() && hooks.drag) hooks.drag();
      });
  toolkit::Panel::bottom(toolkit::Id::make("tambrelo-status-bar"))
      .exact_height(kStatusBarHeight)
      .frame(bar)
      .show_inside(root, [](toolkit::Region&) {});
  // Comes after both bars because it takes the room they leave; shown earlier, it would claim
  // their space.
  toolkit::Panel::central()
      .frame(toolkit::Frame::none()
                 .with_fill(palette.background)
                 .with_inner_margin(toolkit::Margin::same(central_margin(density))))
      .show_inside(root, [&](toolkit::Region& stage) {
        ui::show_stage(stage, frame, palette, strings, draft, density, out.ui_actions, out.performance_actions);
      });
  return out;
}

}  // namespace tambrelo
