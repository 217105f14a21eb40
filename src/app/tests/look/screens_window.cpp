// The screens as a new user meets them, in a real window on the X server
// through the OpenGL renderer with the program's fonts: the stage (alone,
// with the audio and with the MIDI notice), each settings section, the
// language list opened by a click, and the About modal on each of its tabs,
// at 1280 x 620, 700 x 420, 560 x 300 and 1600 x 1000, at 100 % and then, in
// the same context as a user who changes the scale, 150 %, in English,
// German, Japanese and Simplified Chinese in both palettes, and French
// light. The frames are written beside the test program as
// screens-<size>-<scale>-<language>-<theme>-<page>.png for people to look
// at, and checked for what a person would see as broken: the settings
// window and the notices inside the window (above the status bar) and
// painted there, the settings window centred while it has room, no text cut
// at the side of its panel, no drop-down value cut while its row has room,
// the language list inside the window and off the close button, the chosen
// tab underlined, the About modal the same on both tabs, no accessibility
// text painted, the status bar's texts apart, the diagnostics tiles' values
// whole, and on the stage keys of a piano's proportions down to the status
// bar, no sliver of a keyboard, and the performance controls above the
// status bar or reached by scrolling the stage.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/tests/look/page_checks.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/chrome/status_bar.hpp"
#include "ui/chrome/top_bar.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/diagnostics_panel.hpp"
#include "ui/stage/keyboard_strip.hpp"

namespace tambrelo {
namespace {

using namespace look_test;
using toolkit::test::GlCapture;

// The last two are reached by a click: the language drop-down opened on
// the Appearance section, and the About modal's maker tab.
enum class Page {
  Stage,
  StageAudioNotice,
  StageMidiNotice,
  Appearance,
  Audio,
  Performance,
  Diagnostics,
  About,
  LanguageList,
  AboutMaker
};
constexpr Page kPages[] = {Page::Stage,        Page::StageAudioNotice, Page::StageMidiNotice, Page::Appearance,
                           Page::Audio,        Page::Performance,      Page::Diagnostics,     Page::About,
                           Page::LanguageList, Page::AboutMaker};

bool stage_page(Page p) { return p == Page::Stage || p == Page::StageAudioNotice || p == Page::StageMidiNotice; }

const char* page_name(Page p) {
  switch (p) {
    case Page::Stage: return "stage";
    case Page::StageAudioNotice: return "stage-audio-notice";
    case Page::StageMidiNotice: return "stage-midi-notice";
    case Page::Appearance: return "appearance";
    case Page::Audio: return "audio";
    case Page::Performance: return "performance";
    case Page::Diagnostics: return "diagnostics";
    case Page::About: return "about";
    case Page::LanguageList: return "language-list";
    case Page::AboutMaker: return "about-maker";
  }
  return "";
}

struct Look {
  UiLocale locale;
  const char* language;
  ThemeMode mode;
};
// Both palettes in English, German, Japanese and Chinese; French, whose
// texts run longest, light.
constexpr Look kLooks[] = {{UiLocale::English, "english", ThemeMode::Dark},
                           {UiLocale::English, "english", ThemeMode::Light},
                           {UiLocale::German, "german", ThemeMode::Dark},
                           {UiLocale::German, "german", ThemeMode::Light},
                           {UiLocale::Japanese, "japanese", ThemeMode::Dark},
                           {UiLocale::Japanese, "japanese", ThemeMode::Light},
                           {UiLocale::SimplifiedChinese, "simplified-chinese", ThemeMode::Dark},
                           {UiLocale::SimplifiedChinese, "simplified-chinese", ThemeMode::Light},
                           {UiLocale::French, "french", ThemeMode::Light}};

// The records of one look, kept while its context draws every page.
struct Records {
  test::StageStatus stage;
  std::vector<KeyNote> hints = collect_key_notes(AppSettings{}.computer_base_octave);
  std::optional<std::string> font_note;
  std::optional<std::string> no_note;
  ui::AboutIcons icons;
  RuntimeStatus failed_output;

