/*
 * Shows a button with the current choice and, on a click, a popup list with an optional search
 * field. Select::show copies the caller's index into a SelectPopupState, the popup functions work
 * on that copy, and the result is written back at the end. In the popup the search field runs
 * first, its text filters the options into a list of indices, arrow keys move within that list,
 * and the rows are drawn from it. Indices refer to the full option list throughout, so filtering
 * does not change what a selection means.
 */
#include "tambrelo/widgets/components/select/select.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/text/unicode_text.hpp"
#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/catalog/kit_catalog.hpp"
#include "tambrelo/widgets/components/search_field/search_field.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Stroke;

constexpr IconId kCheckIcon = 131;
constexpr IconId kChevronUp = 4;
constexpr IconId kChevronDown = 5;
constexpr float kListMaxHeight = 256.0f;
// The list keeps this far from the screen's edge, and opens over its
// trigger only when fewer rows than this would fit below it.
constexpr float kScreenEdgeMargin = 8.0f;
// Three plain rows of 28, each with the gap of 2 that show_option_rows sets.
constexpr float kLeastListHeight = 3.0f * 30.0f;
// The popup's frame around its contents: margin and stroke on each side.
constexpr float kPopupChrome = 2.0f * (5.0f + 1.0f);

toolkit::Shadow popup_shadow(bool dark) {
  return dark ? toolkit::Shadow{{0, 18}, 44, 0, Color32::from_black_alpha(168)}
              : toolkit::Shadow{{0, 14}, 36, 0, Color32::from_black_alpha(36)};
}

// Besides painting, reports the measured widths by which the caller decides on a tooltip.
// detail_width is written only for an option with a detail, so the caller has to start it at 0.
void paint_option_row(Painter& painter, const ThemeTokens& t, Rect row, const SelectOption& option, bool selected,
                      bool hot, bool focused, float& label_room, float& detail_width, float& label_width) {
  Painter p = painter.with_clip_rect(row);
  if (!option.enabled) p.multiply_opacity(0.45f);
  // Hot wins over selected: a selected row under the pointer loses the bar and the fainter fill
  // but keeps its check mark.
  if (hot) {
    p.rect_filled(row, CornerRadius::same(6), t.primary_tint);
    if (focused)
      p.rect_stroke(row.shrink(0.5f), CornerRadius::same(5), Stroke(1.0f, t.primary), toolkit::StrokeKind::Inside);
  } else if (selected) {
    p.rect_filled(row, CornerRadius::same(6), t.primary_tint.gamma_multiply(0.55f));
    const float bar_h = std::max(row.height() - 10.0f, 8.0f);
    const float cx = row.min.x + 2.5f;
    p.rect_filled(Rect::from_center_size({cx, row.center().y}, {2.5f, bar_h}), CornerRadius::same(2), t.primary);
  }
  const Color32 content = selected ? t.primary_text : t.text;
  float x = row.min.x + 8.0f;
  if (option.icon < kNoIcon) {
    paint_icon(option.icon, p, Rect::from_center_size({x + 7.5f, row.center().y}, {15.0f, 15.0f}), content);
    x += 22.0f;
  }
  // The check mark's room is kept free on unselected rows too, so a label is cut at the same place
  // whether or not it is selected.
  const float right = row.max.x - 24.0f;
  label_room = std::max(right - x, 8.0f);
  Painter clipped = p.with_clip_rect(Rect({x, row.min.y}, {std::max(right, x), row.max.y}));
  auto label = p.ctx().layout_single_line(option.label, toolkit::FontId::proportional(13.0f), content);
  label_width = label->size.x;
  if (option.detail) {
    clipped.galley({x, row.min.y + 5.0f}, label);
    auto detail = p.ctx().layout_single_line(*option.detail, toolkit::FontId::proportional(11.0f), t.text_muted);
    detail_width = detail->size.x;
    clipped.galley({x, row.min.y + 22.0f}, detail);
  } else {
    clipped.galley({x, row.center().y - label->size.y / 2.0f}, label);
  }
  if (selected) {
    paint_icon(kCheckIcon, p, Rect::from_center_size({row.max.x - 13.0f, row.center().y}, {14.5f, 14.5f}),
               t.primary_text);
  }
}

}  // namespace

// A query of nothing but white space becomes empty and so matches every option.
std::string select_filter_query(std::string_view query) { return unicode_lowercase(trim_white_space(query)); }

// Expects a query that has already been through select_filter_query, since it is not trimmed or
// lowercased here.
bool option_matches(const SelectOption& option, std::string_view filter_query) {
  if (filter_query.empty()) return true;
  if (contains_lowercased(option.label, filter_query)) return true;
  return option.detail && contains_lowercased(*option.detail, filter_query);
}

