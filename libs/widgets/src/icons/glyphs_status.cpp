// Status and security, ids 131 to 152.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

void shield(const IconCanvas& c) {
  outline(c, {{10, 2.8}, {16.2, 5}, {16.2, 10.2}, {14.4, 14.4}, {10, 17.2}, {5.6, 14.4}, {3.8, 10.2}, {3.8, 5}}, 1.2f);
}

// An exclamation mark: its stroke from top to bottom, then its point.
void exclamation(const IconCanvas& c, float top, float bottom, float point) {
  bar(c, 10, top, 10, bottom);
  dot(c, 10, point, 0.95f);
}

// The almond of the eye: 16 points along the upper lid, then 16 along the lower.
void almond(const IconCanvas& c) {
  std::array<Pos2, 32> points;
  for (int i = 0; i < 16; ++i) {
    float t = static_cast<float>(i) / 16.0f;
    float lid = 5.4f * std::sin(kPi * t);
    points[static_cast<std::size_t>(i)] = {2.4f + 15.2f * t, 10 - lid};
    float back = 1.0f - t;
    points[static_cast<std::size_t>(i) + 16] = {2.4f + 15.2f * back, 10 + 5.4f * std::sin(kPi * back)};
  }
  stroke_rounded_polygon(c, points, 0.45f);
}

// The padlock's body, shackle top and keyhole; the legs are the caller's.
void padlock(const IconCanvas& c, float shackle_y) {
  box(c, 4.2f, 9, 15.8f, 17.2f, 1.6f);
  arc(c, 10, shackle_y, 3.4f, kPi, 2.0f * kPi, 12);
}

// Eight bumps: 16 points alternating between two radii.
void seal(const IconCanvas& c) {
  std::array<Pos2, 16> points;
  for (int i = 0; i < 16; ++i) {
    float a = -kHalfPi + kPi * static_cast<float>(i) / 8.0f;
    float r = i % 2 == 0 ? 7.6f : 6.1f;
    points[static_cast<std::size_t>(i)] = {10 + r * std::cos(a), 10 + r * std::sin(a)};
  }
  stroke_rounded_polygon(c, points, 0.45f);
}

}  // namespace

bool paint_status_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 131:  // check mark
      polyline(c, {{4, 10.2}, {8, 14.2}, {16, 6}});
      return true;
    case 132:  // information
      circle_frame(c);
      dot(c, 10, 6.4f, 0.95f);
      bar(c, 10, 9.2f, 10, 14);
      return true;
    case 133:  // warning
      outline(c, {{10, 2.9}, {17.5, 16.3}, {2.5, 16.3}}, 1.45f);
      bar(c, 10, 8.2f, 10, 12.1f);
      dot(c, 10, 14.3f, 0.85f);
      return true;
    case 134:  // alert
      circle_frame(c);
      exclamation(c, 6, 10.8f, 13.8f);
      return true;
    case 135:  // eye
      almond(c);
      ring(c, 10, 10, 2.6f);
      return true;
    case 136:  // eye struck through
      curve(c, {2.4, 10}, {4.6, 6.6}, {7, 4.6}, {10, 4.6}, 12);
      curve(c, {10, 4.6}, {13, 4.6}, {15.4, 6.6}, {17.6, 10}, 12);
      curve(c, {17.6, 10}, {15.4, 13.4}, {13, 15.4}, {10, 15.4}, 12);
      curve(c, {10, 15.4}, {7, 15.4}, {4.6, 13.4}, {2.4, 10}, 12);
      arc(c, 10, 10, 2.6f, 1.05f, 3.66f, 12);
      bar(c, 3.4f, 3.4f, 16.6f, 16.6f);
      return true;
    case 137:  // closed padlock
      padlock(c, 7);
      bar(c, 6.6f, 7, 6.6f, 9.7f);
      bar(c, 13.4f, 7, 13.4f, 9.7f);
      dot(c, 10, 13.1f, 1.1f);
      return true;
    case 138:  // open padlock
      padlock(c, 6.2f);
      bar(c, 13.4f, 6.2f, 13.4f, 9.7f);
      dot(c, 10, 13.1f, 1.1f);
      return true;
    case 139:  // check mark in a circle
      circle_frame(c);
      polyline(c, {{6.6, 10.2}, {9, 12.6}, {13.6, 7.8}});
      return true;
    case 140:  // cross in a circle
      circle_frame(c);
      bar(c, 7.3f, 7.3f, 12.7f, 12.7f);
      bar(c, 12.7f, 7.3f, 7.3f, 12.7f);
      return true;
    case 141:  // question mark in a circle
      circle_frame(c);
      polyline(c,
               {{7.6, 7.9},
                {7.9, 6.6},
                {9, 5.9},
                {10.4, 5.8},
                {11.8, 6.4},
                {12.4, 7.6},
                {12, 8.9},
                {10.8, 9.7},
                {10, 10.6},
                {10, 11.4}},
               0.15f);
      dot(c, 10, 14, 0.95f);
      return true;
    case 142:  // minus in a circle
      circle_frame(c);
      bar(c, 6.6f, 10, 13.4f, 10);
      return true;
    case 143:  // plus in a circle
      circle_frame(c);
      bar(c, 6.6f, 10, 13.4f, 10);
      bar(c, 10, 6.6f, 10, 13.4f);
      return true;
    case 144:  // not allowed
      circle_frame(c);
      bar(c, 5.4f, 5.4f, 14.6f, 14.6f);
      return true;
    case 145:  // shield
      shield(c);
      return true;
    case 146:  // shield with a check mark
      shield(c);
      polyline(c, {{7.2, 10}, {9.2, 12}, {13, 8.2}});
      return true;
    case 147:  // shield with an exclamation mark
      shield(c);
      exclamation(c, 6.6f, 10.6f, 13.4f);
      return true;
    case 148:  // key
      ring(c, 6.4f, 10, 3.4f);
      bar(c, 9.8f, 10, 17, 10);
      bar(c, 14.4f, 10, 14.4f, 13);
      bar(c, 16.6f, 10, 16.6f, 12.4f);
      return true;
    case 149:  // fingerprint
      arc(c, 10, 11, 6.6f, 3.5f, 5.95f, 14);
      polyline(c, {{6.4, 16.4}, {6, 11.8}, {7, 9}, {10, 7.6}, {13, 9}, {14, 11.8}, {13.8, 14.4}}, 0.15f);
      polyline(c, {{9, 17}, {8.4, 12.4}, {10, 10.6}, {11.6, 12.4}, {11.6, 15.6}}, 0.15f);
      bar(c, 3.6f, 11.4f, 3.6f, 13.6f);
      bar(c, 16.4f, 11.4f, 16.2f, 15.2f);
      return true;
    case 150:  // verified seal
      seal(c);
      polyline(c, {{7, 10.2}, {9.1, 12.3}, {13.2, 8.2}});
      return true;
    case 151:  // spinner of eight rays, all in the full colour
      rays(c, 4, 7.2f);
      return true;
    case 152:  // hourglass
      bar(c, 5, 3.2f, 15, 3.2f);
      bar(c, 5, 16.8f, 15, 16.8f);
      polyline(c, {{6.4, 3.2}, {6.4, 6}, {10, 10}, {6.4, 14}, {6.4, 16.8}});
      polyline(c, {{13.6, 3.2}, {13.6, 6}, {10, 10}, {13.6, 14}, {13.6, 16.8}});
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
