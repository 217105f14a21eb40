#include "ui/settings/section_seams.hpp"

namespace tambrelo::ui {

// Seams: empty regions until the sections' own pages replace them.
void appearance_section(toolkit::Region&, const AppPalette&, const AppStrings&, const UiFrameContext&,
                        std::vector<UiAction>&) {}
void performance_section(toolkit::Region&, const AppPalette&, const AppStrings&, const UiFrameContext&,
                         std::vector<UiAction>&) {}

}  // namespace tambrelo::ui
