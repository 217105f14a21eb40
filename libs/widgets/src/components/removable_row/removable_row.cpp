/*
 * Shows a pill-shaped chip with an optional icon or dot, a label and an optional remove button.
 * RemovableRow::show measures the label, allocates the chip, registers the button over it, and
 * then paints if the chip is visible. Nothing is removed here: a click on the button only sets
 * removed in the output, and the caller has to act on it.
 */
#include "tambrelo/widgets/components/removable_row/removable_row.hpp"

#include <cmath>
#include <string>

#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Rect;

constexpr IconId kRemoveIcon = 76;

}  // namespace

// The three named sizes ignore comfortable; any other size value uses it to choose between 28 and
// 24.
float removable_row_height(ButtonSize size, bool comfortable) {
  switch (size) {
    case ButtonSize::Small: return 24.0f;
    case ButtonSize::Medium: return 28.0f;
    case ButtonSize::Large: return 34.0f;
    default: return comfortable ? 28.0f : 24.0f;
  }
}

RemovableRowOutput RemovableRow::show(toolkit::Region& region) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  const bool enabled = region.is_enabled();
  // Icon ids from kNoIcon upwards mean that there is no icon.
  const bool has_icon = icon < kNoIcon;
  const Color32 label_color = selected ? t.primary_text : t.text;

  // Layout.
  const auto galley = ctx.layout_single_line(label, toolkit::FontId::proportional(12.0f), label_color);
  // These widths have to match the steps that x takes while painting, or the label drifts from its
  // measured place.
  const float leading = has_icon ? 18.0f : dot ? 12.0f : 0.0f;
  // Text, leading part, 18 for the button and 10 of padding at each end: a label 50 wide with icon
  // and button gives 50 + 18 + 18 + 20 = 106.
  const float width = galley->size.x + leading + (removable ? 18.0f : 0.0f) + 20.0f;
  const float height = removable_row_height(size, t.comfortable);
  // Half the height rounds the ends fully; a height of 28 gives a radius of 14.
  const auto radius = toolkit::CornerRadius::same(static_cast<std::uint8_t>(std::lround(height / 2.0f)));

  RemovableRowOutput out;
  auto [rect, chip] =
      region.allocate_exact_size({width, height}, read_only ? toolkit::Sense::hover() : toolkit::Sense::click_sense());
  chip.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, enabled, selected,
                                                          std::string(label)));

  // Remove button, registered after the chip so that it lies on top of it.
  std::optional<toolkit::Response> remove;
  if (removable) {
    const Rect square = Rect::from_center_size({rect.max.x - 12.0f, rect.center().y}, {18.0f, 18.0f});
    // Deriving the id from the chip's keeps the buttons of different chips apart.
    remove = region.interact(square, chip.id().with("remove"), toolkit::Sense::click_sense());
    remove->widget_info(toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Button, enabled, std::string(remove_text)));
    if (remove->clicked() && enabled) {
      consume_activation_keys(region, *remove);
      out.removed = true;
    }
    remove->on_hover_text(remove_text);
  }
  const bool remove_hovered = remove && remove->hovered();

  // The chip drops its hover highlight while the pointer is over the remove button, so only the
  // part that would react lights up. A read-only chip shows no hover at all.
  const float hover =
      read_only ? 0.0f : hover_amount(region, t, chip.id(), enabled && chip.hovered() && !remove_hovered);

  if (region.is_rect_visible(rect)) {
    // Clipping to the chip keeps its contents from painting over neighbours.
    toolkit::Painter p = region.painter().with_clip_rect(rect);
    const Color32 resting = selected ? lerp_color(t.surface_elevated, t.primary, t.dark ? 0.16f : 0.09f)
                                     : lerp_color(t.surface, t.hover, 0.3f);
    const Color32 hovered = selected ? lerp_color(t.surface_elevated, t.primary, t.dark ? 0.24f : 0.14f) : t.hover;
    p.rect_filled(rect, radius, lerp_color(resting, hovered, hover));

    // Leading icon (which wins over the dot), then the label.
    float x = rect.min.x + 10.0f;
    const float cy = rect.center().y;
    if (has_icon) {
      paint_icon(icon, p, Rect::from_center_size({x + 6.5f, cy}, {13.5f, 13.5f}), label_color);
      x += 18.0f;
    } else if (dot) {
      p.circle_filled({x + 3.5f, cy}, 3.2f, *dot);
      x += 12.0f;
    }
    p.galley({x, cy - galley->size.y / 2.0f}, galley);

    if (remove) {
      const toolkit::Pos2 c = remove->rect().center();
      const bool focused = remove->has_focus();
      // Keyboard focus brings up the same disc as hovering, and the ring below is added for focus
      // alone.
      if (remove_hovered || focused) p.circle_filled({c.x, c.y}, 7.5f, t.hover);
      if (focused) p.circle_stroke({c.x, c.y}, 7.5f, toolkit::Stroke(1.25f, t.primary));
      paint_icon(kRemoveIcon, p, Rect::from_center_size({c.x, c.y}, {10.5f, 10.5f}),
                 remove_hovered ? t.text : t.text_muted);
    }

    // A read-only chip gets no focus ring, in line with its hover-only sense above.
    if (!read_only && chip.has_focus()) {
      p.rect_stroke(rect.shrink(0.75f), radius, toolkit::Stroke(1.5f, t.primary), toolkit::StrokeKind::Inside);
    }
  }

  // This is the chip's own response; the button's click is reported only through removed.
  out.response = chip;
  return out;
}

}  // namespace tambrelo::widgets
