// Layout and views, ids 30 to 49.

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

// The window frame; its dividers run on the stroke's centre line, so that
// their round ends stop at the frame's outer edge.
constexpr float kLeft = 2.4f, kTop = 3.2f, kRight = 17.6f, kBottom = 16.8f;
constexpr float kInset = kIconStrokeUnits / 2.0f;

void window(const IconCanvas& c) { box(c, kLeft, kTop, kRight, kBottom, 2.0f); }
void column_divider(const IconCanvas& c, float x) { bar(c, x, kTop + kInset, x, kBottom - kInset); }
void row_divider(const IconCanvas& c, float y) { bar(c, kLeft + kInset, y, kRight - kInset, y); }

void pushpin(const IconCanvas& c) {
  outline(c, {{7.2, 2.8}, {12.8, 2.8}, {11.8, 4.6}, {12.2, 8.8}, {14.8, 11.6}, {5.2, 11.6}, {7.8, 8.8}, {8.2, 4.6}});
  bar(c, 10, 11.6f, 10, 17.2f);
}

}  // namespace

bool paint_layout_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 30:  // grid of four rounded squares
      box(c, 3, 3, 9, 9, 1.2f);
      box(c, 11, 3, 17, 9, 1.2f);
      box(c, 3, 11, 9, 17, 1.2f);
      box(c, 11, 11, 17, 17, 1.2f);
      return true;
    case 31:  // window with a left sidebar holding two item marks
      window(c);
      column_divider(c, 8.6f);
      bar(c, 5, 6.9f, 6.4f, 6.9f);
      bar(c, 5, 9.7f, 6.4f, 9.7f);
      return true;
    case 32:  // window with a right sidebar holding two item marks
      window(c);
      column_divider(c, 11.4f);
      bar(c, 13.6f, 6.9f, 15, 6.9f);
      bar(c, 13.6f, 9.7f, 15, 9.7f);
      return true;
    case 33:  // window with a header bar
      window(c);
      row_divider(c, 7.4f);
      return true;
    case 34:  // window with a footer bar
      window(c);
      row_divider(c, 12.6f);
      return true;
    case 35:  // two columns, chevrons pointing left and right
      window(c);
      column_divider(c, 10);
      polyline(c, {{7.2, 8}, {5.4, 10}, {7.2, 12}});
      polyline(c, {{12.8, 8}, {14.6, 10}, {12.8, 12}});
      return true;
    case 36:  // two rows, chevrons pointing up and down
      window(c);
      row_divider(c, 10);
      polyline(c, {{8, 7.4}, {10, 5.6}, {12, 7.4}});
      polyline(c, {{8, 12.6}, {10, 14.4}, {12, 12.6}});
      return true;
    case 37:  // three columns
      window(c);
      column_divider(c, 7.47f);
      column_divider(c, 12.53f);
      return true;
    case 38:  // three rows
      window(c);
      row_divider(c, 7.73f);
      row_divider(c, 12.27f);
      return true;
    case 39:  // bulleted list of three lines
      for (float y : {5.4f, 10.0f, 14.6f}) {
        dot(c, 4.4f, y, 1.1f);
        bar(c, 8, y, 16.6f, y);
      }
      return true;
    case 40:  // tree list: a heading and two indented entries on a branch
      bar(c, 3.4f, 4.4f, 11.4f, 4.4f);
      polyline(c, {{5.6, 7.4}, {5.6, 15.2}, {8, 15.2}});
      bar(c, 5.6f, 10.6f, 8, 10.6f);
      bar(c, 10.6f, 10.6f, 16.6f, 10.6f);
      bar(c, 10.6f, 15.2f, 16.6f, 15.2f);
      return true;
    case 41:  // board with three columns of different heights
      window(c);
      icon_line(c, 6.4f, 6.4f, 6.4f, 13.4f, 1.95f);
      icon_line(c, 10, 6.4f, 10, 10.2f, 1.95f);
      icon_line(c, 13.6f, 6.4f, 13.6f, 12, 1.95f);
      return true;
    case 42:  // table with a header row and a first column
      window(c);
      row_divider(c, 7.4f);
      bar(c, 7.4f, 7.4f, 7.4f, kBottom - kInset);
      bar(c, 7.4f, 12.1f, kRight - kInset, 12.1f);
      return true;
    case 43:  // layers: a diamond over two stacked chevrons
      outline(c, {{10, 3}, {17, 6.8}, {10, 10.6}, {3, 6.8}});
      polyline(c, {{3, 10.4}, {10, 14.2}, {17, 10.4}});
      polyline(c, {{3, 13.8}, {10, 17.6}, {17, 13.8}});
      return true;
    case 44:  // zoom in
      ring(c, 8.6f, 8.6f, 5.1f);
      bar(c, 12.3f, 12.3f, 17, 17);
      bar(c, 6.3f, 8.6f, 10.9f, 8.6f);
      bar(c, 8.6f, 6.3f, 8.6f, 10.9f);
      return true;
    case 45:  // zoom out
      ring(c, 8.6f, 8.6f, 5.1f);
      bar(c, 12.3f, 12.3f, 17, 17);
      bar(c, 6.3f, 8.6f, 10.9f, 8.6f);
      return true;
    case 46:  // crosshair
      ring(c, 10, 10, 5.6f);
      bar(c, 10, 2.4f, 10, 6);
      bar(c, 10, 14, 10, 17.6f);
      bar(c, 2.4f, 10, 6, 10);
      bar(c, 14, 10, 17.6f, 10);
      return true;
    case 47:  // pushpin
      pushpin(c);
      return true;
    case 48:  // pushpin struck through
      pushpin(c);
      bar(c, 3.4f, 3.4f, 16.6f, 16.6f);
      return true;
    case 49:  // browser window: title bar with three dots
      window(c);
      row_divider(c, 7.8f);
      for (float x : {5.6f, 7.8f, 10.0f}) dot(c, x, 5.85f, 0.7f);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
