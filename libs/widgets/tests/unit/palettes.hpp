#pragma once
// The two token sets the application installs, byte for byte, for the kit's
// own tests (the kit cannot see the application).

#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets::test {

constexpr toolkit::Color32 hex(std::uint32_t v) {
  return toolkit::Color32::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v));
}

inline ThemeTokens dark_tokens() {
  return {hex(0x0C0D12), hex(0x13151C), hex(0x1F232F), hex(0xF4F5FB), hex(0xA3A9BC), hex(0x272B39),
          hex(0x8B5CF6), hex(0xC4B5FD), hex(0xFFFFFF), hex(0x26203F), hex(0x272A34), hex(0xFB7185),
          hex(0x34D399), hex(0xFBBF24), false,         true,          true};
}

inline ThemeTokens light_tokens() {
  return {hex(0xF5F6FB), hex(0xEBEDF5), hex(0xFFFFFF), hex(0x151721), hex(0x52586A), hex(0xD9DDEA),
          hex(0x7C3AED), hex(0x6D28D9), hex(0xFFFFFF), hex(0xE0DBF4), hex(0xDDDCF1), hex(0xBE123C),
          hex(0x057A55), hex(0x92400E), false,         false,         true};
}

}  // namespace tambrelo::widgets::test
