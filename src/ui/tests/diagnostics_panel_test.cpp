/*
 * Checks the diagnostics page from its data up to its pixels. The first tests call the functions
 * that turn a frame context into rows, tiles, widths and status texts, and compare exact English,
 * German or Japanese wording. The later ones draw the whole panel on the headless harness at a
 * chosen width and read back the painted texts and rounded frames. Both kinds fill a FrameRecords
 * and pass its frame, which points at the records, so a counter changed between two calls is seen
 * by the next one. Widths of 360 and 380 px are where the layout changes.
 */
#include "ui/settings/diagnostics_panel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/discovery/discovery.hpp"
#include "chrome_scene.hpp"
#include "ui/foundation/child_region.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Labels may repeat, as "Audio output" does, so nth picks among the rows that share one, counting
// from 0.
std::string row_value(const std::vector<DiagnosticsRowSpec>& rows, std::string_view label, int nth = 0) {
  for (const DiagnosticsRowSpec& r : rows) {
    // The && keeps nth from moving on rows with another label: for nth = 1 the first match lowers
    // it to 0 and the second is returned.
    if (r.label == label && nth-- == 0) return r.value;
  }
  // A missing row yields a text that no expected value equals, so the comparison fails and prints
  // it.
  return "<none>";
}

// The device's underruns stand beside the output's counters once there are
// any, before the opener's or the retry's suffix.
TEST(DiagnosticsRows, AudioOutputSuffixFollowsTheOpenerThenTheRetry) {
  struct Case {
    bool opener;
    std::uint64_t retry;
    std::uint64_t underruns;
    UiLocale locale;
    std::string expected;
  };
  // A running opener hides the retry time even when one is set, as with true and 500. A zero retry
  // or a zero underrun count leaves its part out, and a count of 1 takes the singular.
  const Case cases[] = {
      {false, 500, 0, UiLocale::English, "3 output opens · 1 reconnect failure · retry in 500 ms"},
      {false, 0, 0, UiLocale::English, "3 output opens · 1 reconnect failure"},
      {true, 0, 0, UiLocale::English, "3 output opens · 1 reconnect failure · in progress"},
      {true, 500, 0, UiLocale::English, "3 output opens · 1 reconnect failure · in progress"},
      {false, 0, 227, UiLocale::English, "3 output opens · 1 reconnect failure · 227 device underruns"},
      {false, 500, 1, UiLocale::English, "3 output opens · 1 reconnect failure · 1 device underrun · retry in 500 ms"},
      {true, 0, kMax64, UiLocale::English,
       "3 output opens · 1 reconnect failure · 18446744073709551615 device underruns · in progress"},
      {false, 0, 5, UiLocale::German, "3 Ausgabe geöffnet · 1 Fehler beim Neuverbinden · 5 Geräte-Unterläufe"},
  };
  for (const Case& c : cases) {
    FrameRecords r;
    r.diagnostics.opens_completed = 3;
    r.diagnostics.open_attempts = 1;
    r.diagnostics.opener_running = c.opener;
    r.diagnostics.retry_in_ms = c.retry;
    r.diagnostics.output_device_underruns = c.underruns;
    // The row is looked up by its string index further down, since the German page has a label of
    // its own.
    const AppStrings& strings = app_strings(c.locale);
    const auto rows = diagnostics_rows(strings, r.frame);
    // Connecting: the device row is absent, so the first "Audio output" row
    // is the counters'.
    EXPECT_EQ(row_value(rows, strings[2]), c.expected) << c.opener << " " << c.retry << " " << c.underruns;
  }
}

