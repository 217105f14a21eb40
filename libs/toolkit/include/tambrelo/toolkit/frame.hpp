#pragma once
// Frames: a child region with inner margins, painted behind its contents as
// a rounded rectangle with a fill, an outline inside its edge and a soft
// shadow, and surrounded by outer margins.

#include <functional>

#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {

struct Frame {
  Margin inner_margin;
  Margin outer_margin;
  CornerRadius corner_radius;
  Shadow shadow;
  Color32 fill;
  Stroke stroke;

  static Frame none() { return {}; }
  // The style's looks.
  static Frame group(const Style& style);
  static Frame side_panel(const Style& style);
  static Frame central_panel(const Style& style);
  static Frame window(const Style& style);
  static Frame popup(const Style& style);

  Frame& with_inner_margin(Margin m) {
    inner_margin = m;
    return *this;
  }
  Frame& with_outer_margin(Margin m) {
    outer_margin = m;
    return *this;
  }
  Frame& with_corner_radius(CornerRadius r) {
    corner_radius = r;
    return *this;
  }
  Frame& with_shadow(Shadow s) {
    shadow = s;
    return *this;
  }
  Frame& with_fill(Color32 c) {
    fill = c;
    return *this;
  }
  Frame& with_stroke(Stroke s) {
    stroke = s;
    return *this;
  }

  // Paints the frame whose outline (inner margin included) is rect.
  void paint(Painter& painter, Rect rect) const;

  template <class F>
  auto show(Region& parent, F&& f) const {
    using R = std::invoke_result_t<F, Region&>;
    if constexpr (std::is_void_v<R>) {
      return InnerResponse<void>{show_impl(parent, std::function<void(Region&)>(std::forward<F>(f)))};
    } else {
      std::optional<R> out;
      Response r = show_impl(parent, [&](Region& c) { out.emplace(f(c)); });
      return InnerResponse<R>{std::move(*out), r};
    }
  }
  // The response covers the frame's outline (inner margin included).
  Response show_impl(Region& parent, const std::function<void(Region&)>& contents) const;

  bool operator==(const Frame&) const = default;
};

}  // namespace tambrelo::toolkit
