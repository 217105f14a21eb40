#pragma once
// Shared libraries kept mapped until the process ends.
//
// The graphics drivers are loaded behind our back (by SDL, the GL vendor
// library and the Vulkan loader) and unloaded again when the last context or
// instance goes. What a driver still holds at exit then shows under
// LeakSanitizer as a stack into no module, which no suppression can name; kept
// loaded, the driver's own pointers still reach it and its frames carry its
// name.

#include <cstddef>

namespace tambrelo {

// True in a build whose leak check runs at exit (AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLeakCheckedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLeakCheckedBuild = true;
#else
inline constexpr bool kLeakCheckedBuild = false;
#endif
#else
inline constexpr bool kLeakCheckedBuild = false;
#endif

// Marks every shared library loaded now as never to be unloaded; returns how
// many were marked.
std::size_t keep_loaded_libraries() noexcept;

// keep_loaded_libraries() in a leak-checked build, nothing otherwise: called
// once a graphics driver has been loaded.
inline void keep_graphics_drivers_for_leak_check() noexcept {
  if constexpr (kLeakCheckedBuild) keep_loaded_libraries();
}

}  // namespace tambrelo
