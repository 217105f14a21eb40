/*
 * Lays out the audio settings for one frame: a notice on failure, a card with the signal path, the
 * output device row and the grid of buffer sizes. audio_section reads the output state and
 * settings, derives the texts and widths through the small functions above it, and turns clicks
 * into UiActions without changing the settings. Several widths are computed before anything is
 * drawn, to choose between layouts, so the measuring functions and the drawing ones must agree on
 * fonts, gaps and sizes. The sample rate from working_sample_rate feeds both the signal path text
 * and the latencies on the buffer cards.
 */
#include "ui/settings/audio_section.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/settings_row/section_header.hpp"
#include "tambrelo/widgets/components/settings_row/settings_row.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/status_words.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/settings_group.hpp"
#include "ui/stage/audio_output_selector.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Stroke;

namespace {

// buffer_preset_card places its texts from both the top and the bottom edge. At 86 their centres
// fall at 18, 37 and 66; a lower card would push the last two together.
constexpr float kCardHeight = 86.0f;
// A settings row label's icon tile and the gap after it.
constexpr float kRowLabelIconWidth = 34.0f;
// Used both as the line's item spacing and in the sum that decides where to wrap; the two must be
// equal.
constexpr float kChipGap = 6.0f;

const toolkit::Align2 kLeftCenter{toolkit::Align::Min, toolkit::Align::Center};

// The soft outer disc goes down first and the solid one over it. Its radius of 4.5 reaches half a
// pixel beyond the 8 px square that the layout reserves.
void status_dot(Region& row, Color32 color) {
  auto [rect, response] = row.allocate_exact_size({8.0f, 8.0f}, toolkit::Sense::hover());
  if (!row.is_visible()) return;
  row.painter().circle_filled(rect.center(), 4.5f, color.gamma_multiply(0.24f));
  row.painter().circle_filled(rect.center(), 2.8f, color);
}

// The width signal_chip will take, known before it is drawn: margins of 7 each side, an 11 px
// icon, a gap of 5 and a 1 px border on each side, 32 in all, plus the text. A text of 50 gives
// 82. A change to signal_chip's sizes or font must be repeated here.
float chip_width(toolkit::Context& ctx, std::string_view text) {
  return 7.0f + 11.0f + 5.0f + widgets::layout_single_line(ctx, text, toolkit::FontId::proportional(10.5f))->size.x +
         7.0f + 2.0f;
}

// The chain engine → format → device, wrapped onto further lines when the
// card is narrow.
void signal_path_row(Region& card, const AppPalette& p, const SignalPathStatus& s) {
  struct Item {
    widgets::IconId icon;  // kNoIcon: an arrow
    std::string_view text;
    Color32 color;
  };
  const Item items[] = {{102, "tonewell", p.violet_text},
                        {widgets::kNoIcon, "→", p.text_faint},
                        {183, s.format, p.text},
                        {widgets::kNoIcon, "→", p.text_faint},
                        {122, s.status, s.color}};
  const toolkit::FontId arrow_font = toolkit::FontId::proportional(11.0f);
  // Read once outside the lines, because a line's own available width shrinks as items are added
  // to it.
  const float room = card.available_width();
  std::size_t i = 0;
  // Each turn opens one line and the inner loop carries on with the same i. A break leaves i on
  // the item that did not fit, so that item opens the next line.
  while (i < std::size(items)) {
    card.horizontal([&](Region& line) {
      line.set_item_spacing({kChipGap, 4.0f});
      float used = 0.0f;
      for (; i < std::size(items); ++i) {
        const Item& item = items[i];
        const float w = item.icon == widgets::kNoIcon
                            ? widgets::layout_single_line(line.ctx(), item.text, arrow_font)->size.x
                            : chip_width(line.ctx(), item.text);
        // With room for 200, a chip of 82 and an arrow of 11 use 82 + 6 + 11 = 99; a chip of 110
        // would need 215 and wraps. An item is accepted on an empty line whatever its width;
        // without the used > 0 test, one wider than the card would be refused on every line and
        // the outer loop would not end.
        if (used > 0.0f && used + kChipGap + w > room) break;
        used += (used > 0.0f ? kChipGap : 0.0f) + w;
        if (item.icon == widgets::kNoIcon) {
          toolkit::LabelStyle style;
          style.font = arrow_font;
          style.color = item.color;
          line.label(item.text, style);
        } else {
          signal_chip(line, p, item.icon, item.text, item.color);
        }
      }
    });
  }
}

}  // namespace

