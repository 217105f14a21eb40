/*
 * Draws a strip of tabs in one pass and turns clicks and keys into a new selection. show measures
 * the tabs, fixes the strip's size, then walks them from left to right, handling each tab's input
 * before painting it, so a clicked tab is painted as selected at once. The walk also collects the
 * live tabs and the focused one, which the key handling needs; it therefore runs last, and a
 * selection made by key is painted on the next frame.
 */
#include "tambrelo/widgets/components/tabs/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Key;
using toolkit::Painter;
using toolkit::Rect;

// Strip height, gap between neighbouring tabs, and the margin kept around the tabs inside the
// strip.
struct Look {
  float height;
  float gap;
  float inset;
};

// A contained strip of height 34 with its inset of 3 holds tabs 28 high; the other style has no
// inset, so its tabs fill the height.
Look look_of(bool contained, bool comfortable) {
  if (contained) return {comfortable ? 34.0f : 30.0f, 2.0f, 3.0f};
  return {comfortable ? 36.0f : 32.0f, 4.0f, 0.0f};
}

// The badge must be present, as it is read unchecked. The floor of 18 keeps a one-character badge
// from being narrower than its height of 16.
float badge_width(const TabMeasure& m) { return std::max(m.badge->size.x + 10.0f, 18.0f); }

// A tab's content inset on each side, the room of its icon, and the width
// of a tab that shows its icon alone.
constexpr float kContentInset = 8.0f;
// The icon's 15 plus a gap of 6 before the label.
constexpr float kIconRoom = 21.0f;
constexpr float kIconOnlyWidth = 15.0f + 2.0f * kContentInset + 8.0f;

// Widths of a full-width strip's tabs in space: equal shares while every
// label fits its share; else each tab as wide as its label (the room left
// shared out), so a short label lends its room to a long one; else, where
// not even that fits, the tabs other than the selected one show their
// icons alone. Equal shares, cutting the labels, when none of that helps.
std::vector<float> fill_widths(std::span<const TabItem> items, std::span<const TabMeasure> measures,
                               std::size_t selected, float space, std::vector<bool>& icon_only) {
  // Needs at least one item, or the share below divides by zero; show returns early for an empty
  // strip. icon_only must already hold n entries.
  const std::size_t n = items.size();
  const float equal = space / static_cast<float>(n);
  std::vector<float> needs(n);
  bool fits_equal = true;
  for (std::size_t i = 0; i < n; ++i) {
    // Counts the label alone. Icons and badges are left out here because show drops them where
    // they do not fit.
    needs[i] = measures[i].label->size.x + 2.0f * kContentInset;
    fits_equal = fits_equal && needs[i] <= equal;
  }
  std::vector<float> widths(n, equal);
  if (fits_equal) return widths;
  // Writes widths only on success, so a failed try leaves the equal shares in place. With space
  // 300 and wants of 140, 60 and 60, the spare 40 is split three ways, giving about 153.3, 73.3
  // and 73.3.
  auto share_out = [&](const std::vector<float>& want) {
    float sum = 0.0f;
    for (float w : want) sum += w;
    if (sum > space) return false;
    const float extra = (space - sum) / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) widths[i] = want[i] + extra;
    return true;
  };
  if (share_out(needs)) return widths;
  std::vector<float> condensed = needs;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == selected) {
      // The selected tab keeps its label and gets room for its icon too; an unselected tab without
      // an icon keeps its label's width, having nothing to condense to.
      if (items[i].icon < kNoIcon) condensed[i] += kIconRoom;
    } else if (items[i].icon < kNoIcon) {
      condensed[i] = kIconOnlyWidth;
    }
  }
  if (share_out(condensed)) {
    // Set only once the condensed widths are in use, so the flags and the widths always agree.
    for (std::size_t i = 0; i < n; ++i) icon_only[i] = i != selected && items[i].icon < kNoIcon;
    return widths;
  }
  std::fill(widths.begin(), widths.end(), equal);
  return widths;
}

}  // namespace

// Built from the position, not the label. The walk and the key handling must both use it, or a
// focus request would miss the tab that was registered.
toolkit::Id tab_id(toolkit::Id strip_id, std::size_t i) { return strip_id.with(static_cast<std::uint64_t>(i)); }

// Natural width of a tab: a label 50 wide with an icon and a badge text 8 wide gives 50 + 22 + 21
// + 26 = 119. Short tabs are raised to 56.
TabMeasure measure_tab(toolkit::Region& region, const TabItem& item) {
  toolkit::Context& ctx = region.ctx();
  TabMeasure m;
  m.label = layout_single_line(ctx, item.label, toolkit::FontId::proportional(13.0f));
  float w = m.label->size.x + 22.0f;
  if (item.icon < kNoIcon) w += 21.0f;
  if (item.badge) {
    m.badge = layout_single_line(ctx, *item.badge, toolkit::FontId::proportional(10.5f));
    w += m.badge->size.x + 18.0f;
  }
  m.width = std::max(w, 56.0f);
  return m;
}

