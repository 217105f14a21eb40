/*
 * Shows the selected patch and lets the user pick another, as a dropdown or as a segmented
 * control. Both forms take their choices from kPatchTable and the current patch from the settings,
 * and report a pick by appending SelectPatch to ui_actions. The settings are not changed here.
 */
#include "ui/stage/patch_selector.hpp"

#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui {
// The table is indexed by patch_index, so its rows must follow that order. The modulo keeps the
// lookup inside the table: an index of 5 with four patches reads row 1.
widgets::IconId patch_icon(PatchId patch) { return kPatchTable[patch_index(patch) % kPatchCount].icon; }

std::string patch_option_text(const PatchTexts& texts) {
  std::string text;
  // The 6 counts the separator's UTF-8 bytes: four spaces and a two-byte dot.
  text.reserve(texts.name.size() + 6 + texts.mood.size());
  text.append(texts.name).append("  \u00B7  ").append(texts.mood);
  return text;
}

void patch_dropdown(toolkit::Region& ui, const UiFrameContext& frame, const AppStrings& strings,
                    const AppPalette& palette, std::vector<UiAction>& ui_actions, float width,
                    const PatchTexts& current) {
  const std::string_view tooltip = strings[kPianoLibraryEntry];
  selector_cell_icon(ui, patch_icon(frame.settings->selected_patch), palette.violet_text, tooltip);
  SelectorDropdown dropdown;
  dropdown.salt = "patch";
  dropdown.width = width;
  dropdown.value_text = current.name;
  dropdown.tooltip = tooltip;
  dropdown.text_color = palette.text;
  dropdown.strong = true;
  selector_dropdown(ui, dropdown, [&](toolkit::Region& popup) { patch_option_list(popup, frame, ui_actions); });
}

void patch_option_list(toolkit::Region& ui, const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  ui.set_interact_height(kOptionHeight);
  const AppStrings& strings = app_strings(frame.locale);
  const PatchId current = frame.settings->selected_patch;
  for (const PatchRecord& record : kPatchTable) {
    if (patch_option(ui, record.patch, patch_option_text(patch_texts(strings, record.patch)), current)) {
      ui_actions.emplace_back(ui_action::SelectPatch{record.patch});
      ui.close_popup();
    }
  }
}

bool patch_option(toolkit::Region& ui, PatchId patch, std::string_view text, PatchId current) {
  return selector_option_row(ui, toolkit::Id::null().with_pair(kPatchOptionId, patch_index(patch)), text,
                             patch == current);
}

void patch_segments(toolkit::Region& ui, const UiFrameContext& frame, std::vector<UiAction>& ui_actions, float width) {
  const AppStrings& strings = app_strings(frame.locale);
  std::array<widgets::Segment, kPatchCount> segments;
  for (std::size_t i = 0; i < kPatchCount; ++i) {
    // Segment i stands for table row i, which is what lets the selected index be turned back into
    // a patch below.
    segments[i] = {patch_texts(strings, kPatchTable[i].patch).name, kPatchTable[i].icon, true};
  }
  const std::size_t current = patch_index(frame.settings->selected_patch);
  // The control gets its own copy to change, so current still holds the old choice for the
  // comparison after show.
  std::size_t selected = current;
  widgets::SegmentedControl control;
  // A negative or NaN width fails the comparison and becomes 0.
  control.width = width > 0.0f ? width : 0.0f;
  control.id_salt = toolkit::Id::make(kPatchSegmentsId);
  control.size = widgets::ButtonSize::Medium;
  const toolkit::Response response = control.show(ui, selected, segments);
  // The range check guards the table lookup that follows.
  if (response.changed() && selected != current && selected < kPatchCount) {
    ui_actions.emplace_back(ui_action::SelectPatch{kPatchTable[selected].patch});
  }
}

}  // namespace tambrelo::ui
