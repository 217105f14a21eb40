/*
 * Refuses every request to open something outside with an error.
 */
#include "app/workspace/workspace_seams.hpp"

namespace tambrelo {

Status open_external(std::string_view) { return fail("opening files and links is not part of this build"); }

}  // namespace tambrelo
