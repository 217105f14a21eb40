#include "ui/settings/settings_group.hpp"

#include <cmath>

#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::ui {

namespace {

// A per-channel blend of the stored bytes, rounded.
toolkit::Color32 blend_bytes(toolkit::Color32 a, toolkit::Color32 b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) + (static_cast<float>(y) - x) * t));
  };
  return toolkit::Color32::from_rgba_premultiplied(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a));
}

}  // namespace

toolkit::Frame settings_group_frame(const widgets::ThemeTokens& tokens) {
  const toolkit::Color32 fill = tokens.dark ? blend_bytes(tokens.surface, tokens.background, 0.28f) : tokens.surface;
  const toolkit::Color32 stroke = tokens.border.linear_multiply(tokens.dark ? 0.8f : 0.92f);
  return toolkit::Frame::none()
      .with_fill(fill)
      .with_stroke(toolkit::Stroke(1.0f, stroke))
      .with_corner_radius(toolkit::CornerRadius::same(10))
      .with_inner_margin(toolkit::Margin{14.0f, 14.0f, 11.0f, 11.0f});
}

void show_settings_group(toolkit::Region& region, const std::function<void(toolkit::Region&)>& content) {
  settings_group_frame(widgets::current_theme(region)).show(region, [&](toolkit::Region& inner) {
    inner.set_min_width(inner.available_width());
    inner.set_item_spacing({inner.spacing().item_spacing.x, 8.0f});
    content(inner);
  });
}

bool show_settings_notice(toolkit::Region& region, const SettingsNotice& notice) {
  widgets::Callout callout;
  callout.id_salt = toolkit::Id::make(notice.id);
  callout.tone = notice.tone;
  callout.icon = 230;
  callout.title = notice.title;
  callout.body = notice.body;
  callout.tooltip = notice.tooltip;
  callout.action_label = notice.action;
  callout.dismiss_text = "Dismiss";
  callout.dismissable = true;
  return callout.show(region).action_clicked;
}

}  // namespace tambrelo::ui
