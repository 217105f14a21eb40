#pragma once
// The Diagnostics section: the runtime's health as the performance actor
// last published it, in three stat tiles, a warning while automatic audio
// retry is paused, and a card of labelled rows. Read-only.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/foundation/status_words.hpp"

namespace tambrelo::ui {

std::string midi_status_text(const MidiInputStatus& status, const AppStrings& strings);
std::string piano_library_status_text(const PianoLibraryState& library, const AppStrings& strings);

struct DiagnosticsTile {
  std::string_view label;
  widgets::IconId icon;
  std::string value;
  std::string caption;
  bool healthy;
};

// Audio renderer, piano streaming and stream, in that order.
std::array<DiagnosticsTile, 3> diagnostics_tiles(const AppStrings& strings, const RuntimeDiagnostics& d);

// Each tile's width, or none when the panel is too narrow for tiles.
std::optional<float> diagnostics_tile_width(float available_width);

// A tile's texts as drawn: each fits its line of the tile's content width
// (the label beside the icon, the value and the caption alone), or is cut
// with "…"; the status pill goes under the value when the two do not fit
// side by side.
struct DiagnosticsTileTexts {
  std::string label;
  std::string value;
  std::string caption;
  bool pill_below = false;
  bool cut = false;
};
DiagnosticsTileTexts fit_tile_texts(toolkit::Region& region, const DiagnosticsTile& tile, std::string_view pill,
                                    float content_width);

struct DiagnosticsRowSpec {
  std::string_view label;
  std::string value;
  bool divider;
  bool operator==(const DiagnosticsRowSpec&) const = default;
};

// The rows card's rows, in order, with their dividers.
std::vector<DiagnosticsRowSpec> diagnostics_rows(const AppStrings& strings, const UiFrameContext& frame);

struct DiagnosticsRowLayout {
  float width;   // never under 160
  bool compact;  // label above value
  float label_width;
  float value_width;
};

DiagnosticsRowLayout diagnostics_row_layout(float available_width);

void diagnostics_row(toolkit::Region& region, const AppPalette& palette, std::string_view label, std::string_view value,
                     bool divider);

void diagnostics_panel(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                       const UiFrameContext& frame);

}  // namespace tambrelo::ui
