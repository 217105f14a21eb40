// Charts and commerce, ids 177 to 194.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

void axes(const IconCanvas& c) { polyline(c, {{3.2, 3}, {3.2, 16.8}, {17, 16.8}}); }

// A pie slice as a closed outline: the centre, then n + 1 points of its rim.
void slice(const IconCanvas& c, float cx, float cy, float r, float a0, float a1, int n) {
  std::array<Pos2, 22> points;
  std::size_t count = 0;
  points[count++] = {cx, cy};
  for (int i = 0; i <= n; ++i) {
    float f = static_cast<float>(i) / static_cast<float>(n);
    float a = f * a1 + (1.0f - f) * a0;
    points[count++] = {cx + r * std::cos(a), cy + r * std::sin(a)};
  }
  stroke_rounded_polygon(c, std::span<const Pos2>(points.data(), count), 0.35f);
}

// One stack of coins seen from the front: the top coin, the two sides, then
// the rims below it (the arcs given as angle ranges of their lower halves).
struct CoinRim {
  float y;
  float a0;
  float a1;
};

void coin_stack(const IconCanvas& c, float cx, float top, float left_bottom, float right_bottom,
                std::initializer_list<CoinRim> rims) {
  constexpr float kRx = 4.4f, kRy = 1.6f;
  ellipse(c, cx, top, kRx, kRy, 18);
  bar(c, cx - kRx, top, cx - kRx, left_bottom);
  bar(c, cx + kRx, top, cx + kRx, right_bottom);
  for (const CoinRim& rim : rims) elliptical_arc(c, cx, rim.y, kRx, kRy, rim.a0, rim.a1, 10);
}

// A pan of the balance: its triangular hanger from the beam, then the bowl.
void pan(const IconCanvas& c, float x) {
  outline(c, {{x, 5.2}, {x + 2.2f, 11}, {x - 2.2f, 11}});
  arc(c, x, 11, 2.4f, 0, kPi, 10);
}

}  // namespace

