#pragma once
// The style record: how everything looks and is spaced. The context holds one
// style per theme (dark, light) as shared immutable objects, so that two reads
// of an unchanged style give the very same object and a changed style is a new
// one (identity tells whether anything changed).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::toolkit {

enum class Theme : std::uint8_t { Dark = 0, Light = 1 };

// The user's wish; System follows the operating system's theme.
enum class ThemePreference : std::uint8_t { Dark = 0, Light = 1, System = 2 };

enum class TextStyle : std::uint8_t { Small, Body, Monospace, Button, Heading };

enum class CursorIcon : std::uint8_t {
  Default,
  PointingHand,
  Text,
  Grab,
  Grabbing,
  NotAllowed,
  ResizeHorizontal,
  ResizeVertical,
  ResizeNeSw,
  ResizeNwSe,
};

// How a glyph's coverage becomes the alpha of its texels.
struct AlphaFromCoverage {
  enum class Kind : std::uint8_t { Linear, Gamma, TwoCoverageMinusCoverageSq };
  Kind kind = Kind::Linear;
  float gamma = 1.0f;

  static constexpr AlphaFromCoverage linear() { return {}; }
  static constexpr AlphaFromCoverage with_gamma(float g) { return {Kind::Gamma, g}; }
  static constexpr AlphaFromCoverage two_coverage_minus_coverage_sq() {
    return {Kind::TwoCoverageMinusCoverageSq, 1.0f};
  }
  std::uint8_t alpha(std::uint8_t coverage) const;
  constexpr bool operator==(const AlphaFromCoverage&) const = default;
};

// How text is rasterised into the font atlas; a change rebuilds the atlas.
struct TextRenderingOptions {
  AlphaFromCoverage alpha_from_coverage;
  std::size_t max_texture_side = 8192;  // the font atlas never grows beyond it
  bool hinting = true;                  // light vertical hinting
  constexpr bool operator==(const TextRenderingOptions&) const = default;
};

struct Margin {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;
  static constexpr Margin same(float m) { return {m, m, m, m}; }
  constexpr bool operator==(const Margin&) const = default;
};

// The look of a widget in one interaction state.
struct WidgetVisuals {
  Color32 bg_fill;       // background of widgets that have one (buttons, handles)
  Color32 weak_bg_fill;  // background of those that need only a faint one
  Stroke bg_stroke;      // outline
  CornerRadius corner_radius;
  Stroke fg_stroke;        // text and icons
  float expansion = 0.0f;  // grows the painted rectangle beyond the allocated one
  bool operator==(const WidgetVisuals&) const = default;
};

struct Widgets {
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  bool operator==(const Widgets&) const = default;
};

struct Selection {
  Color32 bg_fill;
  Stroke stroke;
  bool operator==(const Selection&) const = default;
};

struct TextCursorStyle {
  Stroke stroke;
  bool blink = true;
  float on_duration = 0.5f;   // seconds
  float off_duration = 0.5f;  // seconds
  bool operator==(const TextCursorStyle&) const = default;
};

// The outline of the selection highlight of a text field with and without
// keyboard focus.
struct TextSelectionStrokes {
  Stroke focused;
  Stroke unfocused;
  bool operator==(const TextSelectionStrokes&) const = default;
};

struct HandleShape {
  enum class Kind : std::uint8_t { Circle, Rect };
  Kind kind = Kind::Circle;
  float aspect_ratio = 0.5f;  // width over height, for Rect
  bool operator==(const HandleShape&) const = default;
};

struct Visuals {
  bool dark_mode = true;
  TextRenderingOptions text_rendering;
  std::optional<Color32> override_text_color;
  std::optional<Color32> weak_text_color;
  float weak_text_alpha = 0.6f;  // text colour times this when no weak colour is set
  Widgets widgets;
  Selection selection;
  Color32 hyperlink_color;
  Color32 faint_bg_color;    // drawn over the panel fill for alternating rows and raised areas
  Color32 extreme_bg_color;  // text-field and slider-track background
  std::optional<Color32> text_edit_bg_color;
  Color32 code_bg_color;
  Color32 warn_fg_color;
  Color32 error_fg_color;
  CornerRadius window_corner_radius;
  Shadow window_shadow;
  Color32 window_fill;
  Stroke window_stroke;
  CornerRadius menu_corner_radius;
  Color32 panel_fill;
  Shadow popup_shadow;
  float resize_corner_size = 12.0f;
  TextCursorStyle text_cursor;
  TextSelectionStrokes text_selection;
  bool slider_trailing_fill = false;
  float slider_rail_height = 8.0f;
  HandleShape handle_shape;
  std::optional<CursorIcon> interact_cursor;

  // The toolkit's stock appearances.
  static Visuals dark();
  static Visuals light();

  Color32 text_color() const { return override_text_color.value_or(widgets.noninteractive.fg_stroke.color); }
  Color32 weak_text() const;
  bool operator==(const Visuals&) const = default;
};

struct ScrollStyle {
  bool floating = false;  // drawn over the content instead of beside it
  float bar_width = 6.0f;
  float handle_min_length = 12.0f;
  float bar_inner_margin = 4.0f;
  float bar_outer_margin = 0.0f;
  float floating_width = 2.0f;
  float floating_allocated_width = 0.0f;
  bool foreground_color = false;
  float dormant_background_opacity = 0.0f;
  float active_background_opacity = 0.4f;
  float interact_background_opacity = 0.7f;
  float dormant_handle_opacity = 0.0f;
  float active_handle_opacity = 0.6f;
  float interact_handle_opacity = 1.0f;

  static ScrollStyle solid();
  bool operator==(const ScrollStyle&) const = default;
};

struct Spacing {
  Vec2 item_spacing{8.0f, 3.0f};
  Margin window_margin = Margin::same(6.0f);
  Vec2 button_padding{4.0f, 1.0f};
  Margin menu_margin = Margin::same(6.0f);
  Vec2 interact_size{40.0f, 18.0f};  // minimum size of an interactive widget; y is the interaction height
  float icon_width = 14.0f;
  float icon_width_inner = 8.0f;
  float icon_spacing = 4.0f;
  ScrollStyle scroll = ScrollStyle::solid();
  bool operator==(const Spacing&) const = default;
};

struct Interaction {
  float tooltip_delay = 0.5f;  // seconds
  bool selectable_labels = true;
  bool operator==(const Interaction&) const = default;
};

struct ScrollAnimation {
  float points_per_second = 1000.0f;
  float min_duration = 0.1f;
  float max_duration = 0.3f;
  // Scrolling jumps.
  static constexpr ScrollAnimation none() { return {std::numeric_limits<float>::infinity(), 0.0f, 0.0f}; }
  constexpr bool operator==(const ScrollAnimation&) const = default;
};

struct Style {
  std::optional<TextStyle> override_text_style;
  std::optional<FontId> override_font_id;
  std::map<TextStyle, FontId> text_styles = default_text_styles();
  Spacing spacing;
  Interaction interaction;
  Visuals visuals = Visuals::dark();
  float animation_time = 1.0f / 12.0f;  // seconds
  ScrollAnimation scroll_animation;

  static Style dark();
  static Style light();
  static std::map<TextStyle, FontId> default_text_styles();

  // The font of a text style: its entry, else Body's, else proportional 14.
  FontId font_of(TextStyle text_style) const;
  bool operator==(const Style&) const = default;
};

}  // namespace tambrelo::toolkit
