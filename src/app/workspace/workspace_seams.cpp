#include "app/workspace/workspace_seams.hpp"

namespace tambrelo {

UiPassOutput show_workspace(toolkit::Region& root, const AppPalette& palette, const UiFrameContext&, UiDraft&,
                            const WindowHooks&) {
  root.painter().rect_filled(root.max_rect(), toolkit::CornerRadius{}, palette.background);
  return {};
}

AboutIcons load_about_icons(toolkit::Context&) { return {}; }

Status open_external(std::string_view) { return fail("opening files and links is not part of this build"); }

}  // namespace tambrelo