TEST(DiagnosticsRows, EveryRowInOrderWithZeroAndWithEveryCounterAtItsLargest) {
  FrameRecords r;
  // A ready output adds a row of its own with the device's name, ahead of the counters' row under
  // the same label. That makes nine rows here.
  r.output = FrameRecords::ready(48000, 0, "Onboard Audio: Analog (hw:0,0)");
  r.status.midi = MidiInputStatus::connected("midi:Stage Keys 49 20:0");
  auto rows = diagnostics_rows(english(), r.frame);
  std::vector<std::pair<std::string, std::string>> got;
  got.reserve(rows.size());
  for (const auto& row : rows) got.emplace_back(row.label, row.value);
  // The whole list is compared at once, so a row that is moved, added or lost fails as well as a
  // wrong value. Zero takes the plural: "0 reconnect failures".
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"tonewell piano", "Connected"},
                     {"Output device", "0"},
                     {"MIDI input", "Connected · midi:Stage Keys 49 20:0"},
                     {"Audio output", "Onboard Audio: Analog (hw:0,0)"},
                     {"Audio output", "0 output opens · 0 reconnect failures"},
                     {"Dropped / backpressure", "UI 0 · MIDI 0 (recovered 0) · Engine 0/0"},
                     {"Recoveries", "0/0 · pending 0 · Stream #0"},
                     {"Audio renderer", "0 blocks · 0 overruns · 0 skipped note-ons"},
                     {"Piano streaming", "0 packets · 0/0 start/cancel drops · 0 decode errors · 0 callback decodes"},
                 }));

  // The frame points at this same object, so the second diagnostics_rows call sees the new values
  // without any further wiring.
  RuntimeDiagnostics& d = r.diagnostics;
  // The device's underruns are not in this list and stay at 0, so the audio row below has no
  // underrun part. The opener is not running either, which lets the retry time show.
  for (std::uint64_t* f :
       {&d.ui_events_dropped, &d.midi_packets_dropped, &d.midi_overflows_handled, &d.queue_length,
        &d.queue_failed_sends, &d.engine_commands_dropped, &d.resyncs_started, &d.resyncs_completed, &d.opens_completed,
        &d.retry_in_ms, &d.scans_started, &d.blocks_rendered, &d.stream_worker_packets, &d.stream_underrun_frames,
        &d.stream_dropped_starts, &d.stream_dropped_cancels, &d.stream_decode_errors, &d.stream_callback_decodes,
        &d.output_stream_generation}) {
    *f = kMax64;
  }
  // These four are 32-bit, so their largest value is the shorter number n below.
  for (std::uint32_t* f : {&d.open_attempts, &d.overrun_blocks, &d.skipped_note_ons, &d.stream_active_streams})
    *f = kMax32;
  d.scan_running = true;
  d.scan_stale = true;
  rows = diagnostics_rows(english(), r.frame);
  const std::string m = "18446744073709551615";
  const std::string n = "4294967295";
  // The two scan flags set above add the two suffixes, the running one first.
  EXPECT_EQ(row_value(rows, "Output device"), m + " · in progress · pending");
  // The second row with this label: the first is still the device's name from the ready output.
  EXPECT_EQ(row_value(rows, "Audio output", 1),
            m + " output opens · " + n + " reconnect failures · retry in " + m + " ms");
  EXPECT_EQ(row_value(rows, "Dropped / backpressure"),
            "UI " + m + " · MIDI " + m + " (recovered " + m + ") · Engine " + m + "/" + m);
  EXPECT_EQ(row_value(rows, "Recoveries"), m + "/" + m + " · pending " + m + " · Stream #" + m);
  EXPECT_EQ(row_value(rows, "Audio renderer"), m + " blocks · " + n + " overruns · " + n + " skipped note-ons");
  EXPECT_EQ(row_value(rows, "Piano streaming"), m + " packets · " + m + "/" + m + " start/cancel drops · " + m +
                                                    " decode errors · " + m + " callback decodes");
  // The tiles print the largest counters in full here. Cutting them to the width happens only when
  // the panel is drawn.
  const auto tiles = diagnostics_tiles(english(), d);
  EXPECT_EQ(tiles[0].value, m);
  EXPECT_EQ(tiles[0].caption, n + " overruns");
  EXPECT_EQ(tiles[1].value, n);
  EXPECT_EQ(tiles[2].value, "#" + m);
  EXPECT_EQ(tiles[2].caption, m + "/" + m + " Recoveries");
}

