#include "tambrelo/widgets/primitives/text.hpp"

#include <optional>

namespace tambrelo::widgets {
namespace {

using toolkit::Key;

constexpr std::string_view kEllipsis = "\u2026";
// A line may exceed the limit by this much and still count as fitting.
constexpr float kWidthSlack = 0.5f;

// The kit's label of a key, when it differs from the toolkit's.
std::optional<std::string_view> kit_key_label(Key key) {
  switch (key) {
    case Key::ArrowDown: return "\u2193";
    case Key::ArrowLeft: return "\u2190";
    case Key::ArrowRight: return "\u2192";
    case Key::ArrowUp: return "\u2191";
    case Key::Colon: return ":";
    case Key::Comma: return ",";
    case Key::Backslash: return "\\";
    case Key::Slash: return "/";
    case Key::Pipe: return "|";
    case Key::Questionmark: return "?";
    case Key::Exclamationmark: return "!";
    case Key::OpenBracket: return "[";
    case Key::CloseBracket: return "]";
    case Key::OpenCurlyBracket: return "{";
    case Key::CloseCurlyBracket: return "}";
    case Key::Backtick: return "`";
    case Key::Minus: return "\u2212";
    case Key::Period: return ".";
    case Key::Plus: return "+";
    case Key::Equals: return "=";
    case Key::Semicolon: return ";";
    default: return std::nullopt;
  }
}

bool fits(const toolkit::Galley& g, float max_width) { return g.size.x <= max_width + kWidthSlack; }

}  // namespace

std::string shortcut_label(const toolkit::Context& /*ctx*/, const toolkit::KeyboardShortcut& shortcut) {
  std::string formatted = toolkit::format_shortcut(shortcut);
  std::string_view name = toolkit::key_name(shortcut.key);
  std::optional<std::string_view> label = kit_key_label(shortcut.key);
  // Without a label of its own, or with one equal to the toolkit's name, the formatted text
  // already reads right.
  if (!label || *label == name) {
    return formatted;
  }
  std::string_view view = formatted;
  // The formatted text may end in the key's name or its symbol, so both are tried. Only that
  // ending is replaced, which leaves the modifiers before it untouched; if neither matches, the
  // text is returned unchanged.
  for (std::string_view ending : {name, toolkit::key_symbol_or_name(shortcut.key)}) {
    if (view.ends_with(ending)) {
      formatted.replace(formatted.size() - ending.size(), ending.size(), *label);
      return formatted;
    }
  }
  return formatted;
}

std::shared_ptr<const toolkit::Galley> layout_single_line(toolkit::Context& ctx, std::string_view text,
                                                          const toolkit::FontId& font) {
  // The white is overridden by paint_text, so a galley painted in another way would show it.
  return ctx.layout_single_line(text, font, toolkit::WHITE);
}

void paint_text(toolkit::Painter& painter, float x, float y, std::shared_ptr<const toolkit::Galley> galley,
                toolkit::Color32 color) {
  painter.galley_with_override_text_color({x, y}, std::move(galley), color);
}

toolkit::Rect paint_text_aligned(toolkit::Painter& painter, float x, float y, toolkit::Align2 alignment,
                                 std::string_view text, const toolkit::FontId& font, toolkit::Color32 color) {
  return painter.text({x, y}, alignment, text, font, color);
}

ElidedText elide_text(toolkit::Context& ctx, std::string_view text, const toolkit::FontId& font, float max_width) {
  return elide_with([&](std::string_view t) { return layout_single_line(ctx, t, font); }, text, max_width);
}

ElidedText elide_with(const LineLayout& layout, std::string_view text, float max_width) {
  auto whole = layout(text);
  // The whole text is tried before any cut, so text that fits is never given an ellipsis.
  if (fits(*whole, max_width)) {
    return {std::move(whole), false};
  }
  auto best = layout(kEllipsis);
  // Not even the ellipsis fits. It is returned all the same, so the result can be wider than
  // max_width.
  if (max_width < best->size.x) {
    return {std::move(best), true};
  }
  // The most leading characters that still fit with the ellipsis.
  std::size_t low = 0;
  std::size_t high = toolkit::char_count(text);
  std::string candidate;
  // Binary search over the number of characters kept. best holds the line for low characters plus
  // the ellipsis, starting with the ellipsis alone; the search relies on longer prefixes being no
  // narrower.
  while (low < high) {
    // Rounding up is what ends the loop: with low = 3 and high = 4 it tries 4, while rounding down
    // would try 3 again and again.
    std::size_t n = (low + high + 1) / 2;
    // The cut counts characters, not bytes, so it does not split a multi-byte one.
    candidate.assign(toolkit::first_chars(text, n));
    candidate += kEllipsis;
    auto g = layout(candidate);
    if (fits(*g, max_width)) {
      best = std::move(g);
      low = n;
    } else {
      high = n - 1;
    }
  }
  return {std::move(best), true};
}

}  // namespace tambrelo::widgets
