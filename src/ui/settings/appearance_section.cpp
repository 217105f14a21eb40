/*
 * Draws the Appearance page anew each frame from the settings in the frame context, and reports a
 * choice by appending a UiAction, so a control shows its new value only once the settings have
 * changed. appearance_section sets the order on the page and passes the work down: theme_picker
 * asks theme_card_grid for columns and a width, then theme_card paints each card with
 * paint_theme_preview inside it. Hover and selection progress is looked up in the toolkit context
 * by widget id, so ids must stay the same from frame to frame. The string numbers index the table
 * passed in as strings.
 */
#include "ui/settings/appearance_section.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"
#include "tambrelo/widgets/components/select/select.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/components/settings_row/section_header.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/settings_rows.hpp"

namespace tambrelo::ui {
namespace {

using palette_detail::hex;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;

// One violet for both palettes, because the System card shows a dark and a light half at once; it
// is the same value as the dark preview's violet.
constexpr Color32 kSystemViolet = hex(0x8B5CF6);

// label and caption are indexes into the string table, not texts, so the array can be constexpr
// and follow a language change without being rebuilt.
struct ThemeCard {
  ThemeMode mode;
  std::size_t label;
  std::size_t caption;
  widgets::IconId icon;
};
// The order here is the order on screen. Selection and ids go by mode, so reordering the entries
// does not mix up the cards.
constexpr std::array<ThemeCard, 3> kThemeCards = {
    {{ThemeMode::System, 68, 71, 202}, {ThemeMode::Dark, 69, 72, 201}, {ThemeMode::Light, 70, 73, 200}}};

// The strength of the ring round a selected card, weaker on a light palette: sel 0.5 gives 17 in
// dark and 11 in light.
std::uint8_t halo_alpha(float sel, bool light) {
  // Clamped before the cast, since converting a float outside the byte's range is undefined; the
  // cast then drops the fraction.
  const float a = std::clamp(sel * (light ? 22.0f : 34.0f), 0.0f, 255.0f);
  return static_cast<std::uint8_t>(a);
}

// Takes its space first, then describes itself to accessibility tools, advances both transitions
// and handles the click, and paints last. The order matters because painting is skipped for a card
// that is scrolled out of view, while the rest must still happen.
void theme_card(toolkit::Region& area, const AppPalette& p, const AppStrings& strings, const ThemeCard& card,
                float width, bool selected, bool software_host, std::vector<UiAction>& ui_actions) {
  toolkit::Context& ctx = area.ctx();
  const bool light = !p.is_dark();
  const std::string_view label = strings[card.label];
  const toolkit::Response r = area.allocate_response({width, 124.0f}, toolkit::Sense::click_sense());
  r.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, area.is_enabled(),
                                                       selected, std::string(label)));
  const toolkit::Id id = r.id();
  // sel and hov ease between 0 and 1 under separate ids, so that one transition does not overwrite
  // the other. Nearly all the colours below are mixed by these two values.
  const float sel =
      widgets::animate_bool(0.16f, widgets::Easing::EaseOutCubic, ctx, id.with("theme-sel"), selected, software_host)
          .value;
  const float hov =
      widgets::animate_bool(0.10f, widgets::Easing::EaseOutCubic, ctx, id.with("theme-hov"), r.hovered(), software_host)
          .value;
  if (r.clicked()) {
    // selected still holds the old choice for the rest of this pass, so a further frame is
    // requested to show the new one.
    ui_actions.emplace_back(ui_action::SetTheme{card.mode});
    ctx.request_repaint();
  }
  const Rect rect = r.rect();
  // Returning here does not move the layout, since the card's space is already taken.
  if (!area.is_rect_visible(rect)) return;

