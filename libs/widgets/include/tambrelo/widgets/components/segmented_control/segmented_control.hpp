#pragma once
// A row of mutually exclusive segments in one rounded track, with a raised
// pill fading in behind the selected one. The caller owns the selected index;
// a click or the arrow, Home and End keys write a new one and mark the
// response changed. Interface thread only.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"

namespace tambrelo::widgets {

struct Segment {
  std::string_view label{};
  IconId icon = kNoIcon;
  bool enabled = true;
};

struct SegmentMetrics {
  float height = 28.0f;
  float font_size = 12.5f;
  float radius = 5.0f;  // the track's is one more, the pill's one less
};
SegmentMetrics segment_metrics(ButtonSize size, bool comfortable);

struct SegmentedControl {
  std::optional<float> width{};  // fixed total width; else the natural one
  toolkit::Id id_salt = toolkit::Id::null();
  bool focus_on_click = true;  // a pointer click leaves keyboard focus on the segment
  ButtonSize size = ButtonSize::Auto;

  // An index that names no segment shows no selection and is left as it is.
  toolkit::Response show(toolkit::Region& region, std::size_t& selected, std::span<const Segment> segments) const;
};

// The identity of segment i of a control whose identity is control_id.
toolkit::Id segment_id(toolkit::Id control_id, std::size_t i);

}  // namespace tambrelo::widgets