TEST(DiagnosticsRows, TheLastRowAloneHasNoDivider) {
  const std::optional<std::string> font = std::string("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  const std::optional<std::string> load = std::string("settings were reset");
  const std::optional<std::string> save = std::string("could not save");
  const std::optional<std::string> none;
  struct Case {
    const std::optional<std::string>* font;
    const std::optional<std::string>* load;
    const std::optional<std::string>* save;
    std::vector<std::string> tail;  // labels after the streaming row
  };
  // A null pointer and a pointer to an empty optional both mean no note and add no row. The font's
  // note comes before the settings' notes, and the load and save notes get a row each under one
  // label.
  const Case cases[] = {
      {&none, &none, &none, {}},
      {nullptr, nullptr, nullptr, {}},
      {&none, &none, &save, {"Settings recovery"}},
      {&font, &none, &none, {"CJK font fallback"}},
      {&font, &load, &save, {"CJK font fallback", "Settings recovery", "Settings recovery"}},
  };
  for (const Case& c : cases) {
    FrameRecords r;
    r.frame.font_note = c.font;
    r.frame.settings_load_note = c.load;
    r.frame.settings_save_note = c.save;
    const auto rows = diagnostics_rows(english(), r.frame);
    // Eight fixed rows, not the nine of a ready output: a fresh FrameRecords is still connecting
    // and has no device row.
    ASSERT_EQ(rows.size(), 8 + c.tail.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The divider depends on the final length: with three notes there are 11 rows, so row 7 has
      // a divider and row 10 has none.
      EXPECT_EQ(rows[i].divider, i + 1 < rows.size()) << c.tail.size() << " row " << i;
      if (i >= 8) {
        EXPECT_EQ(rows[i].label, c.tail[i - 8]);
      }
    }
  }
}

// The renderer tile's caption: its overruns, and the device's underruns
// once there are any.
TEST(DiagnosticsTiles, EachTurnsToAttentionOnItsOwnCounters) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(RuntimeDiagnostics&);
    std::array<bool, 3> healthy;
    // The default serves the cases that leave the overruns and device underruns at 0. A skipped
    // note-on is one: it turns the tile to attention but does not change its caption.
    const char* renderer_caption = "0 overruns";
  };
  // The flags stand in tile order: the renderer, the streaming, then the stream generation with
  // its recoveries. Each counter is set alone, which shows that it does not spill over into
  // another tile's state.
  const Case cases[] = {
      {[](RuntimeDiagnostics&) {}, {true, true, true}},
      {[](RuntimeDiagnostics& d) { d.overrun_blocks = 1; }, {false, true, true}, "1 overrun"},
      {[](RuntimeDiagnostics& d) { d.skipped_note_ons = 1; }, {false, true, true}},
      {[](RuntimeDiagnostics& d) { d.stream_underrun_frames = 1; }, {true, false, true}},
      {[](RuntimeDiagnostics& d) { d.stream_decode_errors = 1; }, {true, false, true}},
      {[](RuntimeDiagnostics& d) { d.stream_callback_decodes = 1; }, {true, false, true}},
      {[](RuntimeDiagnostics& d) { d.ui_events_dropped = 1; }, {true, true, false}},
      {[](RuntimeDiagnostics& d) { d.midi_packets_dropped = 1; }, {true, true, false}},
      {[](RuntimeDiagnostics& d) { d.engine_commands_dropped = 1; }, {true, true, false}},
      // A device that ran dry: the renderer is not called healthy while the
      // piano was heard late, though it rendered every block in time.
      {[](RuntimeDiagnostics& d) { d.output_device_underruns = 1; },
       {false, true, true},
       "0 overruns · 1 device underrun"},
      {[](RuntimeDiagnostics& d) { d.output_device_underruns = 227, d.overrun_blocks = 2; },
       {false, true, true},
       "2 overruns · 227 device underruns"},
      // Sends that failed and counters of resyncs are no drops.
      {[](RuntimeDiagnostics& d) { d.queue_failed_sends = d.resyncs_started = 1; }, {true, true, true}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RuntimeDiagnostics d;
    cases[i].set(d);
    const auto tiles = diagnostics_tiles(english(), d);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(tiles[t].healthy, cases[i].healthy[t]) << "case " << i << " tile " << t;
    EXPECT_EQ(tiles[0].caption, cases[i].renderer_caption) << "case " << i;
  }
}