  const Color32 base = light ? p.card : mix_color(p.background, p.surface, 0.72f);
  const float k1 = light ? 0.06f : 0.12f;
  const float k2 = light ? 0.025f : 0.04f;
  // The two tints add up: a card both selected and hovered is 0.12 + 0.04 = 0.16 violet in dark,
  // and 0.06 + 0.025 = 0.085 in light.
  const Color32 fill = mix_color(base, p.violet, k1 * sel + k2 * hov);
  const bool focused = r.has_focus();
  // Focus takes the full violet at once, without easing, so a keyboard user can find the card even
  // when it is not selected. Otherwise hover alone gives 0.42, and selection with hover would give
  // 1.34, which the clamp holds at 1.
  const Color32 border =
      focused ? p.violet : mix_color(p.border, p.violet, std::clamp(0.92f * sel + 0.42f * hov, 0.0f, 1.0f));
  toolkit::Painter& painter = area.painter();
  // 1. Halo.
  if (sel > 0.04f) {
    // The ring lies from 1.5 to 3.5 px outside the card, with a radius one larger than the body's
    // so that the curves stay roughly parallel.
    painter.rect_stroke(rect.expand(1.5f), CornerRadius::same(11),
                        Stroke(2.0f, with_unmultiplied_alpha(p.violet, halo_alpha(sel, light))),
                        toolkit::StrokeKind::Outside);
  }
  // 2-3. Body and border.
  painter.rect_filled(rect, CornerRadius::same(10), fill);
  // The width switches with selected at once while the colour eases with sel. The stroke lies
  // inside the rectangle, so the thicker border does not make the card larger.
  painter.rect_stroke(rect, CornerRadius::same(10), Stroke(selected || focused ? 1.6f : 1.0f, border),
                      toolkit::StrokeKind::Inside);
  // 4. Preview.
  const Rect preview({rect.min.x + 7.0f, rect.min.y + 7.0f}, {rect.max.x - 7.0f, rect.min.y + 76.0f});
  // Both looks are painted over the whole preview and each is clipped to its half, so the halves
  // join into one window instead of two squeezed ones. The clips belong to the two derived
  // painters; the divider and frame go through the unclipped one, after both halves, so that
  // neither covers them.
  if (card.mode == ThemeMode::System) {
    const float cx = preview.center().x;
    toolkit::Painter left = painter.with_clip_rect(Rect(preview.min, {cx, preview.max.y}));
    paint_theme_preview(left, preview, true);
    toolkit::Painter right = painter.with_clip_rect(Rect({cx, preview.min.y}, preview.max));
    paint_theme_preview(right, preview, false);
    painter.line_segment({cx, preview.min.y + 1.0f}, {cx, preview.max.y - 1.0f}, Stroke(1.2f, kSystemViolet));
    painter.rect_stroke(preview, CornerRadius::same(7), Stroke(1.0f, with_unmultiplied_alpha(kSystemViolet, 90)),
                        toolkit::StrokeKind::Inside);
  } else {
    paint_theme_preview(painter, preview, card.mode == ThemeMode::Dark);
  }
  // 5-7. Icon, label, caption.
  widgets::paint_icon(card.icon, painter,
                      Rect::from_center_size({rect.min.x + 16.0f, rect.min.y + 90.0f}, {12.5f, 12.5f}),
                      mix_color(p.text_secondary, p.violet_text, sel));
  const toolkit::Align2 left_centre{toolkit::Align::Min, toolkit::Align::Center};
  widgets::paint_text_aligned(painter, rect.min.x + 26.0f, rect.min.y + 90.0f, left_centre, label,
                              widgets::heading_font(area, 12.0f), p.text);
  widgets::paint_text_aligned(painter, rect.min.x + 10.0f, rect.max.y - 12.0f, left_centre, strings[card.caption],
                              toolkit::FontId::proportional(10.0f),
                              mix_color(p.text_muted, p.violet_text, 0.45f * sel));
  // 8. Check mark.
  const Pos2 check{rect.max.x - 17.0f, rect.min.y + 97.0f};
  // Either the filled mark or the empty ring is drawn, so the two do not overlap while the
  // selection fades.
  if (sel > 0.05f) {
    painter.circle_filled(check, 8.0f, scale_color(p.violet, sel));
    // In premultiplied form a translucent white has all four bytes equal to its alpha: sel 0.5
    // gives 127.5, rounded to 128 in each.
    const auto white = static_cast<std::uint8_t>(std::lround(std::clamp(255.0f * sel, 0.0f, 255.0f)));
    widgets::paint_icon(131, painter, Rect::from_center_size(check, {10.0f, 10.0f}),
                        Color32::from_rgba_premultiplied(white, white, white, white));
  } else {
    painter.circle_stroke(check, 7.0f, Stroke(1.0f, p.border_strong));
  }
}

}  // namespace

// Below this width the grid drops a column rather than shrink the cards.
constexpr float kThemeCardLeast = 112.0f;

