#include "app/workspace/workspace_seams.hpp"

namespace tambrelo {

AboutIcons load_about_icons(toolkit::Context&) { return {}; }

Status open_external(std::string_view) { return fail("opening files and links is not part of this build"); }

}  // namespace tambrelo
