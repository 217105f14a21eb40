// Every glyph of the set, as one table: the shapes its row lists, in order,
// drawn only by its own group, with its ink inside the grid's margins; then
// the glyphs whose geometry is given exactly.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

#include "icon_capture.hpp"
#include "tambrelo/widgets/icons/icon_groups.hpp"

namespace tambrelo::widgets {
namespace {

using namespace testing;

// The kinds (see kind_of) each glyph is drawn with, in drawing order, as the
// glyph list describes them: polylines, arcs and curves are L, outlines and
// ellipses O, bars and heavy bars B, filled polygons F, rings R, dots D,
// boxes X (stroke inside), C (stroke on the edge) and Q (filled).
constexpr std::array<std::string_view, kIconCount> kKinds{{
    // 0-29: arrows and navigation
    "LL", "RB", "L", "L", "L", "L", "LL", "LL", "LL", "BL",                          //
    "BL", "BL", "BL", "BL", "BL", "LL", "LL", "LLB", "DDD", "DDD",                   //
    "BBLLLL", "DDDDDD", "DDDDDD", "LLBB", "LLBB", "LLLL", "XL", "LLB", "LLB", "RO",  //
    // 30-49: layout and views
    "XXXX", "XBBB", "XBBB", "XB", "XB", "XBLL", "XBLL", "XBB", "XBB", "DBDBDB",    //
    "BLBBB", "XBBB", "XBBB", "OLL", "RBBB", "RBB", "RBBBB", "OB", "OBB", "XBDDD",  //
    // 50-73: files, transfer, clipboards and links
    "O", "LO", "OBB", "OL", "OLBBB", "OLBB", "OLLL", "OLLD", "OLDL", "OLBBBBC",  //
    "OLL", "BLL", "BLL", "LLBL", "LLBL", "OCC", "XLB", "OL", "CL", "CLL",        //
    "L", "LBBLBBB", "LBBLBBB", "O",                                              //
    // 74-99: editing and layout
    "BB", "B", "BB", "LBLB", "LBLB", "XL", "XLBB", "BLLBB", "OB", "RRBB",           //
    "OBB", "BBBBBBBB", "XDDDDD", "XBBB", "XBLL", "XBBB", "XBB", "O", "BLBL", "LL",  //
    "BBBB", "BBBB", "BBBB", "LBB", "ODDDD", "O",                                    //
    // 100-130: media, audio and music
    "BBCBBCBBC", "BBCBBCBBC", "BBBBB", "BBBBB", "F", "QQ", "Q", "DR", "BO", "OB",       //
    "OO", "OO", "LLLL", "LLLLL", "LLLLL", "LBDD", "OLL", "OL", "OBB", "CLBB",           //
    "LBLLBBB", "LBBCC", "XDRD", "XBBBQQQ", "OBBD", "LLBB", "BBLBD", "RDDDDDC", "BOBB",  //
    "XO", "OR",                                                                         //
    // 131-152: status and security
    "L", "RDB", "OBD", "RBD", "OR", "LLLLLB", "XLBBD", "XLBD", "RL", "RBB",  //
    "RLD", "RB", "RBB", "RB", "O", "OL", "OBD", "RBBB", "LLLBB", "OL",       //
    "BBBBBBBB", "BBLL",                                                      //
    // 153-176: developer, hardware and network
    "CLLLLBBBBBBBB", "XLB", "LLB", "LL", "LL", "LBBCBBBBBBBB", "XCBBBBBBBB", "XCCBBBB",  //
    "LXDD", "OBBLL", "XXDDBB", "RBFLDLQ", "BBBBBLB", "CCBLBLB", "DLLL", "DLLLB",         //
    "DLLLL", "CCCBL", "RRRBL", "RBB", "RRRBL", "CLBLBC", "CCCDDDLD", "LLL",              //
    // 177-194: charts and commerce
    "L", "LL", "LL", "LBBB", "LL", "OO", "LDBBBB", "BRR", "BBBBLL", "OBBLLOBBLLL",  //
    "XBBB", "OBBB", "XLCD", "XCDDDDDD", "BBBOLOL", "XLBD", "OLBB", "OL",            //
    // 195-212: system and devices
    "OR", "RBO", "RL", "BBBBR", "XBBBDDDDD", "RBBBBBBBB", "LL", "XBB", "XO", "XD",  //
    "XDDDDDDDDB", "LLCD", "O", "LBL", "LBL", "O", "BL", "XBQ",                      //
    // 213-229: notifications and people
    "LLL", "LBLLB", "OD", "BBBB", "OBB", "O", "LLLL", "RL", "RLLL", "RLBB",  //
    "XL", "OB", "O", "BLLB", "RL", "OO", "OBB",                              //
}};

const Rect kSide20({0, 0}, {20, 20});

// Bar widths in drawing order where a glyph has heavy bars; every other bar
// is 1.42 units wide.
struct HeavyBars {
  int id;
  std::vector<float> widths;
};
const std::vector<HeavyBars> kHeavyBars = {
    {41, {1.95f, 1.95f, 1.95f}},
    {103, {1.75f, 1.75f, 1.75f, 1.75f, 1.75f}},
    {108, {1.6f}},
    {109, {1.6f}},
    {128, {1.42f, 1.8f, 1.42f}},
    {180, {1.95f, 1.95f, 1.95f}},
    {212, {1.6f}},
};

// A capsule's width: the distance across its far end's half circle.
float bar_width(const Shape& shape) {
  const auto& p = as<PathShape>(shape).points;
  return (p[0] - p[6]).length();
}

std::vector<float> bar_widths_of(int id) {
  for (const HeavyBars& h : kHeavyBars) {
    if (h.id == id) return h.widths;
  }
  std::string_view kinds = kKinds[static_cast<std::size_t>(id)];
  return std::vector<float>(static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), 'B')), 1.42f);
}