  Records(toolkit::Context& ctx, std::optional<std::string> font)
      : font_note(std::move(font)), icons(ui::load_about_icons(ctx)) {
    stage.status.keyboard = test::keyboard_with({60, 64, 67}, {69});
    stage.status.diagnostics.blocks_rendered = 123456;
    stage.status.diagnostics.overrun_blocks = 1;
    stage.status.diagnostics.opens_completed = 1;
    stage.status.diagnostics.output_stream_generation = 1;
    stage.status.piano_library = BankStatus{BankStatus::Ready{BankSource::built_in()}};
    // The sound server's null sink, as a user without a sound card sees it.
    std::get<AudioOutputState::Ready>(stage.status.output.value).device = "Null Output";
    stage.key_hints = hints;
    failed_output = stage.status;
    failed_output.output = AudioOutputState::failed("the device is busy");
  }

  UiFrameContext frame(Page page, UiLocale locale) {
    stage.status.midi = page == Page::StageMidiNotice ? MidiInputStatus::interrupted("the port went away")
                                                      : MidiInputStatus::connected("midi:Stage Keys 49 20:0");
    UiFrameContext f = page == Page::StageAudioNotice ? frame_of_status(failed_output, stage.settings) : stage.frame();
    f.key_hints = hints;
    f.font_note = &font_note;
    f.settings_load_note = &no_note;
    f.settings_save_note = &no_note;
    f.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
    f.app.icons = &icons;
    f.locale = locale;
    return f;
  }
};

struct Screen {
  int width, height;
  float scale;
  Rect logical() const {
    return Rect{{0.0f, 0.0f}, {static_cast<float>(width) / scale, static_cast<float>(height) / scale}};
  }
};

// A logical rectangle's pixel at a logical point.
toolkit::test::Rgb pixel(const Shot& shot, float scale, toolkit::Pos2 p) {
  return shot.px.at(static_cast<int>(std::floor(p.x * scale)), static_cast<int>(std::floor(p.y * scale)));
}

int channel_distance(toolkit::test::Rgb a, toolkit::Color32 b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Every text that shows at all lies whole across its panel: nothing cut at
// its side (cuts at the top or bottom are scrolled lists). The keys' labels
// scroll sideways with the keyboard and are left out.
void expect_no_text_cut_at_the_side(const Shot& shot, const Screen& screen) {
  std::vector<Rect> keyboards;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (n.rect.width() >= 1000.0f) keyboards.push_back(n.rect);
  }
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t == nullptr || t->galley->text.empty()) continue;
    const Rect r = Rect::from_min_size(t->pos, t->galley->size);
    const Rect shown = r.intersect(s.clip_rect).intersect(screen.logical());
    if (!(shown.width() > 0.5f) || !(shown.height() > 0.5f)) continue;
    bool on_keys = false;
    for (const Rect& k : keyboards) on_keys = on_keys || inside(r, k);
    if (on_keys) continue;
    const Rect side = s.clip_rect.intersect(screen.logical());
    EXPECT_TRUE(r.min.x >= side.min.x - 0.5f && r.max.x <= side.max.x + 0.5f)
        << "\"" << t->galley->text << "\" runs from " << r.min.x << " to " << r.max.x << " past its panel, "
        << side.min.x << " to " << side.max.x;
  }
}

// Accessibility texts are for screen readers only.
void expect_no_accessibility_text_painted(const Shot& shot, const ui::AppStrings& t) {
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* text = std::get_if<toolkit::TextShape>(&s.shape);
    if (text == nullptr) continue;
    EXPECT_NE(text->galley->text, t[89]) << "the keyboard's accessibility label is painted";
    EXPECT_FALSE(text->galley->text.starts_with(std::string(t[90]) + " "))
        << "\"" << text->galley->text << "\" is painted";
  }
}

// The status bar's texts (the status line, the figures, the pill) side by
// side, none running under another.
void expect_status_bar_texts_apart(const Shot& shot, const Screen& screen) {
  const float bar_top = screen.logical().max.y - ui::kStatusBarHeight - 0.5f;
  std::vector<std::pair<std::string, Rect>> texts;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t == nullptr || t->galley->text.empty() || s.clip_rect.min.y < bar_top) continue;
    const Rect shown = Rect::from_min_size(t->pos, t->galley->size).intersect(s.clip_rect);
    if (shown.width() > 0.5f && shown.height() > 0.5f) texts.emplace_back(t->galley->text, shown);
  }
  EXPECT_GE(texts.size(), 3u) << "no status bar";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const Rect& a = texts[i].second;
      const Rect& b = texts[j].second;
      EXPECT_TRUE(a.max.x <= b.min.x + 0.5f || b.max.x <= a.min.x + 0.5f)
          << "\"" << texts[i].first << "\" (" << a.min.x << " to " << a.max.x << ") and \"" << texts[j].first << "\" ("
          << b.min.x << " to " << b.max.x << ") overlap in the status bar";
    }
  }
}