// Gives 48000 when the output is not ready or reports a rate of 0, so the result is not zero and
// can be used as a divisor.
std::uint32_t working_sample_rate(const AudioOutputState& output) {
  const auto* ready = std::get_if<AudioOutputState::Ready>(&output.value);
  return ready && ready->sample_rate_hz != 0 ? ready->sample_rate_hz : 48000u;
}

// rate must not be 0. For example, 256 frames at 48000 Hz give 5.33 ms, which latency_text shows
// as 5.3.
float buffer_latency_ms(std::uint32_t frames, std::uint32_t rate) {
  return static_cast<float>(frames) / static_cast<float>(rate) * 1000.0f;
}

std::string latency_text(float ms) { return fmt::format("{:.1f}", ms); }

// Picks the colour, the status text and the format text together, so the dot and the last chip
// agree. A ready output names its device and its running buffer, which may differ from the
// configured one: 512 frames at 44100 Hz read as 44.1 kHz and 11.6 ms.
SignalPathStatus signal_path_status(const AppPalette& p, const AppStrings& strings, const AudioOutputState& output,
                                    std::uint32_t configured_frames) {
  const std::string frames = fmt::format("{} {}", configured_frames, strings[29]);
  if (const auto* ready = std::get_if<AudioOutputState::Ready>(&output.value)) {
    const std::uint32_t rate = working_sample_rate(output);
    const std::uint32_t running = ready->running_buffer_frames(configured_frames);
    return {p.emerald, ready->device,
            fmt::format("{:.1f} kHz · {} {} ({} ms)", static_cast<double>(rate) / 1000.0, running, strings[29],
                        latency_text(buffer_latency_ms(running, rate)))};
  }
  // Without a ready output only the configured frame count is given; a latency would rest on the
  // fallback rate rather than on the device's.
  if (std::holds_alternative<AudioOutputState::Failed>(output.value)) {
    return {p.rose, std::string(strings[41]), frames};
  }
  // Every state other than ready and failed ends here.
  return {p.sky, std::string(strings[38]), frames};
}

// A width of 500 gives four columns of floor((500 - 24) / 4) = 119, and 300 gives two of
// floor((300 - 8) / 2) = 146. The 8 is the item spacing that audio_section sets on the grid and
// its lines.
PresetGrid buffer_preset_grid(float available_width) {
  const int columns = available_width >= 390.0f ? 4 : 2;
  const float cell = std::max(
      std::floor((available_width - static_cast<float>(columns - 1) * 8.0f) / static_cast<float>(columns)), 96.0f);
  // An infinite or NaN width passes through the max above, so it is caught here and the cell falls
  // back to 96.
  return {columns, std::isfinite(cell) ? cell : 96.0f};
}

bool audio_device_row_is_wide(float available_width) { return available_width >= 360.0f; }

// Asks the same function that will size the dropdown, so the test cannot disagree with what is
// drawn. With a row of 500, a button of 32, spacing 6 and a fit of 240, 462 is available: a beside
// of 150 allows the full 240, while 250 leaves only 212 and the value would be cut.
bool audio_device_value_fits_beside(float row_width, float refresh_width, float spacing, float fit, float beside) {
  return fit <= audio_device_dropdown_width(row_width - refresh_width - spacing, fit, beside);
}

