#pragma once
// Single-line text of the kit: shortcut hints, layout, painting anchored or in
// a colour of the caller's, and cutting with an ellipsis to fit a width.
// Interface thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/text.hpp"

namespace tambrelo::widgets {

// The toolkit's form of the shortcut with the kit's key label at its end:
// arrows as "↓", "←", "→", "↑", punctuation as its symbol, minus as "−".
// The toolkit formats shortcuts the same way in every context on Linux.
std::string shortcut_label(const toolkit::Context& ctx, const toolkit::KeyboardShortcut& shortcut);

// One line, no wrapping, in opaque white so that painting can recolour it.
std::shared_ptr<const toolkit::Galley> layout_single_line(toolkit::Context& ctx, std::string_view text,
                                                          const toolkit::FontId& font);

// Every glyph in the colour, top-left corner at (x, y).
void paint_text(toolkit::Painter& painter, float x, float y, std::shared_ptr<const toolkit::Galley> galley,
                toolkit::Color32 color);

// Laid out in the colour and anchored at (x, y); the rectangle the text
// occupies, also for empty text (which paints nothing).
toolkit::Rect paint_text_aligned(toolkit::Painter& painter, float x, float y, toolkit::Align2 alignment,
                                 std::string_view text, const toolkit::FontId& font, toolkit::Color32 color);

struct ElidedText {
  std::shared_ptr<const toolkit::Galley> galley;
  bool elided = false;
};

// The text, or as many of its first characters as fit followed by "…"
// (never cut inside a character); widths may exceed the maximum by 0.5 px.
ElidedText elide_text(toolkit::Context& ctx, std::string_view text, const toolkit::FontId& font, float max_width);

// The same search over any single-line layout (elide_text lays out with the
// context; about log2(n) + 2 layouts).
using LineLayout = std::function<std::shared_ptr<const toolkit::Galley>(std::string_view)>;
ElidedText elide_with(const LineLayout& layout, std::string_view text, float max_width);

}  // namespace tambrelo::widgets