// The 20 is two gaps of 10 px. A width of 500 gives 480 / 3 = 160; a width of 300 would give 93
// and is raised to 112. Flooring keeps rounding from pushing the row past its space.
float theme_card_width(float available) { return std::max(std::floor((available - 20.0f) / 3.0f), kThemeCardLeast); }

// Three cards fail to fit only once the least width has been applied, that is below 3 x 112 + 20 =
// 356. At 355 there are two cards of floor(345 / 2) = 172. Two need 234, so at 230 there is a
// single card of 230, and a single card is not made narrower than 112.
ThemeCardGrid theme_card_grid(float available) {
  const float three = theme_card_width(available);
  if (!(3.0f * three + 20.0f > available)) return {3, three};
  const float two = std::floor((available - 10.0f) / 2.0f);
  if (two >= kThemeCardLeast) return {2, two};
  return {1, std::max(std::floor(available), kThemeCardLeast)};
}

// frame.settings is read without a test and must not be null.
void theme_picker(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                  const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  const ThemeCardGrid grid = theme_card_grid(area.available_width());
  const ThemeMode current = frame.settings->theme;
  const auto columns = static_cast<std::size_t>(grid.columns);
  // first is the index of a row's first card: with two columns the rows start at 0 and 2, and the
  // inner bound stops the second after one card.
  for (std::size_t first = 0; first < kThemeCards.size(); first += columns) {
    if (first > 0) area.add_space(10.0f);
    area.horizontal_top([&](toolkit::Region& row) {
      // This 10 px is the gap that theme_card_width and theme_card_grid subtract; changed here
      // alone, the cards would no longer fill the row as computed.
      row.set_item_spacing({10.0f, row.spacing().item_spacing.y});
      for (std::size_t i = first; i < std::min(first + columns, kThemeCards.size()); ++i) {
        const ThemeCard& card = kThemeCards[i];
        // The id comes from the mode, not from the row or column, so it stays the same when a
        // resize moves the card to another row.
        row.scope_with_id(toolkit::Id::make("theme-card").with(static_cast<int>(card.mode)), [&](toolkit::Region& r) {
          theme_card(r, palette, strings, card, grid.width, current == card.mode, frame.software_host, ui_actions);
        });
      }
    });
  }
}

