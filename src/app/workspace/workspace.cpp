#include "app/workspace/workspace.hpp"

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "ui/about/about_page.hpp"
#include "ui/chrome/status_bar.hpp"
#include "ui/chrome/top_bar.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/settings_window.hpp"
#include "ui/stage/stage_layout.hpp"

namespace tambrelo {

float central_margin(ResponsiveDensity density) { return density == ResponsiveDensity::Comfortable ? 10.0f : 8.0f; }

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                            UiDraft& draft, const WindowHooks& hooks) {
  UiPassOutput out;
  const ResponsiveDensity density = responsive_density(root.ctx());
  const ui::AppStrings& strings = ui::app_strings(frame.locale);

  ui::top_bar(root, palette, strings, frame, draft, out.ui_actions, hooks.drag);
  ui::status_bar(root, palette, strings, frame);
  toolkit::Panel::central()
      .frame(toolkit::Frame::none()
                 .with_fill(palette.background)
                 .with_inner_margin(toolkit::Margin::same(central_margin(density))))
      .show_inside(root, [&](toolkit::Region& stage) {
        ui::show_stage(stage, frame, palette, strings, draft, density, out.ui_actions, out.performance_actions);
      });
  if (draft.open_overlay() == OverlayKind::Settings) {
    ui::settings_window(root.ctx(), palette, strings, frame, draft, out.ui_actions);
  } else if (std::optional<std::string> open = ui::about_modal(root.ctx(), palette, strings, frame, draft)) {
    out.ui_actions.emplace_back(ui_action::OpenExternal{std::move(*open)});
  }
  ui::window_edge_resize(root.ctx(), hooks.resize);
  return out;
}

}  // namespace tambrelo
