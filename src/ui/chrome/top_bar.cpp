/*
 * Draws the title bar and turns input on it into window commands, page changes and actions.
 * top_bar reads the maximised state and hands it to bar_contents, which registers the drag area
 * first, then draws the logo and name on the left and the window controls, divider and buttons
 * from the right edge inwards. Window changes go out as viewport commands, the open page is
 * written straight into the draft, and a theme choice is appended to ui_actions.
 * window_edge_resize works apart from the bar, on the whole screen rectangle.
 */
#include "ui/chrome/top_bar.hpp"

#include <array>
#include <cmath>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "ui/chrome/bar_panel.hpp"
#include "ui/chrome/window_zones.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Vec2;

namespace {

constexpr float kTitleRowHeight = 26.0f;
// Three controls span 2 * 21 + 13 = 55, the block width window_controls allocates; pitch, side and
// that width have to change together.
constexpr float kControlPitch = 21.0f;
constexpr float kControlSide = 13.0f;
constexpr float kControlRadius = 6.5f;

// A window that reports nothing about this counts as not maximised.
bool window_maximised(const toolkit::Context& ctx) { return ctx.input().viewport.maximized.value_or(false); }
// A window that reports nothing about its focus counts as focused.
bool window_focused(const toolkit::Context& ctx) { return ctx.input().viewport.focused.value_or(true); }

struct ControlLook {
  WindowControlKind kind;
  Color32 active;
};
// The array order is the order on screen from left to right. The colours apply only while the
// window has focus; window_control_fill looks them up by kind.
constexpr std::array<ControlLook, 3> kControls = {{
    {WindowControlKind::Minimize, Color32::from_rgb(0xFE, 0xBC, 0x2E)},
    {WindowControlKind::Maximize, Color32::from_rgb(0x28, 0xC8, 0x40)},
    {WindowControlKind::Close, Color32::from_rgb(0xFF, 0x5F, 0x57)},
}};

std::string_view control_label(WindowControlKind kind, const AppStrings& strings, bool maximised) {
  switch (kind) {
    case WindowControlKind::Minimize: return strings[52];
    case WindowControlKind::Maximize: return maximised ? strings[54] : strings[53];
    case WindowControlKind::Close: break;
  }
  // Close leaves the switch and lands here, so a string is returned for whatever value comes in.
  return strings[81];
}

toolkit::ViewportCommand control_command(WindowControlKind kind, bool maximised) {
  switch (kind) {
    case WindowControlKind::Minimize: return toolkit::command::Minimized{true};
    // Asks for the opposite of the current state, so one button both maximises and restores.
    case WindowControlKind::Maximize: return toolkit::command::Maximized{!maximised};
    case WindowControlKind::Close: break;
  }
  return toolkit::command::Close{};
}

void paint_glyph(toolkit::Painter& painter, WindowControlKind kind, Pos2 c, bool maximised) {
  // Translucent black darkens whatever fill lies below, so one ink serves all three colours and
  // the grey.
  const Color32 ink = Color32::from_black_alpha(145);
  switch (kind) {
    case WindowControlKind::Minimize:
      painter.line_segment({c.x - 2.65f, c.y}, {c.x + 2.65f, c.y}, toolkit::Stroke(1.2f, ink));
      return;
    case WindowControlKind::Close:
      painter.line_segment({c.x - 2.25f, c.y - 2.25f}, {c.x + 2.25f, c.y + 2.25f}, toolkit::Stroke(1.1f, ink));
      painter.line_segment({c.x - 2.25f, c.y + 2.25f}, {c.x + 2.25f, c.y - 2.25f}, toolkit::Stroke(1.1f, ink));
      return;
    case WindowControlKind::Maximize: break;
  }
  // Two corner triangles: pointing out to maximise, in to restore.
  const float n = 0.55f, f = 2.45f;
  // The right angle of each triangle shows the direction. To maximise, it sits at the outer
  // corners, 2.45 from the centre on both axes; to restore, it sits at the inner ones, 0.55 from
  // the centre.
  if (maximised) {
    painter.closed_path({{c.x - n, c.y - f}, {c.x - n, c.y - n}, {c.x - f, c.y - n}}, ink, toolkit::Stroke::none());
    painter.closed_path({{c.x + n, c.y + f}, {c.x + n, c.y + n}, {c.x + f, c.y + n}}, ink, toolkit::Stroke::none());
  } else {
    painter.closed_path({{c.x - f, c.y - n}, {c.x - f, c.y - f}, {c.x - n, c.y - f}}, ink, toolkit::Stroke::none());
    painter.closed_path({{c.x + f, c.y + n}, {c.x + f, c.y + f}, {c.x + n, c.y + f}}, ink, toolkit::Stroke::none());
  }
}

void paint_divider(toolkit::Region& region, Color32 color) {
  const Rect cell = region.allocate_exact_size({15.0f, 16.0f}, toolkit::Sense::hover()).first;
  const float x = cell.center().x;
  region.painter().line_segment({x, cell.min.y}, {x, cell.max.y}, toolkit::Stroke(1.0f, color));
}

widgets::IconButton bar_button(std::string_view tooltip, widgets::IconId icon, bool selected) {
  widgets::IconButton b;
  b.tooltip = tooltip;
  b.icon = icon;
  b.badge = widgets::Tone::None;
  b.kind = widgets::ButtonKind::Ghost;
  b.size = widgets::IconButtonSize::Wide;
  b.selected = selected;
  return b;
}

void paint_logo(toolkit::Region& row, const UiFrameContext& frame) {
  // Space is taken before the texture is checked, so the name beside it does not shift when the
  // icon becomes available.
  const Rect slot = row.allocate_exact_size({19.0f, 19.0f}, toolkit::Sense::hover()).first;
  // Without a loaded icon texture the slot stays blank.
  if (frame.app.icons == nullptr || !frame.app.icons->own.valid()) return;
  row.painter().image(frame.app.icons->own.id(), slot, Rect{{0.0f, 0.0f}, {1.0f, 1.0f}}, toolkit::WHITE,
                      toolkit::CornerRadius::same(5));
}

}  // namespace

