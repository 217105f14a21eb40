// Every language's texts laid out with the program's real fonts: the stage
// at 1280 x 720 and in the compact layout at 700 x 500, the settings
// window's four pages with the rail at 1280 x 720 and with tabs at 560 x 640,
// and the About page at both sizes. Each text stays inside the area it is
// clipped to across (a scrolled pane is read at each of its positions) and
// off every other text. Texts the screens cut with "…" are allowed and
// listed in the report.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/settings_window.hpp"

namespace tambrelo {
namespace {

using toolkit::Rect;

struct Language {
  UiLocale locale;
  const char* name;
};
constexpr Language kLanguages[] = {
    {UiLocale::English, "english"},
    {UiLocale::SimplifiedChinese, "simplified-chinese"},
    {UiLocale::TraditionalChinese, "traditional-chinese"},
    {UiLocale::Japanese, "japanese"},
    {UiLocale::Korean, "korean"},
    {UiLocale::German, "german"},
    {UiLocale::French, "french"},
    {UiLocale::Spanish, "spanish"},
    {UiLocale::Portuguese, "portuguese"},
    {UiLocale::Russian, "russian"},
};

struct PlacedText {
  std::string text;
  Rect rect;
  Rect clip;
};

// Anti-aliasing and rounding of a text's box, in points.
constexpr float kSlack = 0.5f;

bool inside(const Rect& inner, const Rect& outer) {
  return inner.min.x >= outer.min.x - kSlack && inner.min.y >= outer.min.y - kSlack &&
         inner.max.x <= outer.max.x + kSlack && inner.max.y <= outer.max.y + kSlack;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.min.x < b.max.x - kSlack && b.min.x < a.max.x - kSlack && a.min.y < b.max.y - kSlack &&
         b.min.y < a.max.y - kSlack;
}

// What a screen shows: the stage alone, a settings page, or the About page.
struct View {
  std::optional<OverlayKind> overlay;
  std::uint8_t section = 0;
  const char* name;
};

std::vector<PlacedText> placed_texts(const toolkit::Harness& h) {
  std::vector<PlacedText> out;
  for (const toolkit::ClippedShape& s : h.shapes()) {
    const auto* text = std::get_if<toolkit::TextShape>(&s.shape);
    if (text == nullptr || text->galley->is_empty()) continue;
    const std::string& t = text->galley->text;
    if (std::all_of(t.begin(), t.end(), [](char c) { return c == ' '; })) continue;
    out.push_back({t, Rect::from_min_size(text->pos, text->galley->size), s.clip_rect});
  }
  return out;
}

// The screen's texts, once per position of its scrolled pane: the page as
// first shown, then wheeled down until it moves no more.
std::vector<std::vector<PlacedText>> screen_texts(UiLocale locale, toolkit::Vec2 size, const View& view) {
  toolkit::Harness h(toolkit::HarnessOptions{size, 1.0f, 0.0, toolkit::Theme::Dark});
  install_app_fonts(h.ctx(), find_cjk_fallback_font());
  const AppPalette palette = install_app_theme(h.ctx(), ThemeMode::Dark, 1.0f, true);
  test::StageStatus status;
  status.status = test::StageStatus::ready_status();
  status.status.diagnostics.retry_held = true;
  status.software_host = true;
  UiFrameContext frame = status.frame();
  frame.locale = locale;
  // Notes and notices with their own texts, so the page shows every row.
  const std::optional<std::string> font = std::string("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  frame.font_note = &font;
  frame.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
  frame.open_failed = true;
  UiDraft draft;
  if (view.overlay) draft.open_page = static_cast<std::uint8_t>(*view.overlay);
  draft.settings_section = view.section;
  auto run = [&] {
    h.run_ui([&](toolkit::Region& root) { show_workspace(root, palette, frame, draft, WindowHooks{}); });
  };
  for (int i = 0; i < 3; ++i) run();
  // Over the stage, only the overlay's texts: those drawn from its title on.
  const ui::AppStrings& table = ui::app_strings(locale);
  const std::string_view title =
      !view.overlay ? std::string_view() : table[*view.overlay == OverlayKind::Settings ? 49 : 85];
  auto overlay_texts = [&] {
    std::vector<PlacedText> all = placed_texts(h);
    const auto first = std::find_if(all.begin(), all.end(), [&](const PlacedText& t) { return t.text == title; });
    EXPECT_TRUE(title.empty() || first != all.end()) << "no overlay titled " << title;
    if (!title.empty()) all.erase(all.begin(), first);
    return all;
  };
  std::vector<std::vector<PlacedText>> out{overlay_texts()};
  if (view.overlay != OverlayKind::Settings) return out;
  const ui::SettingsGeometry g = ui::settings_geometry(Rect::from_min_size({0.0f, 0.0f}, size));
  h.move_pointer({g.default_pos.x + g.width - 60.0f, g.default_pos.y + 49.0f + g.body_height / 2.0f});
  for (int step = 0; step < 12; ++step) {
    h.scroll({0.0f, -150.0f});
    run();
    run();
    std::vector<PlacedText> now = overlay_texts();
    const bool moved =
        now.size() != out.back().size() ||
        !std::equal(now.begin(), now.end(), out.back().begin(), [](const PlacedText& a, const PlacedText& b) {
          return a.text == b.text && a.rect.min.y == b.rect.min.y;
        });
    if (!moved) break;
    out.push_back(std::move(now));
  }
  return out;
}

// The catalog entry a drawn text shows: the entry itself, the entry cut
// with "…", or a line that holds the entry beside a number or a name.
std::optional<std::size_t> catalog_entry_of(const ui::AppStrings& table, std::string_view text) {
  constexpr std::string_view kEllipsis = "\u2026";
  std::optional<std::size_t> best;
  for (std::size_t entry = 0; entry < ui::kAppStringCount; ++entry) {
    const std::string_view e = table[entry];
    if (e.empty()) continue;
    if (text == e) return entry;
    const bool cut = text.ends_with(kEllipsis) && text.size() > kEllipsis.size() &&
                     e.starts_with(text.substr(0, text.size() - kEllipsis.size()));
    const bool holds = e.size() >= 4 && text.find(e) != std::string_view::npos;
    if ((cut || holds) && (!best || table[*best].size() < e.size())) best = entry;
  }
  return best;
}

// The texts the screens cut to their room: the stage's selector values (the
// output, the MIDI keyboard, the patch names) and status line; the About
// page's capability tiles and credit line.
bool may_cut(std::size_t entry) {
  switch (entry) {
    case 4:
    case 8:
    case 9:
    case 35:
    case 56:
    case 86:
    case 117:
    case 133:
    case 137:
    case 141:
    case 145: return true;
    default: return (entry >= 38 && entry <= 48) || (entry >= 106 && entry <= 111);
  }
}

// A pane scrolls its texts out of view upwards and downwards; across its
// width a text must fit.
bool fits_across(const Rect& text, const Rect& area) {
  return text.min.x >= area.min.x - kSlack && text.max.x <= area.max.x + kSlack;
}

bool cut_by_scrolling(const Rect& text, const Rect& clip) {
  return text.min.y < clip.min.y - kSlack || text.max.y > clip.max.y + kSlack;
}

TEST(CatalogOverflow, EveryTextFitsItsPlaceInEveryLanguage) {
  std::ofstream report(std::string(TAMBRELO_APP_REPORT_DIR) + "/catalog_overflow_report.txt");
  report << "Texts laid out with the program's fonts; cut texts end in \u2026\n";
  struct Screen {
    toolkit::Vec2 size;
    View view;
  };
  std::vector<Screen> screens;
  for (const toolkit::Vec2 size : {toolkit::Vec2{1280.0f, 720.0f}, toolkit::Vec2{700.0f, 500.0f}}) {
    screens.push_back({size, {std::nullopt, 0, "stage"}});
  }
  for (const toolkit::Vec2 size : {toolkit::Vec2{1280.0f, 720.0f}, toolkit::Vec2{560.0f, 640.0f}}) {
    const char* names[] = {"settings appearance", "settings audio output", "settings performance",
                           "settings diagnostics"};
    for (std::uint8_t section = 0; section < 4; ++section) {
      screens.push_back({size, {OverlayKind::Settings, section, names[section]}});
    }
    screens.push_back({size, {OverlayKind::About, 0, "about"}});
  }
  for (const Screen& screen : screens) {
    const toolkit::Vec2 size = screen.size;
    for (const Language& language : kLanguages) {
      const std::string where = std::string(screen.view.name) + " in " + language.name + " at " +
                                std::to_string(int(size.x)) + " x " + std::to_string(int(size.y));
      SCOPED_TRACE(where);
      const std::vector<std::vector<PlacedText>> positions = screen_texts(language.locale, size, screen.view);
      report << "\n" << where << ": " << positions.size() << " position(s)\n";
      const Rect whole = Rect::from_min_size({0.0f, 0.0f}, size);
      const ui::AppStrings& table = ui::app_strings(language.locale);
      std::size_t from_catalog = 0;
      std::size_t cut = 0;
      for (std::size_t at = 0; at < positions.size(); ++at) {
        const std::vector<PlacedText>& texts = positions[at];
        ASSERT_FALSE(texts.empty());
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const PlacedText& a = texts[i];
          // Texts off the visible part of a scrolled strip take no room.
          if (!overlap(a.rect, a.clip)) continue;
          for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (!overlap(texts[j].rect, texts[j].clip)) continue;
            // Where a scrolled pane hides one of them, they do not meet.
            const bool hit =
                overlap(a.rect, texts[j].rect) && overlap(a.rect, texts[j].clip) && overlap(texts[j].rect, a.clip);
            EXPECT_FALSE(hit) << "\"" << a.text << "\" runs into \"" << texts[j].text << "\"";
            if (hit) report << "  COLLISION \"" << a.text << "\" / \"" << texts[j].text << "\"\n";
          }
          const std::optional<std::size_t> entry = catalog_entry_of(table, a.text);
          if (!entry) continue;
          // Each text of a scrolled pane once, at the first position that
          // shows it whole; elsewhere nothing may be cut off.
          const bool scrolls = screen.view.overlay == OverlayKind::Settings;
          if (scrolls && cut_by_scrolling(a.rect, a.clip)) continue;
          if (at > 0 && std::any_of(positions[at - 1].begin(), positions[at - 1].end(), [&](const PlacedText& b) {
                return b.text == a.text && !cut_by_scrolling(b.rect, b.clip) && overlap(b.rect, b.clip);
              })) {
            continue;
          }
          ++from_catalog;
          const bool fits = (scrolls ? fits_across(a.rect, a.clip) : inside(a.rect, a.clip)) && inside(a.rect, whole);
          EXPECT_TRUE(fits) << "\"" << a.text << "\" overflows its area";
          if (!fits) report << "  OVERFLOW entry " << *entry << " \"" << a.text << "\"\n";
          const bool was_cut = a.text.ends_with("\u2026") && !table[*entry].ends_with("\u2026");
          cut += was_cut ? 1 : 0;
          EXPECT_TRUE(!was_cut || may_cut(*entry)) << "entry " << *entry << " is cut to \"" << a.text << "\"";
          report << (was_cut ? "  cut " : "  fits ") << "entry " << *entry << " \"" << a.text << "\" " << a.rect.width()
                 << " of " << std::min(a.clip.width(), size.x) << " pt\n";
        }
      }
      EXPECT_GT(from_catalog, 3u);
      report << "  " << from_catalog << " from the catalog\n";
      report << "  " << cut << " cut\n";
    }
  }
}

}  // namespace
}  // namespace tambrelo
