// Developer, hardware and network marks, ids 153 to 176.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

// Wi-Fi: a dot and three arcs about (10, 15.2).
void wifi(const IconCanvas& c) {
  dot(c, 10, 15.2f, 1.15f);
  // The angles lie 0.8168 either side of -pi/2, which points straight up because y grows
  // downwards, so each arc is symmetric about x = 10. The radii grow by 3.2 each time.
  arc(c, 10, 15.2f, 3.8f, -2.3876f, -0.754f, 10);
  arc(c, 10, 15.2f, 7, -2.3876f, -0.754f, 12);
  arc(c, 10, 15.2f, 10.2f, -2.3876f, -0.754f, 14);
}

// A line between two rings, a third ring off to the right and the curve that
// joins it.
void branch(const IconCanvas& c, float third_y, Pos2 p0, Pos2 p1, Pos2 p2, Pos2 p3) {
  ring(c, 6, 5.2f, 1.8f);
  ring(c, 6, 14.8f, 1.8f);
  ring(c, 14.2f, third_y, 1.8f);
  // Runs from rim to rim: the upper ring ends at 5.2 + 1.8 = 7 and the lower one begins at 14.8 -
  // 1.8 = 13. Moving a ring or changing its radius means changing these ends too.
  bar(c, 6, 7, 6, 13);
  curve(c, p0, p1, p2, p3, 14);
}

// The brace { opening to the right; mirrored about x = 10 for }.
void brace(const IconCanvas& c, bool mirrored) {
  std::array<Pos2, 7> points{
      {{7.4f, 3}, {5.8f, 3.4f}, {5.6f, 8.6f}, {3.8f, 10}, {5.6f, 11.4f}, {5.8f, 16.6f}, {7.4f, 17}}};
  if (mirrored) {
    // Reflection about x = 10 sends 7.4 to 12.6 and the point of the brace from 3.8 to 16.2; y is
    // untouched.
    for (Pos2& p : points) p.x = 20.0f - p.x;
  }
  polyline(c, points);
}

// One hook, turned about (10, 11.1) by a multiple of 120 degrees.
void hook(const IconCanvas& c, int turn) {
  constexpr double kCx = 10.0, kCy = 11.1;
  double angle = 2.0 * std::numbers::pi * turn / 3.0;
  double ca = std::cos(angle);
  double sa = std::sin(angle);
  // Indices 0 to 13 hold the arc and index 14 the end of the straight shank, so the array size
  // must follow the loop's step count.
  std::array<Pos2, 15> points;
  auto place = [&](std::size_t i, double x, double y) {
    // Rotates the offset from the pivot and adds the pivot back. Callers of place therefore give
    // coordinates for the unturned hook, and turn 0 leaves them as they are.
    double dx = x - kCx;
    double dy = y - kCy;
    points[i] = {static_cast<float>(kCx + ca * dx - sa * dy), static_cast<float>(kCy + sa * dx + ca * dy)};
  };
  for (int k = 0; k <= 13; ++k) {
    // Sweeps backwards from 0.28 to -3.926991, which is -5 pi / 4, passing over the top of the
    // circle. The arc ends near (8.41, 7.69), heading down and to the right at 45 degrees.
    double a = 0.28 - 4.206991 * k / 13.0;
    place(static_cast<std::size_t>(k), 10.0 + 2.25 * std::cos(a), 6.1 + 2.25 * std::sin(a));
  }
  // Lies on that same 45 degree heading, about 4.32 further along in both x and y, so the shank
  // leaves the arc as a tangent with no corner. Changing the last arc angle would put a kink here.
  place(14, 12.73, 12.02);
  polyline(c, points, 0.15f);
}

}  // namespace

