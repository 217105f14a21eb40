// Notifications and people, ids 213 to 229.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

// The half circle ends at (5.2, 8.6) and (14.8, 8.6), exactly where the open top of bell_body
// starts and stops, so the two must be changed together.
void bell_dome(const IconCanvas& c) { arc(c, 10, 8.6f, 4.8f, kPi, 2.0f * kPi, 12); }
void bell_body(const IconCanvas& c) {
  polyline(c, {{5.2, 8.6}, {5.2, 12}, {3.6, 14.4}, {16.4, 14.4}, {14.8, 12}, {14.8, 8.6}});
}
// Leaving 0.2 radians off each end keeps the arc's tips at about y = 15, below the bell's rim at
// 14.4.
void bell_clapper(const IconCanvas& c) { arc(c, 10, 14.6f, 2.2f, 0.2f, kPi - 0.2f, 8); }

// Head and shoulders: shoulders are the top of a circle below the head.
void person(const IconCanvas& c, float x, float head_y, float head_r, float shoulder_r) {
  // The shoulder circle is centred at y = 18 whatever the size, so its top lies at 18 - shoulder_r
  // and a smaller radius also lowers it. For case 220 the head ends at 10.2 and the shoulders
  // begin at 11.6; the head must stay above that top.
  ring(c, x, head_y, head_r);
  arc(c, x, 18, shoulder_r, kPi + 0.2f, 2.0f * kPi - 0.2f, 14);
}

// The centre is at 10.6 rather than 10 because a five-point star reaches further up than down: its
// top is at 3 and its lower tips at about 16.75, which nearly centres it in height.
void star(const IconCanvas& c) {
  std::array<Pos2, 10> points;
  for (int i = 0; i < 10; ++i) {
    // Starts straight up and turns 36 degrees per point. Even points are tips and odd ones
    // notches, so the closing edge runs from a notch back to the first tip.
    float a = -kHalfPi + kPi * static_cast<float>(i) / 5.0f;
    float r = i % 2 == 0 ? 7.6f : 3.2f;
    points[static_cast<std::size_t>(i)] = {10 + r * std::cos(a), 10.6f + r * std::sin(a)};
  }
  stroke_rounded_polygon(c, points, 0.55f);
}

}  // namespace

