// The built-in font files, embedded at build time from Debian's font packages
// (fonts-inter-variable, fonts-dejavu-core) into read-only data.

#include <cstdint>
#include <span>

#include "tambrelo/base/embedded_file.hpp"
#include "tambrelo/toolkit/fonts.hpp"

#ifndef TAMBRELO_TOOLKIT_INTER_FONT
#error "the build names the embedded proportional font file"
#endif
#ifndef TAMBRELO_TOOLKIT_MONO_FONT
#error "the build names the embedded monospace font file"
#endif

TAMBRELO_EMBED_FILE(tambrelo_toolkit_inter_font, TAMBRELO_TOOLKIT_INTER_FONT)
TAMBRELO_EMBED_FILE(tambrelo_toolkit_mono_font, TAMBRELO_TOOLKIT_MONO_FONT)

namespace tambrelo::toolkit {

std::span<const std::uint8_t> embedded_inter_font() {
  return {tambrelo_toolkit_inter_font_begin, tambrelo_toolkit_inter_font_end};
}

std::span<const std::uint8_t> embedded_monospace_font() {
  return {tambrelo_toolkit_mono_font_begin, tambrelo_toolkit_mono_font_end};
}

}  // namespace tambrelo::toolkit
