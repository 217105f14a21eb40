// Arrows and navigation, ids 0 to 29.

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

bool paint_navigation_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 0:  // house with a door
      polyline(c, {{3, 9.2}, {10, 3}, {17, 9.2}});
      polyline(c, {{5, 8}, {5, 16.8}, {8.6, 16.8}, {8.6, 12}, {11.4, 12}, {11.4, 16.8}, {15, 16.8}, {15, 8}});
      return true;
    case 1:  // magnifying glass
      ring(c, 8.6f, 8.6f, 5.1f);
      bar(c, 12.3f, 12.3f, 17, 17);
      return true;
    case 2:  // chevron left
      polyline(c, {{12.2, 5}, {7.2, 10}, {12.2, 15}});
      return true;
    case 3:  // chevron right
      polyline(c, {{7.8, 5}, {12.8, 10}, {7.8, 15}});
      return true;
    case 4:  // chevron up
      polyline(c, {{5, 12.2}, {10, 7.2}, {15, 12.2}});
      return true;
    case 5:  // chevron down
      polyline(c, {{5, 7.8}, {10, 12.8}, {15, 7.8}});
      return true;
    case 6:  // double chevron left
      polyline(c, {{10.6, 5.2}, {5.8, 10}, {10.6, 14.8}});
      polyline(c, {{14.8, 5.2}, {10, 10}, {14.8, 14.8}});
      return true;
    case 7:  // double chevron right
      polyline(c, {{9.4, 5.2}, {14.2, 10}, {9.4, 14.8}});
      polyline(c, {{5.2, 5.2}, {10, 10}, {5.2, 14.8}});
      return true;
    case 8:  // chevrons up and down, pointing apart
      polyline(c, {{6.5, 7.6}, {10, 4}, {13.5, 7.6}});
      polyline(c, {{6.5, 12.4}, {10, 16}, {13.5, 12.4}});
      return true;
    case 9:  // arrow left
      bar(c, 16.5f, 10, 3.8f, 10);
      polyline(c, {{8.6, 5.2}, {3.8, 10}, {8.6, 14.8}});
      return true;
    case 10:  // arrow right
      bar(c, 3.5f, 10, 16.2f, 10);
      polyline(c, {{11.4, 5.2}, {16.2, 10}, {11.4, 14.8}});
      return true;
    case 11:  // arrow up
      bar(c, 10, 16.5f, 10, 3.8f);
      polyline(c, {{5.2, 8.6}, {10, 3.8}, {14.8, 8.6}});
      return true;
    case 12:  // arrow down
      bar(c, 10, 3.5f, 10, 16.2f);
      polyline(c, {{5.2, 11.4}, {10, 16.2}, {14.8, 11.4}});
      return true;
    case 13:  // arrow up and right
      bar(c, 4.8f, 15.2f, 15.2f, 4.8f);
      polyline(c, {{8.2, 4.8}, {15.2, 4.8}, {15.2, 11.8}});
      return true;
    case 14:  // arrow down and left
      bar(c, 15.2f, 4.8f, 4.8f, 15.2f);
      polyline(c, {{11.8, 15.2}, {4.8, 15.2}, {4.8, 8.2}});
      return true;
    case 15:  // arrow going down, then turning right
      polyline(c, {{5, 3.4}, {5, 12.6}, {15.8, 12.6}});
      polyline(c, {{12, 8.8}, {15.8, 12.6}, {12, 16.4}});
      return true;
    case 16:  // arrow going up, then turning left (return)
      polyline(c, {{15, 16.6}, {15, 7.4}, {4.2, 7.4}});
      polyline(c, {{8, 3.6}, {4.2, 7.4}, {8, 11.2}});
      return true;
    case 17:  // square with an arrow leaving its top-right corner
      polyline(c, {{9, 4}, {4, 4}, {4, 16}, {16, 16}, {16, 11}}, 1.6f);
      polyline(c, {{12, 4}, {16, 4}, {16, 8}});
      bar(c, 16, 4, 9.6f, 10.4f);
      return true;
    case 18:  // three dots in a row
      for (float x : {5.0f, 10.0f, 15.0f}) dot(c, x, 10, 1.25f);
      return true;
    case 19:  // three dots in a column
      for (float y : {5.0f, 10.0f, 15.0f}) dot(c, 10, y, 1.25f);
      return true;
    case 20:  // four-way arrows
      bar(c, 10, 3, 10, 17);
      bar(c, 3, 10, 17, 10);
      polyline(c, {{7.6, 5.4}, {10, 3}, {12.4, 5.4}});
      polyline(c, {{7.6, 14.6}, {10, 17}, {12.4, 14.6}});
      polyline(c, {{5.4, 7.6}, {3, 10}, {5.4, 12.4}});
      polyline(c, {{14.6, 7.6}, {17, 10}, {14.6, 12.4}});
      return true;
    case 21:  // drag grip, two columns
      for (float y : {5.0f, 10.0f, 15.0f}) {
        dot(c, 7.6f, y, 1.05f);
        dot(c, 12.4f, y, 1.05f);
      }
      return true;
    case 22:  // drag grip, two rows
      for (float x : {5.0f, 10.0f, 15.0f}) {
        dot(c, x, 7.6f, 1.05f);
        dot(c, x, 12.4f, 1.05f);
      }
      return true;
    case 23:  // expand: diagonal arrows pointing outwards
      polyline(c, {{11.6, 3.4}, {16.6, 3.4}, {16.6, 8.4}});
      polyline(c, {{3.4, 11.6}, {3.4, 16.6}, {8.4, 16.6}});
      bar(c, 16.6f, 3.4f, 11.4f, 8.6f);
      bar(c, 3.4f, 16.6f, 8.6f, 11.4f);
      return true;
    case 24:  // collapse: diagonal arrows pointing inwards
      polyline(c, {{11.6, 3.8}, {11.6, 8.4}, {16.2, 8.4}});
      polyline(c, {{3.8, 11.6}, {8.4, 11.6}, {8.4, 16.2}});
      bar(c, 16.6f, 3.4f, 11.6f, 8.4f);
      bar(c, 3.4f, 16.6f, 8.4f, 11.6f);
      return true;
    case 25:  // four corner brackets (full screen)
      polyline(c, {{3.4, 7.6}, {3.4, 3.4}, {7.6, 3.4}});
      polyline(c, {{12.4, 3.4}, {16.6, 3.4}, {16.6, 7.6}});
      polyline(c, {{16.6, 12.4}, {16.6, 16.6}, {12.4, 16.6}});
      polyline(c, {{7.6, 16.6}, {3.4, 16.6}, {3.4, 12.4}});
      return true;
    case 26:  // two overlapping squares (copy)
      box(c, 7.4f, 7.4f, 17.2f, 17.2f, 1.5f);
      polyline(c, {{4.8, 12.6}, {3.4, 12.6}, {3.4, 3.4}, {12.6, 3.4}, {12.6, 4.8}});
      return true;
    case 27:  // arrow entering a bracket on the right (sign in)
      polyline(c, {{11.6, 3.4}, {16.6, 3.4}, {16.6, 16.6}, {11.6, 16.6}});
      polyline(c, {{8.6, 6.6}, {12, 10}, {8.6, 13.4}});
      bar(c, 3.2f, 10, 12, 10);
      return true;
    case 28:  // arrow leaving a bracket on the left (sign out)
      polyline(c, {{8.4, 3.4}, {3.4, 3.4}, {3.4, 16.6}, {8.4, 16.6}});
      polyline(c, {{13.4, 6.6}, {16.8, 10}, {13.4, 13.4}});
      bar(c, 8, 10, 16.8f, 10);
      return true;
    case 29:  // compass: ring with a diamond needle
      ring(c, 10, 10, 7.2f);
      outline(c, {{13.4, 6.6}, {11.6, 11.6}, {6.6, 13.4}, {8.4, 8.4}});
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
