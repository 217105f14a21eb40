/*
 * Draws a single-line search box and edits a string that the caller owns. SearchField::show works
 * in a fixed order: it allocates the frame, deals with Escape, runs the toolkit's text edit, then
 * the clear button, and paints last into slots reserved before the edit. The id from
 * search_text_edit_id ties these steps together, since focus, undo state and clearing all go
 * through it. Whether a composition is in progress is remembered in the context's memory between
 * frames.
 */
#include "tambrelo/widgets/components/search_field/search_field.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/toolkit/text_edit.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Stroke;

constexpr IconId kSearchIcon = 1;
constexpr IconId kClearIcon = 76;
constexpr float kFocusSeconds = 0.14f;
constexpr float kChipFont = 10.5f;

// Clamped before the cast, since a value outside 0 to 255 would not survive the conversion to an
// 8-bit integer.
CornerRadius radius_of(float r) {
  return CornerRadius::same(static_cast<std::uint8_t>(std::clamp(std::lround(r), 0L, 255L)));
}

// A non-empty pre-edit text is a composition in progress.
bool composing_now(toolkit::Context& ctx, toolkit::Id flag_id) {
  const auto events = ctx.input().composition_events();
  // A frame without composition events falls back on the flag stored by the last frame that had
  // some.
  if (events.empty()) return ctx.memory().get_temp<bool>(flag_id).value_or(false);
  const toolkit::event::Composition& latest = *events.back();
  const bool preedit = (latest.kind == toolkit::event::Composition::Kind::Start ||
                        latest.kind == toolkit::event::Composition::Kind::Update) &&
                       !latest.text.empty();
  // The flag serves later frames; this frame counts as composing even if its last event ended the
  // composition. A commit stores false but returns true, so an Escape arriving with it does not
  // clear the query.
  ctx.memory().insert_temp(flag_id, preedit);
  return true;
}

void clear_query(toolkit::Context& ctx, toolkit::Id edit_id, std::string& query) {
  // One undoable step, so that undo brings the text back.
  toolkit::TextEditState state = toolkit::TextEditState::load(ctx, edit_id).value_or(toolkit::TextEditState{});
  state.clear(query);
  state.store(ctx, edit_id);
}

}  // namespace

FieldMetrics field_metrics(ButtonSize size, bool comfortable) {
  switch (size) {
    case ButtonSize::Small: return {24.0f, 12.0f, 5.0f};
    case ButtonSize::Medium: return {28.0f, 13.0f, 5.0f};
    case ButtonSize::Large: return {34.0f, 13.5f, 6.0f};
    // Follows the theme's density. The recursion ends after one step, because both sizes passed on
    // have a case of their own.
    default: return field_metrics(comfortable ? ButtonSize::Medium : ButtonSize::Small, comfortable);
  }
}

toolkit::Id search_text_edit_id(toolkit::Id field) { return field.with("text-edit"); }

// Gives a finite width even for infinite or NaN input. In finite room the field is at least 72
// wide, or as wide as the room if that is less, but never under 24: a width of 40 in room for 200
// gives 72, the default 280 in room for 50 gives 50, and room for 10 gives 24.
float search_field_width(std::optional<float> width, float available) {
  const float w = width.value_or(280.0f);
  if (!std::isfinite(available)) return std::isfinite(w) ? std::max(w, 72.0f) : 240.0f;
  const float b = std::max(available, 24.0f);
  const float requested = std::isfinite(w) ? w : b;
  return std::min(b, std::max(requested, std::min(b, 72.0f)));
}

// Must keep the same font, padding and minimum as paint_shortcut_chip, because show reserves room
// by this value before the chip is painted.
float shortcut_chip_width(toolkit::Context& ctx, std::string_view text) {
  return std::max(
      ctx.layout_single_line(text, toolkit::FontId::proportional(kChipFont), toolkit::WHITE)->size.x + 10.0f, 20.0f);
}

// Grows leftwards from right_x, so the right edge stays put whatever the length of the text.
float paint_shortcut_chip(toolkit::Painter& painter, const ThemeTokens& t, float right_x, float center_y,
                          std::string_view text) {
  const auto galley = painter.ctx().layout_single_line(text, toolkit::FontId::proportional(kChipFont), t.text_muted);
  const float width = std::max(galley->size.x + 10.0f, 20.0f);
  const Rect chip({right_x - width, center_y - 9.0f}, {right_x, center_y + 9.0f});
  painter.rect_filled(chip, CornerRadius::same(5), lerp_color(t.surface, t.hover, 0.55f));
  painter.galley(chip.center() - galley->size / 2.0f, galley);
  return width;
}

