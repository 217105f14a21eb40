// Files, transfer, clipboards and links, ids 50 to 73.

#include <array>
#include <cmath>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

void folder(const IconCanvas& c) {
  outline(c, {{2.8, 4.2}, {8, 4.2}, {9.8, 6.2}, {17.2, 6.2}, {17.2, 16.2}, {2.8, 16.2}}, 1.4f);
}

void page(const IconCanvas& c) {
  outline(c, {{4.5, 2.8}, {11.8, 2.8}, {15.5, 6.5}, {15.5, 17.2}, {4.5, 17.2}}, 1.3f);
  polyline(c, {{11.6, 3}, {11.6, 6.7}, {15.3, 6.7}}, 0.8f);
}

void tray(const IconCanvas& c) { polyline(c, {{3.2, 13.2}, {3.2, 16.8}, {16.8, 16.8}, {16.8, 13.2}}); }

void clipboard(const IconCanvas& c) {
  box(c, 7.2f, 2.8f, 12.8f, 5.4f, 1.0f, BoxStyle::Centred);
  polyline(c, {{7.2, 4.2}, {4.4, 4.2}, {4.4, 17}, {15.6, 17}, {15.6, 4.2}, {12.8, 4.2}});
}

// Two half-round ends with their straight sides; gap is how far the sides
// stop short of the middle.
void link_halves(const IconCanvas& c, float gap) {
  arc(c, 6.2f, 10, 3.4f, kHalfPi, 3.0f * kHalfPi, 10);
  bar(c, 6.2f, 6.6f, 10 - gap, 6.6f);
  bar(c, 6.2f, 13.4f, 10 - gap, 13.4f);
  arc(c, 13.8f, 10, 3.4f, -kHalfPi, kHalfPi, 10);
  bar(c, 10 + gap, 6.6f, 13.8f, 6.6f);
  bar(c, 10 + gap, 13.4f, 13.8f, 13.4f);
}

void paper_clip(const IconCanvas& c) {
  std::array<Pos2, 26> points;
  std::size_t n = 0;
  points[n++] = {5.3463f, 10.4889f};
  for (int k = 0; k <= 12; ++k) {
    float a = -3.0f * kPi / 4.0f + kPi * static_cast<float>(k) / 12.0f;
    points[n++] = {12.7355f + 2.45f * std::cos(a), 6.5645f + 2.45f * std::sin(a)};
  }
  for (int k = 0; k <= 10; ++k) {
    float a = kPi / 4.0f + kPi * static_cast<float>(k) / 10.0f;
    points[n++] = {6.5307f + 1.225f * std::cos(a), 14.5017f + 1.225f * std::sin(a)};
  }
  points[n++] = {12.1698f, 7.1302f};
  polyline(c, points, 0.2f);
}

}  // namespace

