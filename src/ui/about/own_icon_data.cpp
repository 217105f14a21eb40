// The own icon that tools/app_icon draws at 128 x 128 at build time, embedded
// into read-only data.

#include <span>

#include "tambrelo/base/embedded_file.hpp"
#include "ui/about/about_icons.hpp"

#ifndef TAMBRELO_OWN_ICON_PNG
#error "the build names the generated icon file"
#endif

TAMBRELO_EMBED_FILE(tambrelo_own_icon, TAMBRELO_OWN_ICON_PNG)

namespace tambrelo::ui {

std::span<const std::uint8_t> embedded_own_icon_png() { return {tambrelo_own_icon_begin, tambrelo_own_icon_end}; }

}  // namespace tambrelo::ui
