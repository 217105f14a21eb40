#pragma once
// The kit's framed one-line filter input: a search icon, the caller's text
// in a frameless text edit, and at the right a round clear button while
// there is text, else an optional shortcut chip. Escape clears the text, or
// gives up keyboard focus when it is already empty; a clear can be undone.
// Interface thread only.

#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

struct SearchFieldOutput {
  toolkit::Response response;  // the text edit's; changed by typing, the clear button or Escape
  bool cleared = false;        // by the clear button or Escape, this frame
};

struct SearchField {
  std::optional<float> width{};  // requested; absent: 280
  toolkit::Id id_salt = toolkit::Id::make("search-field");
  std::string* query = nullptr;  // the caller's text, edited in place; required
  std::string_view hint{};
  std::string_view clear_text{};
  std::optional<std::string_view> accessible_label{};  // absent: the hint
  std::optional<std::string_view> shortcut_hint{};     // absent: no chip
  ButtonSize size = ButtonSize::Auto;

  SearchFieldOutput show(toolkit::Region& region) const;
};

// Height, font size and corner radius of the kit's fields and select
// triggers by size (Auto: Medium when comfortable, else Small).
struct FieldMetrics {
  float height = 24.0f;
  float font = 12.0f;
  float radius = 5.0f;
};
FieldMetrics field_metrics(ButtonSize size, bool comfortable);

// The field's width for a requested width in the available width (which may
// be unbounded).
float search_field_width(std::optional<float> width, float available);

// The chip ending at right_x, centred on center_y; its width.
float paint_shortcut_chip(toolkit::Painter& painter, const ThemeTokens& tokens, float right_x, float center_y,
                          std::string_view text);

// The chip's width without painting it.
float shortcut_chip_width(toolkit::Context& ctx, std::string_view text);

// The memory key of the field's text edit (its cursor and undo history).
toolkit::Id search_text_edit_id(toolkit::Id field);

}  // namespace tambrelo::widgets
