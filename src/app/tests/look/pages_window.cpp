// The settings pages and the About modal in a real window on the X server,
// through the OpenGL renderer, at 1280 x 720 in both palettes: the Audio
// output section with a ready and with a failed output, the Diagnostics
// section of a busy runtime, and the About modal. The frames are written
// beside the test program as pages-*.png for people to look at, and their
// pixels are checked for what a person would see: each page's texts inked
// inside the window, the tiles in their colours, nothing pushed out of the
// window, and the About tabs clear of the header card.

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/tests/look/page_checks.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/about/about_page.hpp"
#include "ui/tests/chrome_scene.hpp"

namespace tambrelo {
namespace {

using namespace look_test;
using toolkit::test::expect_rgb_near;
using toolkit::test::GlCapture;

enum class Page { AudioReady, AudioFailed, Diagnostics, About };

struct Scene {
  ui::test::FrameRecords records;
  ui::AboutIcons icons;
  std::optional<std::string> font_note = std::string("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  std::optional<std::string> no_note;
  std::vector<AudioDeviceEntry> devices;

  Scene(toolkit::Context& ctx, Page page) : icons(ui::load_about_icons(ctx)) {
    records.frame.app.icons = &icons;
    records.settings.audio_buffer_frames = 512;
    records.output = ui::test::FrameRecords::ready(48000, 6, "Onboard Audio: Analog (hw:0,0)");
    records.frame.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
    records.frame.font_note = &font_note;
    records.frame.settings_load_note = &no_note;
    records.frame.settings_save_note = &no_note;
    if (page == Page::AudioFailed) {
      records.output = AudioOutputState::failed("the device is busy");
      records.status.output_scan.value = OutputScanState::Failed{"the sound server went away"};
      records.frame.device_scan = &records.status.output_scan;
    }
    if (page == Page::Diagnostics) {
      RuntimeDiagnostics& d = records.diagnostics;
      d.blocks_rendered = std::numeric_limits<std::uint64_t>::max();
      // Every block rendered in time, and still the device ran dry.
      d.output_device_underruns = 227;
      d.stream_active_streams = 5;
      d.opens_completed = 3;
      d.open_attempts = 1;
      d.retry_in_ms = 500;
      d.retry_held = true;
      d.scan_running = true;
      d.output_stream_generation = 4;
      d.resyncs_completed = 1;
      d.resyncs_started = 2;
      records.status.midi = MidiInputStatus::connected("midi:Stage Keys 49 20:0");
    }
  }
};

Shot shoot(GlCapture& capture, ThemeMode mode, Page page, const std::string& name) {
  toolkit::Context ctx;
  install_app_fonts(ctx, std::nullopt);
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
  Scene scene(ctx, page);
  UiDraft draft;
  draft.open_page = static_cast<std::uint8_t>(page == Page::About ? OverlayKind::About : OverlayKind::Settings);
  draft.settings_section = page == Page::Diagnostics ? 3 : 1;
  toolkit::RawInput input;
  input.viewport.focused = true;
  input.focused = true;
  const auto ui = workspace_pass(palette, scene.records.frame, draft);

  for (int i = 0; i < 3; ++i) capture.draw(ctx, ui, input);
  Shot shot{capture.draw(ctx, ui, input), capture.last_output(), palette, widgets::current_theme_for_context(ctx)};
  EXPECT_TRUE(shot.px.gl_ok);
  EXPECT_TRUE(shot.px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/pages-" + name + ".png"));
  return shot;
}

// The window the page is drawn in: the settings window, or the About card
// (a crisp frame with 12 px corners in the kit's raised surface).
Rect overlay_of(const Shot& shot, Page page) {
  if (page != Page::About) return settings_window_of(shot);
  // The smallest such frame around the maker's tab.
  std::optional<Rect> card;
  std::optional<Rect> tab;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t != nullptr && t->galley->text == ui::kMakerName) tab = Rect::from_min_size(t->pos, t->galley->size);
  }
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    if (tab && r.corner_radius == toolkit::CornerRadius::same(12) && r.blur_width == 0.0f &&
        r.fill == shot.tokens.surface_elevated && inside(*tab, r.rect) && (!card || r.rect.width() < card->width())) {
      card = r.rect;
    }
  }
  if (card) return *card;
  ADD_FAILURE() << "no About card";
  return {};
}

void check_audio(const Shot& shot, bool failed) {
  const Rect window = overlay_of(shot, Page::AudioReady);
  expect_texts_shown(shot, window, {"Audio buffer", "Output device", "tonewell"});
  if (!failed) {
    expect_texts_shown(shot, window, {"48.0 kHz · 512 frames (10.7 ms)", "256", "512", "1024", "2048"});
    return;
  }
  expect_texts_shown(shot, window, {"512 frames", "Audio unavailable", "Audio output needs attention"});
  // The output's chip (the last of the window's "Audio unavailable") has
  // its icon in rose.
  const Rect text = texts_in(shot, window, "Audio unavailable").back();
  const Rgb chip = strongest_colour(shot.px, Rect{{text.min.x - 18.0f, text.min.y}, {text.min.x - 2.0f, text.max.y}});
  EXPECT_GT(chip.r, chip.g + 40) << chip.r << " " << chip.g << " " << chip.b;
  EXPECT_GT(chip.r, chip.b + 20) << chip.r << " " << chip.g << " " << chip.b;
}

// The lines a wrapped label was painted in, one text each in drawing order,
// that make up the text when joined by spaces; none when they do not.
std::vector<std::string> wrapped_text(const Shot& shot, std::string_view text) {
  std::vector<std::string> lines;
  std::string joined;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t == nullptr || t->galley->is_empty()) continue;
    const std::string& piece = t->galley->text;
    std::string next = joined;
    if (!lines.empty()) next += ' ';
    next += piece;
    if (!text.starts_with(next)) {
      // A line that breaks the run may still begin the text anew.
      lines.clear();
      if (!text.starts_with(piece)) continue;
      next = piece;
    }
    lines.push_back(piece);
    joined = std::move(next);
    if (joined == text) return lines;
  }
  return {};
}

