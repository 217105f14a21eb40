#pragma once
// The settings window's Performance page: the levels card with the
// touch-dynamics meter, and the keybed overlays, two toggle cards for the
// note labels and the key hints with a live five-key preview each.

#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/runtime/ui_action.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/section_seams.hpp"

namespace tambrelo::ui::settings {

// Which keybed overlay a toggle card stands for.
enum class OverlayKind : std::uint8_t { NoteLabels = 0, KeyHints = 1 };

// Side by side from 370 px, each floor((w - 10) / 2); else stacked at w.
struct OverlayCardsLayout {
  bool side_by_side = false;
  float card_width = 0.0f;
};
OverlayCardsLayout overlay_cards_layout(float width);

// Whether the user flipped the copy this pass, by the switch or a click on
// the preview (both flip the same copy).
bool overlay_toggle_card(toolkit::Region& area, const AppPalette& palette, std::string_view id, widgets::IconId icon,
                         std::string_view title, std::string_view description, bool& value, OverlayKind kind,
                         float card_width, bool reduced_motion);

// The five white keys C..G with what the overlay adds, faded by t in 0..1.
void paint_overlay_preview(toolkit::Painter& painter, toolkit::Rect rect, const AppPalette& palette, OverlayKind kind,
                           float t);

}  // namespace tambrelo::ui::settings
