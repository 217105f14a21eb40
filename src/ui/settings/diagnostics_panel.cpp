/*
 * Turns one frame's runtime counters and status records into the read-only Diagnostics view.
 * diagnostics_panel drives it: given enough width it builds the tiles, fits their texts and draws
 * them, then shows the retry notice if it applies, and last the card of rows. The text, width and
 * row-list functions only compute; fit_tile_texts measures with the toolkit's fonts and
 * diagnostics_row paints. The code keeps no state between frames, and a null diagnostics pointer
 * is read as a default-constructed record, so the rows stay in place.
 */
#include "ui/settings/diagnostics_panel.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "ui/foundation/counted_text.hpp"
#include "ui/settings/settings_group.hpp"

namespace tambrelo::ui {

// Disconnected shares the fallback after the switch, so its text leaves out status.text.
std::string midi_status_text(const MidiInputStatus& status, const AppStrings& strings) {
  switch (status.tag) {
    case MidiInputStatus::Tag::Connecting: return fmt::format("{} · {}", strings[38], status.text);
    case MidiInputStatus::Tag::Connected: return fmt::format("{} · {}", strings[39], status.text);
    case MidiInputStatus::Tag::Interrupted: return fmt::format("{} · {}", strings[46], status.text);
    case MidiInputStatus::Tag::Disconnected: break;
  }
  return std::string(strings[40]);
}

// The variant holds one alternative at a time, so the order of the checks does not matter. An
// alternative other than the three tested gets strings[39], the entry midi_status_text uses for
// Connected.
std::string piano_library_status_text(const PianoLibraryState& library, const AppStrings& strings) {
  if (const auto* l = std::get_if<piano_library::Loading>(&library.value)) {
    return fmt::format("{}% · {}", static_cast<unsigned>(l->progress_percent), l->stage);
  }
  if (const auto* d = std::get_if<piano_library::NotInstalled>(&library.value)) {
    return fmt::format("{} · {}", strings[48], library_notice_text(strings, d->reason));
  }
  if (const auto* i = std::get_if<piano_library::Invalid>(&library.value)) {
    return fmt::format("{} · {}", strings[43], i->reason);
  }
  return std::string(strings[39]);
}

// A tile is healthy only while its three counters are all zero, so a single late block is enough
// for the warning tone. The labels are views of the text behind strings, which has to outlive the
// returned tiles.
std::array<DiagnosticsTile, 3> diagnostics_tiles(const AppStrings& strings, const RuntimeDiagnostics& d) {
  // A device that ran dry is heard as a late block is: the renderer's tile
  // is not healthy then, and its caption says why.
  const bool renderer = d.overrun_blocks == 0 && d.skipped_note_ons == 0 && d.output_device_underruns == 0;
  const bool streaming = d.stream_underrun_frames == 0 && d.stream_decode_errors == 0 && d.stream_callback_decodes == 0;
  const bool stream = d.ui_events_dropped == 0 && d.midi_packets_dropped == 0 && d.engine_commands_dropped == 0;
  std::string late = counted_text(strings, 20, d.overrun_blocks);
  if (d.output_device_underruns != 0) late += " · " + counted_text(strings, 150, d.output_device_underruns);
  return {{
      {strings[17], 159, fmt::format("{}", d.blocks_rendered), std::move(late), renderer},
      {strings[18], 102, fmt::format("{}", d.stream_active_streams), std::string(strings[23]), streaming},
      {strings[33], 177, fmt::format("#{}", d.output_stream_generation),
       fmt::format("{}/{} {}", d.resyncs_completed, d.resyncs_started, strings[16]), stream},
  }};
}

// Two 8 px gaps separate the three tiles, hence the 16 taken off before dividing: 400 px gives 384
// / 3 = 128 px each.
std::optional<float> diagnostics_tile_width(float available_width) {
  // The negated comparison makes a NaN width give no tiles either. An infinite width passes and
  // yields an infinite tile width, which diagnostics_panel checks for before using it.
  if (!(available_width >= 380.0f)) return std::nullopt;
  return std::max(std::floor((available_width - 16.0f) / 3.0f), 115.0f);
}

std::vector<DiagnosticsRowSpec> diagnostics_rows(const AppStrings& strings, const UiFrameContext& frame) {
  static const RuntimeDiagnostics kNone{};
  const RuntimeDiagnostics& d = frame.diagnostics ? *frame.diagnostics : kNone;
  std::vector<DiagnosticsRowSpec> rows;
  // Eight rows are added on every call and up to four more depend on the frame, which makes 12 at
  // most. The list is therefore not empty when rows.back() is reached.
  rows.reserve(12);
  // Each row starts with its divider on; the last one loses it once the list is complete, because
  // which row comes last depends on the optional notes.
  auto add = [&](std::string_view label, std::string value) { rows.push_back({label, std::move(value), true}); };

  add(strings[82], frame.library ? piano_library_status_text(*frame.library, strings) : std::string());
  std::string scans = fmt::format("{}", d.scans_started);
  if (d.scan_running) scans += fmt::format(" · {}", strings[14]);
  if (d.scan_stale) scans += fmt::format(" · {}", strings[32]);
  add(strings[3], std::move(scans));
  add(strings[34], frame.status ? midi_status_text(frame.status->midi, strings) : std::string(strings[40]));
  // The device row appears only when the output is ready and has a name. It shares its label with
  // the open-count row below.
  if (frame.audio_output) {
    if (const auto* ready = std::get_if<AudioOutputState::Ready>(&frame.audio_output->value);
        ready && !ready->device.empty()) {
      add(strings[2], ready->device);
    }
  }
  std::string suffix;
  // A running opener hides the retry countdown, and a retry_in_ms of 0 adds no suffix. With 1500
  // ms left and no opener running, the row ends in "1500 ms".
  if (d.opener_running) {
    suffix = fmt::format(" · {}", strings[14]);
  } else if (d.retry_in_ms != 0) {
    suffix = fmt::format(" · {} {} ms", strings[13], d.retry_in_ms);
  }
  std::string underruns;
  if (d.output_device_underruns != 0) underruns = " · " + counted_text(strings, 150, d.output_device_underruns);
  add(strings[2], fmt::format("{} · {}{}{}", counted_text(strings, 11, d.opens_completed),
                              counted_text(strings, 12, d.open_attempts), underruns, suffix));
  add(strings[15],
      fmt::format("UI {} · MIDI {} ({} {}) · {} {}/{}", d.ui_events_dropped, d.midi_packets_dropped, strings[31],
                  d.midi_overflows_handled, strings[30], d.engine_commands_dropped, d.queue_failed_sends));
  add(strings[16], fmt::format("{}/{} · {} {} · {} #{}", d.resyncs_completed, d.resyncs_started, strings[32],
                               d.queue_length, strings[33], d.output_stream_generation));
  add(strings[17],
      fmt::format("{} · {} · {}", counted_text(strings, 19, d.blocks_rendered),
                  counted_text(strings, 20, d.overrun_blocks), counted_text(strings, 21, d.skipped_note_ons)));
  add(strings[18], fmt::format("{} · {}/{} {} · {} · {}", counted_text(strings, 22, d.stream_worker_packets),
                               d.stream_dropped_starts, d.stream_dropped_cancels, strings[24],
                               counted_text(strings, 25, d.stream_decode_errors),
                               counted_text(strings, 26, d.stream_callback_decodes)));
  // A note can be absent in two ways, as a null pointer or an empty optional. Both are checked
  // here, before the double dereference that adds the row.
  auto present = [](const std::optional<std::string>* note) { return note && note->has_value(); };
  if (present(frame.font_note)) add(strings[27], **frame.font_note);
  for (const std::optional<std::string>* note : {frame.settings_load_note, frame.settings_save_note}) {
    if (present(note)) add(strings[51], **note);
  }
  // Every row but the last draws the line below it.
  rows.back().divider = false;
  return rows;
}

// Below 360 px the label stands above the value and both take the full width. From there on the
// label gets 31% of the width, held between 112 and 168 px, and the value the rest less a 12 px
// gap: 400 px gives 124 and 264, 600 px gives 168 and 420. An area narrower than 160 px is laid
// out as if it had 160.
DiagnosticsRowLayout diagnostics_row_layout(float available_width) {
  const float w = std::max(available_width, 160.0f);
  if (w < 360.0f) return {w, true, w, w};
  const float label = std::min(std::max(0.31f * w, 112.0f), 168.0f);
  return {w, false, label, std::max(w - label - 12.0f, 80.0f)};
}

void diagnostics_row(toolkit::Region& region, const AppPalette& palette, std::string_view label, std::string_view value,
                     bool divider) {
  const DiagnosticsRowLayout layout = diagnostics_row_layout(region.available_width());
  // Wrapping is on for label and value alike, so a long text adds lines instead of being cut as in
  // the tiles.
  auto text = [](float size, toolkit::Color32 color) {
    toolkit::LabelStyle style;
    style.font = toolkit::FontId::proportional(size);
    style.color = color;
    style.wrap = true;
    return style;
  };
  if (layout.compact) {
    region.allocate_region_with_layout({layout.width, 0.0f}, toolkit::Layout::top_down(toolkit::Align::Min),
                                       [&](toolkit::Region& stack) {
                                         stack.set_item_spacing({0.0f, 2.0f});
                                         stack.set_max_width(layout.width);
                                         stack.label(label, text(11.0f, palette.text_secondary));
                                         stack.label(value, text(11.0f, palette.text));
                                       });
  } else {
    region.allocate_region_with_layout(
        {layout.width, 18.0f}, toolkit::Layout::left_to_right(toolkit::Align::Min), [&](toolkit::Region& row) {
          // This 12 px gap has to match the one diagnostics_row_layout subtracts, or the two
          // columns no longer add up to layout.width.
          row.set_item_spacing({12.0f, 0.0f});
          row.set_min_height(18.0f);
          row.allocate_region_with_layout({layout.label_width, 0.0f}, toolkit::Layout::top_down(toolkit::Align::Min),
                                          [&](toolkit::Region& c) {
                                            c.set_max_width(layout.label_width);
                                            c.label(label, text(11.5f, palette.text_secondary));
                                          });
          row.allocate_region_with_layout({layout.value_width, 0.0f}, toolkit::Layout::top_down(toolkit::Align::Min),
                                          [&](toolkit::Region& c) {
                                            c.set_max_width(layout.value_width);
                                            c.label(value, text(11.0f, palette.text));
                                          });
        });
  }
  if (divider) {
    const toolkit::Rect strip = region.allocate_space({layout.width, 1.0f});
    region.painter().line_segment({strip.min.x, strip.center().y}, {strip.max.x, strip.center().y},
                                  toolkit::Stroke(1.0f, palette.border.gamma_multiply(0.55f)));
  }
}

DiagnosticsTileTexts fit_tile_texts(toolkit::Region& region, const DiagnosticsTile& tile, std::string_view pill,
                                    float content_width) {
  toolkit::Context& ctx = region.ctx();
  const float spacing = region.spacing().item_spacing.x;
  // The cut may run 0.5 px past its width, which would widen the tile.
  auto fit = [&](std::string_view text, float size, float width, bool& cut) {
    const widgets::ElidedText e = widgets::elide_text(ctx, text, toolkit::FontId::proportional(size), width - 0.5f);
    // The flag is shared by the three fits and stays set once one text is shortened;
    // diagnostics_panel then offers the whole texts on hover.
    cut = cut || e.elided;
    return e.galley->text;
  };
  DiagnosticsTileTexts out;
  // The caption row keeps the icon's 16 px at its end. The value has the
  // whole row; the pill (its text plus 14 px) stands 8 px after it when the
  // row holds both, else under it: the status never gives way.
  out.label = fit(tile.label, 11.5f, content_width - spacing - 16.0f, out.cut);
  auto width_of = [&](std::string_view text, float size) {
    return ctx.layout_single_line(text, toolkit::FontId::proportional(size), toolkit::WHITE)->size.x;
  };
  const float pill_width = width_of(pill, 11.0f) + 14.0f;
  // The uncut value is measured, so a value too long for the row also sends the pill below. With
  // 98 px of content, a 40 px value and a 36 px pill text need 40 + 8 + 50 = 98 px, more than the
  // 97.5 allowed, and the pill goes under.
  out.pill_below = !(width_of(tile.value, 22.0f) + 8.0f + pill_width <= content_width - 0.5f);
  out.value = fit(tile.value, 22.0f, content_width, out.cut);
  out.caption = fit(tile.caption, 11.5f, content_width, out.cut);
  return out;
}

void diagnostics_panel(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                       const UiFrameContext& frame) {
  static const RuntimeDiagnostics kNone{};
  const RuntimeDiagnostics& d = frame.diagnostics ? *frame.diagnostics : kNone;
  if (const std::optional<float> tile = diagnostics_tile_width(area.available_width())) {
    const std::array<DiagnosticsTile, 3> tiles = diagnostics_tiles(strings, d);
    // One helper supplies the pill for both measuring and drawing, so the width tested in
    // fit_tile_texts belongs to the text that is shown.
    auto pill_of = [&](const DiagnosticsTile& t) {
      return widgets::Pill{t.healthy ? strings[131] : strings[132],
                           static_cast<std::uint8_t>(t.healthy ? widgets::Tone::Accent : widgets::Tone::Warning)};
    };
    area.horizontal([&](toolkit::Region& row) {
      row.set_item_spacing({8.0f, 0.0f});
      // All three tiles are fitted before the first is drawn, because the pill position they share
      // depends on each of them.
      std::array<DiagnosticsTileTexts, 3> texts;
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        texts[i] = {std::string(tiles[i].label), tiles[i].value, tiles[i].caption, false, false};
        if (std::isfinite(*tile)) {
          // The same 110 px minimum is applied to look.width below; the two must agree, or the
          // texts would be fitted to another width than the tile's. A 128 px tile leaves 128 - 30
          // = 98 px for content.
          const float outer = std::max(*tile, 110.0f);
          texts[i] = fit_tile_texts(row, tiles[i], pill_of(tiles[i]).text,
                                    std::min(std::max(outer - 30.0f, 80.0f), std::max(row.available_width(), 80.0f)));
        }
      }
      // One tile's pill under its value puts every pill there, so the
      // tiles stay alike and as tall as each other.
      const bool pills_below =
          std::any_of(texts.begin(), texts.end(), [](const DiagnosticsTileTexts& x) { return x.pill_below; });
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        const DiagnosticsTile& t = tiles[i];
        widgets::StatTile look;
        look.height = 86.0f;
        look.pill = pill_of(t);
        look.icon = t.icon;
        if (std::isfinite(*tile)) look.width = std::max(*tile, 110.0f);
        look.label = texts[i].label;
        look.value = texts[i].value;
        look.footnote = texts[i].caption;
        look.pill_below = pills_below;
        toolkit::Response shown = look.show(row);
        // The hover text is built from the tile's own strings, not the fitted ones, so it shows
        // what was cut.
        if (texts[i].cut)
          shown.on_hover_text(fmt::format("{}\n{} · {}\n{}", t.label, t.value, look.pill.text, t.caption));
      }
    });
    area.add_space(10.0f);
  }
  // The notice depends on retry_held alone, so it also appears in a panel too narrow for tiles.
  if (d.retry_held) {
    show_settings_notice(
        area, {"diag-auto-retry-paused", widgets::Tone::Warning, strings[44], strings[10], std::nullopt, std::nullopt});
    area.add_space(8.0f);
  }
  const std::vector<DiagnosticsRowSpec> rows = diagnostics_rows(strings, frame);
  show_settings_group(area, [&](toolkit::Region& card) {
    for (const DiagnosticsRowSpec& r : rows) diagnostics_row(card, palette, r.label, r.value, r.divider);
  });
}

}  // namespace tambrelo::ui