// Its sizes are repeated as a sum in chip_width.
void signal_chip(Region& ui, const AppPalette& p, widgets::IconId icon, std::string_view text, Color32 icon_color) {
  toolkit::Frame::none()
      .with_fill(p.is_dark() ? p.surface : p.card)
      .with_stroke(Stroke(1.0f, p.border.gamma_multiply(0.85f)))
      .with_corner_radius(CornerRadius::same(6))
      .with_inner_margin(toolkit::Margin{7.0f, 7.0f, 3.0f, 3.0f})
      .show(ui, [&](Region& chip) {
        chip.horizontal([&](Region& row) {
          row.set_item_spacing({5.0f, 0.0f});
          // The icon's square is reserved even when the row is out of view, so the chip's width
          // does not depend on visibility.
          auto [square, r] = row.allocate_exact_size({11.0f, 11.0f}, toolkit::Sense::hover());
          if (row.is_visible()) widgets::paint_icon(icon, row.painter(), square, icon_color);
          toolkit::LabelStyle style;
          style.font = toolkit::FontId::proportional(10.5f);
          style.color = p.text;
          // The text was measured as a single line; wrapping would give a chip of another shape
          // than chip_width promised.
          style.wrap = false;
          row.label(text, style);
        });
      });
}

// Normally 130 to 194 wide, however short the text. It grows past that only when the text needs
// more and there is room after setting beside aside for the label. With 300 available and a fit of
// 240, a beside of 0 gives 240, while a beside of 120 leaves 180 and the width stays 194.
float audio_device_dropdown_width(float available, float fit, float beside) {
  const float width = std::clamp(available, 130.0f, 194.0f);
  const float room = available - beside;
  return fit > width && room > width ? std::min(fit, room) : width;
}

namespace {

// Shared by the button and by the fit test in audio_section, which needs the button's width before
// the button exists. kControlSpacing is shared for the same reason.
constexpr widgets::IconButtonSize kRefreshSize = widgets::IconButtonSize::Medium;
constexpr float kControlSpacing = 6.0f;

// Built once to measure and again to draw. Whatever affects the fit width belongs here, so that
// both see the same dropdown.
SelectorDropdown audio_device_dropdown(std::string_view caption) {
  SelectorDropdown dropdown;
  dropdown.salt = "settings-audio-device";
  dropdown.value_text = caption;
  return dropdown;
}

}  // namespace

// beside is the width to leave free for a label on the same line, 0 when the control has the line
// to itself.
void audio_device_control(Region& ui, std::string_view caption, const AppStrings& strings,
                          std::vector<UiAction>& ui_actions, const AppPalette& palette, const AppSettings& settings,
                          std::span<const AudioDeviceEntry> devices, float beside) {
  // Items run from the right, so the refresh button takes the right end and the dropdown gets what
  // remains.
  ui.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](Region& line) {
    line.set_item_spacing({kControlSpacing, line.spacing().item_spacing.y});
    widgets::IconButton refresh;
    refresh.icon = 93;
    refresh.size = kRefreshSize;
    refresh.kind = widgets::ButtonKind::Secondary;
    refresh.tooltip = strings[36];
    if (refresh.show(line).clicked()) ui_actions.emplace_back(ui_action::RefreshOutputs{});
    SelectorDropdown dropdown = audio_device_dropdown(caption);
    // Must come after the button is shown: by then the available width has lost the button and the
    // spacing, the same amount that audio_device_value_fits_beside subtracts.
    dropdown.width =
        audio_device_dropdown_width(line.available_width(), selector_dropdown_fit_width(line, dropdown), beside);
    dropdown.tooltip = strings[3];
    dropdown.popup_max_height = 300.0f;
    selector_dropdown(line, dropdown, [&](Region& list) {
      // The selector hands back a ready action when an entry is chosen, and nothing is queued
      // otherwise.
      if (auto chosen =
              audio_output_selector(list, devices, settings.preferred_audio_output, strings, palette.text_secondary)) {
        ui_actions.emplace_back(std::move(*chosen));
      }
    });
  });
}

