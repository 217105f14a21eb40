/*
 * Turns the frame's records into one status line on the left and the live figures on the right.
 * status_item and status_figures only read the frame and return plain values; show_status_item and
 * show_figures draw those values, and status_bar joins both inside the bottom panel. The figures
 * are laid out first because their measured left edge limits the width of the status line. A
 * record can be absent, in which case its condition is skipped and its count is zero.
 */
#include "ui/chrome/status_bar.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/primitives/pill.hpp"
#include "ui/chrome/bar_panel.hpp"
#include "ui/foundation/child_region.hpp"
#include "ui/foundation/counted_text.hpp"
#include "ui/foundation/text_line.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::Rect;

namespace {

constexpr float kStatusTextSize = 11.0f;
constexpr float kFigureTextSize = 10.5f;
constexpr float kFigureSpacing = 8.0f;

// Null both when there is no audio record and when the output is in a state other than Ready, so
// callers need a single check.
const AudioOutputState::Ready* ready_output(const UiFrameContext& frame) {
  return frame.audio_output ? std::get_if<AudioOutputState::Ready>(&frame.audio_output->value) : nullptr;
}

std::size_t sounding_keys(const UiFrameContext& frame) { return frame.keyboard ? frame.keyboard->sounding_count() : 0; }

// Mark and text share one colour here; the ready item at the end of status_item is built by hand
// because its two colours differ.
StatusItem marked(widgets::IconId mark, Color32 color, std::string text, std::optional<std::string> detail) {
  return {mark, color, color, std::move(text), std::move(detail)};
}

void figure(toolkit::Region& region, const std::string& text, Color32 color) {
  toolkit::LabelStyle style;
  style.font = toolkit::FontId::proportional(kFigureTextSize);
  style.color = color;
  style.wrap = false;
  region.label(text, style);
}

void show_status_item(toolkit::Region& left, const StatusItem& item) {
  left.set_item_spacing({6.0f, left.spacing().item_spacing.y});
  if (item.mark == widgets::kNoIcon) {
    const Rect cell = left.allocate_exact_size({8.0f, 8.0f}, toolkit::Sense::hover()).first;
    left.painter().circle_filled(cell.center(), 3.2f, item.mark_color);
  } else {
    const Rect cell = left.allocate_exact_size({13.0f, 13.0f}, toolkit::Sense::hover()).first;
    widgets::paint_icon(item.mark, left.painter(), cell, item.mark_color);
  }
  const toolkit::FontId font = toolkit::FontId::proportional(kStatusTextSize);
  // The mark's cell is already allocated, so available_width() is what remains for the text.
  auto [response, elided] = text_line(left, item.text, font, item.text_color, left.available_width());
  // An empty detail counts as none, which avoids a blank tooltip or a trailing line break. When
  // the text was cut short, the tooltip repeats it in full before the detail.
  const bool detail = item.detail && !item.detail->empty();
  if (elided && detail) {
    response.on_hover_text(item.text + "\n" + *item.detail);
  } else if (elided) {
    response.on_hover_text(item.text);
  } else if (detail) {
    response.on_hover_text(*item.detail);
  }
}

// Must run in a right-to-left row: the first figure drawn ends up at the right edge. The rate
// brings its own dot along, so leaving the rate out leaves no stray dot beside the voices.
void show_figures(toolkit::Region& r, const AppPalette& palette, const StatusFigures& figures,
                  const AppStrings& strings) {
  r.set_item_spacing({kFigureSpacing, r.spacing().item_spacing.y});
  if (figures.rate) {
    figure(r, *figures.rate, palette.text_muted);
    status_separator_dot(r, palette);
  }
  figure(r, figures.voices, palette.text_muted);
  status_separator_dot(r, palette);
  figure(r, figures.notes, figures.notes_sounding ? palette.text : palette.text_muted);
  if (figures.sustain_pill) widgets::Pill{strings[58], 1}.show(r);
}

}  // namespace