int group_of(int id) {
  for (std::size_t g = 0; g < kIconGroups.size(); ++g) {
    if (id >= kIconGroups[g].first && id <= kIconGroups[g].last) return static_cast<int>(g);
  }
  return -1;
}

TEST(IconGlyphs, TheGroupsCoverEveryIdOnceInRangeOrder) {
  int next = 0;
  for (const IconGroup& g : kIconGroups) {
    EXPECT_EQ(g.first, next);
    next = g.last + 1;
  }
  EXPECT_EQ(next, kIconCount);
}

TEST(IconGlyphs, EveryGlyphIsDrawnByItsOwnGroupWithTheShapesOfItsRowInsideTheMargins) {
  for (int id = 0; id < kIconCount; ++id) {
    SCOPED_TRACE("glyph " + std::to_string(id));
    auto glyph_id = static_cast<IconId>(id);
    std::vector<Shape> shapes = capture_icon(glyph_id, kSide20, kTranslucentInk);
    ASSERT_FALSE(shapes.empty());
    EXPECT_EQ(signature(shapes), kKinds[static_cast<std::size_t>(id)]);

    // Only its own group draws it; every other answers false with nothing.
    for (std::size_t g = 0; g < kIconGroups.size(); ++g) {
      bool drawn = true;
      std::vector<Shape> by_group =
          capture_canvas(20, kTranslucentInk, [&](const IconCanvas& c) { drawn = kIconGroups[g].paint(glyph_id, c); });
      if (static_cast<int>(g) == group_of(id)) {
        EXPECT_TRUE(drawn);
        EXPECT_EQ(by_group.size(), shapes.size());
      } else {
        EXPECT_FALSE(drawn) << "group " << g;
        EXPECT_TRUE(by_group.empty()) << "group " << g;
      }
    }

    std::vector<float> widths;
    for (const Shape& s : shapes) {
      if (kind_of(s) == 'B') widths.push_back(bar_width(s));
    }
    std::vector<float> want = bar_widths_of(id);
    ASSERT_EQ(widths.size(), want.size());
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], want[i], 1e-4f) << "bar " << i;

    for (const Shape& s : shapes) {
      Rect ink = ink_box(s);
      EXPECT_GE(ink.min.x, 1.5f - 1e-4f) << kind_of(s);
      EXPECT_GE(ink.min.y, 1.5f - 1e-4f) << kind_of(s);
      EXPECT_LE(ink.max.x, 18.7f + 1e-4f) << kind_of(s);
      EXPECT_LE(ink.max.y, 18.7f + 1e-4f) << kind_of(s);
      // One colour: strokes and fills alike.
      if (const auto* path = std::get_if<PathShape>(&s)) {
        EXPECT_TRUE(path->fill.is_transparent() || path->fill == kTranslucentInk);
        EXPECT_TRUE(path->stroke.is_empty() || path->stroke == toolkit::Stroke(1.42f, kTranslucentInk));
        // A rounded list is its points plus 5 for each rounded corner, from at
        // most 43 points; bars are 14 exactly.
        EXPECT_LE(path->points.size(), 43u * 6u);
      }
    }
  }
}

