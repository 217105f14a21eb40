#pragma once
// The frame both bars share: a panel docked to the window's top or bottom
// edge, filled with the surface colour, and a 1 px border line along the
// edge it shares with the stage.

#include <functional>
#include <string_view>

#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/style.hpp"

namespace tambrelo::ui {

enum class BarEdge : std::uint8_t { Top, Bottom };

void show_bar_panel(toolkit::Region& root, const AppPalette& palette, BarEdge edge, std::string_view id, float height,
                    toolkit::Margin margin, const std::function<void(toolkit::Region&)>& contents);

}  // namespace tambrelo::ui
