#pragma once
// The settings window's Appearance page: the recovery notices, the studio
// theme on three preview cards, the interface language and scale in a
// group of rows, and the warning when a CJK language has no font. Every
// choice leaves as a UiAction that the application applies after the pass.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/section_seams.hpp"

namespace tambrelo::ui {

// max(floor((W - 20) / 3), 112).
float theme_card_width(float available);

// The theme cards in one row of three at that width while it fits the
// available width; narrower, in rows of two (or one) cards that share it,
// so that no card runs past the section's side.
struct ThemeCardGrid {
  int columns = 3;
  float width = 112.0f;
};
ThemeCardGrid theme_card_grid(float available);

void theme_picker(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                  const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

// The miniature studio window, the same for every theme setting.
void paint_theme_preview(toolkit::Painter& painter, toolkit::Rect area, bool dark);

// The eleven options' fixed texts after "System", which the table gives.
inline constexpr std::array<std::string_view, 10> kNativeLanguageNames = {
    "English", "简体中文", "繁體中文", "日本語", "한국어", "Deutsch", "Français", "Español", "Português", "Русский"};

void language_select(toolkit::Region& area, const AppStrings& strings, const AppSettings& settings, float width,
                     std::vector<UiAction>& ui_actions);

inline constexpr std::array<float, 4> kScaleSteps = {0.8f, 1.0f, 1.25f, 1.5f};
// The first step within 0.001 of the scale, else the 100 % one.
std::size_t scale_segment_index(float ui_scale);

void scale_segment(toolkit::Region& area, const AppSettings& settings, float width, std::vector<UiAction>& ui_actions);

// The recovery notices shown, in order: the load note's text, then the save
// note's, each salted by its place among those shown.
struct RecoveryNotice {
  int salt = 0;
  std::string_view text;
};
std::vector<RecoveryNotice> recovery_notices(const UiFrameContext& frame);

// The four languages that need the CJK font.
bool needs_cjk_font(UiLocale resolved);

}  // namespace tambrelo::ui
