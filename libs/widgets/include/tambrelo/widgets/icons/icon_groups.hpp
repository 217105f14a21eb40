#pragma once
// The ten glyph painters, one per range of ids. Each draws an id of its own
// range and answers true, and answers false without drawing for any other.

#include <array>

#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/icons/icon_canvas.hpp"

namespace tambrelo::widgets {

using IconGroupPainter = bool (*)(IconId id, const IconCanvas& c);

bool paint_navigation_glyph(IconId id, const IconCanvas& c);  // 0-29
bool paint_layout_glyph(IconId id, const IconCanvas& c);      // 30-49
bool paint_file_glyph(IconId id, const IconCanvas& c);        // 50-73
bool paint_editing_glyph(IconId id, const IconCanvas& c);     // 74-99
bool paint_media_glyph(IconId id, const IconCanvas& c);       // 100-130
bool paint_status_glyph(IconId id, const IconCanvas& c);      // 131-152
bool paint_developer_glyph(IconId id, const IconCanvas& c);   // 153-176
bool paint_chart_glyph(IconId id, const IconCanvas& c);       // 177-194
bool paint_device_glyph(IconId id, const IconCanvas& c);      // 195-212
bool paint_people_glyph(IconId id, const IconCanvas& c);      // 213-229

struct IconGroup {
  int first;
  int last;
  IconGroupPainter paint;
};

// In range order: paint_icon offers an id to each until one draws it.
inline constexpr std::array<IconGroup, 10> kIconGroups{{
    {0, 29, paint_navigation_glyph},
    {30, 49, paint_layout_glyph},
    {50, 73, paint_file_glyph},
    {74, 99, paint_editing_glyph},
    {100, 130, paint_media_glyph},
    {131, 152, paint_status_glyph},
    {153, 176, paint_developer_glyph},
    {177, 194, paint_chart_glyph},
    {195, 212, paint_device_glyph},
    {213, 229, paint_people_glyph},
}};

}  // namespace tambrelo::widgets
