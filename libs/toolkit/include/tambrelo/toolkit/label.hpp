#pragma once
// Text of several lines: line breaks kept, and words wrapped at a width
// (a word longer than the width is broken between characters).

#include <memory>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {

struct TextLine {
  float y = 0.0f;  // top, from the text's top
  std::shared_ptr<const Galley> galley;
};

struct WrappedText {
  std::vector<TextLine> lines;
  Vec2 size;
  // Paints every line with its left edge at pos.x plus its share of the
  // spare width by the alignment.
  void paint(Painter& painter, Pos2 pos, Align align, Color32 color) const;
};

// max_width not finite or not above 0: no wrapping.
WrappedText layout_wrapped(Context& ctx, std::string_view text, const FontId& font, Color32 color, float max_width);

}  // namespace tambrelo::toolkit
