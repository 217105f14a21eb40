/*
 * Shows a modal dialog: a scrim, a card with optional header, scrolling body and optional footer,
 * and the checks that report a dismissal. Modal::show sizes the card from the screen, lays out
 * header, body and footer in that order, then looks at Escape and outside clicks. The body's
 * height limit depends on a footer that is laid out after it, so the footer height is carried over
 * between frames in context memory. That value, the armed scrim press and the last area size are
 * stored under ids derived from the dialog's id.
 */
#include "tambrelo/widgets/components/modal/modal.hpp"

#include <algorithm>
#include <cmath>

#include "../text_block.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Context;
using toolkit::CornerRadius;
using toolkit::Layout;
using toolkit::Rect;
using toolkit::Region;

constexpr IconId kCloseIcon = 76;

// Takes a fraction of size, capped at most, and gives 0 for a non-finite or non-positive result.
// With 0.1 and 12, a screen 800 wide gives 12 and one 90 wide gives 9.
float inset(float size, float fraction, float most) {
  const float v = size * fraction;
  return std::isfinite(v) && v > 0.0f ? std::min(v, most) : 0.0f;
}

void rule(Region& region, const ThemeTokens& t) {
  auto [strip, response] = region.allocate_exact_size({region.available_width(), 1.0f}, toolkit::Sense::hover());
  if (region.is_rect_visible(strip)) {
    const float y = strip.center().y;
    region.painter().line_segment({strip.min.x, y}, {strip.max.x, y}, toolkit::Stroke(1.0f, t.border));
  }
}

}  // namespace

Rect modal_insets(Context& ctx) {
  const Rect screen = ctx.screen_rect();
  const float dx = inset(screen.width(), 0.1f, 12.0f);
  const float dy = inset(screen.height(), 0.1f, 8.0f);
  const toolkit::Pos2 min{screen.min.x + dx, screen.min.y + dy};
  // Each side stays at least 32 long, even if that reaches past a tiny screen.
  const toolkit::Pos2 max{std::max(screen.max.x - dx, min.x + 32.0f), std::max(screen.max.y - dy, min.y + 32.0f)};
  return {min, max};
}

// Fits the requested size into the available rect. The minimum of 180 by 120 is itself lowered to
// the available space, so the card does not outgrow it: with 600 available, a request for 100
// becomes 180; with 150 available, a request for 400 becomes 150. A non-finite width, or a missing
// or non-finite max_height, means all the available space.
ModalSize modal_size(Rect available, float requested_width, std::optional<float> max_height) {
  const float aw = available.width();
  const float ah = available.height();
  ModalSize s;
  const float requested = std::isfinite(requested_width) ? requested_width : aw;
  s.card_width = std::max(std::min(aw, 180.0f), std::min(requested, aw));
  const float limit = max_height && std::isfinite(*max_height) ? *max_height : ah;
  s.max_card_height = std::max(std::min(ah, 120.0f), std::min(limit, ah));
  // 36 is the sum of the body frame's left and right margins of 18 each.
  s.inner_width = std::max(s.card_width - 36.0f, 40.0f);
  return s;
}

toolkit::Shadow modal_shadow(bool dark) {
  return dark ? toolkit::Shadow{{0, 18}, 44, 0, Color32::from_black_alpha(168)}
              : toolkit::Shadow{{0, 14}, 36, 0, Color32::from_black_alpha(36)};
}

void paint_modal_backdrop(Context& ctx, const Region& region, std::uint8_t alpha) {
  // The painter is built on the region's layer but with the whole screen as its clip rect, so the
  // scrim is not cut off at the region's own bounds.
  toolkit::Painter p(ctx, region.layer_id(), ctx.screen_rect());
  p.rect_filled(ctx.screen_rect(), CornerRadius{}, Color32::from_black_alpha(alpha));
}