// Returns positions in options, in ascending order, not the options themselves.
std::vector<std::size_t> matching_options(std::span<const SelectOption> options, std::string_view filter_query) {
  std::vector<std::size_t> out;
  out.reserve(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (option_matches(options[i], filter_query)) out.push_back(i);
  }
  return out;
}

// Moves the selection by one among the enabled matches, wrapping at both ends. It does not check
// which widget has focus, and it leaves state.close alone, so the popup stays open while the user
// steps through the list.
void navigate_options(toolkit::Context& ctx, std::span<const SelectOption> options,
                      std::span<const std::size_t> matches, SelectPopupState& state) {
  std::vector<std::size_t> navigable;
  for (std::size_t i : matches) {
    if (options[i].enabled) navigable.push_back(i);
  }
  // Returns before the keys are consumed, so with nothing to move to they stay in the input.
  if (navigable.empty()) return;
  int step = 0;
  if (ctx.input_mut().consume_key(toolkit::Modifiers::none(), toolkit::Key::ArrowDown)) {
    step = 1;
  } else if (ctx.input_mut().consume_key(toolkit::Modifiers::none(), toolkit::Key::ArrowUp)) {
    step = -1;
  } else {
    return;
  }
  // A selection that is missing, filtered out or disabled is not found here; Down then starts at
  // the first entry and Up at the last.
  const auto at = state.selection ? std::find(navigable.begin(), navigable.end(), *state.selection) : navigable.end();
  std::size_t next = 0;
  if (at != navigable.end()) {
    const auto n = static_cast<std::ptrdiff_t>(navigable.size());
    // Adding n keeps the sum from going negative, since the remainder would then be negative too.
    // With entries {1, 4, 6}, Up from option 1 gives (0 - 1 + 3) % 3 = 2, which is option 6.
    const std::ptrdiff_t i = ((at - navigable.begin()) + step + n) % n;
    next = navigable[static_cast<std::size_t>(i)];
  } else {
    next = step > 0 ? navigable.front() : navigable.back();
  }
  if (state.selection != next) {
    state.selection = next;
    state.changed = true;
  }
}

void show_option_rows(Region& region, const ThemeTokens& t, std::span<const SelectOption> options,
                      std::span<const std::size_t> matches, SelectPopupState& state) {
  region.set_item_spacing({region.spacing().item_spacing.x, 2.0f});
  for (std::size_t index : matches) {
    const SelectOption& option = options[index];
    const toolkit::Vec2 size{region.available_width(), option.detail ? 40.0f : 28.0f};
    Rect rect;
    toolkit::Response response;
    if (option.enabled) {
      std::tie(rect, response) = region.allocate_exact_size(size, toolkit::Sense::click_sense());
    } else {
      // A disabled option still takes its place in the list, but senses hover alone.
      region.add_enabled_scope(false, [&](Region& off) {
        std::tie(rect, response) = off.allocate_exact_size(size, toolkit::Sense::hover());
      });
    }
    const bool selected = state.selection == index;
    response.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, option.enabled,
                                                                selected, std::string(option.label)));
    if (region.is_rect_visible(rect)) {
      float room = 0.0f;
      float detail_width = 0.0f;
      float label_width = 0.0f;
      const bool hot = option.enabled && (response.hovered() || response.has_focus());
      paint_option_row(region.painter(), t, rect, option, selected, hot, response.has_focus(), room, detail_width,
                       label_width);
      // At least one line is wider than its room and was cut, so the tooltip gives the whole text.
      if (label_width > room || detail_width > room) {
        std::string whole(option.label);
        if (option.detail) whole += "\n" + std::string(*option.detail);
        response.on_hover_text(whole);
      }
    }
    if (option.enabled && response.clicked()) {
      // A click on the current option closes the popup without reporting a change.
      if (state.selection != index) state.changed = true;
      state.selection = index;
      state.close = true;
    }
  }
}

// The list's height limit in the room the popup has for it.
float option_list_max_height(float room) {
  if (!std::isfinite(room)) return kListMaxHeight;
  // Room of 150 gives 150, 40 gives 90 and 400 gives 256. The inner min keeps the lower bound from
  // exceeding the upper one, which std::clamp does not allow.
  return std::clamp(room, std::min(kLeastListHeight, kListMaxHeight), kListMaxHeight);
}

void show_option_list(Region& region, toolkit::Id select_id, const ThemeTokens& t,
                      std::span<const SelectOption> options, std::span<const std::size_t> matches,
                      SelectPopupState& state, float room) {
  toolkit::ScrollArea::vertical()
      .id_salt(select_id.with("options-scroll"))
      .max_height(option_list_max_height(room))
      .show(region, [&](Region& list) { show_option_rows(list, t, options, matches, state); });
}