// Draws one buffer size and returns whether it was clicked; the caller queues the action. As in
// theme_card, layout, accessibility text and transitions come before the visibility test, so they
// also run for a card that is out of view.
bool buffer_preset_card(Region& ui, const AppPalette& p, std::string_view frames_word, std::uint32_t frames,
                        float latency_ms, std::string_view label, float meter_level, bool selected, float width,
                        float height, bool snap) {
  auto [rect, response] = ui.allocate_exact_size({width, height}, toolkit::Sense::click_sense());
  if (response.hovered()) response.on_hover_cursor(toolkit::CursorIcon::PointingHand);
  const std::string latency = latency_text(latency_ms);
  response.widget_info(
      toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, ui.is_enabled(), selected,
                                             fmt::format("{} {} · ~{} ms", frames, frames_word, latency)));
  toolkit::Context& ctx = ui.ctx();
  // Two ids under the card's own keep the selection and hover transitions apart.
  const float a =
      widgets::animate_bool(0.16f, widgets::Easing::EaseOutCubic, ctx, response.id().with("buf-sel"), selected, snap)
          .value;
  const float h = widgets::animate_bool(0.10f, widgets::Easing::EaseOutCubic, ctx, response.id().with("buf-hov"),
                                        response.hovered(), snap)
                      .value;
  if (ui.is_rect_visible(rect)) {
    const bool dark = p.is_dark();
    const Color32 base = dark ? mix_color(p.background, p.surface, 0.72f) : p.card;
    const float s_weight = dark ? 0.14f : 0.07f;
    const float h_weight = dark ? 0.04f : 0.025f;
    // Selection and hover add up to at most 0.18 violet in dark and 0.095 in light.
    const Color32 fill = mix_color(base, p.violet, s_weight * a + h_weight * h);
    const bool focused = response.has_focus();
    // Focus shows in full violet without easing. Selection with hover would sum to 1.32 and is
    // clamped to 1.
    const Color32 stroke =
        focused ? p.violet : mix_color(p.border, p.violet, std::clamp(0.9f * a + 0.42f * h, 0.0f, 1.0f));
    toolkit::Painter& painter = ui.painter();
    painter.rect_filled(rect, CornerRadius::same(10), fill);
    painter.rect_stroke(rect, CornerRadius::same(10), Stroke(selected || focused ? 1.5f : 1.0f, stroke));
    const Pos2 mark{rect.max.x - 11.0f, rect.min.y + 12.0f};
    // The dot fades with the selection and gives way to the empty ring at 0.05, so only one of the
    // two marks is drawn.
    if (a > 0.05f) {
      painter.circle_filled(mark, 4.0f, p.violet.gamma_multiply(a));
    } else {
      painter.circle_stroke(mark, 3.5f, Stroke(1.0f, p.border_strong));
    }
    const float x = rect.min.x + 10.0f;
    widgets::paint_text_aligned(painter, x, rect.min.y + 18.0f, kLeftCenter, fmt::format("{}", frames),
                                toolkit::FontId::monospace(15.5f), p.text);
    widgets::paint_text_aligned(painter, x, rect.min.y + 37.0f, kLeftCenter, fmt::format("~{} ms", latency),
                                toolkit::FontId::monospace(10.5f),
                                mix_color(p.text_secondary, p.violet_text, 0.75f * a));
    widgets::paint_text_aligned(painter, x, rect.max.y - 20.0f, kLeftCenter, label,
                                toolkit::FontId::proportional(10.0f), mix_color(p.text_muted, p.text, 0.65f * a));
    const Rect track{{rect.min.x + 10.0f, rect.max.y - 9.0f}, {rect.max.x - 10.0f, rect.max.y - 6.0f}};
    painter.rect_filled(track, CornerRadius::same(2), dark ? mix_color(p.background, p.border, 0.7f) : p.surface);
    // meter_level is a share of the track and is not capped here, so it must not exceed 1. A card
    // 119 wide has a track of 99: a level of 0.5 fills 49.5, and 0.05 would fill 4.95 but is
    // raised to 6, so that a low level still shows a bar.
    const Rect bar{track.min, {track.min.x + std::max(track.width() * meter_level, 6.0f), track.min.y + 3.0f}};
    // The bar keeps a quarter of violet when unselected and reaches all of it when selected.
    painter.rect_filled(bar, CornerRadius::same(2), mix_color(p.text_faint, p.violet, 0.75f * a + 0.25f));
  }
  return response.clicked();
}

