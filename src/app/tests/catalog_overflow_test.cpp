// Every language's texts on the stage, laid out with the program's real
// fonts, at 1280 x 720 and in the compact layout at 700 x 500: each text
// stays inside the area it is clipped to and off every other text. Texts the
// stage cuts with "…" are allowed and listed in the report.

#include <algorithm>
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

namespace tambrelo {
namespace {

using toolkit::Rect;

struct Language {
  UiLocale locale;
  const char* name;
};
constexpr Language kLanguages[] = {
    {UiLocale::English, "english"},   {UiLocale::SimplifiedChinese, "simplified-chinese"},
    {UiLocale::TraditionalChinese, "traditional-chinese"}, {UiLocale::Japanese, "japanese"},
    {UiLocale::Korean, "korean"},     {UiLocale::German, "german"},
    {UiLocale::French, "french"},     {UiLocale::Spanish, "spanish"},
    {UiLocale::Portuguese, "portuguese"}, {UiLocale::Russian, "russian"},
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

std::vector<PlacedText> stage_texts(UiLocale locale, toolkit::Vec2 size) {
  toolkit::Harness h(toolkit::HarnessOptions{size, 1.0f, 0.0, toolkit::Theme::Dark});
  install_app_fonts(h.ctx(), find_cjk_fallback_font());
  const AppPalette palette = install_app_theme(h.ctx(), ThemeMode::Dark, 1.0f, true);
  test::StageStatus status;
  status.status = test::StageStatus::ready_status();
  status.software_host = true;
  UiFrameContext frame = status.frame();
  frame.locale = locale;
  UiDraft draft;
  for (int i = 0; i < 3; ++i) {
    h.run_ui([&](toolkit::Region& root) { show_workspace(root, palette, frame, draft, WindowHooks{}); });
  }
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

// The texts the stage cuts to their cell: the selector row's values (the
// output, the MIDI keyboard, the patch names) and the status line.
bool may_cut(std::size_t entry) {
  switch (entry) {
    case 4: case 8: case 9: case 35: case 56: case 133: case 137: case 141: case 145:
      return true;
    default:
      return entry >= 38 && entry <= 48;
  }
}

TEST(CatalogOverflow, EveryStageTextFitsItsPlaceInEveryLanguage) {
  std::ofstream report(std::string(TAMBRELO_APP_REPORT_DIR) + "/catalog_overflow_report.txt");
  report << "Stage texts laid out with the program's fonts; cut texts end in \u2026\n";
  for (const toolkit::Vec2 size : {toolkit::Vec2{1280.0f, 720.0f}, toolkit::Vec2{700.0f, 500.0f}}) {
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(std::string(language.name) + " at " + std::to_string(int(size.x)) + " x " +
                   std::to_string(int(size.y)));
      const std::vector<PlacedText> texts = stage_texts(language.locale, size);
      ASSERT_FALSE(texts.empty());
      std::size_t cut = 0;
      report << "\n" << language.name << " " << size.x << " x " << size.y << ": " << texts.size() << " texts\n";
      const Rect screen = Rect::from_min_size({0.0f, 0.0f}, size);
      const ui::AppStrings& table = ui::app_strings(language.locale);
      std::size_t from_catalog = 0;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const PlacedText& a = texts[i];
        // Texts off the visible part of a scrolled strip take no room.
        if (!overlap(a.rect, a.clip)) continue;
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
          if (!overlap(texts[j].rect, texts[j].clip)) continue;
          EXPECT_FALSE(overlap(a.rect, texts[j].rect)) << "\"" << a.text << "\" runs into \"" << texts[j].text << "\"";
          if (overlap(a.rect, texts[j].rect)) report << "  COLLISION \"" << a.text << "\" / \"" << texts[j].text << "\"\n";
        }
        const std::optional<std::size_t> entry = catalog_entry_of(table, a.text);
        if (!entry) continue;
        ++from_catalog;
        EXPECT_TRUE(inside(a.rect, a.clip) && inside(a.rect, screen)) << "\"" << a.text << "\" overflows its area";
        if (!inside(a.rect, a.clip)) report << "  OVERFLOW entry " << *entry << " \"" << a.text << "\"\n";
        const bool was_cut = a.text.ends_with("\u2026") && !table[*entry].ends_with("\u2026");
        cut += was_cut ? 1 : 0;
        EXPECT_TRUE(!was_cut || may_cut(*entry)) << "entry " << *entry << " is cut to \"" << a.text << "\"";
        report << (was_cut ? "  cut " : "  fits ") << "entry " << *entry << " \"" << a.text << "\" " << a.rect.width()
               << " of " << std::min(a.clip.width(), size.x) << " pt\n";
      }
      EXPECT_GT(from_catalog, 3u);
      report << "  " << from_catalog << " from the catalog\n";
      report << "  " << cut << " cut\n";
    }
  }
}

}  // namespace
}  // namespace tambrelo
