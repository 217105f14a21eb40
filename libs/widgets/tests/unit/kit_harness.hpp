#pragma once
// Frames of kit controls on the toolkit's harness with one palette
// installed, and what the frame left behind: shapes by kind, accessibility
// records and the key presses no control took.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "painter_capture.hpp"
#include "palettes.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets::test {

using paint_capture::shapes_of;

struct KeyLeft {
  toolkit::Key key;
  toolkit::Modifiers modifiers;
  bool operator==(const KeyLeft&) const = default;
};

struct Kit {
  toolkit::Harness h;
  ThemeTokens tokens = dark_tokens();
  // Key presses still in the frame's input after the controls ran.
  std::vector<KeyLeft> keys_left;
  std::optional<ThemeTokens> installed;

  Kit() = default;
  explicit Kit(toolkit::Vec2 screen) : h(options(screen)) {}

  static toolkit::HarnessOptions options(toolkit::Vec2 screen) {
    toolkit::HarnessOptions o;
    o.screen_size = screen;
    return o;
  }

  // The root region of a frame takes the style as it stood when the frame
  // began, so new tokens are installed one frame ahead.
  const toolkit::FullOutput& frame(const std::function<void(toolkit::Region&)>& ui) {
    if (!installed || *installed != tokens) {
      h.run([&](toolkit::Context& ctx) { install_theme(tokens, ctx); });
      installed = tokens;
    }
    return h.run_ui([&](toolkit::Region& r) {
      install_theme(tokens, r.ctx());
      ui(r);
      keys_left.clear();
      for (const toolkit::Event& e : r.ctx().input().events) {
        if (const auto* k = std::get_if<toolkit::event::Key>(&e); k && k->pressed)
          keys_left.push_back({k->key, k->modifiers});
      }
    });
  }

  std::optional<toolkit::AccessNode> record(std::string_view label) const {
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label == label) return n;
    }
    return std::nullopt;
  }

  template <class T>
  std::vector<T> shapes() const {
    return shapes_of<T>(h);
  }
};

inline const toolkit::Modifiers kShift = toolkit::Modifiers::shift_only();

}  // namespace tambrelo::widgets::test
