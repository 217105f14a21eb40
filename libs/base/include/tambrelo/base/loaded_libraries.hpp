#pragma once
// Shared libraries kept mapped until the process ends.
//
// The graphics drivers are loaded behind our back (by SDL, the GL vendor
// library and the Vulkan loader) and unloaded again when the last context or
// instance goes. Under the sanitizers that unloading hides what the drivers
// did: LeakSanitizer reports what a driver still holds at exit as a stack
// into no module, which no suppression can name (kept loaded, the driver's
// own pointers still reach it and its frames carry its name), and
// ThreadSanitizer stops the process when a library that a suppression
// ignores is unloaded.

#include <cstddef>

namespace tambrelo {

// True in a build under AddressSanitizer or ThreadSanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Marks every shared library loaded now as never to be unloaded; returns how
// many were marked.
std::size_t keep_loaded_libraries() noexcept;

// keep_loaded_libraries() in a sanitized build, nothing otherwise: called
// once a graphics driver has been loaded.
inline void keep_graphics_drivers_under_sanitizer() noexcept {
  if constexpr (kSanitizedBuild) keep_loaded_libraries();
}

}  // namespace tambrelo
