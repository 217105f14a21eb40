#include "app/workspace/workspace.hpp"

#include "app/workspace/keyboard_strip.hpp"
#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"

namespace tambrelo {

float central_margin(ResponsiveDensity density) { return density == ResponsiveDensity::Comfortable ? 10.0f : 8.0f; }

KeyboardTexts keyboard_texts(const ui::AppStrings& strings) {
  return {strings[89], strings[90], strings[91], strings[92], strings[93], strings[94]};
}

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                            UiDraft& draft, const WindowHooks& hooks) {
  UiPassOutput out;
  const ResponsiveDensity density = responsive_density(root.ctx());
  const KeyboardTexts strings = keyboard_texts(ui::app_strings(frame.locale));

  const toolkit::Frame bar = toolkit::Frame::none().with_fill(palette.surface);
  toolkit::Panel::top(toolkit::Id::make("tambrelo-top-bar"))
      .exact_height(kTopBarHeight)
      .frame(bar)
      .show_inside(root, [&](toolkit::Region& top) {
        // The bar moves the window: the shell drags by this widget, and the
        // program's own host asks for the drag through its hook.
        const toolkit::Response drag =
            top.interact(top.max_rect(), toolkit::Id::make(kTitleBarDragId), toolkit::Sense{true, true, false});
        if (drag.drag_started() && hooks.drag) hooks.drag();
      });
  toolkit::Panel::bottom(toolkit::Id::make("tambrelo-status-bar"))
      .exact_height(kStatusBarHeight)
      .frame(bar)
      .show_inside(root, [](toolkit::Region&) {});
  toolkit::Panel::central()
      .frame(toolkit::Frame::none()
                 .with_fill(palette.background)
                 .with_inner_margin(toolkit::Margin::same(central_margin(density))))
      .show_inside(root, [&](toolkit::Region& stage) {
        show_keyboard_strip(stage, palette, strings, frame, draft, out.performance_actions,
                            density != ResponsiveDensity::Comfortable);
      });
  return out;
}

}  // namespace tambrelo
