/*
 * Draws two fixed screens with the toolkit and turns them into primitives and textures that a
 * renderer can paint. The scene functions draw into a Context during a frame, and still_frame runs
 * one of them in a Harness and collects the result. The stage takes its state from the caller,
 * changes only the scroll offset in it, and writes back where its parts ended up, so a test can
 * aim input at them in the next frame. Coordinates are in points until still_frame multiplies the
 * size by the scale.
 */
#pragma once
// Toolkit frames for the rasteriser's tests and benchmarks: a small scene of
// every shape kind and text, and a stage-like screen of about twenty areas
// (title and status bars, a side panel, a scrolled list, an 88-key keyboard,
// a popup) with a button, a key and a list that scripted input can reach.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"

namespace tambrelo::raster::test {

using namespace tambrelo::toolkit;

// The coordinates in scene are fixed and chosen for this size, so a smaller screen would cut
// shapes off.
inline constexpr Vec2 kScreen{180.0f, 110.0f};

inline void scene(Context& ctx) {
  const Visuals& vis = ctx.style()->visuals;
  Painter p = ctx.layer_painter(LayerId::background());
  p.rect_filled({{0, 0}, kScreen}, CornerRadius{}, vis.panel_fill);
  p.rect_blurred({{12, 10}, {92, 60}}, CornerRadius::same(6), vis.window_shadow.color, 8.0f);
  p.rect({{10, 8}, {90, 58}}, CornerRadius::same(6), vis.window_fill, vis.window_stroke);
  // The coordinate 14.25 falls between pixels at one and at two pixels per point, 16.5 only at
  // one, so the edges differ between the scales.
  p.rect({{16.5f, 14.25f}, {60.5f, 30.75f}}, CornerRadius::same(3), vis.widgets.inactive.bg_fill,
         Stroke(1.0f, vis.widgets.hovered.bg_fill));
  p.rect_filled({{20, 36}, {84, 37}}, CornerRadius{}, vis.widgets.noninteractive.bg_fill);  // a one-point line
  p.circle({120, 30}, 14.0f, vis.selection.bg_fill, Stroke(2.0f, vis.hyperlink_color));
  p.circle_filled({150.3f, 20.7f}, 3.3f, vis.warn_fg_color);
  p.closed_path({{110, 60}, {170, 64}, {150, 95}, {118, 90}}, vis.faint_bg_color, Stroke(1.5f, vis.error_fg_color));
  p.line({{10, 100}, {40, 70}, {70, 98}, {100, 72}}, Stroke(2.5f, vis.hyperlink_color));
  p.line_segment({5, 65}, {95, 66.5f}, Stroke(1.0f, vis.warn_fg_color));
  const Color32 text =
      vis.override_text_color.value_or(vis.dark_mode ? Color32::from_gray(220) : Color32::from_gray(30));
  p.text({14, 40}, Align2::left_top(), "Quartz glyph 0.5", FontId::proportional(13.0f), text);
  p.text({112, 44}, Align2::left_top(), "mono", FontId::monospace(11.0f), text);
}

// Where the stage's interactive parts are, in points, after a frame.
struct StageLayout {
  std::vector<Rect> areas;  // every area's rectangle, in drawing order
  Rect button_area;         // the area with the hover-and-press button
  Rect button;
  Rect list_area;  // the scrolled list
  Rect keyboard_area;
  Rect key;  // middle C
};

// The keyboard's keys are pressed by the state, as the performance would.
struct StageState {
  // The value -1 matches no key, so nothing is highlighted.
  int held_key = -1;  // 0..87
  bool popup = true;
  float list_offset = 0.0f;  // points scrolled
};

// Call it inside a running frame. The layout is rebuilt every time, so rectangles read from it
// belong to the latest frame. The screen must be wider than 220 points, or the keys get no width.
inline void stage_scene(Context& ctx, StageState& state, StageLayout& layout) {
  const Vec2 screen = ctx.screen_rect().size();
  const Visuals& vis = ctx.style()->visuals;
  const Color32 text = vis.dark_mode ? Color32::from_gray(220) : Color32::from_gray(30);
  layout.areas.clear();
  Painter bg = ctx.layer_painter(LayerId::background());
  bg.rect_filled({{0, 0}, screen}, CornerRadius{}, vis.panel_fill);
  const auto area = [&](const std::string& name, Rect rect, const std::function<void(Region&)>& contents) {
    // The name becomes the area's id, so it has to be unique among the areas of a frame. Fixed,
    // immovable areas keep the places that scripted input aims at.
    const AreaResponse r =
        Area(Id::make(name)).fixed_pos(rect.min).movable(false).min_width(rect.width()).show(ctx, [&](Region& ui) {
          ui.set_clip_rect(rect.expand(1.0f));  // each area its own primitives
          ui.painter().rect(Rect::from_min_size(ui.max_rect().min, rect.size()), CornerRadius::same(6), vis.window_fill,
                            vis.window_stroke);
          contents(ui);
        });
    // The area was given only a minimum width, so the size comes from the requested rectangle and
    // not from what the contents happened to fill.
    layout.areas.push_back(Rect::from_min_size(r.rect.min, rect.size()));
    return r;
  };
  const float w = screen.x, h = screen.y;
  area("title", {{0, 0}, {w, 28}}, [&](Region& ui) {
    ui.painter().text({12, 7}, Align2::left_top(), "Tambrelo \xC2\xB7 Studio Grand", FontId::proportional(13), text);
    for (int i = 0; i < 3; ++i)
      ui.painter().circle_filled({w - 20 - 22.0f * static_cast<float>(i), 14}, 6, vis.widgets.inactive.bg_fill);
  });
  area("status", {{0, h - 24}, {w, h}}, [&](Region& ui) {
    ui.painter().text({12, h - 19}, Align2::left_top(), "48 kHz \xC2\xB7 256 frames \xC2\xB7 5.3 ms",
                      FontId::monospace(11), text);
  });
  area("side", {{0, 32}, {200, h - 28}}, [&](Region& ui) {
    ui.painter().text({12, 40}, Align2::left_top(), "Patches", FontId::proportional(14), text);
    for (int i = 0; i < 4; ++i) {
      const Rect r = Rect::from_min_size({10, 64 + 30.0f * static_cast<float>(i)}, {180, 26});
      ui.painter().rect_filled(r, CornerRadius::same(4), i == 0 ? vis.selection.bg_fill : vis.widgets.inactive.bg_fill);
    }
  });
  area("list", {{204, 32}, {420, 260}}, [&](Region& ui) {
    // The wheel over the list scrolls its rows (a row is 20 points).
    const Rect view{{208, 36}, {416, 256}};
    const InputState& in = ctx.input();
    // The position is optional and must be tested before it is read; without a pointer the list
    // stays where it is.
    if (in.pointer.latest_pos && view.contains(*in.pointer.latest_pos)) {
      // The rows are 30 * 20 = 600 points high and the view 220, so the offset runs from 0 to 380,
      // where the last row touches the lower edge.
      state.list_offset = std::clamp(state.list_offset - in.scroll_delta.y, 0.0f, 30 * 20.0f - view.height());
    }
    Painter rows = ui.painter().with_clip_rect(view);
    for (int i = 0; i < 30; ++i) {
      const float y = view.min.y + 20.0f * static_cast<float>(i) - state.list_offset;
      // Leaves out rows that lie wholly outside the view. At offset 50, rows 0 and 1 are skipped,
      // while row 2 starts 10 points above the view and is cut by the clip rectangle.
      if (y + 20 < view.min.y || y > view.max.y) continue;
      if (i % 2 == 0) rows.rect_filled({{view.min.x, y}, {view.max.x, y + 20}}, CornerRadius{}, vis.faint_bg_color);
      rows.text({view.min.x + 6, y + 3}, Align2::left_top(), "Output device " + std::to_string(i),
                FontId::proportional(13), text);
    }
  });
  // Has to follow the call directly, since the next area becomes the new last element.
  layout.list_area = layout.areas.back();
  const AreaResponse button = area("controls", {{424, 32}, {620, 140}}, [&](Region& ui) {
    const Response b = ui.allocate_response({120, 30}, Sense::click_sense());
    // A pressed button is normally hovered too, so the press must be tested first or its colour
    // would not appear.
    const Color32 fill = b.is_pointer_button_down_on() ? vis.widgets.active.bg_fill
                         : b.hovered()                 ? vis.widgets.hovered.bg_fill
                                                       : vis.widgets.inactive.bg_fill;
    ui.painter().rect_filled(b.rect(), CornerRadius::same(4), fill);
    ui.painter().text(b.rect().center(), Align2::center_center(), "Retry", FontId::proportional(13), text);
    layout.button = b.rect();
  });
  layout.button_area = layout.areas.back();
  // Knobs, meters and tiles: the rest of the twenty areas.
  for (int i = 0; i < 12; ++i) {
    // Six columns 100 points apart: tile 7 is in column 1 of row 1, at x = 524, y = 204.
    const float x = 424 + 100.0f * static_cast<float>(i % 6),
                y = 144 + 60.0f * static_cast<float>(i / 6);  // NOLINT(bugprone-integer-division): rows of six
    // On a screen 720 points wide, three columns fit, as the third ends at exactly 624 + 96 = 720.
    // All six need 1020.
    if (x + 96 > w) continue;
    area("tile" + std::to_string(i), {{x, y}, {x + 96, y + 56}}, [&](Region& ui) {
      const Pos2 o = ui.max_rect().min;
      ui.painter().circle(o + Vec2{20, 28}, 14, vis.widgets.inactive.bg_fill, Stroke(2, vis.hyperlink_color));
      ui.painter().text(o + Vec2{40, 20}, Align2::left_top(), std::to_string(i * 7) + " %", FontId::monospace(11),
                        text);
    });
  }
  // The 88 keys include 52 white ones, which share the width left beside the side panel. At 720
  // points each gets 500 / 52, about 9.6.
  const float key_w = (w - 220) / 52.0f;
  const float top = std::max(270.0f, h - 150);
  area("keyboard", {{204, top}, {w - 8, h - 28}}, [&](Region& ui) {
    const float y0 = top + 6, y1 = h - 34;
    int white = 0;
    for (int k = 0; k < 88; ++k) {
      // Counts semitones from C: the lowest key gives 9, an A. The values 1, 3, 6, 8 and 10 are
      // the black keys.
      const int n = (k + 9) % 12;
      if (n == 1 || n == 3 || n == 6 || n == 8 || n == 10) continue;
      const Rect r{{212 + key_w * static_cast<float>(white), y0},
                   {212 + key_w * static_cast<float>(white + 1) - 1, y1}};
      ui.painter().rect_filled(r, CornerRadius(0, 0, 3, 3), k == state.held_key ? vis.selection.bg_fill : WHITE);
      // (39 + 9) % 12 is 0, so this is a C and is always reached in the loop over white keys.
      if (k == 39) layout.key = r;
      ++white;
    }
    // The black keys need a second loop after all the white ones, because later shapes cover
    // earlier ones. Here white counts the white keys to the left of the current key.
    white = 0;
    for (int k = 0; k < 88; ++k) {
      const int n = (k + 9) % 12;
      if (n == 1 || n == 3 || n == 6 || n == 8 || n == 10) {
        // Centres the black key on the border between two white ones. Key 1 has one white key
        // before it and spans 0.7 to 1.3 key widths.
        const float x = 212 + key_w * static_cast<float>(white) - key_w * 0.3f;
        ui.painter().rect_filled({{x, y0}, {x + key_w * 0.6f, y0 + (y1 - y0) * 0.6f}}, CornerRadius(0, 0, 2, 2),
                                 k == state.held_key ? vis.selection.bg_fill : BLACK);
      } else {
        ++white;
      }
    }
  });
  layout.keyboard_area = layout.areas.back();
  if (state.popup) {
    Area(Id::make("popup")).order(Order::Foreground).fixed_pos({240, 60}).movable(false).show(ctx, [&](Region& ui) {
      const Rect r = Rect::from_min_size(ui.max_rect().min, {150, 90});
      ui.painter().rect(r, CornerRadius::same(8), vis.window_fill, vis.window_stroke);
      ui.painter().text(r.min + Vec2{10, 10}, Align2::left_top(), "Sample set missing", FontId::proportional(13), text);
      // Added last, matching its place above the other areas.
      layout.areas.push_back(r);
    });
  }
  (void)button;
}

// One settled frame of the small scene or the stage (720 x 420 points),
// with every texture it needs, for painting more than once.
inline constexpr Vec2 kStageScreen{720.0f, 420.0f};

struct StillFrame {
  std::vector<ClippedPrimitive> primitives;
  TexturesDelta textures;
  float ppp;
  std::size_t width, height;
};

// The size in pixels is cut to whole numbers: 110 points at a scale of 1.25 would give 137, not
// 137.5.
inline StillFrame still_frame(bool stage_like, Theme theme, float ppp) {
  const Vec2 size = stage_like ? kStageScreen : kScreen;
  Harness h({size, ppp, 0.0, theme});
  StageState state;
  StageLayout layout;
  // State and layout live outside the loop, so the second frame continues from the first. The
  // primitives taken afterwards are those of the second.
  for (int i = 0; i < 2; ++i) {
    if (stage_like) {
      h.run([&](Context& ctx) { stage_scene(ctx, state, layout); });
    } else {
      h.run(scene);
    }
  }
  StillFrame f{h.primitives(), {}, ppp, static_cast<std::size_t>(size.x * ppp), static_cast<std::size_t>(size.y * ppp)};
  // Textures may have been uploaded in the first frame only, so the whole history is joined, in
  // order, because a patch needs its image to be there already.
  for (const TexturesDelta& d : h.texture_history()) f.textures.append(d);
  return f;
}

// Stage or small scene, theme, pixels per point.
using FrameCase = std::tuple<bool, Theme, float>;

// Gives each case a distinct name as long as the scale is 1 or 2; every scale other than 1 is
// labelled _2x.
inline std::string frame_case_name(const FrameCase& c) {
  return std::string(std::get<0>(c) ? "stage_" : "shapes_") + (std::get<1>(c) == Theme::Dark ? "dark" : "light") +
         (std::get<2>(c) == 1.0f ? "_1x" : "_2x");
}

}  // namespace tambrelo::raster::test
