#pragma once
// The face of a rotary knob: an arc track over 270 degrees with its gap at
// the bottom, eleven ticks, a value arc over a translucent under-stroke, a
// raised cap with a pointer, a caption above and a readout below. The face
// reads no input: the control around it maps its value to 0..1 and passes
// the interaction state as flags. Interface thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

// The sweep's ends in radians, y growing downward: -225 and +45 degrees.
inline constexpr float kKnobStartAngle = -3.92699099f;
inline constexpr float kKnobEndAngle = 0.785398126f;

// The angle of a position along the sweep.
constexpr float knob_angle(float u) { return (1.0f - u) * kKnobStartAngle + u * kKnobEndAngle; }

// An open polyline along the arc, 6 to 42 segments by length.
std::vector<toolkit::Pos2> knob_arc_points(toolkit::Pos2 center, float radius, float a0, float a1);

struct Knob {
  std::string_view label{};  // empty: no caption
  toolkit::Color32 label_color{};
  float label_band = 0.0f;  // height above the dial kept for the caption
  float dial_size = 40.0f;
  float value = 0.0f;   // 0..1 along the sweep
  float origin = 0.0f;  // a bipolar arc's other end
  bool bipolar = false;
  bool hovered = false;
  bool dragged = false;
  bool focused = false;
  std::string_view readout{};
  float label_max_width = 0.0f;  // negative counts as 0
  // Receives the whole caption when it had to be elided; untouched otherwise.
  std::optional<std::string>* full_label = nullptr;

  void show(toolkit::Painter& painter, toolkit::Rect rect, const ThemeTokens& tokens) const;
};

}  // namespace tambrelo::widgets