// An unfocused window shows the same grey for all three controls, lighter or darker with the
// palette.
Color32 window_control_fill(WindowControlKind kind, bool dark, bool focused, bool pressed) {
  Color32 fill = dark ? Color32::from_rgb(0x55, 0x55, 0x5C) : Color32::from_rgb(0xCA, 0xCE, 0xDA);
  if (focused) {
    for (const ControlLook& c : kControls) {
      if (c.kind == kind) fill = c.active;
    }
  }
  if (!pressed) return fill;
  auto scaled = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.8)); };
  // Pressing scales the colour channels and the alpha alike by 0.8: 255 becomes 204, matching the
  // alpha. A premultiplied channel must not exceed its alpha, so the two factors have to stay
  // equal.
  return Color32::from_rgba_premultiplied(scaled(fill.r), scaled(fill.g), scaled(fill.b), 204);
}

void window_controls(toolkit::Region& region, const AppPalette& palette, const AppStrings& strings, bool maximised,
                     bool focused) {
  // The controls are allocated as one block and placed inside it by index, so they keep their
  // left-to-right order although the surrounding group fills from the right.
  const auto [block, block_response] = region.allocate_exact_size({55.0f, kTitleRowHeight}, toolkit::Sense::hover());
  const bool block_hovered = block_response.contains_pointer();
  toolkit::Painter& painter = region.painter();
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const WindowControlKind kind = kControls[i].kind;
    const Rect square = Rect::from_min_size(
        {block.min.x + kControlPitch * static_cast<float>(i), block.center().y - kControlSide / 2.0f},
        {kControlSide, kControlSide});
    // The id comes from the kind rather than the index, so reordering kControls leaves each
    // control's identity unchanged.
    const toolkit::Id id = toolkit::Id::make("titlebar-window-control").with(static_cast<int>(kind));
    toolkit::Response r = region.interact(square, id, toolkit::Sense::click_sense());
    const std::string_view label = control_label(kind, strings, maximised);
    r.widget_info(toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Button, r.enabled(), std::string(label)));
    const Pos2 c = square.center();
    const bool focus = r.has_focus();
    painter.circle_filled(c, kControlRadius,
                          window_control_fill(kind, palette.is_dark(), focused, r.is_pointer_button_down_on()));
    painter.circle_stroke(c, kControlRadius, toolkit::Stroke(0.75f, Color32::from_black_alpha(focused ? 36 : 24)));
    // Here focus is the control's own keyboard focus, while focused is the window's.
    if (focus) painter.circle_stroke(c, 5.5f, toolkit::Stroke(1.5f, palette.violet));
    // The pointer anywhere over the block reveals all three glyphs; keyboard focus reveals only
    // that control's own.
    if (block_hovered || r.hovered() || focus) paint_glyph(painter, kind, c, maximised);
    if (r.clicked()) region.ctx().send_viewport_cmd(control_command(kind, maximised));
    r.on_hover_text(label);
  }
}