TEST(DiagnosticsLayout, TilesFrom380PxAndRowsStackUnder360) {
  // No width at all means no tiles. Otherwise 16 px are taken off, the rest is split in three and
  // rounded down: (380 - 16) / 3 = 121.3 gives 121, and (700 - 16) / 3 gives 228.
  EXPECT_EQ(diagnostics_tile_width(379.9f), std::nullopt);
  EXPECT_EQ(diagnostics_tile_width(380.0f), 121.0f);
  EXPECT_EQ(diagnostics_tile_width(700.0f), 228.0f);
  struct Case {
    float available;
    DiagnosticsRowLayout expected;
  };
  // Under 360 px label and value are stacked and both take the full width, which is never below
  // 160. From 360 on the label takes 31% held between 112 and 168, and the value gets the rest
  // less 12: 500 gives 155 and 500 - 155 - 12 = 333.
  const Case cases[] = {
      {100.0f, {160.0f, true, 160.0f, 160.0f}},  {359.9f, {359.9f, true, 359.9f, 359.9f}},
      {360.0f, {360.0f, false, 112.0f, 236.0f}}, {500.0f, {500.0f, false, 155.0f, 333.0f}},
      {900.0f, {900.0f, false, 168.0f, 720.0f}},
  };
  for (const Case& c : cases) {
    const DiagnosticsRowLayout l = diagnostics_row_layout(c.available);
    EXPECT_FLOAT_EQ(l.width, c.expected.width) << c.available;
    EXPECT_EQ(l.compact, c.expected.compact) << c.available;
    EXPECT_FLOAT_EQ(l.label_width, c.expected.label_width) << c.available;
    EXPECT_FLOAT_EQ(l.value_width, c.expected.value_width) << c.available;
  }
}

TEST(DiagnosticsTexts, MidiAndLibraryStates) {
  // The state's own words come first and the port name or reason follows after a dot; a
  // disconnected input has nothing to add.
  const std::pair<MidiInputStatus, std::string> midi[] = {
      {MidiInputStatus::disconnected(), "Disconnected"},
      {MidiInputStatus::connecting("Pad One:Pad One MIDI In 28:0"), "Connecting… · Pad One:Pad One MIDI In 28:0"},
      {MidiInputStatus::connected("MIDI:Piano"), "Connected · MIDI:Piano"},
      {MidiInputStatus::interrupted("device went away"), "MIDI keyboard connection interrupted · device went away"},
  };
  for (const auto& [status, text] : midi) EXPECT_EQ(midi_status_text(status, english()), text);
  // Loading leads with its percentage instead of a state name. An invalid bank shows its reason
  // but not its path.
  const std::pair<BankStatus, std::string> library[] = {
      {BankStatus::loading("reading the manifest", 40), "40% · reading the manifest"},
      {BankStatus{BankStatus::Ready{BankSource::built_in()}}, "Connected"},
      {BankStatus{BankStatus::Degraded{"no sample set found", BankSource::built_in()}},
       "Fallback piano active · no sample set found"},
      {BankStatus{BankStatus::Invalid{"/opt/bank", "manifest.json: bad JSON"}},
       "Piano samples need attention · manifest.json: bad JSON"},
  };
  for (const auto& [state, text] : library) EXPECT_EQ(piano_library_status_text(state, english()), text);
  // The start-up's own notice that the sample set is missing reads in the
  // page's language; a verification failure keeps its words.
  const BankStatus missing{BankStatus::Degraded{std::string(kNotInstalledReason), BankSource::built_in()}};
  // The reason is recognised by its exact text and replaced with the page's own string, so
  // changing kNotInstalledReason must not break that match.
  EXPECT_EQ(piano_library_status_text(missing, english()),
            "Fallback piano active · Salamander Grand V3 is not installed; using the built-in piano");
  EXPECT_EQ(piano_library_status_text(missing, app_strings(UiLocale::German)),
            "Ersatzklavier aktiv · Salamander Grand V3 ist nicht installiert; das eingebaute Klavier wird verwendet");
  // Built from the string table, entry 48 for the state and 151 for the notice, rather than
  // spelled out here.
  EXPECT_EQ(piano_library_status_text(missing, app_strings(UiLocale::Japanese)),
            fmt::format("{} · {}", app_strings(UiLocale::Japanese)[48], app_strings(UiLocale::Japanese)[151]));
  const BankStatus invalid{BankStatus::Invalid{"/opt/bank", "manifest.json: bad JSON"}};
  // Only the end is compared, because the reason must stay as it was given while the words before
  // it are German.
  EXPECT_TRUE(
      piano_library_status_text(invalid, app_strings(UiLocale::German)).ends_with(" · manifest.json: bad JSON"));
}

