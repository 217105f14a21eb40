#pragma once
// The settings window's horizontal level slider, on the knob's value
// mapping: absolute drags and clicks along the track, fine Shift-drags at
// 15 % of the track's speed, a double-click to the default, and the knob's
// keys while focused. The value lives with the caller and is written only
// when it changed. Interface thread only.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/primitives/number.hpp"
#include "ui/stage/value_knob.hpp"

namespace tambrelo::ui {

struct LevelSlider {
  std::optional<float> default_value;  // restored by a double-click, marked on the track
  std::optional<float> width;          // absent: the available width
  toolkit::Id id;                      // combined with the enclosing area's id
  float& value;
  std::string_view label;
  std::uint32_t decimals = 1;
  std::optional<std::string_view> suffix;
  widgets::NumberFormatter formatter;  // replaces the default readout
  KnobBounds range;
  bool is_signed = false;  // the bar starts at the range's zero point

  toolkit::Response show(toolkit::Region& area) const;
};

inline constexpr float kLevelSliderHeight = 38.0f;
inline constexpr float kLevelSliderMinWidth = 96.0f;

// Track geometry of a slider rectangle.
struct SliderTrack {
  float x0 = 0.0f;  // left end
  float width = 0.0f;
  float cy = 0.0f;  // centre line
  float ty = 0.0f;  // text centre line
};
SliderTrack slider_track(toolkit::Rect rect);

// The widest the label may be beside a readout of that width.
float slider_label_room(float width, float readout_width);

// The accessibility value: +inf as max, -inf as min, not a number as 0
// clamped to the range.
double slider_published_value(KnobBounds range, float value);

}  // namespace tambrelo::ui