// Handles ids 213 to 229 and returns true once the glyph is painted; other ids return false with
// nothing painted.
bool paint_people_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 213:  // bell
      bell_dome(c);
      bell_body(c);
      bell_clapper(c);
      return true;
    case 214:  // bell struck through
      bell_dome(c);
      // Ends on the dome's highest point, 8.6 - 4.8 = 3.8.
      bar(c, 10, 2.6f, 10, 3.8f);
      bell_body(c);
      bell_clapper(c);
      bar(c, 3.4f, 3.4f, 16.6f, 16.6f);
      return true;
    case 215:  // price tag with a hole
      // The tag is symmetric about the diagonal x = y, and the hole lies on that line near the
      // corner.
      outline(c, {{3, 3}, {10.2, 3}, {17, 9.8}, {9.8, 17}, {3, 10.2}});
      dot(c, 6.8f, 6.8f, 1.1f);
      return true;
    case 216:  // hash sign
      bar(c, 8.4f, 3.4f, 7, 16.6f);
      bar(c, 13, 3.4f, 11.6f, 16.6f);
      bar(c, 3.6f, 7.4f, 16.6f, 7.4f);
      bar(c, 3.4f, 12.6f, 16.4f, 12.6f);
      return true;
    case 217:  // four-point sparkle with a small plus
      outline(c, {{8.8, 4.8}, {10.2, 9.6}, {15, 11}, {10.2, 12.4}, {8.8, 17.2}, {7.4, 12.4}, {2.6, 11}, {7.4, 9.6}});
      bar(c, 15, 2.6f, 15, 6.6f);
      bar(c, 13, 4.6f, 17, 4.6f);
      return true;
    case 218:  // five-point star
      star(c);
      return true;
    case 219:  // heart
      // Two curves make each half, meeting at the notch (10, 6.3), the side and the bottom point
      // (10, 16.3). The right half mirrors the left with x replaced by 20 - x, so edit both halves
      // alike.
      curve(c, {10, 6.3}, {7.6, 2.8}, {2.4, 4.4}, {3.4, 9.2}, 14);
      curve(c, {3.4, 9.2}, {4.2, 12.6}, {8.2, 14.8}, {10, 16.3}, 12);
      curve(c, {10, 6.3}, {12.4, 2.8}, {17.6, 4.4}, {16.6, 9.2}, 14);
      curve(c, {16.6, 9.2}, {15.8, 12.6}, {11.8, 14.8}, {10, 16.3}, 12);
      return true;
    case 220:  // person
      person(c, 10, 6.8f, 3.4f, 6.4f);
      return true;
    case 221:  // two persons, the second behind the first
      person(c, 8, 7, 3, 5.6f);
      // Only the parts of the second person that the first leaves in view are drawn: the head's
      // right side with a little past its top, then the right shoulder from its highest point
      // outwards.
      arc(c, 14.2f, 6.6f, 2.6f, -kHalfPi - 0.5f, kHalfPi, 10);
      arc(c, 13.8f, 17.4f, 4.2f, -kHalfPi, -0.3f, 8);
      return true;
    case 222:  // person with a plus
      person(c, 8.4f, 6.8f, 3.2f, 6);
      bar(c, 15, 5.4f, 15, 9.8f);
      bar(c, 12.8f, 7.6f, 17.2f, 7.6f);
      return true;
    case 223:  // envelope
      box(c, 2.4f, 4.4f, 17.6f, 15.6f, 1.8f);
      polyline(c, {{3.4, 5.6}, {10, 11}, {16.6, 5.6}});
      return true;
    case 224:  // paper plane
      outline(c, {{17.4, 2.6}, {2.6, 9}, {8.6, 11.4}, {11, 17.4}}, 0.9f);
      // The fold runs from the nose to the inner corner of the outline, so both ends must match
      // points of it.
      bar(c, 17.4f, 2.6f, 8.6f, 11.4f);
      return true;
    case 225:  // speech bubble, tail at the lower left
      outline(c, {{3, 4}, {17, 4}, {17, 14}, {8.6, 14}, {4.6, 17.2}, {5.4, 14}, {3, 14}}, 1.2f);
      return true;
    case 226:  // waving flag
      bar(c, 4.4f, 2.8f, 4.4f, 17.4f);
      // The lower edge is the upper one moved down by 7.6. One control point above the ends and
      // one below give the wave, and the last bar joins the two right ends.
      curve(c, {4.4, 4}, {8.4, 2.2}, {11.4, 6.2}, {15.8, 4}, 12);
      curve(c, {4.4, 11.6}, {8.4, 9.8}, {11.4, 13.8}, {15.8, 11.6}, 12);
      bar(c, 15.8f, 4, 15.8f, 11.6f);
      return true;
    case 227:  // rosette with two ribbon tails
      ring(c, 10, 7.6f, 5);
      // The tails start on the ring itself: (7, 11.6) is 3 across and 4 down from its centre, a
      // distance of 5, which is the radius.
      polyline(c, {{7, 11.6}, {5.8, 17.2}, {8, 16}, {10, 17.4}, {12, 16}, {14.2, 17.2}, {13, 11.6}}, 0.6f);
      return true;
    case 228:  // flame with an inner flame
      outline(c,
              {{10, 2.4},
               {13.6, 6.6},
               {15.4, 10.6},
               {14.6, 14.4},
               {12, 17},
               {8, 17},
               {5.4, 14.4},
               {4.6, 10.6},
               {6.2, 7.6},
               {7.8, 9.4}},
              1.2f);
      outline(c, {{10, 9.4}, {12.2, 12.6}, {11.6, 15.2}, {10, 16}, {8.4, 15.2}, {7.8, 12.6}}, 0.8f);
      return true;
    case 229:  // light bulb
      outline(c,
              {{10, 2.4},
               {13.4, 3.6},
               {15, 6.6},
               {14.4, 9.8},
               {12.6, 12.2},
               {12.4, 13.8},
               {7.6, 13.8},
               {7.4, 12.2},
               {5.6, 9.8},
               {5, 6.6},
               {6.6, 3.6}},
              1.2f);
      // Two shrinking bars, 4 and 2.4 long, form the base below the neck, which ends at 13.8.
      bar(c, 8, 15.6f, 12, 15.6f);
      bar(c, 8.8f, 17.4f, 11.2f, 17.4f);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