// Null pointers in the frame are allowed: a missing output counts as connecting, and missing
// settings as the defaults.
void audio_section(Region& area, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                   std::vector<UiAction>& ui_actions) {
  // The fallbacks are static because the references below may bind to them; they are constant, so
  // one instance serves every frame.
  static const AudioOutputState kConnecting = AudioOutputState::connecting();
  static const AppSettings kDefaults{};
  const AudioOutputState& output = frame.audio_output ? *frame.audio_output : kConnecting;
  const AppSettings& settings = frame.settings ? *frame.settings : kDefaults;
  const widgets::ThemeTokens tokens = widgets::current_theme(area);

  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&output.value)) {
    // A true result from the notice queues the retry. The notice itself goes once the output state
    // is no longer Failed.
    if (show_settings_notice(area, {"settings-audio-error", widgets::Tone::Danger, strings[44], strings[45],
                                    failed->message, strings[37]})) {
      ui_actions.emplace_back(ui_action::RetryAudio{});
    }
    area.add_space(10.0f);
  }

  // Worked out before the card opens, as both the dot in its heading and the chips below take from
  // it.
  const SignalPathStatus status = signal_path_status(palette, strings, output, settings.audio_buffer_frames);
  const bool dark = palette.is_dark();
  toolkit::Frame::none()
      .with_fill(dark ? mix_color(palette.background, palette.violet, 0.08f)
                      : mix_color(palette.card, palette.violet, 0.04f))
      .with_stroke(Stroke(1.0f, mix_color(palette.border, palette.violet, dark ? 0.34f : 0.24f)))
      .with_corner_radius(CornerRadius::same(11))
      .with_inner_margin(toolkit::Margin{12.0f, 12.0f, 10.0f, 10.0f})
      .show(area, [&](Region& card) {
        // Without this the frame would shrink to its chips instead of spanning the section.
        card.set_min_width(card.available_width());
        card.set_item_spacing({card.spacing().item_spacing.x, 6.0f});
        card.horizontal([&](Region& head) {
          head.set_item_spacing({6.0f, 0.0f});
          status_dot(head, status.color);
          toolkit::LabelStyle style;
          style.font = widgets::heading_font(head, 11.5f);
          style.color = palette.text;
          head.label(strings[126], style);
        });
        signal_path_row(card, palette, status);
      });
  area.add_space(10.0f);

  // Kept in a local because the same text is measured for the layout and then shown, and the
  // lambdas below hold it by reference.
  const std::string caption =
      audio_host_caption(settings.preferred_audio_output, audio_device_in_use(output), strings[4]);
  show_settings_group(area, [&](Region& group) {
    // Both layouts draw the same control and differ only in beside.
    auto control = [&](Region& r, float beside) {
      audio_device_control(r, caption, strings, ui_actions, palette, settings, frame.output_devices, beside);
    };
    // The gap is at least 12 and is rounded to a multiple of 1/32, which a float holds exactly:
    // 13.33 becomes 13.34375. It is part of beside: with a gap of 12, a spacing of 8 and a title
    // of 70.3, that is 12 + 16 + 34 + 71 + 1 = 134.
    const float gap = std::round(std::max(group.spacing().item_spacing.x, 12.0f) * 32.0f) / 32.0f;
    // The label keeps its icon and its title whole beside the control.
    const float title =
        group.ctx().layout_single_line(strings[3], toolkit::FontId::proportional(13.0f), toolkit::WHITE)->size.x;
    // The row's spacing stands after the control and after the gap.
    const float beside = gap + 2.0f * group.spacing().item_spacing.x + kRowLabelIconWidth + std::ceil(title) + 1.0f;
    // A label so long that the value would be cut beside it stands above.
    const bool value_whole = audio_device_value_fits_beside(
        group.available_width(), widgets::icon_button_metrics(kRefreshSize, tokens.comfortable).width, kControlSpacing,
        selector_dropdown_fit_width(group, audio_device_dropdown(caption)), beside);
    // Both tests must pass: a wide row still stacks when the device's name would be cut, and a
    // short name does not keep a narrow row on one line.
    if (audio_device_row_is_wide(group.available_width()) && value_whole) {
      const float row_height = std::max(32.0f, group.spacing().interact_size.y);
      group.allocate_region_with_layout({group.available_width(), row_height},
                                        toolkit::Layout::right_to_left(toolkit::Align::Center), [&](Region& row) {
                                          // The row fills from the right, so the control comes
                                          // first, then the gap, and the label takes the width
                                          // left over. In another order the label would claim the
                                          // control's space.
                                          row.scope([&](Region& c) { control(c, beside); });
                                          row.add_space(gap);
                                          widgets::settings_row_label(row, tokens, kAudioOutputIcon, strings[3], "",
                                                                      row.available_width());
                                        });
    } else {
      // The label has a line of its own here, so beside is 0 and the dropdown may use the full
      // width.
      widgets::settings_row_stacked(group, tokens, kAudioOutputIcon, strings[3], "",
                                    [&](Region& r) { control(r, 0.0f); });
    }
    // Only a running or failed scan adds a row; a null pointer or any other state adds nothing.
    if (frame.device_scan) {
      if (std::holds_alternative<ui::device_scan::Scanning>(frame.device_scan->value)) {
        audio_scan_running_row(group, strings[8]);
      } else if (const auto* f = std::get_if<ui::device_scan::Failed>(&frame.device_scan->value)) {
        // The notice's button queues the same action as the refresh button beside the dropdown.
        if (show_settings_notice(group, {"settings-audio-scan-err", widgets::Tone::Danger, strings[9], f->message,
                                         std::nullopt, strings[36]})) {
          ui_actions.emplace_back(ui_action::RefreshOutputs{});
        }
      }
    }
  });
  area.add_space(10.0f);

  widgets::SectionHeader header;
  header.title = strings[6];
  header.icon = 183;
  header.show(area);
  area.add_space(2.0f);
  {
    const toolkit::FontId font = toolkit::FontId::proportional(11.0f);
    // Reserves one text row across the full width and paints into it, so the height does not
    // depend on the text's length.
    const Rect line = area.allocate_space({area.available_width(), area.ctx().row_height(font)});
    widgets::paint_text_aligned(area.painter(), line.min.x, line.center().y, kLeftCenter, strings[121], font,
                                palette.text_secondary);
  }
  area.add_space(6.0f);

  // Measured before the scope opens and used for both the row step and the card width, so the two
  // belong to the same grid.
  const PresetGrid grid = buffer_preset_grid(area.available_width());
  const std::uint32_t rate = working_sample_rate(output);
  area.scope_builder(
      toolkit::RegionBuilder{}.with_id_salt(toolkit::Id::make("settings-buffer-preset-grid")), [&](Region& g) {
        g.set_item_spacing({8.0f, 8.0f});
        // row is the index of a row's first preset, not a row number: with two columns it goes 0,
        // 2, 4 and so on.
        for (std::size_t row = 0; row < kBufferPresets.size(); row += static_cast<std::size_t>(grid.columns)) {
          // Rows as tall as a card, cards from the top.
          g.allocate_region_with_layout(
              {g.available_width(), kCardHeight}, toolkit::Layout::left_to_right(toolkit::Align::Min),
              [&](Region& line) {
                line.set_item_spacing({8.0f, 8.0f});
                // The min stops a last row that is not full from reading past the presets.
                for (std::size_t i = row; i < std::min(kBufferPresets.size(), row + grid.columns); ++i) {
                  const BufferPreset& preset = kBufferPresets[i];
                  // The id comes from the frame count, so a card keeps it when the columns change;
                  // the presets must therefore have distinct counts.
                  const bool clicked =
                      line.scope_builder(
                              toolkit::RegionBuilder{}.with_id_salt(toolkit::Id::make("preset").with(preset.frames)),
                              [&](Region& cell) {
                                // Selection compares against the setting, so a configured size
                                // that is not among the presets leaves every card unselected. The
                                // latency uses the output's rate, so the same preset reads
                                // differently on a 44.1 and a 48 kHz device.
                                return buffer_preset_card(cell, palette, strings[29], preset.frames,
                                                          buffer_latency_ms(preset.frames, rate), strings[preset.label],
                                                          preset.meter_level,
                                                          preset.frames == settings.audio_buffer_frames,
                                                          grid.cell_width, kCardHeight, frame.software_host);
                              })
                          .inner;
                  if (clicked) {
                    ui_actions.emplace_back(ui_action::SetBufferFrames{preset.frames});
                    // The setting has not changed yet in this pass, so another frame is asked for
                    // to show the new selection.
                    line.ctx().request_repaint();
                  }
                }
              });
        }
      });
}

}  // namespace tambrelo::ui
