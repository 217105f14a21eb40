#pragma once
// Hands a file or a link to the desktop's opener (xdg-open), which shows it
// in whatever program the user chose for it.

#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Starts `xdg-open` with the target as its one argument, without a shell,
// and returns once the child exists; the child is reaped in the background
// and its exit status is not looked at. Only an http:// or https:// link, or
// a regular file (not a link) whose path is made absolute first, is handed
// on; anything else fails before a process starts, with the system's error
// text ("No such file or directory") or "not a regular file".
Status open_external(std::string_view target);

}  // namespace tambrelo
