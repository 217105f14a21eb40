// The built-in font files, embedded at build time from Debian's font packages
// (fonts-inter-variable, fonts-dejavu-core) into read-only data.

#include <cstdint>
#include <span>

#include "tambrelo/toolkit/fonts.hpp"

#ifndef TAMBRELO_TOOLKIT_INTER_FONT
#error "the build names the embedded proportional font file"
#endif
#ifndef TAMBRELO_TOOLKIT_MONO_FONT
#error "the build names the embedded monospace font file"
#endif

#define TAMBRELO_EMBED(symbol, path)          \
  asm(".section .rodata\n"                    \
      ".balign 16\n"                          \
      ".global " #symbol "_begin\n"           \
      #symbol "_begin:\n"                     \
      ".incbin \"" path "\"\n"                \
      ".global " #symbol "_end\n"             \
      #symbol "_end:\n"                       \
      ".byte 0\n"                             \
      ".previous\n")

TAMBRELO_EMBED(tambrelo_toolkit_inter_font, TAMBRELO_TOOLKIT_INTER_FONT);
TAMBRELO_EMBED(tambrelo_toolkit_mono_font, TAMBRELO_TOOLKIT_MONO_FONT);

extern "C" {
extern const std::uint8_t tambrelo_toolkit_inter_font_begin[];
extern const std::uint8_t tambrelo_toolkit_inter_font_end[];
extern const std::uint8_t tambrelo_toolkit_mono_font_begin[];
extern const std::uint8_t tambrelo_toolkit_mono_font_end[];
}

namespace tambrelo::toolkit {

std::span<const std::uint8_t> embedded_inter_font() {
  return {tambrelo_toolkit_inter_font_begin, tambrelo_toolkit_inter_font_end};
}

std::span<const std::uint8_t> embedded_monospace_font() {
  return {tambrelo_toolkit_mono_font_begin, tambrelo_toolkit_mono_font_end};
}

}  // namespace tambrelo::toolkit