// One harness and one set of records, so a test can change a counter or the width and draw again.
// The default palette is dark and the texts are English.
struct PanelScene {
  Harness h = make_harness({800, 900});
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  void run(float width) {
    // The panel's region starts at the origin, so its right edge equals the width and drawn
    // positions compare with it directly.
    h.run_ui([&](toolkit::Region& root) {
      child_region(root, "panel", Rect{{0, 0}, {width, 900}}, toolkit::Layout::top_down(toolkit::Align::Min),
                   [&](toolkit::Region& r) { diagnostics_panel(r, palette, english(), records.frame); });
    });
  }
  // Counts whole texts of the last frame: "123456" does not match a row that reads "123456
  // blocks".
  int count(std::string_view text) const {
    const auto texts = painted_texts(h);
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }
};

TEST(DiagnosticsPanel, TilesOnlyFrom380PxAndTheRetryNoticeWhileHeld) {
  PanelScene s;
  s.records.diagnostics.overrun_blocks = 2;
  s.run(379.9f);
  // Neither pill may appear just below the limit, yet the two overruns are still told by the
  // renderer's row.
  EXPECT_EQ(s.count("Healthy") + s.count("Attention"), 0);
  EXPECT_EQ(s.count("Audio output needs attention"), 0);
  EXPECT_EQ(s.count("0 blocks · 2 overruns · 0 skipped note-ons"), 1);
  s.records.diagnostics.retry_held = true;
  s.run(380.0f);
  // Only the renderer's tile has a counter against it, so the other two stay healthy. The held
  // retry adds its notice without changing any pill.
  EXPECT_EQ(s.count("Healthy"), 2);
  EXPECT_EQ(s.count("Attention"), 1);
  EXPECT_EQ(s.count("#0"), 1);
  EXPECT_EQ(s.count("Audio output needs attention"), 1);
  EXPECT_EQ(s.count("automatic retry paused; use Retry audio"), 1);
}

// The stat tiles' frames, left to right: the top row of 10 px rounded
// frames (their shadows are blurred copies; the rows' card lies below).
std::vector<Rect> tile_frames(const Harness& h) {
  std::vector<Rect> out;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(h)) {
    if (r.corner_radius != toolkit::CornerRadius::same(10) || r.blur_width != 0.0f) continue;
    // Keeps the highest row seen so far. With tops of 200, 50, 50 the first frame is dropped when
    // the second arrives, and the third joins it; a later one at 120 is skipped.
    if (!out.empty() && r.rect.min.y > out.front().min.y) continue;
    if (!out.empty() && r.rect.min.y < out.front().min.y) out.clear();
    out.push_back(r.rect);
  }
  return out;
}

// The first painted text of that content.
std::optional<Rect> text_rect(const Harness& h, std::string_view text) {
  // Drawing order decides between equal texts, so asking for "Healthy" gives the first healthy
  // tile drawn.
  for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(h)) {
    if (t.galley->text == text) return Rect::from_min_size(t.pos, t.galley->size);
  }
  return std::nullopt;
}