SearchFieldOutput SearchField::show(toolkit::Region& region) const {
  TAMBRELO_INVARIANT(query != nullptr, "a search field edits a caller's text");
  std::string& text = *query;
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  const FieldMetrics m = field_metrics(size, t.comfortable);
  const bool enabled = region.is_enabled();

  // Width, rectangle and insets.
  const float field_width = search_field_width(width, region.available_width());
  const Rect rect = region.allocate_exact_size({field_width, m.height}, toolkit::Sense::hover()).first;
  const toolkit::Id field = region.make_persistent_id(id_salt);
  const toolkit::Id edit_id = search_text_edit_id(field);
  const bool with_icon = field_width >= 64.0f;
  const float left_inset = with_icon ? 28.0f : 4.0f;
  // Room kept free on the right. With text, 28 covers the clear button's 20 plus 4 on either side;
  // otherwise the chip gets 6 on either side. Focus plays no part, so the text does not shift when
  // focus hides the chip.
  auto right_inset = [&] {
    if (!text.empty() && field_width >= 52.0f) return 28.0f;
    if (shortcut_hint) return shortcut_chip_width(ctx, *shortcut_hint) + 12.0f;
    return 8.0f;
  };
  // Keeps the text area at least 24 wide and inside the frame when the insets would use up the
  // width. For an empty field from 0 to 24 without a chip, x0 is min(4, 0) = 0 and x1 is
  // min(max(16, 24), 24) = 24.
  const float x0 = std::min(rect.min.x + left_inset, rect.max.x - 24.0f);
  const float x1 = std::min(std::max(rect.max.x - right_inset(), x0 + 24.0f), rect.max.x);
  const Rect inner({x0, rect.min.y}, {x1, rect.max.y});

  // The frame is painted after the text edit has run but lies under it.
  toolkit::Painter painter = region.painter();
  const toolkit::ShapeIdx halo_slot = painter.add_slot();
  const toolkit::ShapeIdx fill_slot = painter.add_slot();
  const toolkit::ShapeIdx line_slot = painter.add_slot();
  const toolkit::ShapeIdx border_slot = painter.add_slot();

  // A click on the frame around the text focuses it (registered first, so
  // that the text edit and the clear button lie on top of it).
  const toolkit::Response background =
      region.interact(rect, field.with("background"), toolkit::Sense{true, false, false});

  // Escape, before the text edit sees the keys.
  SearchFieldOutput out;
  const std::string before = text;
  if (enabled && ctx.has_focus(edit_id)) {
    if (composing_now(ctx, field.with("composition"))) {
      // During a composition Escape is looked at but not consumed, and focus is requested again so
      // that the key does not take it from the field.
      if (ctx.input().key_pressed(toolkit::Key::Escape)) ctx.request_focus(edit_id);
    } else if (ctx.input_mut().consume_key(toolkit::Modifiers::none(), toolkit::Key::Escape)) {
      // Two stages: the first Escape empties the field and keeps focus, the next one finds it
      // empty and gives focus up. The key is consumed in both cases, so the text edit does not
      // receive it.
      if (!text.empty()) {
        clear_query(ctx, edit_id, text);
        ctx.request_focus(edit_id);
        out.cleared = true;
      } else {
        ctx.surrender_focus(edit_id);
      }
    }
  }

  // The text edit.
  const std::string label(accessible_label.value_or(hint));
  toolkit::TextEditOutput edit;
  // The child does not allocate, since the whole frame already has its place in the layout and
  // would otherwise take space twice.
  region.scope_builder(toolkit::RegionBuilder{}
                           .with_id_salt(toolkit::Id::make("edit"))
                           .with_max_rect(inner)
                           .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                           .without_allocation(),
                       [&](toolkit::Region& child) {
                         edit = toolkit::TextEdit::singleline(text)
                                    .id(edit_id)
                                    .frame(false)
                                    .hint_text(std::string(hint))
                                    .hint_color(t.text_muted)
                                    .text_color(t.text)
                                    .font(toolkit::FontId::proportional(m.font))
                                    .desired_width(inner.width())
                                    .interactive(enabled)
                                    .accessible_label(label)
                                    .show(child);
                       });
  out.response = edit.response;
  if (enabled && ctx.has_focus(edit_id)) ctx.set_focus_lock_filter(edit_id, toolkit::EventFilter{true, true, true});

  // Clear button.
  std::optional<toolkit::Response> clear;
  // Same condition as in right_inset, but tested after the edit has run, so the button reacts to
  // typing in this frame.
  if (!text.empty() && field_width >= 52.0f) {
    const Rect square = Rect::from_center_size({rect.max.x - 4.0f - 10.0f, rect.center().y}, {20.0f, 20.0f});
    clear = region.interact(square, field.with("clear"), toolkit::Sense::click_sense());
    clear->widget_info(toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Button, enabled, std::string(clear_text)));
    if (clear->clicked() && enabled) {
      clear_query(ctx, edit_id, text);
      ctx.request_focus(edit_id);
      out.cleared = true;
      // The text edit has already run with the old text in this frame, so another frame is needed
      // to show the empty field. Escape is handled before the edit and needs no such request.
      ctx.request_repaint();
    }
    clear->on_hover_text(clear_text);
  }
  if (background.clicked() && enabled) ctx.request_focus(edit_id);

  // Painting.
  const bool focused = ctx.has_focus(edit_id);
  // Moves between 0 without focus and 1 with it, and drives the halo, the border and the icon's
  // tint together. It is updated outside the visibility test, so it also advances while the field
  // is out of view.
  const float f = animate_float(kFocusSeconds, Easing::EaseOutCubic, ctx, field.with("focus"), focused ? 1.0f : 0.0f,
                                t.reduced_motion)
                      .value;
  if (region.is_rect_visible(rect)) {
    const Color32 fill = !enabled ? t.surface
                         : t.dark ? lerp_color(t.background, t.surface, 0.34f)
                                  : t.surface_elevated;
    const Color32 border = lerp_color(lerp_color(fill, t.border, t.dark ? 0.45f : 0.55f), t.primary, f);
    const CornerRadius r = radius_of(m.radius);
    RectShape shape;
    shape.rect = rect;
    shape.corner_radius = r;
    // The halo's alpha grows with f up to 38, for example 19 at f = 0.5.
    if (enabled && f > 0.02f) {
      RectShape halo = shape;
      halo.rect = rect.expand(1.5f);
      halo.corner_radius = radius_of(m.radius + 2.0f);
      halo.stroke = Stroke(3.0f, Color32::from_rgba_unmultiplied(border.r, border.g, border.b,
                                                                 static_cast<std::uint8_t>(std::lround(38.0f * f))));
      halo.stroke_kind = toolkit::StrokeKind::Outside;
      painter.set(halo_slot, halo);
    }
    RectShape filled = shape;
    filled.fill = fill;
    painter.set(fill_slot, filled);
    if (enabled && t.dark) {
      const float y = rect.max.y - 0.5f;
      painter.set(line_slot, toolkit::SegmentShape{
                                 {toolkit::Pos2{rect.min.x + m.radius, y}, toolkit::Pos2{rect.max.x - m.radius, y}},
                                 Stroke(1.0f, Color32::from_white_alpha(12))});
    }
    RectShape outline = shape;
    outline.stroke = Stroke(1.0f + 0.5f * f, border);
    painter.set(border_slot, outline);

    // In a disabled region the painter itself is at 0.45.
    if (with_icon) {
      paint_icon(kSearchIcon, painter, Rect::from_center_size({rect.min.x + 15.0f, rect.center().y}, {14.5f, 14.5f}),
                 lerp_color(t.text_muted, t.primary_text, f));
    }
    if (text.empty() && field_width >= 96.0f && shortcut_hint && !focused) {
      toolkit::Painter clipped = painter.with_clip_rect(rect);
      paint_shortcut_chip(clipped, t, rect.max.x - 6.0f, rect.center().y, *shortcut_hint);
    }
    if (clear && region.is_rect_visible(clear->rect())) {
      const toolkit::Pos2 c = clear->rect().center();
      const bool hovered = clear->hovered();
      const bool has_focus = clear->has_focus();
      if (hovered || has_focus) painter.circle_filled(c, 8.5f, t.hover);
      if (has_focus) painter.circle_stroke(c, 8.5f, Stroke(1.25f, t.primary));
      paint_icon(kClearIcon, painter, Rect::from_center_size(c, {12.0f, 12.0f}), hovered ? t.text : t.text_muted);
    }
  }

  // Both ways of clearing change the string outside the text edit's own input handling, so the
  // response is marked changed here and carries the text from the start of the frame as the
  // previous value.
  if (out.cleared) {
    out.response.mark_changed();
    toolkit::WidgetInfo info = toolkit::WidgetInfo::labelled(toolkit::WidgetRole::TextEdit, enabled, label);
    info.previous_value = before;
    info.value = text;
    info.hint = std::string(hint);
    out.response.widget_info(std::move(info));
  }
  return out;
}

}  // namespace tambrelo::widgets