// Paints one mark and returns true, or paints nothing and returns false when the id has no case
// here, so the result tells the caller whether the id was handled.
bool paint_developer_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 153: {  // command-key sign
      box(c, 7.6f, 7.6f, 12.4f, 12.4f, 0, BoxStyle::Centred);
      // Each loop leaves open the quarter that faces the square.
      arc(c, 5.6f, 5.6f, 2, kHalfPi, 2.0f * kPi, 12);
      // The end is written 5 pi / 2 rather than pi / 2 so that the angles differ by three quarters
      // of a turn; pi / 2 would give a quarter turn the other way. The loop at the lower right
      // starts at -pi / 2 for the same reason.
      arc(c, 14.4f, 5.6f, 2, kPi, 5.0f * kHalfPi, 12);
      arc(c, 5.6f, 14.4f, 2, 0, 3.0f * kHalfPi, 12);
      arc(c, 14.4f, 14.4f, 2, -kHalfPi, kPi, 12);
      // Joins the open loop ends to the corners of the square. The upper left loop is centred at
      // 5.6 with radius 2, so it ends at (7.6, 5.6), directly above the corner (7.6, 7.6); the
      // second loop of bars does the same sideways.
      for (float x : {7.6f, 12.4f}) {
        bar(c, x, 5.6f, x, 7.6f);
        bar(c, x, 12.4f, x, 14.4f);
      }
      for (float y : {7.6f, 12.4f}) {
        bar(c, 5.6f, y, 7.6f, y);
        bar(c, 12.4f, y, 14.4f, y);
      }
      return true;
    }
    case 154:  // terminal window with a prompt
      box(c, 2.4f, 3.4f, 17.6f, 16.6f, 2.0f);
      polyline(c, {{5.8, 7.4}, {8.6, 10}, {5.8, 12.6}});
      bar(c, 10.4f, 13, 14.2f, 13);
      return true;
    case 155:  // code: angle brackets round a slash
      polyline(c, {{6.4, 5.8}, {2.8, 10}, {6.4, 14.2}});
      polyline(c, {{13.6, 5.8}, {17.2, 10}, {13.6, 14.2}});
      bar(c, 11.4f, 4.6f, 8.6f, 15.4f);
      return true;
    case 156:  // braces
      brace(c, false);
      brace(c, true);
      return true;
    case 157:  // square brackets
      polyline(c, {{7.4, 3}, {4.4, 3}, {4.4, 17}, {7.4, 17}});
      polyline(c, {{12.6, 3}, {15.6, 3}, {15.6, 17}, {12.6, 17}});
      return true;
    case 158:  // bug
      // With y growing downwards, pi to 2 pi is the upper half of the circle, so the head is a
      // dome resting on the body's top edge at y = 6.6.
      arc(c, 10, 6.6f, 2.4f, kPi, 2.0f * kPi, 10);
      bar(c, 8.4f, 4.8f, 6.8f, 2.8f);
      bar(c, 11.6f, 4.8f, 13.2f, 2.8f);
      box(c, 6.4f, 6.6f, 13.6f, 17, 3.7f, BoxStyle::Centred);
      bar(c, 6.4f, 10.4f, 13.6f, 10.4f);
      bar(c, 10, 10.4f, 10, 16.2f);
      for (float side : {-1.0f, 1.0f}) {
        // The body is 7.2 wide, so 3.6 from the centre is its side: side -1 gives legs from 6.4
        // out to 3.6, and side 1 gives legs from 13.6 out to 16.4.
        float edge = 10 + side * 3.6f;
        float tip = 10 + side * 6.4f;
        bar(c, edge, 9, tip, 7.8f);
        bar(c, edge, 12.2f, tip, 12.2f);
        bar(c, edge, 15, tip, 16.2f);
      }
      return true;
    case 159:  // processor chip
      box(c, 5, 5, 15, 15, 1.6f);
      box(c, 8, 8, 12, 12, 0.6f, BoxStyle::Centred);
      // Each offset serves as x for the pins above and below and as y for those at the left and
      // right, which makes eight pins. Their inner ends at 5 and 15 are the edges of the outer
      // box.
      for (float at : {8.4f, 11.6f}) {
        bar(c, at, 2.6f, at, 5);
        bar(c, at, 15, at, 17.4f);
        bar(c, 2.6f, at, 5, at);
        bar(c, 15, at, 17.4f, at);
      }
      return true;
    case 160:  // memory module
      box(c, 2.4f, 5, 17.6f, 13.4f, 1.4f);
      box(c, 5, 7.6f, 8.8f, 10.6f, 0.5f, BoxStyle::Centred);
      box(c, 11.2f, 7.6f, 15, 10.6f, 0.5f, BoxStyle::Centred);
      for (float x : {5.4f, 8.4f, 11.6f, 14.6f}) bar(c, x, 15, x, 16.6f);
      return true;
    case 161:  // hard-disk drive
      polyline(c, {{3, 11}, {5.4, 4}, {14.6, 4}, {17, 11}});
      box(c, 2.6f, 10.6f, 17.4f, 16.4f, 1.6f);
      dot(c, 12.6f, 13.5f, 0.9f);
      dot(c, 14.8f, 13.5f, 0.9f);
      return true;
    case 162:  // database cylinder
      ellipse(c, 10, 5.2f, 6.2f, 2.2f, 18);
      bar(c, 3.8f, 5.2f, 3.8f, 14.8f);
      bar(c, 16.2f, 5.2f, 16.2f, 14.8f);
      // Only the lower half of this rim and the next is drawn, since 0 to pi runs below the
      // centre; the top ellipse alone is complete. All three share the radius 6.2, which puts
      // their ends on the sides at x = 3.8 and 16.2.
      elliptical_arc(c, 10, 10, 6.2f, 2.2f, 0, kPi, 12);
      elliptical_arc(c, 10, 14.8f, 6.2f, 2.2f, 0, kPi, 12);
      return true;
    case 163:  // server: two stacked units
      box(c, 2.6f, 3, 17.4f, 9.4f, 1.6f);
      box(c, 2.6f, 10.6f, 17.4f, 17, 1.6f);
      dot(c, 5.8f, 6.2f, 0.9f);
      dot(c, 5.8f, 13.8f, 0.9f);
      bar(c, 9.4f, 6.2f, 14.2f, 6.2f);
      bar(c, 9.4f, 13.8f, 14.2f, 13.8f);
      return true;
    case 164:  // USB symbol
      ring(c, 10, 15.6f, 1.5f);
      // Starts on the ring's rim, 15.6 - 1.5 = 14.1, so the stem does not run through the open
      // ring.
      bar(c, 10, 14.1f, 10, 5);
      fill_rounded_polygon(c, {{10, 2.2}, {12.2, 5.6}, {7.8, 5.6}}, 0.55f);
      polyline(c, {{10, 12.6}, {5.6, 10}, {5.6, 8.4}});
      dot(c, 5.6f, 7.2f, 1.25f);
      polyline(c, {{10, 10.8}, {14.4, 8.4}, {14.4, 6.8}});
      box(c, 13.2f, 4.6f, 15.6f, 7, 0.4f, BoxStyle::Filled);
      return true;
    case 165:  // power plug
      bar(c, 7.6f, 2.6f, 7.6f, 6.2f);
      bar(c, 12.4f, 2.6f, 12.4f, 6.2f);
      bar(c, 4.6f, 6.6f, 15.4f, 6.6f);
      bar(c, 5.4f, 6.6f, 5.4f, 9.4f);
      bar(c, 14.6f, 6.6f, 14.6f, 9.4f);
      // The half circle closes the plug body between the sides at x = 5.4 and 14.6. Its lowest
      // point is 9.4 + 4.6 = 14, where the cord begins.
      arc(c, 10, 9.4f, 4.6f, 0, kPi, 12);
      bar(c, 10, 14, 10, 17.4f);
      return true;
    case 166:  // cable linking two connectors
      box(c, 2.8f, 2.6f, 7.2f, 6, 1, BoxStyle::Centred);
      box(c, 12.8f, 14, 17.2f, 17.4f, 1, BoxStyle::Centred);
      bar(c, 5, 6, 5, 7.4f);
      // Runs from pi down to pi / 2, turning the cable from (5, 7.4) to (7.4, 9.8), where the
      // level bar takes over. The second bend starts at that bar's other end, (12.6, 9.8), and
      // finishes at (15, 12.2).
      arc(c, 7.4f, 7.4f, 2.4f, kPi, kHalfPi, 8);
      bar(c, 7.4f, 9.8f, 12.6f, 9.8f);
      arc(c, 12.6f, 12.2f, 2.4f, -kHalfPi, 0, 8);
      bar(c, 15, 12.2f, 15, 14);
      return true;
    case 167:  // Wi-Fi
      wifi(c);
      return true;
    case 168:  // Wi-Fi struck through
      wifi(c);
      bar(c, 3.4f, 3.4f, 16.6f, 16.6f);
      return true;
    case 169:  // broadcast
      dot(c, 10, 10, 1.5f);
      // Angle pi points left and 0 points right, so each pair of arcs opens evenly about the
      // horizontal through the dot.
      arc(c, 10, 10, 3.6f, kPi - 0.7f, kPi + 0.7f, 8);
      arc(c, 10, 10, 3.6f, -0.7f, 0.7f, 8);
      arc(c, 10, 10, 6.8f, kPi - 0.75f, kPi + 0.75f, 10);
      arc(c, 10, 10, 6.8f, -0.75f, 0.75f, 10);
      return true;
    case 170:  // network tree
      box(c, 7.4f, 2.6f, 12.6f, 6.6f, 1, BoxStyle::Centred);
      box(c, 2.6f, 13.4f, 7.8f, 17.4f, 1, BoxStyle::Centred);
      box(c, 12.2f, 13.4f, 17.4f, 17.4f, 1, BoxStyle::Centred);
      bar(c, 10, 6.6f, 10, 10);
      // One line makes the crossbar and both drops. The drops end on the top edges of the lower
      // boxes, at their middles: (2.6 + 7.8) / 2 = 5.2 and (12.2 + 17.4) / 2 = 14.8.
      polyline(c, {{5.2, 13.4}, {5.2, 10}, {14.8, 10}, {14.8, 13.4}});
      return true;
    case 171:  // branch
      // The curve starts on the vertical bar and ends at the bottom of the third ring, 6.6 + 1.8 =
      // 8.4, so its last point has to move with third_y.
      branch(c, 6.6f, {6, 12.8}, {6, 9.8}, {14.2, 11.4}, {14.2, 8.4});
      return true;
    case 172:  // commit
      ring(c, 10, 10, 2.8f);
      bar(c, 2.6f, 10, 7.2f, 10);
      bar(c, 12.8f, 10, 17.4f, 10);
      return true;
    case 173:  // merge
      // Here the curve leaves just below the upper ring and reaches the third ring from the left,
      // at x = 14.2 - 1.8 = 12.4.
      branch(c, 13.4f, {6, 7.2}, {6, 11.6}, {9.8, 13.4}, {12.4, 13.4});
      return true;
    case 174:  // 0 1 above 1 0
      box(c, 3.4f, 2.6f, 7.8f, 8.8f, 1.6f, BoxStyle::Centred);
      polyline(c, {{12.2, 3.8}, {14, 2.6}, {14, 8.8}});
      bar(c, 12.2f, 8.8f, 15.8f, 8.8f);
      polyline(c, {{4.4, 12.4}, {6.2, 11.2}, {6.2, 17.4}});
      bar(c, 4.4f, 17.4f, 8, 17.4f);
      box(c, 12.2f, 11.2f, 16.6f, 17.4f, 1.6f, BoxStyle::Centred);
      return true;
    case 175:  // QR code
      box(c, 3, 3, 8.4f, 8.4f, 0.8f, BoxStyle::Centred);
      box(c, 11.6f, 3, 17, 8.4f, 0.8f, BoxStyle::Centred);
      box(c, 3, 11.6f, 8.4f, 17, 0.8f, BoxStyle::Centred);
      dot(c, 5.7f, 5.7f, 0.85f);
      dot(c, 14.3f, 5.7f, 0.85f);
      dot(c, 5.7f, 14.3f, 0.85f);
      polyline(c, {{11.8, 16.8}, {11.8, 11.8}, {14.4, 11.8}, {14.4, 14.2}, {17, 14.2}, {17, 11.8}});
      dot(c, 16, 16.6f, 0.9f);
      return true;
    case 176:  // three hooks turned 120 degrees apart
      for (int turn = 0; turn < 3; ++turn) hook(c, turn);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
