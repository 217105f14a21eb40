#pragma once
// What the application takes at creation: the interface root, the About
// page's icons, and the opening of files and links (the tests hand in their
// own).

#include <functional>
#include <string_view>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "app/shell_open.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo {

using ShowWorkspace =
    std::function<UiPassOutput(toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                               UiDraft& draft, const WindowHooks& hooks)>;
using LoadAboutIcons = std::function<AboutIcons(toolkit::Context& ctx)>;
using OpenExternal = std::function<Status(std::string_view target, OpenerExit on_exit)>;

struct WorkspaceSeams {
  ShowWorkspace show = show_workspace;
  LoadAboutIcons load_icons = ui::load_about_icons;
  OpenExternal open = [](std::string_view target, OpenerExit on_exit) {
    return open_external(target, std::move(on_exit));
  };
};

}  // namespace tambrelo
