// Editing and layout, ids 74 to 99.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

// The frame shared by ids 87 to 90. Its top and bottom are at 4.2 and 15.8, and the full-height
// dividers drawn over it run from 4.91 to 15.09, 0.71 inside each edge, so they must be changed
// along with it.
void panel(const IconCanvas& c) { box(c, 2.4f, 4.2f, 17.6f, 15.8f, 1.4f); }

// The two overlapping sheets of copy and duplicate.
void sheets(const IconCanvas& c) {
  box(c, 7, 7, 17.2f, 17.2f, 2.0f);
  // The back sheet is left open where the front one covers it: its ends stop at 4.6, 2.4 short of
  // the front sheet's edges at 7, so the two outlines never cross.
  polyline(c, {{4.6, 13}, {2.8, 13}, {2.8, 2.8}, {13, 2.8}, {13, 4.6}});
}

// Four lines; each pair is (left, right) for lines 1 to 4 from the top.
void text_lines(const IconCanvas& c, const std::array<std::array<float, 2>, 4>& spans) {
  // Mirrored about y = 10, as 4.4 + 15.6 and 8.1 + 11.9 both make 20.
  constexpr std::array<float, 4> ys{4.4f, 8.1f, 11.9f, 15.6f};
  for (std::size_t i = 0; i < 4; ++i) bar(c, spans[i][0], ys[i], spans[i][1], ys[i]);
}

void palette(const IconCanvas& c) {
  // The four loops add 21, 7, 8 and 7 points, 43 in all; a change to any loop bound has to be
  // matched here.
  std::array<Pos2, 43> points;
  std::size_t n = 0;
  auto on = [&](float cx, float cy, float r, float a) { points[n++] = {cx + r * std::cos(a), cy + r * std::sin(a)}; };
  // Three quarters of the main rim, from the bottom (10, 17.2) round by the left and top to (17.2,
  // 10).
  for (int k = 0; k <= 20; ++k) on(10, 10, 7.2f, kHalfPi + 3.0f * kHalfPi * static_cast<float>(k) / 20.0f);
  // Starts at k = 1 because k = 0 would repeat (17.2, 10), the last point of the rim. It rounds
  // the corner down to (15, 12.2).
  for (int k = 1; k <= 7; ++k) on(15, 10, 2.2f, kHalfPi * static_cast<float>(k) / 7.0f);
  // The angle decreases here, which bends the outline inwards and makes the notch, from (13.4,
  // 12.2) to (11.8, 13.8).
  for (int k = 0; k <= 7; ++k) on(13.4f, 13.8f, 1.6f, -kHalfPi - kHalfPi * static_cast<float>(k) / 7.0f);
  // Stops at k = 6 because k = 7 would land on (10, 17.2), the first point, and the polygon closes
  // itself.
  for (int k = 0; k <= 6; ++k) on(10, 15.4f, 1.8f, kHalfPi * static_cast<float>(k) / 7.0f);
  stroke_rounded_polygon(c, points, 0.15f);
  dot(c, 6.4f, 10.6f, 1.05f);
  dot(c, 7.4f, 6.8f, 1.05f);
  dot(c, 11.2f, 5.8f, 1.05f);
  dot(c, 14, 8.2f, 1.05f);
}

void drop(const IconCanvas& c) {
  std::array<Pos2, 18> points;
  points[0] = {10, 2.6f};
  for (int k = 0; k <= 16; ++k) {
    // Runs from -30 to 210 degrees, through the bottom. The tip is 9.6 above the centre, twice the
    // radius of 4.8, so the tangents from it touch the circle at exactly these two angles and the
    // straight sides flow into the round part. Moving the tip or changing the radius alone would
    // leave corners there.
    float a = -kPi / 6.0f + (4.0f * kPi / 3.0f) * static_cast<float>(k) / 16.0f;
    points[static_cast<std::size_t>(k) + 1] = {10 + 4.8f * std::cos(a), 12.2f + 4.8f * std::sin(a)};
  }
  stroke_rounded_polygon(c, points, 0.45f);
}

}  // namespace

