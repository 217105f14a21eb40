#pragma once
// The patch cell: a drop-down listing the four patches in the compact and
// normal layouts, a segmented control in the wide one. Either way a choice
// appends SelectPatch; the current patch is read from the settings.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "performance/patch_id.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kPatchOptionId = "tambrelo-patch-option";
inline constexpr std::string_view kPatchSegmentsId = "tambrelo-patch-segments";
inline constexpr std::size_t kPianoLibraryEntry = 1;

// The patch table, in its fixed order; the texts are the catalog's entries
// 133 + 4p (name), 134 + 4p (category), 135 + 4p (description) and 136 + 4p
// (mood).
struct PatchRecord {
  PatchId patch;
  widgets::IconId icon;
};
inline constexpr std::array<PatchRecord, kPatchCount> kPatchTable = {{
    {PatchId::StudioGrand, 123},
    {PatchId::FeltRoom, 219},
    {PatchId::ClassicEp, 210},
    {PatchId::GlassPiano, 217},
}};

widgets::IconId patch_icon(PatchId patch);

// name, "  ·  ", mood.
std::string patch_option_text(const PatchTexts& texts);

void patch_dropdown(toolkit::Region& ui, const UiFrameContext& frame, const AppStrings& strings,
                    const AppPalette& palette, std::vector<UiAction>& ui_actions, float width,
                    const PatchTexts& current);

// The four patches in table order; choosing the current one appends too.
void patch_option_list(toolkit::Region& ui, const UiFrameContext& frame, std::vector<UiAction>& ui_actions);

bool patch_option(toolkit::Region& ui, PatchId patch, std::string_view text, PatchId current);

// The wide layout's control, width px wide; the selected segment again is
// no change.
void patch_segments(toolkit::Region& ui, const UiFrameContext& frame, std::vector<UiAction>& ui_actions, float width);

}  // namespace tambrelo::ui