// In a narrow tile a six-digit value and its pill do not fit side by side:
// the value shows whole and every tile's pill goes under its value, so the
// unhealthy tile still says so; in a wide tile the pill stands beside.
TEST(DiagnosticsPanel, ATileValueShowsWholeAndItsPillUnderItWhereTheRowIsShort) {
  // The tiles come out at 121, 174 and 228 px; only the last has room for the value and its pill
  // side by side.
  for (const float width : {380.0f, 540.0f, 700.0f}) {
    SCOPED_TRACE(width);
    PanelScene s;
    s.records.diagnostics.blocks_rendered = 123456;
    s.records.diagnostics.overrun_blocks = 1;
    s.run(width);
    // The value must be one uncut text, since a shortened one would not compare equal.
    EXPECT_EQ(s.count("123456"), 1);
    EXPECT_EQ(s.count("Attention"), 1);
    EXPECT_EQ(s.count("Healthy"), 2);
    const std::optional<Rect> value = text_rect(s.h, "123456");
    const std::optional<Rect> attention = text_rect(s.h, "Attention");
    const std::optional<Rect> healthy = text_rect(s.h, "Healthy");
    ASSERT_TRUE(value && attention && healthy);
    // The two checks below are exact opposites: the pill is either wholly under the value or
    // wholly to its right.
    const bool below = width < 700.0f;
    EXPECT_EQ(attention->min.y > value->max.y, below);
    EXPECT_EQ(attention->min.x > value->max.x, !below);
    // The healthy tiles' pills on the same line as the unhealthy one's.
    EXPECT_NEAR(healthy->min.y, attention->min.y, 0.5f);
    const std::vector<Rect> tiles = tile_frames(s.h);
    ASSERT_EQ(tiles.size(), 3u);
    // With both corners inside the frame the whole pill is inside it.
    EXPECT_TRUE(tiles[0].contains(attention->min) && tiles[0].contains(attention->max)) << "the pill inside its tile";
    // Equal heights, although only the first tile has a six-digit value and an unhealthy pill.
    for (const Rect& t : tiles) EXPECT_FLOAT_EQ(t.height(), tiles[0].height());
  }
}

TEST(DiagnosticsPanel, TilesKeepTheirWidthsAndCutTheLargestCounters) {
  for (const bool largest : {false, true}) {
    for (const float width : {380.0f, 540.0f, 700.0f}) {
      SCOPED_TRACE(std::to_string(width) + (largest ? " largest" : " small"));
      PanelScene s;
      RuntimeDiagnostics& d = s.records.diagnostics;
      // Sets just the counters the tiles show; the rest stay at 0.
      if (largest) {
        d.blocks_rendered = d.output_stream_generation = d.resyncs_completed = d.resyncs_started = kMax64;
        d.overrun_blocks = d.stream_active_streams = kMax32;
      }
      s.run(width);
      const std::vector<Rect> tiles = tile_frames(s.h);
      ASSERT_EQ(tiles.size(), 3u);
      // The same sum as diagnostics_tile_width, with a lower bound of 115 that these widths do not
      // reach: 380, 540 and 700 give 121, 174 and 228. The frames are drawn 2 px narrower, at 119,
      // 172 and 226.
      const float expected = std::max(std::floor((width - 16.0f) / 3.0f), 115.0f);
      for (std::size_t i = 0; i < 3; ++i) {
        // The frame is the content and its margins, inside the 1 px stroke.
        EXPECT_NEAR(tiles[i].width(), expected - 2.0f, 0.01f) << "tile " << i;
        EXPECT_LE(tiles[i].max.x, width + 0.01f) << "tile " << i;
        if (i > 0) {
          EXPECT_GE(tiles[i].min.x, tiles[i - 1].max.x) << "tile " << i;
        }
      }
      // Every text of the row stays inside its tile.
      for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(s.h)) {
        const Rect r = Rect::from_min_size(t.pos, t.galley->size);
        // Texts that start below the tiles belong to the rows, which may be wider than a tile, and
        // an empty text has nothing to overflow.
        if (r.min.y > tiles[0].max.y || t.galley->is_empty()) continue;
        // Only the horizontal extent is compared, with half a pixel of tolerance on the right. A
        // text that crosses from one tile into the next fails against both.
        const bool inside = std::any_of(tiles.begin(), tiles.end(), [&](const Rect& tile) {
          return r.min.x >= tile.min.x && r.max.x <= tile.max.x + 0.5f;
        });
        EXPECT_TRUE(inside) << "\"" << t.galley->text << "\" from " << r.min.x << " to " << r.max.x;
      }
      // Small counters print whole; the largest are whole where they fit and
      // else cut with "…", and the rows below still print them in full.
      EXPECT_EQ(s.count("#0"), largest ? 0 : 1);
      const auto texts = painted_texts(s.h);
      if (largest) {
        const bool whole = s.count("#18446744073709551615") == 1;
        const bool cut = std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.ends_with("…"); });
        EXPECT_TRUE(whole || cut) << ::testing::PrintToString(texts);
        // Looks only at the row's beginning, enough to show that the blocks and the overruns were
        // not shortened.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
          return t.starts_with("18446744073709551615 blocks · 4294967295 overruns");
        })) << ::testing::PrintToString(texts);
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo::ui
