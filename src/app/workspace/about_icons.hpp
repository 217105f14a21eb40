#pragma once
// The About page's icon textures, decoded and uploaded once when the
// application is created.

#include <optional>

#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo {

struct AboutIcons {
  std::optional<toolkit::TextureHandle> own;  // the program's own icon
};

}  // namespace tambrelo