void check_diagnostics(const Shot& shot) {
  const Rect window = overlay_of(shot, Page::Diagnostics);
  // The three tiles: the top row of crisp 10 px frames.
  std::vector<toolkit::RectShape> tiles;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    // Frames of the stage behind the window are no tiles; a tile pushed out
    // of the window leaves two.
    if (r.corner_radius != toolkit::CornerRadius::same(10) || r.blur_width != 0.0f || !r.rect.intersects(window) ||
        r.rect.min.y < window.min.y) {
      continue;
    }
    if (!tiles.empty() && r.rect.min.y > tiles.front().rect.min.y) continue;
    if (!tiles.empty() && r.rect.min.y < tiles.front().rect.min.y) tiles.clear();
    tiles.push_back(r);
  }
  ASSERT_EQ(tiles.size(), 3u);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_TRUE(inside(tiles[i].rect, window)) << "pushed out of the window";
    EXPECT_NEAR(tiles[i].rect.width(), tiles[0].rect.width(), 0.01f);
    // Filled in its colour at its lower right, where no text runs.
    const Rgb fill =
        shot.px.at(static_cast<int>(tiles[i].rect.max.x - 6.0f), static_cast<int>(tiles[i].rect.max.y - 6.0f));
    expect_rgb_near(fill, tiles[i].fill, "tile fill", 3);
  }
  expect_texts_shown(shot, window,
                     {"Audio renderer", "Piano streaming", "Stream", "#4", "Attention", "Audio output needs attention",
                      "Connected · midi:Stage Keys 49 20:0"});
  // The output's counters with the device's underruns, wrapped in its row.
  const std::vector<std::string> counters =
      wrapped_text(shot, "3 output opens · 1 reconnect failure · 227 device underruns · retry in 500 ms");
  ASSERT_FALSE(counters.empty()) << "the output's counters are not shown whole";
  for (const std::string& line : counters) expect_texts_shown(shot, window, {line});
  // The device's underruns alone turn the renderer tile: its pill reads
  // "Attention" in the warning colour and its caption goes on from its
  // overruns to them (cut where the tile is short); the other two tiles'
  // pills read "Healthy" in the healthy colour.
  const std::vector<Rect> attention = texts_in(shot, window, "Attention");
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_TRUE(inside(attention[0], tiles[0].rect)) << "the renderer tile is the one in need of attention";
  const Rgb warning = strongest_colour(shot.px, attention[0]);
  EXPECT_GT(warning.r, warning.b + 60) << warning.r << " " << warning.g << " " << warning.b;
  const std::vector<Rect> healthy = texts_in(shot, window, "Healthy");
  ASSERT_EQ(healthy.size(), 2u);
  for (std::size_t i = 0; i < healthy.size(); ++i) {
    EXPECT_TRUE(inside(healthy[i], tiles[i + 1].rect)) << "healthy pill " << i;
    const Rgb fine = strongest_colour(shot.px, healthy[i]);
    EXPECT_GT(fine.g, fine.r + 40) << fine.r << " " << fine.g << " " << fine.b;
  }
  bool caption = false;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t == nullptr || !inside(Rect::from_min_size(t->pos, t->galley->size), tiles[0].rect)) continue;
    const std::string& text = t->galley->text;
    const std::string whole = "0 overruns · 227 device underruns";
    caption = caption || text == whole ||
              (text.ends_with("…") && text.size() > std::string("0 overruns …").size() &&
               whole.starts_with(text.substr(0, text.size() - std::string("…").size())));
  }
  EXPECT_TRUE(caption) << "the renderer tile's caption names the device's underruns";
}

