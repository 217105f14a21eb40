/*
 * Docks a filled panel of fixed height to the top or bottom of a region, runs the caller's
 * contents inside it and then draws a border line along its inner edge.
 */
#include "ui/chrome/bar_panel.hpp"

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"

namespace tambrelo::ui {

void show_bar_panel(toolkit::Region& root, const AppPalette& palette, BarEdge edge, std::string_view id, float height,
                    toolkit::Margin margin, const std::function<void(toolkit::Region&)>& contents) {
  const toolkit::Id panel_id = toolkit::Id::make(id);
  toolkit::Panel panel = edge == BarEdge::Top ? toolkit::Panel::top(panel_id) : toolkit::Panel::bottom(panel_id);
  const toolkit::Rect r = panel.exact_height(height)
                              .frame(toolkit::Frame::none().with_fill(palette.surface).with_inner_margin(margin))
                              .show_inside(root, contents)
                              .rect();
  // The line's pixel row lies just inside the panel.
  const float y = edge == BarEdge::Top ? r.max.y - 0.5f : r.min.y + 0.5f;
  // Drawn after the contents, so it lies over them; a bottom panel starting at y 771 gets its line
  // at 771.5.
  root.painter().line_segment({r.min.x, y}, {r.max.x, y}, toolkit::Stroke(1.0f, palette.border));
}

}  // namespace tambrelo::ui