void select_popup_contents(Region& region, const Select& select, toolkit::Id select_id, const ThemeTokens& t,
                           std::span<const SelectOption> options, float popup_width, bool just_opened,
                           SelectPopupState& state, float room) {
  // Taken before anything is added, so that the height used by the search row can be subtracted
  // from the room further down.
  const float top = region.available_rect().min.y;
  region.set_width(std::max(popup_width - 14.0f, 80.0f));
  const KitCatalog catalog = kit_catalog(region.ctx());

  // Search row.
  std::string filter;
  if (select.search_query) {
    region.add_space(2.0f);
    region.horizontal([&](Region& row) {
      SearchField field;
      field.width = std::max(row.available_width() - 4.0f, 72.0f);
      field.id_salt = select_id.with("search");
      field.query = select.search_query;
      field.hint = select.search_hint;
      field.clear_text = select.clear_text.value_or(translate(catalog, "search.clear"));
      field.size = ButtonSize::Small;
      const SearchFieldOutput out = field.show(row);
      // Requested in the opening frame alone; repeating it would keep pulling focus back to the
      // search field.
      if (just_opened) out.response.request_focus();
    });
    region.add_space(3.0f);
    region.separator();
    region.add_space(2.0f);
    // Read after the field has run, so that text typed in this frame already filters the list.
    filter = select_filter_query(*select.search_query);
  }

  const std::vector<std::size_t> matches = matching_options(options, filter);
  // Comes before the rows are drawn, so the option reached by an arrow key is highlighted in the
  // same frame.
  navigate_options(region.ctx(), options, matches, state);
  if (!matches.empty()) {
    // The search row above the list takes its share of the room.
    show_option_list(region, select_id, t, options, matches, state, room - (region.available_rect().min.y - top));
    return;
  }
  region.add_space(8.0f);
  region.vertical_centered([&](Region& c) {
    toolkit::LabelStyle style;
    style.font = toolkit::FontId::proportional(12.0f);
    style.color = t.text_muted;
    c.label(select.empty_text.value_or(translate(catalog, "select.empty")), style);
  });
  region.add_space(8.0f);
}