bool paint_file_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 50:  // closed folder
      folder(c);
      return true;
    case 51:  // open folder
      polyline(c, {{3, 15.4}, {3, 4.2}, {8, 4.2}, {9.8, 6.2}, {15.4, 6.2}, {15.4, 8.6}}, 1.3f);
      outline(c, {{3, 16.2}, {5.6, 8.8}, {17.6, 8.8}, {15, 16.2}}, 1.2f);
      return true;
    case 52:  // folder with a plus
      folder(c);
      bar(c, 10, 8.8f, 10, 13.6f);
      bar(c, 7.6f, 11.2f, 12.4f, 11.2f);
      return true;
    case 53:  // document
      page(c);
      return true;
    case 54:  // document with three text lines
      page(c);
      bar(c, 7.2f, 9.4f, 12.8f, 9.4f);
      bar(c, 7.2f, 12, 12.8f, 12);
      bar(c, 7.2f, 14.6f, 10.8f, 14.6f);
      return true;
    case 55:  // document with a plus
      page(c);
      bar(c, 10, 9.4f, 10, 14.6f);
      bar(c, 7.4f, 12, 12.6f, 12);
      return true;
    case 56:  // source file: angle brackets
      page(c);
      polyline(c, {{8.4, 9.4}, {6.6, 11.8}, {8.4, 14.2}});
      polyline(c, {{11.6, 9.4}, {13.4, 11.8}, {11.6, 14.2}});
      return true;
    case 57:  // audio file: a musical note
      page(c);
      polyline(c, {{10.9, 14.4}, {10.9, 8.6}, {13.2, 9.8}});
      dot(c, 9.6f, 14.4f, 1.35f);
      return true;
    case 58:  // picture: sun and hills
      page(c);
      dot(c, 8, 9.6f, 1);
      polyline(c, {{6.8, 15}, {9.4, 12}, {11, 13.6}, {12.2, 12.4}, {13.2, 13.4}});
      return true;
    case 59:  // compressed file: a zipper
      page(c);
      bar(c, 8.2f, 4.8f, 9.2f, 4.8f);
      bar(c, 9.6f, 6.8f, 10.6f, 6.8f);
      bar(c, 8.2f, 8.8f, 9.2f, 8.8f);
      bar(c, 9.6f, 10.8f, 10.6f, 10.8f);
      box(c, 8.2f, 12.6f, 10.6f, 15.4f, 0.5f, BoxStyle::Centred);
      return true;
    case 60:  // document with a check mark
      page(c);
      polyline(c, {{7.2, 12.4}, {9.2, 14.4}, {12.8, 10.4}});
      return true;
    case 61:  // download into a tray
      bar(c, 10, 3, 10, 13);
      polyline(c, {{6, 9.2}, {10, 13.2}, {14, 9.2}});
      tray(c);
      return true;
    case 62:  // upload out of a tray
      bar(c, 10, 13.2f, 10, 3.2f);
      polyline(c, {{6, 7}, {10, 3}, {14, 7}});
      tray(c);
      return true;
    case 63:  // import: arrow entering a document from the left
      polyline(c, {{7.4, 7.2}, {7.4, 2.8}, {12.4, 2.8}, {16, 6.4}, {16, 17.2}, {7.4, 17.2}, {7.4, 12.8}}, 1.3f);
      polyline(c, {{12.2, 3}, {12.2, 6.6}, {15.8, 6.6}}, 0.8f);
      bar(c, 2.6f, 10, 11.6f, 10);
      polyline(c, {{9, 7.4}, {11.6, 10}, {9, 12.6}});
      return true;
    case 64:  // export: arrow leaving a document to the right
      polyline(c, {{12.6, 7.4}, {12.6, 6.4}, {9, 2.8}, {4, 2.8}, {4, 17.2}, {12.6, 17.2}, {12.6, 12.6}}, 1.3f);
      polyline(c, {{8.8, 3}, {8.8, 6.6}, {12.4, 6.6}}, 0.8f);
      bar(c, 8.4f, 10, 17.4f, 10);
      polyline(c, {{14.8, 7.4}, {17.4, 10}, {14.8, 12.6}});
      return true;
    case 65:  // floppy disk
      outline(c, {{3, 3}, {14.4, 3}, {17, 5.6}, {17, 17}, {3, 17}});
      box(c, 6.4f, 3, 12.6f, 7.2f, 0.5f, BoxStyle::Centred);
      box(c, 5.8f, 11, 14.2f, 17, 0.5f, BoxStyle::Centred);
      return true;
    case 66:  // storage box with a lid and a handle slot
      box(c, 2.6f, 3.4f, 17.4f, 7.4f, 1.2f);
      polyline(c, {{4, 7.4}, {4, 16.6}, {16, 16.6}, {16, 7.4}});
      bar(c, 8.2f, 10.8f, 11.8f, 10.8f);
      return true;
    case 67:  // inbox tray
      outline(c, {{5.4, 3.6}, {14.6, 3.6}, {17.2, 10.6}, {17.2, 16.4}, {2.8, 16.4}, {2.8, 10.6}});
      polyline(c, {{2.8, 10.6}, {7, 10.6}, {8, 12.8}, {12, 12.8}, {13, 10.6}, {17.2, 10.6}});
      return true;
    case 68:  // clipboard
      clipboard(c);
      return true;
    case 69:  // clipboard with a check mark
      clipboard(c);
      polyline(c, {{7.2, 11.4}, {9.2, 13.4}, {12.8, 9.6}});
      return true;
    case 70:  // paper clip
      paper_clip(c);
      return true;
    case 71:  // chain link
      link_halves(c, 1.6f);
      bar(c, 6.8f, 10, 13.2f, 10);
      return true;
    case 72:  // broken chain link with a slash
      link_halves(c, 2.0f);
      bar(c, 11.8f, 3.6f, 8.2f, 16.4f);
      return true;
    case 73:  // bookmark ribbon
      outline(c, {{5, 2.6}, {15, 2.6}, {15, 17.4}, {10, 13.6}, {5, 17.4}}, 1.0f);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