// Paints from back to front with fixed colours, so either look can be shown under either palette.
// The title bar and panel have fixed heights and the keybed takes what is left: in the card's 69
// px preview it runs from 36 to 64.
void paint_theme_preview(toolkit::Painter& painter, Rect area, bool dark) {
  auto pick = [dark](std::uint32_t d, std::uint32_t l) { return hex(dark ? d : l); };
  const float x0 = area.min.x, x1 = area.max.x, y0 = area.min.y, y1 = area.max.y;
  const Color32 violet = pick(0x8B5CF6, 0x7C3AED);
  // Window and title bar.
  painter.rect_filled(area, CornerRadius::same(7), pick(0x0C0D12, 0xF5F6FB));
  // Only the upper corners are rounded, to follow the window's radius; the bar's lower edge stays
  // straight.
  CornerRadius top;
  top.nw = 7;
  top.ne = 7;
  painter.rect_filled(Rect({x0, y0}, {x1, y0 + 11.0f}), top, pick(0x161821, 0xE9ECF5));
  const Color32 dots[] = {hex(0xFF5F57), hex(0xFEBC2E), hex(0x28C840)};
  const float dot_x[] = {x1 - 6.0f, x1 - 11.0f, x1 - 16.0f};
  for (int i = 0; i < 3; ++i) painter.circle_filled({dot_x[i], y0 + 5.5f}, 1.6f, dots[i]);
  // Panel with its display and signal line.
  const Rect panel({x0 + 5.0f, y0 + 15.0f}, {x1 - 5.0f, y0 + 32.0f});
  painter.rect(panel, CornerRadius::same(4), pick(0x14161E, 0xFFFFFF), Stroke(0.75f, pick(0x2C3040, 0xD1D6E6)),
               toolkit::StrokeKind::Inside);
  // The display ends at 48 % of the panel's width. In a 98 px preview the panel is 88 wide, so the
  // display runs from 8 to 47.24 and leaves the right side to the two circles.
  const Rect display({x0 + 8.0f, y0 + 18.0f}, {x0 + 5.0f + 0.48f * (x1 - x0 - 10.0f), y0 + 29.0f});
  painter.rect_filled(display, CornerRadius::same(3), pick(0x0E1018, 0xEEF0F9));
  const float dx = display.width();
  painter.line({{display.min.x + 2.0f, display.max.y - 3.0f},
                {display.min.x + 0.35f * dx, display.min.y + 3.5f},
                {display.min.x + 0.68f * dx, display.center().y + 1.5f},
                {display.max.x - 2.0f, display.min.y + 4.5f}},
               Stroke(1.4f, violet));
  // Violet at 80 % opacity. The colour is premultiplied, so each channel is scaled along with the
  // alpha: 0.8 x 255 = 204, and a red of 139 becomes 111.
  const Color32 ring = Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(std::lround(violet.r * 0.8f)),
                                                        static_cast<std::uint8_t>(std::lround(violet.g * 0.8f)),
                                                        static_cast<std::uint8_t>(std::lround(violet.b * 0.8f)), 204);
  for (const float kx : {x1 - 15.0f, x1 - 28.0f}) {
    painter.circle({kx, y0 + 23.5f}, 3.6f, pick(0x232734, 0xE9ECF5), Stroke(1.0f, ring));
  }
  // Keybed.
  const Rect bed({x0 + 5.0f, y0 + 36.0f}, {x1 - 5.0f, y1 - 5.0f});
  painter.rect_filled(bed, CornerRadius::same(4), pick(0x111219, 0xDDE1EE));
  // Seven equal keys within 2 px of padding on each side: a bed of 88 gives u = 12, and each key
  // is drawn 11 wide with half a pixel free on either side.
  const float u = (bed.width() - 4.0f) / 7.0f;
  const float key_top = bed.min.y + 2.0f;
  const float key_height = (bed.max.y - 2.0f) - key_top;
  for (int i = 0; i < 7; ++i) {
    const Color32 c = i == 2 ? mix_color(hex(0xFCFAF6), violet, 0.52f) : hex(0xFCFAF6);
    painter.rect_filled(Rect::from_min_size({bed.min.x + 2.0f + static_cast<float>(i) * u + 0.5f, key_top},
                                            {std::max(u - 1.0f, 2.0f), key_height}),
                        CornerRadius::same(2), c);
  }
  // Black keys are centred on the joints between white ones. Joint 3 is left out, which gives the
  // piano's groups of two and three. They come after the white keys because they overlap them.
  for (const int j : {1, 2, 4, 5, 6}) {
    const float cx = bed.min.x + 2.0f + static_cast<float>(j) * u;
    painter.rect_filled(Rect({cx - 0.29f * u, key_top}, {cx + 0.29f * u, key_top + 0.58f * key_height}),
                        CornerRadius::same(1), hex(0x161822));
  }
  // Drawn last, as the title bar's fill reaches the window's edges and would cover the outline.
  painter.rect_stroke(area, CornerRadius::same(7), Stroke(1.0f, pick(0x2C3040, 0xD1D6E6)), toolkit::StrokeKind::Inside);
}

// The option's index is cast to and from UiLocale, so the enum's values must follow the list: 0
// for the System entry, then kNativeLanguageNames in order from 1.
void language_select(toolkit::Region& area, const AppStrings& strings, const AppSettings& settings, float width,
                     std::vector<UiAction>& ui_actions) {
  // One slot more than kNativeLanguageNames; the loop writes at i + 1, so the two sizes must
  // change together.
  std::array<widgets::SelectOption, 11> options;
  options[0].label = strings[75];
  for (std::size_t i = 0; i < kNativeLanguageNames.size(); ++i) options[i + 1].label = kNativeLanguageNames[i];
  std::size_t index = static_cast<std::size_t>(settings.locale);
  // The list may be wider than the control: at a width of 150 the control stays 150 and its popup
  // takes 224.
  const toolkit::Response r = widgets::Select{.width = std::max(width, 72.0f),
                                              .popup_width = std::max(width, 224.0f),
                                              .id_salt = toolkit::Id::make("settings-locale-select"),
                                              .size = widgets::ButtonSize::Medium,
                                              .icon = 196}
                                  .show(area, index, options);
  if (r.changed() && index < options.size()) {
    ui_actions.emplace_back(ui_action::SetLocale{static_cast<UiLocale>(index)});
    area.ctx().request_repaint();
  }
}