bool paint_chart_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 177:  // pulse line
      polyline(c, {{2.4, 10.5}, {6, 10.5}, {8, 5}, {11.5, 15.5}, {13.5, 10.5}, {17.6, 10.5}});
      return true;
    case 178:  // trend up
      polyline(c, {{2.8, 14.6}, {7.6, 9.8}, {10.8, 13}, {17, 6.8}});
      polyline(c, {{12.6, 6.8}, {17, 6.8}, {17, 11.2}});
      return true;
    case 179:  // trend down
      polyline(c, {{2.8, 5.4}, {7.6, 10.2}, {10.8, 7}, {17, 13.2}});
      polyline(c, {{12.6, 13.2}, {17, 13.2}, {17, 8.8}});
      return true;
    case 180:  // bar chart on two axes
      axes(c);
      icon_line(c, 7, 13.6f, 7, 10, 1.95f);
      icon_line(c, 11, 13.6f, 11, 6, 1.95f);
      icon_line(c, 15, 13.6f, 15, 8.6f, 1.95f);
      return true;
    case 181:  // line chart on two axes
      axes(c);
      polyline(c, {{6.4, 13}, {9.2, 9}, {12, 11.2}, {16.4, 5.6}});
      return true;
    case 182:  // pie chart with a detached slice
      slice(c, 9.2f, 10.8f, 6.2f, 0, 3.0f * kHalfPi, 18);
      slice(c, 10.4f, 9.6f, 6.2f, -kHalfPi, 0, 6);
      return true;
    case 183:  // gauge
      arc(c, 10, 13, 7, kPi, 2.0f * kPi, 16);
      dot(c, 10, 13, 1.2f);
      bar(c, 10, 13, 13.4f, 8.6f);
      bar(c, 3, 13, 4.8f, 13);
      bar(c, 10, 6, 10, 7.8f);
      bar(c, 17, 13, 15.2f, 13);
      return true;
    case 184:  // percent sign
      bar(c, 15, 4.4f, 5, 15.6f);
      ring(c, 6.4f, 6.4f, 2.1f);
      ring(c, 13.6f, 13.6f, 2.1f);
      return true;
    case 185:  // dollar sign
      bar(c, 10, 2.6f, 10, 4.8f);
      bar(c, 10, 15.2f, 10, 17.4f);
      bar(c, 10, 4.8f, 13.2f, 4.8f);
      bar(c, 10, 15.2f, 6.8f, 15.2f);
      arc(c, 10, 7.4f, 2.6f, -kHalfPi, -3.0f * kHalfPi, 12);
      arc(c, 10, 12.6f, 2.6f, -kHalfPi, kHalfPi, 12);
      return true;
    case 186:  // two stacks of coins, the back one taller
      coin_stack(c, 7.4f, 10.4f, 15.4f, 15.4f, {{12.9f, 0, kPi}, {15.4f, 0, kPi}});
      coin_stack(c, 12.6f, 4.6f, 8.4f, 14.4f, {{7.1f, 0, kPi}, {9.6f, 0, 1.1f}, {12.1f, 0, 1.1f}});
      return true;
    case 187:  // bank card with a stripe
      box(c, 2.4f, 4.6f, 17.6f, 15.4f, 1.8f);
      bar(c, 3.11f, 8, 16.89f, 8);
      bar(c, 5.4f, 12.2f, 8.6f, 12.2f);
      bar(c, 10.6f, 12.2f, 12, 12.2f);
      return true;
    case 188:  // receipt with a torn lower edge
      outline(c, {{4.6, 2.6},
                  {15.4, 2.6},
                  {15.4, 17},
                  {13.6, 15.8},
                  {11.8, 17},
                  {10, 15.8},
                  {8.2, 17},
                  {6.4, 15.8},
                  {4.6, 17}});
      bar(c, 7.4f, 6.4f, 12.6f, 6.4f);
      bar(c, 7.4f, 9.4f, 12.6f, 9.4f);
      bar(c, 7.4f, 12.4f, 10.6f, 12.4f);
      return true;
    case 189:  // wallet with a clasp
      box(c, 2.6f, 5.6f, 17.2f, 16.4f, 2.0f);
      polyline(c, {{4.4, 5.8}, {13, 3.2}, {14, 5.8}});
      box(c, 12.4f, 9, 17.2f, 13, 1.0f, BoxStyle::Centred);
      dot(c, 14.4f, 11, 0.9f);
      return true;
    case 190:  // calculator
      box(c, 4, 2.4f, 16, 17.6f, 2.0f);
      box(c, 6.6f, 5, 13.4f, 7.6f, 0.6f, BoxStyle::Centred);
      for (float y : {11.0f, 14.4f}) {
        for (float x : {7.0f, 10.0f, 13.0f}) dot(c, x, y, 0.9f);
      }
      return true;
    case 191:  // balance scales
      bar(c, 10, 3.6f, 10, 16.4f);
      bar(c, 6.2f, 16.4f, 13.8f, 16.4f);
      bar(c, 3.6f, 5.2f, 16.4f, 5.2f);
      pan(c, 4.8f);
      pan(c, 15.2f);
      return true;
    case 192:  // briefcase
      box(c, 2.4f, 6, 17.6f, 16.4f, 2.0f);
      polyline(c, {{7.4, 6}, {7.4, 3.6}, {12.6, 3.6}, {12.6, 6}});
      bar(c, 3.11f, 10.6f, 16.89f, 10.6f);
      dot(c, 10, 10.6f, 1.1f);
      return true;
    case 193:  // parcel
      outline(c, {{10, 2.6}, {16.6, 6.2}, {16.6, 13.8}, {10, 17.4}, {3.4, 13.8}, {3.4, 6.2}});
      polyline(c, {{3.4, 6.2}, {10, 9.8}, {16.6, 6.2}});
      bar(c, 10, 9.8f, 10, 17.4f);
      bar(c, 6.7f, 4.4f, 13.3f, 8);
      return true;
    case 194:  // shopping bag
      outline(c, {{4.6, 6.4}, {15.4, 6.4}, {16.4, 17.2}, {3.6, 17.2}});
      arc(c, 10, 6.4f, 3, kPi, 2.0f * kPi, 12);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
