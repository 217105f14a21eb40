// The application icon that tools/app_icon draws at build time, embedded
// into read-only data.

#include <cstdint>
#include <span>

#include "startup/window.hpp"
#include "tambrelo/base/embedded_file.hpp"

#ifndef TAMBRELO_APP_ICON_PNG
#error "the build names the generated icon file"
#endif

TAMBRELO_EMBED_FILE(tambrelo_app_icon, TAMBRELO_APP_ICON_PNG)

namespace tambrelo {

std::span<const std::uint8_t> embedded_app_icon_png() { return {tambrelo_app_icon_begin, tambrelo_app_icon_end}; }

}  // namespace tambrelo