// A diagnostics tile's value that fits its tile is not cut: what gives way
// beside it is its status pill.
void expect_tile_values_whole(const Shot& shot, const ui::AppStrings& t, const RuntimeDiagnostics& d) {
  for (const ui::DiagnosticsTile& tile : ui::diagnostics_tiles(t, d)) {
    for (const toolkit::ClippedShape& s : shot.out.shapes) {
      const auto* text = std::get_if<toolkit::TextShape>(&s.shape);
      if (text == nullptr || !text->galley->text.ends_with("…")) continue;
      const std::string_view kept =
          std::string_view(text->galley->text).substr(0, text->galley->text.size() - std::string_view("…").size());
      EXPECT_FALSE(!kept.empty() && tile.value.starts_with(kept))
          << "the tile value \"" << tile.value << "\" is cut to \"" << text->galley->text << "\"";
    }
  }
}

// The settings window inside the window and painted there: its fill just
// inside the middle of each edge; centred while the window has room.
void check_settings(const Shot& shot, const Screen& screen) {
  const Rect window = settings_window_of(shot);
  const Rect all = screen.logical();
  EXPECT_TRUE(inside(window, all)) << "the settings window " << window.min.x << "," << window.min.y << " to "
                                   << window.max.x << "," << window.max.y << " leaves the window";
  if (window.width() + 24.0f <= all.width()) {
    EXPECT_NEAR(window.center().x, all.center().x, 1.0f) << "the settings window is off-centre";
  }
  const toolkit::Color32 fill = shot.palette.is_dark() ? shot.palette.surface_raised : shot.palette.card;
  const float m = 3.0f;
  const toolkit::Pos2 c = window.center();
  // Left and right at the middle, and the bottom beside the left corner,
  // where the section's contents end 14 px in, whatever they scroll.
  for (const toolkit::Pos2 p : {toolkit::Pos2{window.min.x + m, c.y}, toolkit::Pos2{window.max.x - m, c.y},
                                toolkit::Pos2{window.min.x + 2.0f * m, window.max.y - 2.0f * m}}) {
    // The rail's foot and the panes are near the fill; the stage behind
    // the window is not.
    EXPECT_LE(channel_distance(pixel(shot, screen.scale, p), fill), 24)
        << "the settings window's edge at " << p.x << "," << p.y << " is not painted";
  }
}

// A notice's frame (its fill names it) inside the window, its button's
// label inside the frame.
void check_notice(const Shot& shot, const Screen& screen, toolkit::Color32 tone, std::string_view button) {
  const AppPalette& p = shot.palette;
  const toolkit::Color32 fill = ui::mix_color(p.surface, tone, p.is_dark() ? 0.09f : 0.06f);
  std::optional<Rect> frame;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    if (r.fill == fill && r.rect.width() > 100.0f) frame = r.rect;
  }
  ASSERT_TRUE(frame.has_value()) << "no notice";
  // Above the status bar, which would cover its button.
  const Rect above_status{screen.logical().min,
                          {screen.logical().max.x, screen.logical().max.y - ui::kStatusBarHeight}};
  EXPECT_TRUE(inside(*frame, above_status)) << "the notice runs from " << frame->min.x << "," << frame->min.y << " to "
                                            << frame->max.x << "," << frame->max.y;
  const std::optional<Rect> label = text_in(shot, *frame, button);
  ASSERT_TRUE(label.has_value()) << "\"" << button << "\" is not inside the notice";
  // Painted: the fill shows at the frame's right end, inside the picture.
  EXPECT_LE(channel_distance(pixel(shot, screen.scale, {frame->max.x - 3.0f, frame->center().y}), fill), 6)
      << "the notice's right end is not painted";
}

// The keys that Z and P play (C4 and E6 at the start) are in view, when the
// keyboard shows keys at all.
void expect_playing_range_shown(const Shot& shot, const Screen& screen, const ui::AppStrings& t) {
  for (const char* note : {"C4", "E6"}) {
    const std::string label = std::string(t[90]) + " " + note;
    for (const toolkit::AccessNode& n : shot.out.accessibility) {
      if (n.info.label != label) continue;
      EXPECT_GE(n.rect.min.x, 0.0f) << label << " is scrolled out of view";
      EXPECT_LE(n.rect.max.x, screen.logical().max.x) << label << " is scrolled out of view";
    }
  }
}