// A tolerance is used because a stored scale need not equal the step bit for bit: 1.2505 still
// finds 1.25 at index 2.
std::size_t scale_segment_index(float ui_scale) {
  for (std::size_t i = 0; i < kScaleSteps.size(); ++i) {
    if (std::fabs(ui_scale - kScaleSteps[i]) <= 0.001f) return i;
  }
  // A scale between steps, such as 1.1, is shown as 100 %, but the setting itself is not changed
  // by that.
  return 1;
}

// The labels and kScaleSteps are matched by index alone, so a step added or moved in one must be
// added or moved in the other.
void scale_segment(toolkit::Region& area, const AppSettings& settings, float width, std::vector<UiAction>& ui_actions) {
  static constexpr std::array<widgets::Segment, 4> segments = {{{"80%"}, {"100%"}, {"125%"}, {"150%"}}};
  std::size_t index = scale_segment_index(settings.ui_scale);
  const toolkit::Response r = widgets::SegmentedControl{.width = std::max(width, 0.0f),
                                                        .id_salt = toolkit::Id::make("settings-scale-segment"),
                                                        .focus_on_click = true,
                                                        .size = widgets::ButtonSize::Auto}
                                  .show(area, index, segments);
  if (r.changed() && index < kScaleSteps.size()) {
    ui_actions.emplace_back(ui_action::SetUiScale{kScaleSteps[index]});
    area.ctx().request_repaint();
  }
}

// The texts are views into the frame's own strings and must not be kept longer than those.
std::vector<RecoveryNotice> recovery_notices(const UiFrameContext& frame) {
  std::vector<RecoveryNotice> out;
  for (const std::optional<std::string>* note : {frame.settings_load_note, frame.settings_save_note}) {
    // The salt is the size before the push, so a save note without a load note gets 0. Null
    // pointers and empty optionals are skipped and leave no hole.
    if (note != nullptr && note->has_value()) out.push_back({static_cast<int>(out.size()), **note});
  }
  return out;
}

// Any other value gives false, so the caller passes the frame's locale and not the setting, which
// may be the System entry.
bool needs_cjk_font(UiLocale resolved) {
  return resolved == UiLocale::SimplifiedChinese || resolved == UiLocale::TraditionalChinese ||
         resolved == UiLocale::Japanese || resolved == UiLocale::Korean;
}

// Like theme_picker, this needs frame.settings to be set.
void appearance_section(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                        const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  const AppSettings& settings = *frame.settings;
  // 1. Recovery notices.
  for (const RecoveryNotice& notice : recovery_notices(frame)) {
    // The salt keeps two notices shown together from sharing one id, and with it one dismissed
    // state.
    const toolkit::Id id = toolkit::Id::make("settings-recovery-callout").with(notice.salt);
    // The gap is added only on a true result, so a notice that is not shown leaves no empty strip.
    if (dismissable_callout(area, id, widgets::Tone::Warning, strings[51], notice.text)) area.add_space(8.0f);
  }
  // 2-3. Header and intro.
  widgets::SectionHeader{.title = strings[67], .icon = 98}.show(area);
  area.add_space(2.0f);
  toolkit::LabelStyle intro;
  intro.font = toolkit::FontId::proportional(11.0f);
  intro.color = palette.text_secondary;
  intro.wrap = true;
  area.label(strings[118], intro);
  area.add_space(6.0f);
  // 4. Theme cards.
  theme_picker(area, palette, strings, frame, ui_actions);
  area.add_space(10.0f);
  // 5. Language and scale.
  show_settings_group(area, [&](toolkit::Region& rows) {
    settings_control_row(rows, palette, {196, strings[74], strings[119]},
                         [&](toolkit::Region& r, float w) { language_select(r, strings, settings, w, ui_actions); });
    widgets::horizontal_divider(rows);
    settings_control_row(rows, palette, {44, strings[76], strings[120]},
                         [&](toolkit::Region& r, float w) { scale_segment(r, settings, w, ui_actions); });
  });
  // 6. The CJK font warning.
  const bool font_missing = frame.font_note == nullptr || !frame.font_note->has_value();
  // Both a null pointer and an empty optional count as a missing font. Japanese without a note
  // therefore warns, while German without one does not, since it does not need the font.
  if (needs_cjk_font(frame.locale) && font_missing) {
    area.add_space(8.0f);
    dismissable_callout(area, toolkit::Id::make("settings-font-warning"), widgets::Tone::Warning, strings[27],
                        strings[28]);
  }
}

}  // namespace tambrelo::ui
