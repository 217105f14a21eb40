/*
 * Breaks text into lines, measures them and paints them as a region's label. layout_wrapped splits
 * at newlines, and wrap_paragraph cuts each paragraph into views of the caller's text, which must
 * therefore stay alive during the call. Each piece is then laid out again as a line and stacked
 * below the last. Region::label chooses font, colour and width, allocates the measured size and
 * paints if the result is visible.
 */
#include "tambrelo/toolkit/label.hpp"

#include <cmath>
#include <limits>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr float kFitSlack = 0.5f;

// Byte offset of character n of the galley's text (the end for n past it).
std::size_t byte_of(const Galley& g, std::size_t n) {
  return n < g.glyphs.size() ? g.glyphs[n].byte_index : g.text.size();
}

void wrap_paragraph(Context& ctx, std::string_view text, const FontId& font, Color32 color, float max_width,
                    std::vector<std::string_view>& out) {
  auto whole = ctx.layout_single_line(text, font, color);
  std::size_t n = whole->char_count();
  // An empty paragraph still yields one empty piece, which keeps blank lines. A width that is
  // infinite, NaN or not positive turns wrapping off.
  if (n == 0 || !std::isfinite(max_width) || !(max_width > 0.0f) || whole->size.x <= max_width + kFitSlack) {
    out.push_back(text);
    return;
  }
  std::size_t start = 0;
  // Each round moves start by at least one character, so the loop ends even when a single glyph is
  // wider than the limit.
  while (start < n) {
    // The most characters that fit from start (at least one).
    std::size_t fit = start + 1;
    float x0 = whole->x_of_char(start);
    while (fit < n && whole->x_of_char(fit + 1) - x0 <= max_width + kFitSlack) {
      ++fit;
    }
    if (fit >= n) {
      out.push_back(text.substr(byte_of(*whole, start)));
      return;
    }
    // Break at the last space that fits; the space itself goes.
    std::size_t space = fit;
    // The search begins at the first character that did not fit, since a space there can be
    // dropped: "ab cd" with room for two characters breaks into "ab" and "cd".
    while (space > start && whole->glyphs[space].chr != U' ') {
      --space;
    }
    // With no space to break at, the word itself is split after the characters that fit.
    std::size_t end = space > start ? space : fit;
    std::size_t next = space > start ? space + 1 : fit;
    out.push_back(text.substr(byte_of(*whole, start), byte_of(*whole, end) - byte_of(*whole, start)));
    start = next;
    // Further spaces are skipped so that the next line does not start with them.
    while (start < n && whole->glyphs[start].chr == U' ') {
      ++start;
    }
  }
}

}  // namespace

WrappedText layout_wrapped(Context& ctx, std::string_view text, const FontId& font, Color32 color, float max_width) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t nl = text.find('\n', from);
    std::string_view paragraph = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    wrap_paragraph(ctx, paragraph, font, color, max_width, pieces);
    if (nl == std::string_view::npos) {
      break;
    }
    from = nl + 1;
  }
  WrappedText out;
  float row = ctx.row_height(font);
  for (std::string_view piece : pieces) {
    auto g = ctx.layout_single_line(piece, font, color);
    out.lines.push_back({out.size.y, g});
    out.size.x = std::max(out.size.x, g->size.x);
    // Empty lines still take the height of a font row.
    out.size.y += std::max(g->size.y, row);
  }
  return out;
}

void WrappedText::paint(Painter& painter, Pos2 pos, Align align, Color32 color) const {
  for (const TextLine& line : lines) {
    // In a block 100 wide, a line of 60 leaves 40 spare: it starts at 20 when centred and at 40
    // for Max.
    float spare = size.x - line.galley->size.x;
    float x = pos.x + (align == Align::Center ? spare / 2.0f : align == Align::Max ? spare : 0.0f);
    if (!line.galley->is_empty()) {
      painter.galley_with_override_text_color({x, pos.y + line.y}, line.galley, color);
    }
  }
}

Response Region::label(std::string_view text, const LabelStyle& ls) {
  // The label's own font wins, then the style's override font, then the font of the text style.
  FontId font = ls.font ? *ls.font
                        : style_->override_font_id.value_or(style_->font_of(
                              ls.text_style.value_or(style_->override_text_style.value_or(TextStyle::Body))));
  const Visuals& v = style_->visuals;
  Color32 color = ls.color ? *ls.color : ls.strong ? v.widgets.active.fg_stroke.color : v.text_color();
  // Horizontal layouts do not wrap by default; their infinite width leaves newlines as the sole
  // breaks.
  bool wrap = ls.wrap.value_or(layout_.is_vertical());
  float width = wrap ? available_width() : std::numeric_limits<float>::infinity();
  WrappedText t = layout_wrapped(*ctx_, text, font, color, width);
  auto [rect, response] = allocate_exact_size(t.size, ls.sense);
  if (is_rect_visible(rect)) {
    t.paint(painter_, rect.min, layout_.is_vertical() ? layout_.cross_align : Align::Min, color);
  }
  response.widget_info(WidgetInfo::labelled(WidgetRole::Label, enabled_, std::string(text)));
  return response;
}

}  // namespace tambrelo::toolkit