// The white keys are at most as long as the keyboard's width over 3.4 makes
// them, about 15 of their widths, where 30 x 620 px read as strips.
void expect_keys_in_proportion(const Shot& shot, const ui::AppStrings& t) {
  const std::string key = std::string(t[90]) + " ";
  int whites = 0;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (!n.info.label.starts_with(key) || n.info.label.find('#') != std::string::npos) continue;
    ++whites;
    EXPECT_LE(n.rect.height(), 52.0f / ui::kKeysAspect * n.rect.width() * 1.01f + 1.0f)
        << n.info.label << " is " << n.rect.width() << " x " << n.rect.height() << " px";
  }
  EXPECT_TRUE(whites == 0 || whites == 52) << whites << " white keys";
}

// The keyboard (or its miniature) reaches down to the status bar: the
// panel's margin and the strip's few spare pixels lie between, no band. A
// miniature too low for its keys is not drawn at all, never a sliver.
void expect_keyboard_down_to_the_status_bar(const Shot& shot, const Screen& screen, bool comfortable) {
  const AppPalette& p = shot.palette;
  const toolkit::Color32 frame =
      p.is_dark() ? toolkit::Color32::from_rgb(0x0F, 0x10, 0x16) : toolkit::Color32::from_rgb(0xE1, 0xE5, 0xF0);
  const toolkit::Color32 miniature = ui::mix_color(p.surface_raised, p.background, 0.12f);
  std::optional<toolkit::RectShape> keyboard;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    const bool placeholder = r.fill == miniature && r.corner_radius == toolkit::CornerRadius::same(9);
    if (placeholder) {
      EXPECT_GE(r.rect.height(), 12.0f) << "a sliver of a keyboard, " << r.rect.height() << " px high";
    }
    if ((r.fill == frame || placeholder) && r.rect.width() > 0.8f * screen.logical().width()) keyboard = r;
  }
  if (!keyboard) return;  // no room left for any
  const Rect& k = keyboard->rect;
  const float status_top = screen.logical().max.y - ui::kStatusBarHeight;
  const float margin = comfortable ? 10.0f : 8.0f;
  EXPECT_LE(status_top - k.max.y, margin + 4.0f)
      << "the keyboard ends at " << k.max.y << ", " << status_top - k.max.y << " px above the status bar";
  // Painted down there: its frame's fill just inside the bottom edge.
  EXPECT_LE(channel_distance(pixel(shot, screen.scale, {k.center().x, k.max.y - 2.5f}), keyboard->fill), 6)
      << "the keyboard's bottom edge is not painted";
}

// The stage's sliders (velocity and volume, on the deck or the compact
// strip), by their accessibility nodes.
std::vector<Rect> stage_sliders(const toolkit::FullOutput& out) {
  std::vector<Rect> sliders;
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.role == toolkit::WidgetRole::Slider) sliders.push_back(n.rect);
  }
  return sliders;
}

// A drop-down's value shows whole on its button unless the row had no room
// to give it: in the stage's wide row, that is when the device cells
// already reach the patch segments; elsewhere never, but in the stage's
// narrower rows, whose drop-downs share the row by thirds.
void expect_dropdown_values_whole(const Shot& shot, bool stage, const Rect& shown, std::string_view only = {}) {
  float segments_end = -1.0f;
  std::optional<Rect> audio;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (n.info.role == toolkit::WidgetRole::RadioButton) segments_end = std::max(segments_end, n.rect.max.x);
    if (n.info.role == toolkit::WidgetRole::ComboBox && n.info.value && (!audio || n.rect.min.x < audio->min.x)) {
      audio = n.rect;
    }
  }
  if (stage && segments_end < 0.0f) return;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    // Only where it shows: a section scrolls what is below out of view.
    if (n.info.role != toolkit::WidgetRole::ComboBox || !n.info.value || (!only.empty() && n.info.label != only) ||
        !inside(n.rect, shown)) {
      continue;
    }
    bool whole = false;
    for (const toolkit::ClippedShape& s : shot.out.shapes) {
      const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
      whole = whole || (t != nullptr && t->galley->text == *n.info.value && n.rect.contains(t->pos));
    }
    if (whole) continue;
    // Cut: the row gave the cells all the room there was (the audio icon
    // and its gap, the row's gap, the 12 px kept free and the segments'
    // own margin).
    EXPECT_TRUE(stage && audio && audio->min.x - 20.0f - segments_end <= 10.0f + 12.0f + 6.0f)
        << "\"" << *n.info.value << "\" is cut on its drop-down with room to spare";
  }
}

