/*
 * Draws a message box with an icon, a title, an optional body, and optional dismiss and action
 * buttons. show picks the colours, opens a frame and, once the inner width is known, measures the
 * action's label; callout_metrics then decides between a layout in columns and a stacked one, and
 * whether the action shares the row or gets its own below. The drawing steps share one Parts value
 * and report clicks by setting flags in the output that show returns.
 */
#include "tambrelo/widgets/components/callout/callout.hpp"

#include <algorithm>
#include <cmath>

#include "../text_block.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Layout;
using toolkit::Rect;
using toolkit::Region;

constexpr IconId kDismissIcon = 76;

toolkit::FontFamily button_family(const toolkit::Style& style) {
  auto it = style.text_styles.find(toolkit::TextStyle::Button);
  return it != style.text_styles.end() ? it->second.family : toolkit::FontFamily::proportional();
}

// What one show call passes to its drawing steps. It holds references to that call's locals, so it
// must not outlive it; the methods are const yet can set flags in out, as constness does not reach
// through a reference.
struct Parts {
  const Callout& c;
  const ThemeTokens& t;
  Color32 tone;
  Color32 body;
  CalloutMetrics m;
  bool has_action;
  CalloutOutput& out;

  void dismiss_button(Region& r) const {
    IconButton b;
    b.tooltip = c.dismiss_text;
    b.icon = kDismissIcon;
    b.kind = ButtonKind::Ghost;
    b.size = IconButtonSize::Small;
    if (b.show(r).clicked()) out.dismissed = true;
  }

  void action_button(Region& r, float min_width) const {
    Button b;
    // Needs an action label; both callers run only where has_action holds.
    b.label = *c.action_label;
    // Zero asks for no minimum, which leaves the button as wide as its own content.
    b.min_width = std::isfinite(min_width) && min_width > 0.0f ? min_width : 0.0f;
    b.kind = c.tone == Tone::Danger ? ButtonKind::SoftDanger : ButtonKind::Secondary;
    b.size = ButtonSize::Small;
    if (b.show(r).clicked()) out.action_clicked = true;
  }

  void wide(Region& frame) const {
    frame.with_layout(Layout::left_to_right(toolkit::Align::Min), [&](Region& row) {
      row.set_item_spacing({10.0f, row.spacing().item_spacing.y});
      // Icon cell, with a faint disc behind all but the neutral tone.
      auto [cell, cell_response] = row.allocate_exact_size({24.0f, 22.0f}, toolkit::Sense::hover());
      if (row.is_rect_visible(cell)) {
        if (c.tone != Tone::Neutral) {
          row.painter().circle_filled(cell.center(), 11.0f,
                                      Color32::from_rgba_unmultiplied(tone.r, tone.g, tone.b, t.dark ? 28 : 22));
        }
        paint_icon(callout_icon(c.tone, c.icon), row.painter(), Rect::from_center_size(cell.center(), {15.5f, 15.5f}),
                   tone);
      }

      // Text column of an exact width.
      const float inline_action = m.action_inline && m.action_width > 0.0f ? m.action_width + 10.0f : 0.0f;
      // The icon cell takes 20 + 4 and the spacing 10: with an inner width of 400, a dismiss
      // button and an inline action of 90, the column is 400 - 34 - 30 - 100 = 236. The floor of 1
      // keeps the wrapping width positive.
      const float column = std::max(m.width - 20.0f - 4.0f - 10.0f - m.dismiss_width - inline_action, 1.0f);
      toolkit::Context& ctx = row.ctx();
      const toolkit::WrappedText title = measure_text_block(ctx, c.title, 13.0f, column);
      std::optional<toolkit::WrappedText> body_text;
      if (!c.body.empty()) body_text = measure_text_block(ctx, c.body, 12.0f, column);
      // The 3 px must match the item spacing set in the column below, or the allocated height no
      // longer fits the text drawn there.
      const float height = title.size.y + (body_text ? 3.0f + body_text->size.y : 0.0f);
      row.allocate_region_with_layout({column, height}, Layout::top_down(toolkit::Align::Min), [&](Region& text) {
        text.set_item_spacing({text.spacing().item_spacing.x, 3.0f});
        paint_text_block(text, title, t.text);
        if (body_text) paint_text_block(text, *body_text, body);
      });

      // Buttons at the right.
      if (c.dismissable || (m.action_inline && has_action)) {
        row.with_layout(Layout::right_to_left(toolkit::Align::Min), [&](Region& buttons) {
          buttons.set_item_spacing({6.0f, buttons.spacing().item_spacing.y});
          // The row fills from the right, so the button added first ends up outermost: dismiss at
          // the edge, the action to its left.
          if (c.dismissable) dismiss_button(buttons);
          if (m.action_inline && has_action) action_button(buttons, m.action_width);
        });
      }
    });
  }

