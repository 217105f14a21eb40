#pragma once
// The interface's rotary knob: laid out around the kit's knob face, moved by
// vertical drags (a tenth as fast with Shift), reset by a double-click, and
// stepped by the keys while it has keyboard focus. The value lives with the
// caller and is written only when it changed. Interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/primitives/number.hpp"
#include "ui/foundation/knob_mapping.hpp"

namespace tambrelo::ui {

struct KnobBounds {
  float min = 0.0f;
  float max = 1.0f;
};

struct ValueKnob {
  std::optional<float> default_value;  // restored by a double-click
  std::optional<float> label_width;    // widest the label may be; absent: the knob's width
  float& value;
  std::string_view label;  // may be empty
  std::uint32_t decimals = 1;
  std::optional<std::string_view> suffix;
  widgets::NumberFormatter formatter;  // replaces the default readout
  std::optional<toolkit::Id> id_salt;  // absent: the next automatic id
  KnobBounds range;
  float size = 34.0f;      // diameter
  bool is_signed = false;  // "+" above 0.0005 and an arc from the range's zero

  toolkit::Response show(toolkit::Region& area) const;
};

// Readouts: halves away from zero in double precision, clamped to the 32-bit
// range, not a number as 0.
std::int32_t readout_integer(double scaled);
std::string percent_readout(double value);   // 0.72 -> "72%"
std::string velocity_readout(double value);  // 0.78 -> "99"

// The stage's two knobs, 64 x 70.
toolkit::Response master_gain_knob(toolkit::Region& area, float& value, std::string_view label);
toolkit::Response velocity_knob(toolkit::Region& area, float& value, std::string_view label);

}  // namespace tambrelo::ui
