#pragma once
// The stage: the central panel's one performance screen. From top to bottom
// the selector row, a notice about a failed output or an interrupted MIDI
// keyboard, the deck (or the compact strip in the denser layouts) and the
// on-screen keyboard, over two faint washes. It keeps nothing between passes
// beyond the ids of its regions and, on a stage lower than its contents, how
// far it is scrolled. Interface thread, inside a pass.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "app/workspace/responsive_density.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kStageSelectorsId = "tambrelo-stage-selectors";
inline constexpr std::string_view kStageNoticeId = "tambrelo-stage-notice";
inline constexpr std::string_view kStageConsoleId = "tambrelo-stage-console";
inline constexpr std::string_view kStageCompactControlsId = "tambrelo-stage-compact-controls";
inline constexpr std::string_view kStagePianoId = "tambrelo-stage-piano";
inline constexpr std::string_view kDeckDisplayId = "harmonic-oled-monitor";
inline constexpr std::string_view kDeckCenterId = "deck-center-controls";
inline constexpr std::string_view kDeckBayId = "studio-controls-bay";

inline constexpr float kDeckHeight = 88.0f;
inline constexpr float kDeckDisplayFrom = 760.0f;  // deck width from which the display shows

// Where the deck's parts go in its rectangle.
struct DeckLayout {
  toolkit::Rect accent_edge;
  std::optional<toolkit::Rect> display;  // from 760 px of deck width
  toolkit::Rect centre;
  toolkit::Rect bay;
  float divider_x = 0.0f;
  float divider_top = 0.0f;
  float divider_bottom = 0.0f;
};
DeckLayout deck_layout(toolkit::Rect deck);

// How the notice's icon, text column and button share a content width c with
// item spacing s; the button is as wide as its label needs, at least 104 px.
// A brief notice (its title alone, on a low stage) keeps its button beside
// a title column of 96 px, where a whole one wants 180 px for its body, and
// leaves its icon out where only that keeps the button beside.
struct NoticeLayout {
  bool one_row = false;        // icon and text side by side, else stacked
  bool button_beside = false;  // else below the text after 5 px
  bool icon = true;            // the tone's icon before the text
  float text_width = 0.0f;
  float button_width = 104.0f;
};
NoticeLayout notice_layout(float content_width, float spacing, float button_width = 104.0f, bool brief = false);

// The gap above the keyboard: what is left above the keys' minimum of 96 px
// and a scroll bar, within 0..most px, to 1/32 px.
float stage_flexible_gap(float height_left, float scroll_bar, float most);

// "{name} · {engine}" of the selected patch.
std::string deck_subtitle(const AppStrings& strings, PatchId patch);

void show_stage(toolkit::Region& ui, const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings,
                UiDraft& draft, ResponsiveDensity density, std::vector<UiAction>& ui_actions,
                std::vector<PerformanceAction>& performance_actions);

// The audio notice while the output has failed, else the MIDI notice while
// the keyboard's connection is interrupted; false when neither applies.
bool show_stage_notice(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                       const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

void show_deck(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
               UiDraft& draft, const PatchTexts& patch, std::string_view subtitle, std::vector<UiAction>& ui_actions,
               std::vector<PerformanceAction>& performance_actions);

}  // namespace tambrelo::ui