// Keeps the order of items, since show reads both by the same index.
std::vector<TabMeasure> measure_tabs(toolkit::Region& region, std::span<const TabItem> items) {
  std::vector<TabMeasure> out;
  out.reserve(items.size());
  for (const TabItem& item : items) out.push_back(measure_tab(region, item));
  return out;
}

// Returns an item index, not a position in enabled, and wraps at both ends. With enabled 0, 2, 3,
// right from 3 gives 0 and left from 0 gives 3. The key is consumed only when there is a live tab
// to go to.
std::optional<std::size_t> tab_key_navigation(toolkit::Context& ctx, std::span<const std::size_t> enabled,
                                              std::size_t current) {
  if (enabled.empty()) return std::nullopt;
  const std::size_t n = enabled.size();
  const auto it = std::find(enabled.begin(), enabled.end(), current);
  // When current is not listed, p equals n and is no valid position; right then goes to the second
  // live tab, or the only one, and left to the last.
  const bool listed = it != enabled.end();
  const std::size_t p = static_cast<std::size_t>(it - enabled.begin());
  toolkit::InputState& input = ctx.input_mut();
  const toolkit::Modifiers none = toolkit::Modifiers::none();
  if (input.consume_key(none, Key::ArrowRight)) return listed ? enabled[(p + 1) % n] : enabled[n > 1 ? 1 : 0];
  // Adding n before taking 1 keeps the unsigned position from wrapping below zero.
  if (input.consume_key(none, Key::ArrowLeft)) return listed ? enabled[(p + n - 1) % n] : enabled[n - 1];
  if (input.consume_key(none, Key::Home)) return enabled[0];
  if (input.consume_key(none, Key::End)) return enabled[n - 1];
  return std::nullopt;
}

