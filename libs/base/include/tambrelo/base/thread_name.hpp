#pragma once
// Thread names: the OS keeps at most 15 bytes, logs keep the full name.

#include <string>
#include <string_view>

namespace tambrelo {

// Names the calling thread: the first 15 bytes for the OS, the full name for
// current_thread_name().
void set_current_thread_name(std::string_view full_name);

// The full name given to this thread, or empty when it was never named.
std::string_view current_thread_name() noexcept;

// The name the OS holds for the calling thread (at most 15 bytes).
std::string os_thread_name();

// The at-most-15-byte prefix the OS is given for a full name, cut at a UTF-8
// character boundary.
std::string_view os_thread_name_for(std::string_view full_name) noexcept;

}  // namespace tambrelo