toolkit::Response Select::show(Region& region, std::size_t& index, std::span<const SelectOption> options) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  const FieldMetrics m = field_metrics(size, t.comfortable);
  const bool enabled = region.is_enabled();
  const toolkit::Id select_id = region.make_persistent_id(id_salt);
  const toolkit::Id popup_id = select_id.with("popup");
  const KitCatalog catalog = kit_catalog(ctx);

  SelectPopupState state;
  // An index past the end falls back to the last option: 7 with three options becomes 2, which is
  // written back below and reported as a change. Without options there is no selection and index
  // is left as it is.
  if (!options.empty()) state.selection = std::min(index, options.size() - 1);

  // Trigger.
  const float available = region.available_width();
  const float requested = width.value_or(180.0f);
  // NaN has to be caught first, because std::min would pass it on here.
  const float w0 = std::isnan(requested) ? available : std::min(requested, available);
  const float trigger_width = std::max(w0, 72.0f);
  auto [rect, response] = region.allocate_exact_size({trigger_width, m.height}, toolkit::Sense::click_sense());

  const bool has_value = state.selection.has_value();
  const SelectOption* shown = has_value ? &options[*state.selection] : nullptr;
  const std::string_view shown_text = shown ? shown->label : placeholder.value_or(translate(catalog, "select.prompt"));
  // The option's own icon comes first; the select's icon is used when nothing is chosen or the
  // option has none.
  const IconId shown_icon = shown && shown->icon < kNoIcon ? shown->icon : icon;
  response.widget_info(toolkit::WidgetInfo::labelled(toolkit::WidgetRole::ComboBox, enabled, std::string(shown_text)));

  // Opening and closing.
  bool just_opened = false;
  if (!enabled) {
    // A select that becomes disabled while its popup is open closes it.
    if (ctx.is_popup_open(popup_id)) ctx.close_popup(popup_id);
  } else if (response.clicked()) {
    ctx.toggle_popup(popup_id);
    if (ctx.is_popup_open(popup_id)) {
      just_opened = true;
      // The query belongs to the caller and keeps its text between openings, so it is emptied here
      // to start from the full list.
      if (search_query) search_query->clear();
    }
  }
  if (enabled && ctx.is_popup_open(popup_id)) {
    const float wanted = popup_width.value_or(std::max(w0, 220.0f));
    // Leaves 24 of the screen's width free: on a screen 200 wide the limit is 176, which cuts the
    // default of at least 220.
    const float limit = std::max(ctx.screen_rect().width() - 24.0f, 140.0f);
    const float popup_w = std::isnan(wanted) ? limit : std::min(wanted, limit);
    toolkit::Frame frame;
    frame.fill = t.surface_elevated;
    frame.stroke = Stroke(1.0f, t.border);
    frame.corner_radius = CornerRadius::same(10);
    frame.inner_margin = toolkit::Margin::same(5.0f);
    frame.shadow = popup_shadow(t.dark);
    toolkit::PopupOptions popup;
    popup.frame = frame;
    // Below the trigger with its list cut to the screen, which then scrolls;
    // over it only where not even a few rows fit below, and then within the
    // panel that shows the trigger, so that the list leaves what lies above
    // it (a window's header and close button) alone.
    const Rect screen = ctx.screen_rect();
    const float below = screen.max.y - kScreenEdgeMargin - rect.max.y - kPopupChrome;
    const float ceiling = std::max(screen.min.y, region.clip_rect().min.y);
    const float above = rect.min.y - ceiling - kScreenEdgeMargin - kPopupChrome;
    // With the screen's bottom at 800 and the trigger's at 600, below is 800 - 8 - 600 - 12 = 180
    // and is used even if there is more room above. With the trigger from 692 to 720 and a ceiling
    // of 100, below is 60, so the 572 above is taken.
    const float room = below >= kLeastListHeight ? below : std::max(below, above);
    toolkit::popup_below(region, popup_id, response, popup, [&](Region& contents) {
      with_scoped_theme(contents, t, [&](Region& scoped) {
        select_popup_contents(scoped, *this, select_id, t, options, popup_w, just_opened, state, room);
      });
    });
    // Done before open is read, so the trigger is already painted closed in the frame of the
    // choice.
    if (state.close) ctx.close_popup(popup_id);
  }
  const bool open = enabled && ctx.is_popup_open(popup_id);

  // Painting, with this frame's open state.
  const float hover = hover_amount(region, t, select_id, enabled && (response.hovered() || open));
  if (region.is_rect_visible(rect)) {
    Painter p = region.painter().with_clip_rect(rect);
    const CornerRadius radius = CornerRadius::same(static_cast<std::uint8_t>(m.radius));
    const Color32 base = t.dark ? lerp_color(t.surface_elevated, t.hover, 0.72f) : t.surface_elevated;
    const Color32 fill = lerp_color(base, t.hover, 0.7f * hover);
    const bool active = response.has_focus() || open;
    const Stroke border =
        active ? Stroke(1.5f, t.primary) : Stroke(1.0f, lerp_color(base, t.border, t.dark ? 0.36f : 0.48f));
    if (enabled) {
      if (rect.width() > 1.0f && rect.height() > 1.0f) {
        paint_shadow(
            p, rect, radius,
            toolkit::Shadow{
                {0, 1}, static_cast<std::uint8_t>(t.dark ? 4 : 3), 0, Color32::from_black_alpha(t.dark ? 64 : 13)});
      }
      // Uses the region's painter and not p, whose clip would cut off whatever falls outside the
      // trigger.
      if (active) paint_frame(region.painter(), rect, radius, t.primary);
    }
    if (t.dark) {
      paint_rounded_gradient(p, rect, radius, fill, fill);
    } else {
      p.rect_filled(rect, radius, fill);
    }
    p.rect_stroke(rect, radius, border, toolkit::StrokeKind::Inside);

    float x = rect.min.x + 10.0f;
    const float cy = rect.center().y;
    const Color32 content = has_value ? t.text : t.text_muted;
    if (shown_icon < kNoIcon) {
      paint_icon(shown_icon, p, Rect::from_center_size({x + 7.0f, cy}, {15.0f, 15.0f}), content);
      x += 21.0f;
    }
    const auto galley = ctx.layout_single_line(shown_text, toolkit::FontId::proportional(m.font), content);
    // The text stops 24 short of the right edge, clear of the chevron; the max keeps the clip
    // rectangle from turning inside out.
    Painter text = p.with_clip_rect(Rect({x, rect.min.y}, {std::max(rect.max.x - 24.0f, x), rect.max.y}));
    text.galley({x, cy - galley->size.y / 2.0f}, galley);
    paint_icon(open ? kChevronUp : kChevronDown, p, Rect::from_center_size({rect.max.x - 13.0f, cy}, {14.0f, 14.0f}),
               t.text_muted);
  }

  // The working selection back into the caller's index.
  if (state.changed) response.mark_changed();
  // Also catches an index that was clamped at the start, for which state.changed is not set.
  if (state.selection && *state.selection != index) {
    index = *state.selection;
    response.mark_changed();
  }
  return response;
}

}  // namespace tambrelo::widgets