toolkit::Response Tabs::show(toolkit::Region& region) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  // Must come before the clamp below, where n - 1 would wrap round for an empty strip.
  if (items.empty()) return region.allocate_response({0.0f, 0.0f}, toolkit::Sense::hover());

  const std::size_t n = items.size();
  // An index past the end, say after tabs were removed, moves to the last tab. This alone does not
  // mark the response as changed.
  selected = std::min(selected, n - 1);
  const std::vector<TabMeasure> measures = measure_tabs(region, items);
  const Look look = look_of(contained, t.comfortable);
  float sum = 0.0f;
  for (const TabMeasure& m : measures) sum += m.width;
  const float gaps = look.gap * static_cast<float>(n - 1);
  const float natural = sum + gaps + 2.0f * look.inset;

  const float available = region.available_width();
  // A filling strip takes all the room but at least 120; otherwise it is as wide as its tabs,
  // capped by the room or by 80 if that is more. fmax and fmin pass over a NaN operand.
  const float width = fill ? std::fmax(available, 120.0f) : std::fmin(natural, std::fmax(available, 80.0f));
  auto [rect, out] = region.allocate_exact_size({width, look.height}, toolkit::Sense::hover());

  if (region.is_rect_visible(rect)) {
    if (contained) {
      region.painter().rect(rect, CornerRadius::same(8), t.surface, toolkit::Stroke(1.0f, t.border),
                            toolkit::StrokeKind::Inside);
    } else {
      region.painter().line_segment({rect.min.x, rect.max.y - 0.5f}, {rect.max.x, rect.max.y - 0.5f},
                                    toolkit::Stroke(1.0f, t.border));
    }
  }

  // Shrink in proportion when the strip is narrower than its tabs.
  const float space = std::max(rect.width() - 2.0f * look.inset - gaps, 1.0f);
  // Gaps and insets keep their size and only the tabs shrink. Four contained tabs summing to 400
  // have a natural width of 412; in a strip of 300 the space is 288 and the scale 0.72.
  const float scale = natural > rect.width() ? space / std::max(sum, 1.0f) : 1.0f;

  std::vector<bool> icon_only(n, false);
  const std::vector<float> fill_width =
      fill ? fill_widths(items, measures, selected, space, icon_only) : std::vector<float>{};

  const toolkit::Id strip_id = region.id().with(id_salt);
  bool changed = false;
  bool any_focus = false;
  std::optional<std::size_t> focused_tab;
  std::vector<std::size_t> enabled;
  float x = rect.min.x + look.inset;
  for (std::size_t i = 0; i < n; ++i) {
    const TabItem& item = items[i];
    const TabMeasure& m = measures[i];
    const float w = fill ? fill_width[i] : m.width * scale;
    const Rect tab({x, rect.min.y + look.inset}, {x + w, rect.max.y - look.inset});
    x += w + look.gap;
    const bool live = item.enabled && region.is_enabled();
    if (live) enabled.push_back(i);
    const toolkit::Id id = tab_id(strip_id, i);
    toolkit::Response r = region.interact(tab, id, live ? toolkit::Sense::click_sense() : toolkit::Sense::hover());

    // Activation.
    if (live && (r.clicked_by(toolkit::PointerButton::Primary) || r.keyboard_click())) {
      // Focus follows the click, so the arrow keys carry on from this tab.
      r.request_focus();
      if (selected != i) {
        selected = i;
        changed = true;
      }
      consume_activation_keys(region, r);
    }
    const bool is_selected = selected == i;
    r.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, live, is_selected,
                                                         std::string(item.label)));

    // Background and text colour by look and state.
    Painter p = region.painter().with_clip_rect(tab);
    // Fades this tab's own painter, so the next tab starts at full opacity again.
    if (!item.enabled && region.is_enabled()) p.multiply_opacity(0.45f);
    const bool hovered = live && r.hovered();
    const Color32 hover_text = lerp_color(t.text_muted, t.text, 0.72f);
    Color32 c = t.text_muted;
    if (contained && is_selected) {
      p.rect(tab, CornerRadius::same(6), t.surface_elevated, toolkit::Stroke(1.0f, t.border),
             toolkit::StrokeKind::Inside);
      c = t.text;
    } else if (contained && hovered) {
      p.rect_filled(tab, CornerRadius::same(6), t.primary_tint.linear_multiply(0.45f));
      c = hover_text;
    } else if (!contained && hovered && !is_selected) {
      p.rect_filled(Rect({tab.min.x + 2.0f, tab.min.y + 3.0f}, {tab.max.x - 2.0f, tab.max.y - 4.0f}),
                    CornerRadius::same(6), t.primary_tint.linear_multiply(0.55f));
      c = hover_text;
    } else if (!contained && is_selected) {
      // Placed on the strip's bottom edge, so it covers the border line drawn there earlier.
      p.rect_filled(Rect({tab.min.x + 6.0f, rect.max.y - 2.0f}, {tab.max.x - 6.0f, rect.max.y}), CornerRadius::same(1),
                    t.primary);
      c = t.text;
    }

    // Content, centred; an icon that would push the label past the tab's
    // end is left out. A tab showing its icon alone names itself on hover.
    const float cy = tab.center().y;
    if (icon_only[i]) {
      paint_icon(item.icon, p, Rect::from_center_size({tab.center().x, cy}, {15.0f, 15.0f}), c);
      r.on_hover_text(item.label);
    }
    // A label 60 wide needs 81 with its icon: a tab of 100 offers 84 and shows it, a tab of 90
    // offers 74 and does not.
    const bool has_icon =
        !icon_only[i] && item.icon < kNoIcon && m.label->size.x + kIconRoom <= tab.width() - 2.0f * kContentInset;
    float content = m.label->size.x + (has_icon ? kIconRoom : 0.0f);
    if (m.badge) content += badge_width(m) + 6.0f;
    // Content too wide to centre starts at the inset instead, so the clip cuts its end and not its
    // beginning.
    float cx = std::max(tab.min.x + kContentInset, tab.center().x - content / 2.0f);
    if (has_icon) {
      paint_icon(item.icon, p, Rect::from_min_size({cx, cy - 7.5f}, {15.0f, 15.0f}), is_selected ? t.primary_text : c);
      cx += kIconRoom;
    }
    if (!icon_only[i]) paint_text(p, cx, cy - m.label->size.y / 2.0f, m.label, c);

    // A badge that would cross the tab's end is left out.
    if (m.badge && !icon_only[i]) {
      // Half the badge's width and then its centre, so the pill spans u - v to u + v.
      const float v = badge_width(m) / 2.0f;
      const float u = cx + m.label->size.x + 6.0f + v;
      if (u + v <= tab.max.x - 4.0f) {
        p.rect_filled(Rect({u - v, cy - 8.0f}, {u + v, cy + 8.0f}), CornerRadius::same(8),
                      is_selected ? t.primary_tint : t.background);
        paint_text(p, u - m.badge->size.x / 2.0f, cy - m.badge->size.y / 2.0f, m.badge,
                   is_selected ? t.primary_text : t.text_muted);
      }
    }

    if (r.has_focus()) {
      any_focus = true;
      focused_tab = i;
      // Uses the region's painter, so the tab's clip and fade do not touch the focus ring.
      region.painter().rect_stroke(tab.shrink(1.0f), CornerRadius::same(5), toolkit::Stroke(1.5f, t.primary),
                                   toolkit::StrokeKind::Inside);
    }
    // Merged into the strip's response, so the caller sees what happened on a tab.
    out = out | r;
  }

  // Keyboard: the arrows, Home and End move focus and selection together.
  if (any_focus && !enabled.empty()) {
    // focused_tab is set whenever any_focus is. Steps start from the focused tab, which need not
    // be the selected one.
    if (std::optional<std::size_t> next = tab_key_navigation(ctx, enabled, *focused_tab)) {
      // Focus moves even if the target is already selected; only a new selection counts as a
      // change.
      ctx.request_focus(tab_id(strip_id, *next));
      if (*next != selected) {
        selected = *next;
        changed = true;
      }
    }
  }
  if (changed) out.mark_changed();
  return out;
}

}  // namespace tambrelo::widgets
