// System and devices, ids 195 to 212.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

void gear(const IconCanvas& c) {
  // Eight teeth of four points fill this exactly; changing either count means changing the size,
  // as the loop below has no bounds check.
  std::array<Pos2, 32> points;
  // Each pair is an angle from the middle of the tooth and a radius, in the order root, tip, tip,
  // root. The smaller angle at the tip tapers the tooth. The next tooth begins at pi / 4 - 0.215,
  // about 0.570, so the edge from 0.215 to there forms the valley.
  constexpr std::array<std::array<float, 2>, 4> kTooth{
      {{-0.215f, 5.45f}, {-0.145f, 7.35f}, {0.145f, 7.35f}, {0.215f, 5.45f}}};
  std::size_t n = 0;
  for (int k = 0; k < 8; ++k) {
    float theta = static_cast<float>(k) * kPi / 4.0f;
    for (const auto& [da, r] : kTooth) points[n++] = {10 + r * std::cos(theta + da), 10 + r * std::sin(theta + da)};
  }
  stroke_rounded_polygon(c, points, 0.42f);
  ring(c, 10, 10, 2.4f);
}

}  // namespace

bool paint_device_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 195:  // gear with eight teeth
      gear(c);
      return true;
    case 196:  // globe
      ring(c, 10, 10, 7.2f);
      bar(c, 3.4f, 10, 16.6f, 10);
      // The vertical radius equals the ring's, so this meridian touches the ring at top and
      // bottom.
      ellipse(c, 10, 10, 3.2f, 7.2f, 18);
      return true;
    case 197:  // clock
      ring(c, 10, 10, 7.2f);
      polyline(c, {{10, 5.6}, {10, 10}, {13.2, 12}});
      return true;
    case 198:  // stopwatch
      bar(c, 8.4f, 2.4f, 11.6f, 2.4f);
      bar(c, 10, 2.4f, 10, 4.4f);
      bar(c, 10, 11, 10, 7.8f);
      bar(c, 15, 5.4f, 16.2f, 6.6f);
      ring(c, 10, 11, 6.2f);
      return true;
    case 199:  // calendar with five date dots
      box(c, 2.6f, 4, 17.4f, 17, 2.0f);
      bar(c, 6.6f, 2.6f, 6.6f, 5.4f);
      bar(c, 13.4f, 2.6f, 13.4f, 5.4f);
      // Stops 0.71 inside the box's sides at 2.6 and 17.4.
      bar(c, 3.31f, 8, 16.69f, 8);
      for (float x : {6.6f, 10.0f, 13.4f}) dot(c, x, 11, 0.85f);
      for (float x : {6.6f, 10.0f}) dot(c, x, 14, 0.85f);
      return true;
    case 200:  // sun
      ring(c, 10, 10, 3.6f);
      rays(c, 5.4f, 7.4f);
      return true;
    case 201:  // crescent moon: the outer rim, then the edge of the bite
      // Both arcs end at the same two points, near (16.87, 11.75) and (9.34, 3.43), which is what
      // closes the crescent. The angles depend on both centres and radii, so changing one circle
      // means working out all four again.
      arc(c, 10, 10.4f, 7, 0.194f, 4.618f, 20);
      arc(c, 14.2f, 6.6f, 5.8f, 1.0927f, 3.7196f, 12);
      return true;
    case 202:  // desktop monitor on a stand
      box(c, 2.4f, 3, 17.6f, 13.6f, 2.0f);
      bar(c, 10, 14.3f, 10, 16.6f);
      bar(c, 6.6f, 16.8f, 13.4f, 16.8f);
      return true;
    case 203:  // laptop
      box(c, 4, 3.6f, 16, 12.8f, 1.6f);
      outline(c, {{2.4, 14.2}, {17.6, 14.2}, {16.4, 16.6}, {3.6, 16.6}});
      return true;
    case 204:  // mobile phone
      box(c, 5.6f, 2.4f, 14.4f, 17.6f, 2.2f);
      dot(c, 10, 14.8f, 0.9f);
      return true;
    case 205:  // keyboard
      box(c, 2.2f, 5, 17.8f, 15, 1.8f);
      for (float y : {7.9f, 10.3f}) {
        for (float x : {5.4f, 8.5f, 11.5f, 14.6f}) dot(c, x, y, 0.8f);
      }
      bar(c, 7, 12.6f, 13, 12.6f);
      return true;
    case 206:  // printer
      polyline(c, {{6, 6.4}, {6, 2.8}, {14, 2.8}, {14, 6.4}});
      // Left open along the bottom between x = 6 and 14, exactly the width of the sheet drawn
      // next, so no body edge crosses the paper.
      polyline(c, {{6, 14.6}, {3, 14.6}, {3, 6.4}, {17, 6.4}, {17, 14.6}, {14, 14.6}});
      box(c, 6, 11.2f, 14, 17.2f, 0.6f, BoxStyle::Centred);
      dot(c, 14.4f, 9.2f, 0.8f);
      return true;
    case 207:  // cloud
      cloud_outline(c, 12, false);
      return true;
    case 208:  // upload to the cloud
      cloud_outline(c, 11, true);
      bar(c, 10, 17.2f, 10, 10.2f);
      // The tip at y = 10 sits just past the shaft's end at 10.2; the download mark turns this
      // round, with its tip at 17.2 and its shaft ending at 17.
      polyline(c, {{7.5, 12.6}, {10, 10}, {12.5, 12.6}});
      return true;
    case 209:  // download from the cloud
      cloud_outline(c, 11, true);
      bar(c, 10, 10, 10, 17);
      polyline(c, {{7.5, 14.6}, {10, 17.2}, {12.5, 14.6}});
      return true;
    case 210:  // lightning bolt
      outline(c, {{11.4, 2.4}, {4.6, 11.4}, {9.6, 11.4}, {8.6, 17.6}, {15.4, 8.6}, {10.4, 8.6}}, 0.65f);
      return true;
    case 211:  // power symbol
      bar(c, 10, 2.8f, 10, 9.6f);
      // Leaves 0.75 radians open on each side of straight up, so the arc covers 2 pi - 1.5, about
      // 4.78 radians. The bar passes through that opening, as the circle's top would be at 10.6 -
      // 6.4 = 4.2.
      arc(c, 10, 10.6f, 6.4f, -kHalfPi + 0.75f, 3.0f * kHalfPi - 0.75f, 20);
      return true;
    case 212:  // battery, always at the same level
      box(c, 2.4f, 5.8f, 15.6f, 14.2f, 1.8f);
      icon_line(c, 17.2f, 8.2f, 17.2f, 11.8f, 1.6f);
      // The charge is 6.6 wide in a body 13.2 wide, which is half.
      box(c, 4.8f, 8, 11.4f, 12, 0.7f, BoxStyle::Filled);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