// The open language list: all of it inside the window, off the settings
// window's header (its close button), and scrolling inside its frame.
void check_language_list(const Shot& shot, const Screen& screen, const ui::AppStrings& t) {
  std::optional<Rect> close;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (n.info.role == toolkit::WidgetRole::Button && n.info.label == t[81]) close = n.rect;
  }
  ASSERT_TRUE(close.has_value()) << "no close button";
  int shown = 0;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* text = std::get_if<toolkit::TextShape>(&s.shape);
    // Two of the first rows, which show however little room the list has.
    if (text == nullptr || (text->galley->text != "English" && text->galley->text != "简体中文")) continue;
    ++shown;
    const Rect list = s.clip_rect;
    EXPECT_TRUE(inside(list, screen.logical()))
        << "the language list runs from " << list.min.y << " to " << list.max.y << " past the window";
    EXPECT_FALSE(list.intersects(close->expand(4.0f))) << "the language list covers the close button";
    // Nor the header: the popup's frame is 6 px outside its list.
    EXPECT_GE(list.min.y - 6.0f, settings_window_of(shot).min.y + 49.0f - 0.5f)
        << "the language list covers the header";
  }
  EXPECT_EQ(shown, 2) << "the language list is not open";
}

// The maker's tab, chosen by a click, is marked as the other tab is: the
// underline, not a frame around it.
void check_maker_tab(const Shot& shot) {
  std::optional<Rect> tab;
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (n.info.role == toolkit::WidgetRole::SelectableLabel && n.info.label == "Quorvane Software") tab = n.rect;
  }
  ASSERT_TRUE(tab.has_value()) << "no maker tab";
  bool underline = false;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* r = std::get_if<toolkit::RectShape>(&s.shape);
    if (r == nullptr) continue;
    if (r->fill == shot.tokens.primary && r->rect.height() <= 2.5f &&
        std::abs(r->rect.center().x - tab->center().x) < 1.0f)
      underline = true;
    const bool framed = r->stroke.width > 0.0f && r->stroke.color.a > 0 && r->rect.width() >= tab->width() - 4.0f &&
                        inside(r->rect, *tab) && r->rect.height() >= tab->height() - 4.0f;
    EXPECT_FALSE(framed) << "the chosen tab is framed";
  }
  EXPECT_TRUE(underline) << "the chosen tab has no underline";
}

// The About modal's card: the largest crisp frame in the popups' fill with
// 12 px corners.
std::optional<Rect> modal_card_of(const Shot& shot) {
  std::optional<Rect> card;
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(shot)) {
    if (r.fill != shot.tokens.surface_elevated || r.corner_radius != toolkit::CornerRadius::same(12) ||
        r.blur_width != 0.0f) {
      continue;
    }
    if (!card || r.rect.width() * r.rect.height() > card->width() * card->height()) card = r.rect;
  }
  return card;
}

std::optional<Rect> node_rect(const toolkit::FullOutput& out, toolkit::WidgetRole role, std::string_view label) {
  std::optional<Rect> found;
  for (const toolkit::AccessNode& n : out.accessibility) {
    if (n.info.role == role && n.info.label == label) found = n.rect;
  }
  return found;
}