  void narrow(Region& frame) const {
    frame.horizontal([&](Region& row) {
      auto [cell, cell_response] = row.allocate_exact_size({18.0f, 18.0f}, toolkit::Sense::hover());
      if (row.is_rect_visible(cell)) paint_icon(callout_icon(c.tone, c.icon), row.painter(), cell, tone);
      if (c.dismissable)
        row.with_layout(Layout::right_to_left(toolkit::Align::Center), [&](Region& r) { dismiss_button(r); });
    });
    // The text stands below the icon row and so gets the full inner width, unlike the column in
    // the wide layout.
    const float width = std::max(frame.available_width(), 1.0f);
    frame.add_space(4.0f);
    text_block(frame, c.title, 13.0f, t.text, width);
    if (!c.body.empty()) {
      frame.add_space(2.0f);
      text_block(frame, c.body, 12.0f, body, width);
    }
  }

  void action_row(Region& frame) const {
    frame.add_space(8.0f);
    frame.horizontal([&](Region& row) {
      row.with_layout(Layout::right_to_left(toolkit::Align::Center), [&](Region& r) {
        // The measured width is capped at the room left: an action of 120 in a 90 px row asks for
        // 90. It is only a minimum, so a long label can still make the button wider.
        action_button(r, std::min(m.action_width, std::max(r.available_width(), 1.0f)));
      });
    });
  }
};

}  // namespace

CalloutMetrics callout_metrics(float inner_width, std::optional<float> action_text_width, bool dismissable) {
  CalloutMetrics m;
  m.width = inner_width;
  m.dismiss_width = dismissable ? 30.0f : 0.0f;
  if (action_text_width) {
    const float text = std::isfinite(*action_text_width) ? *action_text_width : 0.0f;
    // A label 60 px wide gives 82; one of 40 gives the floor of 76. A width that is not finite
    // counts as 0.
    m.action_width = std::max(text + 22.0f, 76.0f);
  }
  m.text_room = inner_width - m.icon_column - m.gap - m.dismiss_width;
  // Inline needs 170 px left for the text: with a text room of 280 and an action of 82, 188 remain
  // and it fits; with 250 only 158 remain and it moves to its own row.
  m.action_inline = m.action_width == 0.0f || m.text_room - 10.0f - m.action_width >= 170.0f;
  // Below 88 the inline test above fails for any action, as one is at least 76 wide. narrow relies
  // on this: it draws no action itself and leaves it to action_row.
  m.wide = m.text_room >= 88.0f;
  return m;
}

// Differs from the buttons' tone_color in Primary, which gives primary_text here and not primary.
toolkit::Color32 callout_tone_color(const ThemeTokens& t, Tone tone) {
  switch (tone) {
    case Tone::Primary: return t.primary_text;
    case Tone::Accent: return t.accent;
    case Tone::Warning: return t.warning;
    case Tone::Danger: return t.danger;
    default: return t.text_muted;
  }
}

IconId callout_icon(Tone tone, IconId icon) {
  // A caller's own icon wins; kNoIcon and anything above it leaves the choice to the tone.
  if (icon < kNoIcon) return icon;
  switch (tone) {
    case Tone::Accent: return 131;
    case Tone::Warning: return 133;
    case Tone::Danger: return 134;
    default: return 132;
  }
}

CalloutOutput Callout::show(Region& region) const {
  const ThemeTokens t = current_theme(region);
  const Color32 tone_c = callout_tone_color(t, tone);

  // Colours.
  const bool neutral = tone == Tone::Neutral;
  // The border is mixed from the finished fill, so it stays a step stronger than it. In a dark
  // theme, an elevated byte of 30 and a tone byte of 230 give a fill of 48 and a border of 81.
  const Color32 fill = neutral ? t.surface : lerp_color(t.surface_elevated, tone_c, t.dark ? 0.09f : 0.055f);
  const Color32 border =
      neutral ? lerp_color(t.surface, t.border, 0.35f) : lerp_color(fill, tone_c, t.dark ? 0.18f : 0.14f);
  const Color32 body_c = lerp_color(t.text, t.text_muted, 0.62f);

  toolkit::Frame frame;
  frame.fill = fill;
  frame.stroke = toolkit::Stroke(1.0f, border);
  frame.corner_radius = toolkit::CornerRadius::same(8);
  frame.inner_margin = {13.0f, 13.0f, 10.0f, 10.0f};

  CalloutOutput out;
  // The salt keeps the ids of the buttons inside apart from those of a callout with another salt.
  region.scope_with_id(id_salt, [&](Region& scope) {
    out.response =
        frame
            .show(
                scope,
                [&](Region& inner) {
                  const float w = std::max(inner.available_width(), 1.0f);
                  std::optional<float> action_text;
                  if (action_label) {
                    const toolkit::FontId font{12.0f, button_family(inner.style())};
                    // Laid out only for its width, so the colour does not matter; the size of 12
                    // must stay equal to the Small button's font, which draws the label.
                    action_text = inner.ctx().layout_single_line(*action_label, font, toolkit::WHITE)->size.x;
                  }
                  const Parts parts{
                      *this, t, tone_c, body_c, callout_metrics(w, action_text, dismissable), action_label.has_value(),
                      out};
                  if (parts.m.wide) {
                    parts.wide(inner);
                  } else {
                    parts.narrow(inner);
                  }
                  // Comes after either layout, since a wide callout can also lack the room for an
                  // inline action.
                  if (parts.has_action && !parts.m.action_inline) parts.action_row(inner);
                })
            .response;
  });
  if (tooltip && !tooltip->empty()) out.response.on_hover_text(*tooltip);
  return out;
}

}  // namespace tambrelo::widgets
