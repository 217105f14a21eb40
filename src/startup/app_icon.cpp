// The application icon that tools/app_icon draws at build time, embedded
// into read-only data.

#include <cstdint>
#include <span>

#include "startup/window.hpp"

#ifndef TAMBRELO_APP_ICON_PNG
#error "the build names the generated icon file"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global tambrelo_app_icon_begin\n"
    "tambrelo_app_icon_begin:\n"
    ".incbin \"" TAMBRELO_APP_ICON_PNG "\"\n"
    ".global tambrelo_app_icon_end\n"
    "tambrelo_app_icon_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" {
extern const std::uint8_t tambrelo_app_icon_begin[];
extern const std::uint8_t tambrelo_app_icon_end[];
}

namespace tambrelo {

std::span<const std::uint8_t> embedded_app_icon_png() { return {tambrelo_app_icon_begin, tambrelo_app_icon_end}; }

}  // namespace tambrelo