// A press and release at the centre of the accessibility node with the
// given role and label, as a user's click, then frames for it to settle;
// first, as a user would, the wheel over the settings window brings the
// node into its view when the section has scrolled it out.
void click(GlCapture& capture, toolkit::Context& ctx, const std::function<void(toolkit::Context&)>& ui,
           const Screen& screen, toolkit::WidgetRole role, std::string_view label) {
  std::optional<Rect> target = node_rect(capture.last_output(), role, label);
  ASSERT_TRUE(target.has_value()) << "nothing to click named \"" << label << "\"";
  for (int turn = 0; turn < 8; ++turn) {
    std::optional<Rect> view;
    for (const toolkit::AccessNode& n : capture.last_output().accessibility) {
      if (n.info.role == toolkit::WidgetRole::Window) view = n.rect;
    }
    if (!view || target->max.y <= view->max.y - 8.0f) break;
    const toolkit::Pos2 over{view->center().x * screen.scale, (view->max.y - 20.0f) * screen.scale};
    toolkit::RawInput wheel;
    wheel.time = 0.55;
    wheel.events = {toolkit::event::PointerMoved{over},
                    toolkit::event::MouseWheel{{0.0f, -(target->max.y - view->max.y + 24.0f) * screen.scale},
                                               toolkit::MouseWheelUnit::Point,
                                               toolkit::Modifiers::none()}};
    capture.draw(ctx, ui, wheel);
    capture.draw(ctx, ui, 0.55);
    target = node_rect(capture.last_output(), role, label);
    ASSERT_TRUE(target.has_value());
  }
  const toolkit::Pos2 at{target->center().x * screen.scale, target->center().y * screen.scale};
  toolkit::RawInput press;
  press.time = 0.6;
  press.events = {toolkit::event::PointerMoved{at},
                  toolkit::event::PointerButton{at, toolkit::PointerButton::Primary, true, toolkit::Modifiers::none()}};
  capture.draw(ctx, ui, press);
  toolkit::RawInput release;
  release.time = 0.65;
  release.events = {
      toolkit::event::PointerButton{at, toolkit::PointerButton::Primary, false, toolkit::Modifiers::none()}};
  capture.draw(ctx, ui, release);
}