// Each check returns at once, so moving one changes the priority. For example, while samples load
// and the output is still connecting, the loading line is shown; the connecting text has to wait
// until the library is neither loading, degraded nor invalid.
StatusItem status_item(const UiFrameContext& frame, const AppPalette& p, const AppStrings& strings) {
  if (frame.audio_output) {
    if (const auto* failed = std::get_if<AudioOutputState::Failed>(&frame.audio_output->value)) {
      return marked(134, p.rose, std::string(strings[41]), failed->message);
    }
  }
  const MidiInputStatus* midi = frame.status ? &frame.status->midi : nullptr;
  if (midi && midi->tag == MidiInputStatus::Tag::Interrupted) {
    return marked(133, p.amber, std::string(strings[46]), midi->text);
  }
  if (frame.library) {
    if (const auto* loading = std::get_if<BankStatus::Loading>(&frame.library->value)) {
      // Progress above 100 is shown as 100%, so a reported 104 never reaches the text.
      const unsigned percent = std::min<unsigned>(loading->progress_percent, 100u);
      return marked(151, p.sky, fmt::format("{} · {}%", strings[42], percent), loading->stage);
    }
    if (const auto* degraded = std::get_if<BankStatus::Degraded>(&frame.library->value)) {
      return marked(133, p.amber, std::string(strings[48]),
                    std::string(library_notice_text(strings, degraded->reason)));
    }
    if (const auto* invalid = std::get_if<BankStatus::Invalid>(&frame.library->value)) {
      return marked(133, p.amber, std::string(strings[48]), invalid->reason);
    }
  }
  if (frame.audio_output && std::holds_alternative<AudioOutputState::Connecting>(frame.audio_output->value)) {
    return marked(151, p.sky, std::string(strings[38]), std::nullopt);
  }
  if (midi && midi->tag == MidiInputStatus::Tag::Connecting) {
    return marked(151, p.sky, fmt::format("{} · {}", strings[34], strings[38]), midi->text);
  }
  // Reached when no condition matched, which includes a frame without any of the records. Sounding
  // keys change only the colours, not the text.
  const bool sounding = sounding_keys(frame) > 0;
  return {widgets::kNoIcon, sounding ? p.violet : p.emerald, sounding ? p.violet_text : p.text_secondary,
          std::string(strings[56]), std::nullopt};
}

StatusFigures status_figures(const UiFrameContext& frame, const AppStrings& strings, float content_width) {
  StatusFigures out;
  const AudioOutputState::Ready* ready = ready_output(frame);
  if (ready && content_width >= kRateFigureWidth) {
    // 44100 Hz becomes "44.1 kHz" and 48000 Hz becomes "48.0 kHz". A content width of exactly
    // kRateFigureWidth still shows the rate.
    out.rate = fmt::format("{:.1f} kHz", static_cast<double>(ready->sample_rate_hz) / 1000.0);
  }
  // An output that is not ready counts as zero voices, so this figure stays in place while the
  // rate disappears.
  out.voices = counted_text(strings, 62, ready ? ready->active_voices : 0u);
  const std::size_t sounding = sounding_keys(frame);
  out.notes = counted_text(strings, 57, sounding);
  out.notes_sounding = sounding > 0;
  out.sustain_pill = frame.keyboard && frame.keyboard->pedal_down;
  return out;
}

void status_separator_dot(toolkit::Region& region, const AppPalette& palette) {
  // The cell is allocated before the visibility check, so the layout is the same whether or not
  // the dot is painted.
  const Rect cell = region.allocate_exact_size({4.0f, 12.0f}, toolkit::Sense::hover()).first;
  if (!region.painter().is_visible()) return;
  region.painter().circle_filled(cell.center(), 1.3f, mix_color(palette.border_strong, palette.text_secondary, 0.3f));
}

void status_bar(toolkit::Region& root, const AppPalette& palette, const AppStrings& strings,
                const UiFrameContext& frame) {
  show_bar_panel(root, palette, BarEdge::Bottom, kStatusBarId, kStatusBarHeight,
                 toolkit::Margin{14.0f, 12.0f, 0.0f, 0.0f}, [&](toolkit::Region& bar) {
                   const Rect content = bar.max_rect();
                   // The figures first: the status line takes the left half
                   // or, when they reach past the centre, what they leave.
                   float figures_left = content.max.x;
                   child_region(bar, "tambrelo-status-metrics", content,
                                toolkit::Layout::right_to_left(toolkit::Align::Center), [&](toolkit::Region& r) {
                                  show_figures(r, palette, status_figures(frame, strings, content.width()), strings);
                                  // The row's used area is known only once the figures are laid
                                  // out; its left edge is carried out of the callback for the
                                  // status line below.
                                  figures_left = r.min_rect().min.x;
                                });
                   // With content from 0 to 1000 and figures starting at 700, the line ends at the
                   // centre, 500; with figures starting at 400 it ends at 392. The outer max keeps
                   // the width from going negative when the figures fill the bar.
                   const float left_end =
                       std::max(content.min.x, std::min(content.center().x, figures_left - kFigureSpacing));
                   child_region(bar, "tambrelo-status-left", Rect{content.min, {left_end, content.max.y}},
                                toolkit::Layout::left_to_right(toolkit::Align::Center),
                                [&](toolkit::Region& r) { show_status_item(r, status_item(frame, palette, strings)); });
                 });
}

}  // namespace tambrelo::ui