bool paint_editing_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 74:  // plus
      bar(c, 10, 4, 10, 16);
      bar(c, 4, 10, 16, 10);
      return true;
    case 75:  // minus
      bar(c, 4, 10, 16, 10);
      return true;
    case 76:  // close: diagonal cross
      bar(c, 5, 5, 15, 15);
      bar(c, 15, 5, 5, 15);
      return true;
    case 77:  // undo
      polyline(c, {{7, 3.8}, {3.8, 7}, {7, 10.2}});
      bar(c, 3.8f, 7, 12, 7);
      // The half turn on the right links the two level bars, as 11.4 - 4.4 = 7 and 11.4 + 4.4 =
      // 15.8.
      arc(c, 12, 11.4f, 4.4f, -kHalfPi, kHalfPi, 12);
      bar(c, 12, 15.8f, 7, 15.8f);
      return true;
    case 78:  // redo
      polyline(c, {{13, 3.8}, {16.2, 7}, {13, 10.2}});
      bar(c, 16.2f, 7, 8, 7);
      // Undo mirrored about x = 10. The angle runs down through -pi so that the half turn bulges
      // to the left; ending at pi / 2 would reach the same point by way of the right.
      arc(c, 8, 11.4f, 4.4f, -kHalfPi, -3.0f * kHalfPi, 12);
      bar(c, 8, 15.8f, 13, 15.8f);
      return true;
    case 79:  // copy: two overlapping sheets
      sheets(c);
      return true;
    case 80:  // duplicate
      sheets(c);
      // Centred on the front sheet, whose middle is (7 + 17.2) / 2 = 12.1 in both directions.
      bar(c, 12.1f, 9.8f, 12.1f, 14.4f);
      bar(c, 9.8f, 12.1f, 14.4f, 12.1f);
      return true;
    case 81:  // trash can
      bar(c, 3.2f, 5.4f, 16.8f, 5.4f);
      polyline(c, {{7.6, 5.4}, {7.6, 3}, {12.4, 3}, {12.4, 5.4}});
      polyline(c, {{4.8, 5.4}, {5.8, 17}, {14.2, 17}, {15.2, 5.4}});
      bar(c, 8.4f, 8.6f, 8.4f, 13.8f);
      bar(c, 11.6f, 8.6f, 11.6f, 13.8f);
      return true;
    case 82:  // pencil
      outline(c, {{3, 17}, {4, 12.8}, {13.6, 3.2}, {16.8, 6.4}, {7.2, 16}});
      bar(c, 11.6f, 5.2f, 14.8f, 8.4f);
      return true;
    case 83:  // scissors
      ring(c, 5.6f, 14.4f, 2.2f);
      ring(c, 14.4f, 14.4f, 2.2f);
      bar(c, 7.2f, 12.8f, 14.8f, 3.2f);
      bar(c, 12.8f, 12.8f, 5.2f, 3.2f);
      return true;
    case 84:  // eraser
      outline(c, {{2.8, 12.6}, {10.6, 4.8}, {17, 11.2}, {11.4, 16.8}, {7, 16.8}});
      bar(c, 6.6f, 8.8f, 13, 15.2f);
      bar(c, 11.4f, 16.8f, 17, 16.8f);
      return true;
    case 85:  // magic wand with three sparkles
      // The handle and the tip lie on one diagonal, where x + y = 20, with a gap between them from
      // (9.6, 10.4) to (10.8, 9.2).
      bar(c, 3.4f, 16.6f, 9.6f, 10.4f);
      bar(c, 10.8f, 9.2f, 12.4f, 7.6f);
      bar(c, 15, 2.6f, 15, 7.4f);
      bar(c, 12.6f, 5, 17.4f, 5);
      bar(c, 7.4f, 3, 7.4f, 5.8f);
      bar(c, 6, 4.4f, 8.8f, 4.4f);
      bar(c, 15.8f, 11, 15.8f, 13.8f);
      bar(c, 14.4f, 12.4f, 17.2f, 12.4f);
      return true;
    case 86:  // die showing five
      box(c, 3, 3, 17, 17, 2.5f);
      dot(c, 6.8f, 6.8f, 1.05f);
      dot(c, 13.2f, 6.8f, 1.05f);
      dot(c, 10, 10, 1.05f);
      dot(c, 6.8f, 13.2f, 1.05f);
      dot(c, 13.2f, 13.2f, 1.05f);
      return true;
    case 87:  // panel split by a dashed line
      panel(c);
      // Three dashes of length 1 centred on y = 6.4, 10 and 13.6, evenly spaced about the panel's
      // middle.
      bar(c, 10, 5.9f, 10, 6.9f);
      bar(c, 10, 9.5f, 10, 10.5f);
      bar(c, 10, 13.1f, 10, 14.1f);
      return true;
    case 88:  // panel with a centre line and chevrons pointing at it
      panel(c);
      bar(c, 10, 4.91f, 10, 15.09f);
      polyline(c, {{5.4, 8}, {7.4, 10}, {5.4, 12}});
      polyline(c, {{14.6, 8}, {12.6, 10}, {14.6, 12}});
      return true;
    case 89:  // panel with a side bar and a plus
      panel(c);
      bar(c, 7, 4.91f, 7, 15.09f);
      bar(c, 12.4f, 7.8f, 12.4f, 12.2f);
      bar(c, 10.2f, 10, 14.6f, 10);
      return true;
    case 90:  // panel with a side bar and a minus
      panel(c);
      bar(c, 7, 4.91f, 7, 15.09f);
      bar(c, 10.2f, 10, 14.6f, 10);
      return true;
    case 91:  // funnel
      outline(c, {{2.8, 3.6}, {17.2, 3.6}, {11.6, 10.4}, {11.6, 16.4}, {8.4, 14.8}, {8.4, 10.4}});
      return true;
    case 92:  // sort: arrow up beside arrow down
      bar(c, 6.4f, 16, 6.4f, 4);
      polyline(c, {{3.6, 6.8}, {6.4, 4}, {9.2, 6.8}});
      bar(c, 13.6f, 4, 13.6f, 16);
      polyline(c, {{10.8, 13.2}, {13.6, 16}, {16.4, 13.2}});
      return true;
    case 93:  // refresh
      // The opening is on the right, from 5.66 round to 0.52. The arc's last point is about (15.2,
      // 6.3), close to the corner of the arrow head at (15.3, 6.4), so the two read as one stroke.
      arc(c, 10, 10, 6.4f, 0.52f, 5.66f, 20);
      polyline(c, {{15.3, 2.7}, {15.3, 6.4}, {11.6, 6.4}});
      return true;
    case 94:  // align left
      text_lines(c, {{{3, 17}, {3, 12}, {3, 17}, {3, 12}}});
      return true;
    case 95:  // align centre
      text_lines(c, {{{3, 17}, {5.5, 14.5}, {3, 17}, {5.5, 14.5}}});
      return true;
    case 96:  // align right
      text_lines(c, {{{3, 17}, {8, 17}, {3, 17}, {8, 17}}});
      return true;
    case 97:  // capital T with serifs
      polyline(c, {{4, 6}, {4, 3.6}, {16, 3.6}, {16, 6}});
      bar(c, 10, 3.6f, 10, 16.4f);
      bar(c, 7.4f, 16.4f, 12.6f, 16.4f);
      return true;
    case 98:  // painter's palette
      palette(c);
      return true;
    case 99:  // drop
      drop(c);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