// Lays out the header row of badge, texts and close button, and returns true in the frame where
// that button is clicked.
bool modal_card(Region& card, const ModalHeader& h, const ThemeTokens& t, float width) {
  bool close = false;
  toolkit::Frame frame;
  frame.inner_margin = {18.0f, 14.0f, 14.0f, 12.0f};
  frame.show(card, [&](Region& inner) {
    inner.with_layout(Layout::left_to_right(toolkit::Align::Min), [&](Region& row) {
      const float sx = row.spacing().item_spacing.x;
      const bool badge = h.tone != Tone::None;
      if (badge) {
        auto [tile, response] = row.allocate_exact_size({32.0f, 32.0f}, toolkit::Sense::hover());
        if (row.is_rect_visible(tile)) {
          const Color32 tone = tone_color(t, h.tone);
          row.painter().rect_filled(tile, CornerRadius::same(8), lerp_color(t.surface, tone, t.dark ? 0.16f : 0.11f));
          paint_icon(h.icon, row.painter(), Rect::from_center_size(tile.center(), {17.0f, 17.0f}), tone);
        }
        row.add_space(6.0f);
      }
      // Width left for the texts after the frame's side margins (32), the close button (36 plus
      // one spacing) and the badge (32 plus a gap of 6, plus two spacings). With width 400,
      // spacing 8, and both badge and button, that is 400 - 32 - 44 - 54 = 270. Changing any of
      // those sizes means changing this sum.
      const float column = std::max(
          width - 32.0f - (h.show_close_button ? 36.0f + sx : 0.0f) - (badge ? 2.0f * sx + 38.0f : 0.0f), 32.0f);
      const toolkit::WrappedText title = measure_text_block(row.ctx(), h.title, 15.5f, column);
      std::optional<toolkit::WrappedText> subtitle;
      if (h.subtitle) subtitle = measure_text_block(row.ctx(), *h.subtitle, 12.0f, column);
      // The texts are measured up front because the column is allocated with a fixed size. The 2
      // here has to match the add_space call between title and subtitle.
      const float height = title.size.y + (subtitle ? 2.0f + subtitle->size.y : 0.0f);
      row.allocate_region_with_layout({column, height}, Layout::top_down(toolkit::Align::Min), [&](Region& text) {
        // Default item spacing would make the column taller than the height just computed.
        text.set_item_spacing({text.spacing().item_spacing.x, 0.0f});
        paint_text_block(text, title, t.text);
        if (subtitle) {
          text.add_space(2.0f);
          paint_text_block(text, *subtitle, t.text_muted);
        }
      });
      if (h.show_close_button) {
        IconButton button;
        button.tooltip = h.close_tooltip;
        button.icon = kCloseIcon;
        button.kind = ButtonKind::Ghost;
        button.size = IconButtonSize::Large;
        if (button.show(row).clicked()) close = true;
      }
    });
  });
  return close;
}

// Lays out the separator and the footer, and returns their joint height, at least 64. The height
// is stored for the next frame's body limit only when it moved by more than 0.5, so small rounding
// differences do not cause endless repaints.
float modal_footer(Context& ctx, Region& card, float width, const ModalContents& footer, const ThemeTokens& t,
                   float remembered, toolkit::Id footer_height_id) {
  auto [strip, response] = card.allocate_exact_size({width, 1.0f}, toolkit::Sense::hover());
  if (card.is_rect_visible(strip)) {
    const float y = strip.center().y;
    card.painter().line_segment({strip.min.x, y}, {strip.max.x, y}, toolkit::Stroke(1.0f, t.border));
  }
  toolkit::Frame frame;
  frame.inner_margin = {18.0f, 18.0f, 12.0f, 12.0f};
  // Rounds only the bottom corners, with the same radius of 12 as the card.
  frame.corner_radius = CornerRadius{0, 0, 12, 12};
  const toolkit::Response shown = frame.show(card, [&](Region& inner) { footer(inner); }).response;
  const float height = std::max(shown.rect().height() + 1.0f, 64.0f);
  if (std::abs(height - remembered) > 0.5f) {
    ctx.memory().insert_persisted(footer_height_id, height);
    ctx.request_repaint();
  }
  return height;
}

// Reports a click on the scrim. Besides the backdrop's own click, it follows the press itself: a
// press outside the card arms the dialog, and the release counts only if it also lands outside.
// Press and release may fall in different frames, so the armed flag is kept in temporary memory.
bool scrim_click_outside(Context& ctx, toolkit::Id dialog_id, const toolkit::Response& backdrop, Rect card) {
  const toolkit::PointerState& pointer = ctx.input().pointer;
  const std::optional<toolkit::Pos2> pos = pointer.latest_pos;
  const toolkit::Id armed_id = dialog_id.with("scrim-armed");
  // A point counts when it is on screen, outside the card, and not on a layer above the scrim,
  // such as a popup. A point with no layer under it counts too.
  auto qualifies = [&](std::optional<toolkit::Pos2> p) {
    if (!p || !ctx.screen_rect().contains(*p) || card.contains(*p)) return false;
    const std::optional<toolkit::LayerId> top = ctx.layer_id_at(*p);
    if (!top) return true;
    return *top == backdrop.layer_id() || top->order == toolkit::Order::Background ||
           top->order == toolkit::Order::Middle;
  };

  if (pointer.primary_pressed())
    ctx.memory().insert_temp(armed_id, qualifies(pointer.press_origin ? pointer.press_origin : pos));
  if (backdrop.clicked() && (!pos || !card.contains(*pos))) {
    // Returning here skips the release branch, so the flag has to be cleared first or it would
    // stay set after the click.
    ctx.memory().insert_temp(armed_id, false);
    return true;
  }
  if (pointer.primary_released()) {
    const bool armed = ctx.memory().get_temp<bool>(armed_id).value_or(false);
    // Cleared whatever the outcome, so one press can serve only one release.
    ctx.memory().insert_temp(armed_id, false);
    return armed && qualifies(pointer.release_pos ? pointer.release_pos : pos);
  }
  return false;
}

