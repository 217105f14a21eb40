#pragma once
// The About page inside the workspace's About modal: a tab strip over the
// overview (header card, capability tiles, the maker's row, the sample set's
// credit with the button that opens its NOTICE) and the maker's section.
// It changes only its section byte and the open slot it is handed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/texture.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr std::string_view kMakerName = "Quorvane Software";
// "v" and the build's version.
std::string_view product_version();

struct CapabilityTile {
  widgets::IconId icon;
  toolkit::Color32 accent;
  std::string_view title;
  std::string_view description;
};

std::array<CapabilityTile, 3> capability_tiles(const AppPalette& palette, const AppStrings& strings);

struct AboutOverviewResult {
  std::optional<std::string> open_target;
  bool show_products = false;
};

struct BentoGrid {
  int columns;
  float column_width;
};
BentoGrid capability_grid(float available_width);

// The colours a tile and the header card are filled with, and a tile's icon.
toolkit::Color32 bento_fill(const AppPalette& palette);
toolkit::Color32 about_header_fill(const AppPalette& palette);
toolkit::Color32 bento_icon_color(const AppPalette& palette, toolkit::Color32 accent);

// The image stretched over the rectangle, its corners rounded.
void put_image(toolkit::Region& ui, toolkit::Rect rect, const toolkit::TextureHandle& image, float radius);

void bento_tile(toolkit::Region& ui, const AppPalette& palette, const CapabilityTile& tile, float width, float height);
void about_header(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings, const AppView& app);
void about_credit_row(toolkit::Region& ui, const AppStrings& strings,
                      const std::optional<std::filesystem::path>& notice_path, toolkit::Color32 text_color,
                      std::optional<std::string>& open_target);
AboutOverviewResult about_overview(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                                   const AppView& app, const std::optional<std::filesystem::path>& notice_path,
                                   bool open_failed);
void about_page(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings, const AppView& app,
                const std::optional<std::filesystem::path>& notice_path, bool open_failed, std::uint8_t& about_section,
                std::optional<std::string>& open_slot);

// The workspace's About modal around the page while open_page is 1; Escape
// or a click outside closes it (open_page 2). What the page asks to open is
// returned.
std::optional<std::string> about_modal(toolkit::Context& ctx, const AppPalette& palette, const AppStrings& strings,
                                       const UiFrameContext& frame, UiDraft& draft);

}  // namespace tambrelo::ui
