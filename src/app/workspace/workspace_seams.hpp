#pragma once
// What the application takes at creation: the interface root, the About
// page's icons, and the seam for the opening of files and links; until that
// part replaces it, every open fails.

#include <functional>
#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo {

using ShowWorkspace = std::function<UiPassOutput(toolkit::Region& root, const AppPalette& palette,
                                                 const UiFrameContext& frame, UiDraft& draft,
                                                 const WindowHooks& hooks)>;
using LoadAboutIcons = std::function<AboutIcons(toolkit::Context& ctx)>;
using OpenExternal = std::function<Status(std::string_view target)>;

// Fails with "opening files and links is not part of this build".
Status open_external(std::string_view target);

struct WorkspaceSeams {
  ShowWorkspace show = show_workspace;
  LoadAboutIcons load_icons = ui::load_about_icons;
  OpenExternal open = open_external;
};

}  // namespace tambrelo