ModalOutput Modal::show(Context& ctx, const ModalContents& body, const ModalContents& footer) const {
  const ThemeTokens t = current_theme_for_context(ctx);
  const std::uint8_t backdrop_alpha = t.dark ? 156 : 88;
  const ModalSize size = modal_size(modal_insets(ctx), width, max_height);
  const toolkit::Id footer_height_id = id.with("footer-height");
  // The footer height stored by an earlier frame; 64, the footer's minimum, stands in until one
  // has been stored.
  const float footer_height = footer ? ctx.memory().get_persisted<float>(footer_height_id).value_or(64.0f) : 0.0f;

  ModalOutput out;
  Rect card_rect = Rect::nothing();
  const toolkit::ModalResponse shown = toolkit::ModalArea(id.with("dialog")).show(ctx, [&](Region& area) {
    if (measure_first && area.is_sizing_pass()) ctx.request_discard(std::string(kModalMeasureReason));
    // Painted before the card on the same layer, so the card covers it.
    paint_modal_backdrop(ctx, area, backdrop_alpha);

    toolkit::Frame card;
    card.fill = t.surface_elevated;
    card.stroke = toolkit::Stroke(1.0f, t.border);
    card.corner_radius = CornerRadius::same(12);
    card.shadow = modal_shadow(t.dark);
    card_rect =
        card.show(area,
                  [&](Region& c) {
                    c.set_width(size.card_width);
                    // Without vertical spacing the parts touch, which the height sum for body_max
                    // relies on.
                    c.set_item_spacing({c.spacing().item_spacing.x, 0.0f});
                    float header_height = 0.0f;
                    if (header) {
                      // The header's height is how far the region's bottom edge moves while the
                      // header is laid out.
                      const float top = c.min_rect().max.y;
                      if (modal_card(c, *header, t, size.card_width)) out.dismissed = true;
                      header_height = c.min_rect().max.y - top;
                    }
                    rule(c, t);

                    // Body.
                    toolkit::Frame body_frame;
                    body_frame.inner_margin = {18.0f, 18.0f, 14.0f, footer ? 14.0f : 18.0f};
                    // What remains for scrolling once header, body margins (14 + 14 with a footer,
                    // 14 + 18 without), footer and 3 more are taken off. A limit of 500 with a
                    // header of 60 and a footer of 64 leaves 500 - 60 - 28 - 64 - 3 = 345. The
                    // result is floored at 0 on very small screens.
                    const float body_max = std::max(
                        size.max_card_height - header_height - (footer ? 28.0f : 32.0f) - footer_height - 3.0f, 0.0f);
                    body_frame.show(c, [&](Region& b) {
                      toolkit::ScrollArea::vertical()
                          .id_salt(id.with("modal-body"))
                          .max_height(body_max)
                          .min_scrolled_height(64.0f)
                          .show(b, [&](Region& scrolled) {
                            scrolled.set_width(size.inner_width);
                            if (body) body(scrolled);
                          });
                    });
                    if (footer) modal_footer(ctx, c, size.card_width, footer, t, footer_height, footer_height_id);
                  })
            .response.rect();
  });
  out.response = shown.response;

  // Escape, when nothing above the dialog would take it.
  if (close_on_escape && !shown.any_popup_open && shown.is_top_modal &&
      ctx.input_mut().consume_key(toolkit::Modifiers::none(), toolkit::Key::Escape)) {
    // The key is tested last in the condition, so Escape is consumed only when this dialog may act
    // on it.
    out.dismissed = true;
  }

  // The area settles one frame late when its size changes.
  const toolkit::Id size_id = id.with("area-size");
  const toolkit::Vec2 now = shown.response.rect().size();
  const auto before = ctx.memory().get_temp<toolkit::Vec2>(size_id);
  // The first frame has no stored size to compare with, so it asks for no repaint here.
  if (before && (std::abs(before->x - now.x) > 0.5f || std::abs(before->y - now.y) > 0.5f)) ctx.request_repaint();
  ctx.memory().insert_temp(size_id, now);

  // Needs the card_rect filled in during layout above, so it has to come after the area has been
  // shown.
  if (close_on_outside_click && scrim_click_outside(ctx, id, shown.backdrop, card_rect)) out.dismissed = true;
  return out;
}

}  // namespace tambrelo::widgets