namespace {

// The drag area under the title row.
void bar_contents(toolkit::Region& bar, const AppPalette& palette, const AppStrings& strings,
                  const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions,
                  const std::function<void()>& drag_hook, bool maximised) {
  toolkit::Context& ctx = bar.ctx();
  bar.set_interact_height(kTitleRowHeight);
  const bool focused = window_focused(ctx);
  // The buttons drawn later lie on top of the drag area and take
  // the pointer first; the logo and the name let it through.
  const toolkit::Response drag =
      bar.interact(bar.max_rect(), toolkit::Id::make(kTitleBarDragId), toolkit::Sense{true, true, false});
  if (drag.clicked() && ctx.input().pointer.double_clicked[0]) {
    ctx.send_viewport_cmd(toolkit::command::Maximized{!maximised});
  }
  if (drag.drag_started()) {
    // A given hook replaces the toolkit's drag command, so a drag is started by one of them and
    // not by both.
    if (drag_hook) {
      drag_hook();
    } else {
      ctx.send_viewport_cmd(toolkit::command::StartDrag{});
    }
  }
  bar.horizontal([&](toolkit::Region& row) {
    row.set_item_spacing({8.0f, row.spacing().item_spacing.y});
    paint_logo(row, frame);
    toolkit::LabelStyle title;
    title.font = widgets::heading_font(row, 13.0f);
    title.color = palette.text;
    title.wrap = false;
    row.label("Tambrelo", title);
    // The group fills from the right: the window controls come first and take the right edge, and
    // the theme button comes last and lies nearest the name.
    row.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](toolkit::Region& group) {
      group.set_item_spacing({3.0f, group.spacing().item_spacing.y});
      window_controls(group, palette, strings, maximised, focused);
      paint_divider(group, palette.border);
      const auto settings_page = static_cast<std::uint8_t>(OverlayKind::Settings);
      const auto about_page = static_cast<std::uint8_t>(OverlayKind::About);
      const auto no_page = static_cast<std::uint8_t>(OverlayKind::None);
      const bool settings_clicked =
          bar_button(strings[49], 195, draft.open_page == settings_page).show(group).clicked();
      // Clicking the button of the page that is already open closes it; otherwise Settings
      // replaces whatever page was open.
      if (settings_clicked) draft.open_page = draft.open_page == settings_page ? no_page : settings_page;
      // Evaluated after the settings click has been applied, so the About button loses its
      // highlight in the same pass in which Settings takes over.
      const bool about_selected = draft.open_page == about_page && !settings_clicked;
      if (bar_button(strings[85], 132, about_selected).show(group).clicked()) {
        draft.open_page = draft.open_page == about_page ? no_page : about_page;
      }
      // Light is offered on the dark palette and dark on the light
      // one, whatever the setting was.
      const bool dark = palette.is_dark();
      if (bar_button(dark ? strings[70] : strings[69], dark ? 200 : 201, false).show(group).clicked()) {
        // The label, the icon and the requested mode all follow the same dark flag, so the button
        // shows what a click will bring. The change is only queued here, and this pass keeps
        // drawing with the palette it was given.
        ui_actions.push_back(ui_action::SetTheme{dark ? ThemeMode::Light : ThemeMode::Dark});
      }
    });
  });
}

}  // namespace

void top_bar(toolkit::Region& root, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
             UiDraft& draft, std::vector<UiAction>& ui_actions, const std::function<void()>& drag_hook) {
  // Read once for the whole bar, so the glyph, the tooltip and the command of the maximise control
  // agree within a pass.
  const bool maximised = window_maximised(root.ctx());
  show_bar_panel(root, palette, BarEdge::Top, kTopBarId, kTopBarHeight, toolkit::Margin{14.0f, 12.0f, 9.0f, 9.0f},
                 [&](toolkit::Region& bar) {
                   bar_contents(bar, palette, strings, frame, draft, ui_actions, drag_hook, maximised);
                 });
}

void window_edge_resize(toolkit::Context& ctx, const std::function<void(toolkit::ResizeDirection)>& resize_hook) {
  const toolkit::InputState& input = ctx.input();
  const std::optional<Pos2> pointer = input.pointer.latest_pos;
  // Nothing happens without a pointer position, nor in a maximised or fullscreen window; leaving
  // here also keeps the cursor untouched. An unreported state counts as neither.
  if (!pointer || input.viewport.maximized.value_or(false) || input.viewport.fullscreen.value_or(false)) return;
  const std::optional<toolkit::ResizeDirection> zone = resize_zone(*pointer, ctx.screen_rect());
  if (!zone) return;
  // The cursor changes as soon as the pointer is in a zone, while the resize itself waits for a
  // press of the primary button.
  ctx.set_cursor_icon(resize_cursor(*zone));
  if (!input.pointer.primary_pressed()) return;
  // As with dragging, a given hook takes the place of the viewport command.
  if (resize_hook) {
    resize_hook(*zone);
  } else {
    ctx.send_viewport_cmd(toolkit::command::BeginResize{*zone});
  }
}

}  // namespace tambrelo::ui
