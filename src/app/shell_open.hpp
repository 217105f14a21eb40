#pragma once
// Hands a file or a link to the desktop's opener (xdg-open), which shows it
// in whatever program the user chose for it.

#include <functional>
#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

// Called once, on the thread that waited for the opener, with how it ended.
using OpenerExit = std::function<void(Status)>;

// Starts `xdg-open` with the target as its one argument, without a shell,
// and returns once the child exists; the child is reaped in the background,
// and an opener that ended with a failure (no program for the file, no
// desktop) is reported to `on_exit` as "the opener exited with status {}"
// (or "the opener was ended by signal {}"). Only an http:// or https://
// link, or a regular file (not a link) whose path is made absolute first, is
// handed on; anything else fails before a process starts, with the system's
// error text ("No such file or directory") or "not a regular file".
Status open_external(std::string_view target, OpenerExit on_exit = {});

}  // namespace tambrelo
