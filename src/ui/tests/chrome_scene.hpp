#pragma once
// The window's bars and the settings window on the toolkit's headless
// harness: a frame context over records the test fills, the pass's actions
// and window commands, and where each labelled widget was drawn.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/tests/frame_fixture.hpp"

namespace tambrelo::ui::test {

using toolkit::Harness;
using toolkit::HarnessOptions;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Vec2;

// What the window reports; absent fields were not reported.
inline toolkit::ViewportInfo reported(std::optional<bool> maximized, std::optional<bool> fullscreen = std::nullopt,
                                      std::optional<bool> focused = std::nullopt) {
  toolkit::ViewportInfo v;
  v.maximized = maximized;
  v.fullscreen = fullscreen;
  v.focused = focused;
  return v;
}

inline const AppStrings& english() { return app_strings(UiLocale::English); }

inline Harness make_harness(Vec2 size) { return Harness(HarnessOptions{size, 1.0f, 0.0, std::nullopt}); }

// The last frame's record of the widget with that label.
inline std::optional<toolkit::AccessNode> node(const Harness& h, std::string_view label) {
  for (const toolkit::AccessNode& n : h.output().accessibility) {
    if (n.info.label == label) return n;
  }
  return std::nullopt;
}

inline Pos2 centre_of(const Harness& h, std::string_view label) {
  const std::optional<toolkit::AccessNode> n = node(h, label);
  EXPECT_TRUE(n.has_value()) << "nothing labelled " << label;
  return n ? n->rect.center() : Pos2{};
}

inline const std::vector<toolkit::ViewportCommand>& commands(const Harness& h) {
  return h.output().platform_output.commands;
}

template <class T>
std::vector<T> commands_of(const Harness& h) {
  std::vector<T> out;
  for (const toolkit::ViewportCommand& c : commands(h)) {
    if (const T* t = std::get_if<T>(&c)) out.push_back(*t);
  }
  return out;
}

template <class T>
std::vector<T> shapes_of(const Harness& h) {
  std::vector<T> out;
  for (const toolkit::ClippedShape& s : h.shapes()) {
    if (const T* t = std::get_if<T>(&s.shape)) out.push_back(*t);
  }
  return out;
}

// The texts the last frame painted, in drawing order.
inline std::vector<std::string> painted_texts(const Harness& h) {
  std::vector<std::string> out;
  for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(h)) out.push_back(t.galley->text);
  return out;
}

inline bool painted(const Harness& h, std::string_view text) {
  const std::vector<std::string> texts = painted_texts(h);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Hovers a point long enough for its tooltip to show.
inline void hover_for_tooltip(Harness& h, Pos2 at, const std::function<void()>& run) {
  h.move_pointer(at);
  for (int i = 0; i < 4; ++i) {
    run();
    h.advance(0.5);
  }
  run();
}

}  // namespace tambrelo::ui::test
