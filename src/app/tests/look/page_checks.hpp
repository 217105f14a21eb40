#pragma once
// What the photographs of the pages are checked for: a frame's pixels beside
// the shapes that painted them, texts inked where the window shows them, and
// the colour a text or icon was drawn in.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_palette.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::look_test {

using toolkit::Rect;
using toolkit::test::ink;
using toolkit::test::Picture;
using toolkit::test::Rgb;

// One pass of the program's workspace over the whole screen.
inline std::function<void(toolkit::Context&)> workspace_pass(const AppPalette& palette, const UiFrameContext& frame,
                                                             UiDraft& draft) {
  return [&palette, &frame, &draft](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                         c.style());
    show_workspace(root, palette, frame, draft, WindowHooks{});
  };
}

// A photograph and what painted it.
struct Shot {
  Picture px;
  toolkit::FullOutput out;
  AppPalette palette;
  widgets::ThemeTokens tokens;
};

inline bool inside(const Rect& inner, const Rect& outer) {
  return inner.min.x >= outer.min.x - 0.5f && inner.min.y >= outer.min.y - 0.5f && inner.max.x <= outer.max.x + 0.5f &&
         inner.max.y <= outer.max.y + 0.5f;
}

template <class T>
std::vector<T> shapes_of(const Shot& shot) {
  std::vector<T> out;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    if (const T* t = std::get_if<T>(&s.shape)) out.push_back(*t);
  }
  return out;
}

// The settings window's rectangle, as it reports itself.
inline Rect settings_window_of(const Shot& shot) {
  for (const toolkit::AccessNode& n : shot.out.accessibility) {
    if (n.info.role == toolkit::WidgetRole::Window) return n.rect;
  }
  ADD_FAILURE() << "no settings window";
  return {};
}

// Where the window shows a text, in drawing order.
inline std::vector<Rect> texts_in(const Shot& shot, const Rect& window, std::string_view text) {
  std::vector<Rect> out;
  for (const toolkit::ClippedShape& s : shot.out.shapes) {
    const auto* t = std::get_if<toolkit::TextShape>(&s.shape);
    if (t == nullptr || t->galley->text != text) continue;
    const Rect r = Rect::from_min_size(t->pos, t->galley->size);
    if (inside(r, window) && inside(r, s.clip_rect)) out.push_back(r);
  }
  return out;
}

inline std::optional<Rect> text_in(const Shot& shot, const Rect& window, std::string_view text) {
  const std::vector<Rect> all = texts_in(shot, window, text);
  return all.empty() ? std::nullopt : std::optional<Rect>(all.front());
}

// A read-back pixel as a colour.
inline toolkit::Color32 colour_at(const Picture& px, float x, float y) {
  const Rgb c = px.at(static_cast<int>(x), static_cast<int>(y));
  return toolkit::Color32::from_rgb(static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                    static_cast<std::uint8_t>(c.b));
}

// The texts are in the window and inked: on average their pixels lie 2 or
// more (summed over the channels) from the colour just left of them; an
// empty box reads 0, a faint muted label of 14 px about 3.5.
inline void expect_texts_shown(const Shot& shot, const Rect& window, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    const std::optional<Rect> r = text_in(shot, window, text);
    ASSERT_TRUE(r.has_value()) << "\"" << text << "\" is not inside the window";
    const toolkit::Color32 bg = colour_at(shot.px, r->min.x - 2.0f, r->center().y);
    const long area = static_cast<long>(r->width()) * static_cast<long>(r->height());
    EXPECT_GT(ink(shot.px, *r, bg), area * 2) << "\"" << text << "\" is not inked";
  }
}

// The most saturated pixel of a rectangle: the ink of a coloured text.
inline Rgb strongest_colour(const Picture& px, const Rect& r) {
  Rgb best{0, 0, 0};
  int spread = -1;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      const Rgb c = px.at(x, y);
      const int s = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
      if (s > spread) {
        spread = s;
        best = c;
      }
    }
  }
  return best;
}

}  // namespace tambrelo::look_test