TEST(IconGlyphs, OutOfRangeIdsAreRefusedByEveryGroup) {
  for (int id : {230, 255}) {
    for (const IconGroup& g : kIconGroups) {
      bool drawn = true;
      auto shapes = capture_canvas(20, kInk, [&](const IconCanvas& c) { drawn = g.paint(static_cast<IconId>(id), c); });
      EXPECT_FALSE(drawn);
      EXPECT_TRUE(shapes.empty());
    }
  }
}

// Lists built from arcs at each call keep their sizes: n points before
// rounding give n + 5 per rounded corner, never more than 6 n.
TEST(IconGlyphs, GeneratedOutlinesKeepTheirPointCounts) {
  struct Case {
    int id;
    std::size_t shape;
    std::size_t points;  // before rounding
    bool closed;
  };
  const Case cases[] = {
      {207, 0, 37, true},                                             // closed cloud
      {208, 0, 39, false},                                            // open cloud
      {98, 0, 43, true},                                              // palette
      {70, 0, 26, false},                                             // paper clip
      {99, 0, 18, true},                                              // drop
      {176, 0, 15, false}, {176, 1, 15, false}, {176, 2, 15, false},  // hooks
      {195, 0, 32, true},                                             // gear
  };
  for (const Case& c : cases) {
    auto shapes = capture_icon(static_cast<IconId>(c.id), kSide20, kTranslucentInk);
    const PathShape& path = as<PathShape>(shapes.at(c.shape));
    std::size_t corners = c.closed ? c.points : c.points - 2;
    EXPECT_EQ(path.closed, c.closed) << c.id;
    EXPECT_GE(path.points.size(), c.points) << c.id;
    EXPECT_LE(path.points.size(), c.points + 5 * corners) << c.id;
    EXPECT_EQ((path.points.size() - c.points) % 5, 0u) << c.id;
  }
  // The arcs that are drawn as they come stay within 21 points: refresh's is the longest.
  auto refresh = capture_icon(93, kSide20, kTranslucentInk);
  EXPECT_EQ(as<PathShape>(refresh[0]).points.size(), 21u);
}

// A bar's two end points, recovered from its capsule (far end first).
std::array<Pos2, 2> bar_ends(const Shape& shape) {
  const auto& p = as<PathShape>(shape).points;
  return {(p[7] + p[13]) / 2.0f, (p[0] + p[6]) / 2.0f};
}