Shot shoot(GlCapture& capture, toolkit::Context& ctx, const AppPalette& palette, Records& records, const Look& look,
           Page page, const Screen& screen) {
  UiFrameContext frame = records.frame(page, look.locale);
  UiDraft draft;
  if (page == Page::About || page == Page::AboutMaker) draft.open_page = static_cast<std::uint8_t>(OverlayKind::About);
  if (page == Page::LanguageList) draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
  if (page >= Page::Appearance && page <= Page::Diagnostics) {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
    // The pages follow the sections' order.
    draft.settings_section = static_cast<std::uint8_t>(static_cast<int>(page) - static_cast<int>(Page::Appearance));
  }
  const auto ui = workspace_pass(palette, frame, draft);
  for (double t : {0.0, 0.5}) capture.draw(ctx, ui, t);
  const ui::AppStrings& t = ui::app_strings(look.locale);
  if (page == Page::LanguageList) click(capture, ctx, ui, screen, toolkit::WidgetRole::ComboBox, t[75]);
  if (page == Page::AboutMaker)
    click(capture, ctx, ui, screen, toolkit::WidgetRole::SelectableLabel, "Quorvane Software");
  capture.draw(ctx, ui, 1.0);
  Shot shot{capture.draw(ctx, ui, 1.5), capture.last_output(), palette, widgets::current_theme_for_context(ctx)};
  EXPECT_TRUE(shot.px.gl_ok);
  const std::string name = fmt::format("{}x{}-{}-{}-{}-{}", screen.width, screen.height,
                                       static_cast<int>(std::lround(screen.scale * 100.0f)), look.language,
                                       look.mode == ThemeMode::Dark ? "dark" : "light", page_name(page));
  EXPECT_TRUE(shot.px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/screens-" + name + ".png"));
  if (stage_page(page)) {
    // The performance controls above the status bar, or reached as a user
    // would: the wheel over the stage scrolls it.
    const float status_top = screen.logical().max.y - ui::kStatusBarHeight;
    const std::vector<Rect> sliders = stage_sliders(shot.out);
    EXPECT_FALSE(sliders.empty()) << "no velocity or volume on the stage";
    float lowest = 0.0f;
    for (const Rect& r : sliders) lowest = std::max(lowest, r.max.y);
    if (lowest > status_top) {
      const toolkit::Pos2 over{screen.logical().center().x * screen.scale,
                               0.5f * (ui::kTopBarHeight + status_top) * screen.scale};
      toolkit::RawInput wheel;
      wheel.time = 1.55;
      wheel.events = {toolkit::event::PointerMoved{over},
                      toolkit::event::MouseWheel{{0.0f, -(lowest - status_top + 24.0f) * screen.scale},
                                                 toolkit::MouseWheelUnit::Point,
                                                 toolkit::Modifiers::none()}};
      capture.draw(ctx, ui, wheel);
      capture.draw(ctx, ui, 2.0);
      const Shot scrolled{capture.draw(ctx, ui, 2.5), capture.last_output(), palette,
                          widgets::current_theme_for_context(ctx)};
      EXPECT_TRUE(scrolled.px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/screens-" + name + "-scrolled.png"));
      for (const Rect& r : stage_sliders(scrolled.out)) {
        EXPECT_TRUE(r.min.y >= ui::kTopBarHeight - 0.5f && r.max.y <= status_top + 0.5f)
            << "a slider from " << r.min.y << " to " << r.max.y << " stays out of reach of the wheel";
      }
      // Back to the top for the next pages, then the pointer gone.
      std::get<toolkit::event::MouseWheel>(wheel.events[1]).delta.y *= -1.0f;
      wheel.time = 2.55;
      capture.draw(ctx, ui, wheel);
      toolkit::RawInput gone;
      gone.time = 2.6;
      gone.events = {toolkit::event::PointerGone{}};
      capture.draw(ctx, ui, gone);
      capture.draw(ctx, ui, 3.0);
    }
  }
  return shot;
}

void photograph(int width, int height, std::initializer_list<float> scales = {1.0f, 1.5f}) {
  GlCapture capture("screens", width, height);
  ASSERT_TRUE(capture.ok()) << capture.error();
  std::optional<FoundFont> cjk = find_cjk_fallback_font();
  ASSERT_TRUE(cjk.has_value()) << "no CJK font";
  for (const Look& look : kLooks) {
    // One context per look: the user changes the scale with the pages as
    // they were placed at 100 %.
    toolkit::Context ctx;
    install_app_fonts(ctx, cjk);
    Records records(ctx, cjk->path);
    const ui::AppStrings& t = ui::app_strings(look.locale);
    for (float scale : scales) {
      const AppPalette palette = install_app_theme(ctx, look.mode, scale, false);
      const Screen screen{width, height, scale};
      std::optional<Rect> about_card;
      for (Page page : kPages) {
        SCOPED_TRACE(fmt::format("{} {} {}% {}", look.language, look.mode == ThemeMode::Dark ? "dark" : "light",
                                 std::lround(scale * 100.0f), page_name(page)));
        const Shot shot = shoot(capture, ctx, palette, records, look, page, screen);
        expect_no_text_cut_at_the_side(shot, screen);
        expect_no_accessibility_text_painted(shot, t);
        expect_status_bar_texts_apart(shot, screen);
        if (page == Page::Diagnostics) expect_tile_values_whole(shot, t, records.stage.status.diagnostics);
        if (page >= Page::Appearance && page <= Page::Diagnostics) check_settings(shot, screen);
        if (page == Page::Audio) expect_dropdown_values_whole(shot, false, settings_window_of(shot), t[3]);
        if (stage_page(page)) expect_dropdown_values_whole(shot, true, screen.logical());
        if (page == Page::LanguageList) check_language_list(shot, screen, t);
        if (page == Page::AboutMaker) check_maker_tab(shot);
        if (page == Page::About) about_card = modal_card_of(shot);
        if (page == Page::AboutMaker) {
          // Chosen by a click with the overview shown first: the modal
          // neither shrinks nor moves.
          const std::optional<Rect> card = modal_card_of(shot);
          ASSERT_TRUE(about_card && card) << "no About modal";
          EXPECT_NEAR(card->min.y, about_card->min.y, 0.5f) << "the modal moves with its tab";
          EXPECT_NEAR(card->max.y, about_card->max.y, 0.5f) << "the modal changes its height with its tab";
          EXPECT_NEAR(card->width(), about_card->width(), 0.5f);
        }
        if (stage_page(page)) {
          expect_keys_in_proportion(shot, t);
          expect_keyboard_down_to_the_status_bar(shot, screen,
                                                 density_for_size(screen.logical().width(), screen.logical().height(),
                                                                  nullptr) == ResponsiveDensity::Comfortable);
        }
        if (page == Page::StageAudioNotice) check_notice(shot, screen, palette.rose, t[37]);
        if (stage_page(page)) expect_playing_range_shown(shot, screen, t);
        if (page == Page::StageMidiNotice) check_notice(shot, screen, palette.amber, t[36]);
      }
    }
  }
}

// One window size per test: the X connection does not survive a second
// window of another size in the same process.
TEST(ScreensWindow, At1280By620) { photograph(1280, 620); }
TEST(ScreensWindow, At700By420) { photograph(700, 420); }
// At 150 % this window is 373 x 200 points.
TEST(ScreensWindow, At560By300) { photograph(560, 300); }
TEST(ScreensWindow, At1600By1000) { photograph(1600, 1000); }

}  // namespace
}  // namespace tambrelo
