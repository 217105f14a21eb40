/*
 * Lays out the keys from left to right in one pass, using the number of white keys already placed
 * as the position of the next key.
 */
#include "performance/keyboard/key_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

namespace {
// The finiteness test is needed because std::max(v, minimum) would return a NaN v unchanged.
float at_least(float v, float minimum) { return std::isfinite(v) ? std::max(v, minimum) : minimum; }
}  // namespace

KeyGeometry key_geometry(float width, float height) {
  KeyGeometry g;
  g.width = at_least(width, kMinWhiteKeyWidth * static_cast<float>(kWhiteKeyCount));
  g.height = at_least(height, kMinKeyboardHeight);
  g.white_width = g.width / static_cast<float>(kWhiteKeyCount);
  g.black_width = 0.62f * g.white_width;
  g.black_height = 0.62f * g.height;
  float whites = 0.0f;
  for (std::size_t i = 0; i < g.keys.size(); ++i) {
    KeyRect& k = g.keys[i];
    k.note = static_cast<std::uint8_t>(21 + i);
    if (is_black_key(k.note)) {
      k.black = 1;
      // 0.31 is half the black width of 0.62, which centres the key on the boundary. With white
      // keys 20 wide, note 22 has one white key before it and starts at 20 - 6.2 = 13.8.
      k.x = whites * g.white_width - 0.31f * g.white_width;
      k.width = g.black_width;
      k.height = g.black_height;
    } else {
      k.x = whites * g.white_width;
      k.width = g.white_width;
      k.height = g.height;
      whites += 1.0f;
    }
  }
  return g;
}

}  // namespace tambrelo