void expect_near(Pos2 got, Pos2 want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

TEST(IconGlyphs, TheSpinnerHasEightEqualRaysStartingOnTheXAxisTurningClockwise) {
  auto shapes = capture_icon(151, kSide20);
  ASSERT_EQ(signature(shapes), "BBBBBBBB");
  auto first = bar_ends(shapes[0]);
  expect_near(first[0], {14, 10}, 1e-4f, "first bar, inner end");
  expect_near(first[1], {17.2f, 10}, 1e-4f, "first bar, outer end");
  auto second = bar_ends(shapes[1]);
  expect_near(second[0], {12.8284f, 12.8284f}, 1e-4f, "second bar, inner end");
  expect_near(second[1], {15.0912f, 15.0912f}, 1e-4f, "second bar, outer end");
  for (const Shape& s : shapes) {
    auto ends = bar_ends(s);
    EXPECT_NEAR((ends[1] - ends[0]).length(), 3.2f, 1e-4f);
    EXPECT_NEAR((ends[0] - Pos2(10, 10)).length(), 4.0f, 1e-4f);
    EXPECT_EQ(as<PathShape>(s).fill, kInk);
  }
  // Nothing moves between frames.
  EXPECT_EQ(signature(capture_icon(151, kSide20)), signature(shapes));
  EXPECT_EQ(as<PathShape>(capture_icon(151, kSide20)[5]).points, as<PathShape>(shapes[5]).points);
}

TEST(IconGlyphs, TheGearOutlineFollowsItsThirtyTwoToothPoints) {
  auto shapes = capture_icon(195, kSide20, kTranslucentInk);
  ASSERT_EQ(signature(shapes), "OR");
  const auto& points = as<PathShape>(shapes[0]).points;
  ASSERT_EQ(points.size(), 32u * 6u);  // every tooth corner is rounded
  for (int k = 0; k < 8; ++k) {
    float theta = static_cast<float>(k) * std::numbers::pi_v<float> / 4.0f;
    const std::array<std::array<float, 2>, 4> tooth{
        {{-0.215f, 5.45f}, {-0.145f, 7.35f}, {0.145f, 7.35f}, {0.215f, 5.45f}}};
    for (int j = 0; j < 4; ++j) {
      Pos2 corner{10 + tooth[j][1] * std::cos(theta + tooth[j][0]), 10 + tooth[j][1] * std::sin(theta + tooth[j][0])};
      // The corner's six arc points stay within its rounding radius of it.
      for (int i = 0; i < 6; ++i) {
        Pos2 p = points[static_cast<std::size_t>((k * 4 + j) * 6 + i)];
        EXPECT_LT((p - corner).length(), 0.6f) << "tooth " << k << " corner " << j;
      }
    }
  }
  EXPECT_FLOAT_EQ(as<CircleShape>(shapes[1]).radius, 2.4f);
}

TEST(IconGlyphs, OpenCloudsEndSixPointEightApartWithTheArrowBetween) {
  for (int id : {208, 209}) {
    auto shapes = capture_icon(static_cast<IconId>(id), kSide20, kTranslucentInk);
    ASSERT_EQ(signature(shapes), "LBL") << id;
    const auto& cloud = as<PathShape>(shapes[0]).points;
    expect_near(cloud.front(), {6.6f, 14.2f}, 1e-5f, "left end");
    expect_near(cloud.back(), {13.4f, 14.2f}, 1e-5f, "right end");
    auto shaft = bar_ends(shapes[1]);
    EXPECT_FLOAT_EQ(shaft[0].x, 10);
    EXPECT_FLOAT_EQ(shaft[1].x, 10);
    EXPECT_LT(std::min(shaft[0].y, shaft[1].y), 14.2f);
    EXPECT_GT(std::max(shaft[0].y, shaft[1].y), 14.2f);
  }
  auto closed = capture_icon(207, kSide20, kTranslucentInk);
  ASSERT_EQ(signature(closed), "O");
  EXPECT_TRUE(as<PathShape>(closed[0]).closed);
}

TEST(IconGlyphs, DotOnlyGlyphsHaveNoStrokeAndFlooredDotsAtSide10) {
  for (int id : {18, 19, 21, 22}) {
    for (const Shape& s : capture_icon(static_cast<IconId>(id), Rect({0, 0}, {10, 10}))) {
      ASSERT_EQ(kind_of(s), 'D') << id;
      EXPECT_TRUE(as<CircleShape>(s).stroke.is_empty()) << id;
      EXPECT_FLOAT_EQ(as<CircleShape>(s).radius, 0.75f) << id;
    }
  }
}

TEST(IconGlyphs, TheDieAtSide10HasFlooredDotsAndARoundedBox) {
  auto shapes = capture_icon(86, Rect({0, 0}, {10, 10}));
  ASSERT_EQ(signature(shapes), "XDDDDD");
  EXPECT_EQ(as<RectShape>(shapes[0]).corner_radius, toolkit::CornerRadius::same(1));
  for (std::size_t i = 1; i < shapes.size(); ++i) EXPECT_FLOAT_EQ(as<CircleShape>(shapes[i]).radius, 0.75f);
}

TEST(IconGlyphs, TheScissorsRingsShrinkWithoutAFloor) {
  auto shapes = capture_icon(83, Rect({0, 0}, {10, 10}));
  ASSERT_EQ(signature(shapes), "RRBB");
  EXPECT_FLOAT_EQ(as<CircleShape>(shapes[0]).radius, 1.1f);
  EXPECT_FLOAT_EQ(as<CircleShape>(shapes[1]).radius, 1.1f);
}

TEST(IconGlyphs, PianoKeysRoundTheirCornersToWholePixels) {
  auto at20 = capture_icon(123, kSide20);
  ASSERT_EQ(signature(at20), "XBBBQQQ");
  const RectShape& frame = as<RectShape>(at20[0]);
  EXPECT_EQ(frame.rect, Rect({2.4f, 4.2f}, {17.6f, 15.8f}));  // the outer edge: stroke inside
  EXPECT_EQ(frame.stroke_kind, toolkit::StrokeKind::Inside);
  EXPECT_EQ(frame.corner_radius, toolkit::CornerRadius::same(2));
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(as<RectShape>(at20[i]).corner_radius, toolkit::CornerRadius::same(1));
  auto at16 = capture_icon(123, Rect({0, 0}, {16, 16}));
  for (std::size_t i = 4; i < 7; ++i) EXPECT_TRUE(as<RectShape>(at16[i]).corner_radius.is_zero());
}

TEST(IconGlyphs, TheMidiNotchIsStrokedOnItsEdge) {
  auto shapes = capture_icon(127, kSide20);
  ASSERT_EQ(signature(shapes), "RDDDDDC");
  const Shape& notch = shapes[6];
  EXPECT_EQ(as<RectShape>(notch).rect, Rect({8.6f, 15.2f}, {11.4f, 17}));
  Rect outer = ink_box(notch);
  EXPECT_NEAR(outer.min.x, 8.6f - 0.71f, 1e-5f);
  EXPECT_NEAR(outer.max.y, 17 + 0.71f, 1e-5f);
  expect_near(as<CircleShape>(shapes[2]).center, {7.1009f, 7.3009f}, 1e-5f, "second pin");
}

TEST(IconGlyphs, TheCommandKeySquareStaysSquareAtEverySize) {
  for (float side : {12.0f, 16.0f, 20.0f, 32.0f, 64.0f, 200.0f}) {
    auto shapes = capture_icon(153, Rect({0, 0}, {side, side}));
    ASSERT_EQ(kind_of(shapes.at(0)), 'C');
    EXPECT_TRUE(as<RectShape>(shapes[0]).corner_radius.is_zero()) << side;
  }
}

TEST(IconGlyphs, TheHooksEndWhereTheFirstEndTurnedByThirdsLands) {
  auto shapes = capture_icon(176, kSide20, kTranslucentInk);
  ASSERT_EQ(signature(shapes), "LLL");
  const std::array<Pos2, 3> ends{{{12.73f, 12.02f}, {7.838257f, 13.00425f}, {9.431743f, 8.275751f}}};
  for (std::size_t i = 0; i < 3; ++i) expect_near(as<PathShape>(shapes[i]).points.back(), ends[i], 1e-5f, "hook end");
}

TEST(IconGlyphs, TheBatteryAlwaysShowsOneLevel) {
  auto first = capture_icon(212, kSide20);
  auto again = capture_icon(212, kSide20);
  ASSERT_EQ(signature(first), "XBQ");
  EXPECT_EQ(as<RectShape>(first[2]).rect, Rect({4.8f, 8}, {11.4f, 12}));
  EXPECT_EQ(as<RectShape>(again[2]).rect, as<RectShape>(first[2]).rect);
}

TEST(IconGlyphs, TheCalloutDefaultsDraw) {
  // Tones 0 to 4 fall back to information, information, check, warning, alert.
  for (int id : {132, 132, 131, 133, 134}) EXPECT_FALSE(capture_icon(static_cast<IconId>(id), kSide20).empty()) << id;
}

}  // namespace
}  // namespace tambrelo::widgets
