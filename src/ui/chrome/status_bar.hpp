#pragma once
// The thin bar along the window's bottom edge: on the left the one most
// urgent condition (audio unavailable, MIDI interrupted, samples loading,
// the fallback piano, connecting, or ready) with its detail in a tooltip;
// on the right the live figures (the sustain pill, active notes, voices and
// the output's rate). Rebuilt from the frame's records every pass; sends
// nothing. Interface thread only.

#include <optional>
#include <string>
#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kStatusBarId = "tambrelo-statusbar";
inline constexpr float kStatusBarHeight = 29.0f;
// The sample-rate figure needs this much of the bar's content width.
inline constexpr float kRateFigureWidth = 700.0f;

struct StatusItem {
  widgets::IconId mark = widgets::kNoIcon;  // kNoIcon: a plain dot
  toolkit::Color32 mark_color;
  toolkit::Color32 text_color;
  std::string text;
  std::optional<std::string> detail;
  bool operator==(const StatusItem&) const = default;
};

// The first matching condition of the priority order.
StatusItem status_item(const UiFrameContext& frame, const AppPalette& palette, const AppStrings& strings);

// The figures' texts, right to left: the rate (only when ready and wide
// enough), the voices and the active notes; the pill is the pedal's.
struct StatusFigures {
  std::optional<std::string> rate;
  std::string voices;
  std::string notes;
  bool notes_sounding = false;
  bool sustain_pill = false;
  bool operator==(const StatusFigures&) const = default;
};
StatusFigures status_figures(const UiFrameContext& frame, const AppStrings& strings, float content_width);

void status_bar(toolkit::Region& root, const AppPalette& palette, const AppStrings& strings,
                const UiFrameContext& frame);

// The 4 x 12 cell with the small dot between two figures.
void status_separator_dot(toolkit::Region& region, const AppPalette& palette);

}  // namespace tambrelo::ui