void check_about(const Shot& shot) {
  const Rect card = overlay_of(shot, Page::About);
  EXPECT_NEAR(card.width(), 780.0f, 0.01f);
  EXPECT_LE(card.height(), 520.0f);
  expect_texts_shown(shot, card,
                     {"About", "Quorvane Software", "Tambrelo", "v0.1.8", "FREE", "4 Sound Engines", "88 Concert Keys",
                      "Keys · MIDI · Touch", "Open bundled NOTICE"});
  const AppPalette& p = shot.palette;
  std::optional<Rect> header;
  std::vector<Rect> tiles;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    if (r.fill == ui::about_header_fill(p) && inside(r.rect, card) && !header) header = r.rect;
    if (r.fill == ui::bento_fill(p) && r.rect.height() == 46.0f) tiles.push_back(r.rect);
  }
  ASSERT_TRUE(header.has_value());
  ASSERT_EQ(tiles.size(), 3u);
  // The header card sits 2 px under the tab strip, whose labels stay above
  // it; the gap between them shows the card's own fill.
  const Rect tab = *text_in(shot, card, "Quorvane Software");
  EXPECT_LE(tab.max.y, header->min.y);
  const Rgb gap = shot.px.at(static_cast<int>(header->center().x), static_cast<int>(header->min.y) - 1);
  expect_rgb_near(gap, shot.tokens.surface_elevated, "between the tabs and the header", 3);
  // The header and the tiles in their fills, read where nothing else is
  // painted: the header's lower right (the wash fades out there), each
  // tile's right end.
  expect_rgb_near(shot.px.at(static_cast<int>(header->max.x) - 20, static_cast<int>(header->max.y) - 5),
                  ui::about_header_fill(p), "header fill", 3);
  for (const Rect& t : tiles) {
    expect_rgb_near(shot.px.at(static_cast<int>(t.max.x) - 4, static_cast<int>(t.center().y)), ui::bento_fill(p),
                    "tile fill", 2);
  }
  // The first tile's icon in violet lightened by a quarter (dark) or violet:
  // its most coloured pixel lies between the tile's fill and that colour,
  // at least half way (the strokes are thin and smoothed).
  const Rect first = tiles.front();
  const Rgb ink_px =
      strongest_colour(shot.px, Rect::from_center_size({first.min.x + 24.0f, first.center().y}, {14.5f, 14.5f}));
  const toolkit::Color32 want = ui::bento_icon_color(p, p.violet);
  const toolkit::Color32 bg = ui::bento_fill(p);
  const float a = static_cast<float>(ink_px.b - bg.b) / static_cast<float>(want.b - bg.b);
  EXPECT_GT(a, 0.5f) << "the first tile's icon is " << ink_px.r << " " << ink_px.g << " " << ink_px.b;
  EXPECT_NEAR(ink_px.r, bg.r + a * (want.r - bg.r), 10.0f) << "the first tile's icon's red";
  EXPECT_NEAR(ink_px.g, bg.g + a * (want.g - bg.g), 10.0f) << "the first tile's icon's green";
  // The credit line and the button stay inside the card.
  const std::optional<Rect> button = text_in(shot, card, "Open bundled NOTICE");
  ASSERT_TRUE(button.has_value());
  EXPECT_LT(button->max.x, card.max.x - 18.0f);
}

TEST(PagesWindow, AudioDiagnosticsAndAboutInBothPalettes) {
  GlCapture capture("pages", 1280, 720);
  ASSERT_TRUE(capture.ok()) << capture.error();
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    const std::string theme = mode == ThemeMode::Dark ? "dark" : "light";
    SCOPED_TRACE(theme);
    check_audio(shoot(capture, mode, Page::AudioReady, "audio-ready-" + theme), false);
    check_audio(shoot(capture, mode, Page::AudioFailed, "audio-failed-" + theme), true);
    check_diagnostics(shoot(capture, mode, Page::Diagnostics, "diagnostics-busy-" + theme));
    check_about(shoot(capture, mode, Page::About, "about-" + theme));
  }
}

}  // namespace
}  // namespace tambrelo
