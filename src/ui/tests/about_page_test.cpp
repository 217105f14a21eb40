/*
 * Drives the about modal through a headless harness and checks its measures, colours and
 * behaviour. An AboutScene keeps the frame records, strings and draft between frames, as the
 * application would, and each run draws the modal once. Tests queue a click or key, run a frame,
 * and then read the draft, the path the modal returned, or the shapes and accessible nodes of that
 * frame. Positions for clicks come from an earlier frame, so a scene has to be settled before it
 * is clicked.
 */
#include "ui/about/about_page.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tambrelo/widgets/components/modal/modal.hpp"

#include "chrome_scene.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;

TEST(AboutPage, CapabilityGridColumns) {
  // Width, columns and column width. Two columns start at 420 px and share what an 8 px gap
  // leaves: (420 - 8) / 2 = 206 and (900 - 8) / 2 = 446. At 100 px the single column keeps its
  // minimum of 160 px and is wider than the room.
  const std::tuple<float, int, float> cases[] = {
      {419.0f, 1, 419.0f}, {420.0f, 2, 206.0f}, {100.0f, 1, 160.0f}, {900.0f, 2, 446.0f}};
  for (const auto& [width, columns, column] : cases) {
    const BentoGrid g = capability_grid(width);
    EXPECT_EQ(g.columns, columns) << width;
    EXPECT_FLOAT_EQ(g.column_width, column) << width;
  }
}

TEST(AboutPage, TileAndHeaderFillsAndTheFirstIconInBothPalettes) {
  const AppPalette dark = AppPalette::dark();
  const AppPalette light = AppPalette::light();
  EXPECT_EQ(bento_fill(dark), Color32::from_rgb(0x11, 0x13, 0x19));
  EXPECT_EQ(bento_fill(light), Color32::from_rgb(0xF6, 0xF7, 0xFB));
  EXPECT_EQ(about_header_fill(dark), Color32::from_rgb(0x11, 0x13, 0x1A));
  EXPECT_EQ(about_header_fill(light), Color32::from_rgb(0xF8, 0xF9, 0xFC));
  // In the light palette the first icon is the palette's own violet; in the dark one it is checked
  // against a literal colour.
  EXPECT_EQ(bento_icon_color(dark, capability_tiles(dark, english())[0].accent), Color32::from_rgb(0xA8, 0x85, 0xF8));
  EXPECT_EQ(bento_icon_color(light, capability_tiles(light, english())[0].accent), light.violet);
  EXPECT_EQ(product_version(), "v0.1.8");
}

// The state that outlives a frame, with the about page open and a notice path set. Tests change
// the members between frames to play the part of the application.
struct AboutScene {
  Harness h;
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  AppStrings strings = english();
  UiDraft draft;
  std::vector<std::string> opened;  // of the last frame
  explicit AboutScene(toolkit::Vec2 size = {1280, 720}) : h(make_harness(size)) {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::About);
    records.frame.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
  }
  void run() {
    // Cleared first, so the list tells what this frame asked for and a repeated request would show
    // up in the next one.
    opened.clear();
    h.run([&](toolkit::Context& ctx) {
      if (auto t = about_modal(ctx, palette, strings, records.frame, draft)) opened.push_back(*t);
    });
  }
  void settle() {
    // Several frames, because immediate-mode layout may place things by sizes measured in an
    // earlier pass.
    for (int i = 0; i < 3; ++i) run();
  }
};

TEST(AboutModal, OneClickOnTheNoticeButtonAsksForExactlyOneOpen) {
  AboutScene s;
  s.settle();
  ASSERT_TRUE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_TRUE(painted(s.h, "Tambrelo"));
  EXPECT_TRUE(painted(s.h, "v0.1.8"));
  EXPECT_TRUE(painted(s.h, "FREE"));
  EXPECT_TRUE(painted(s.h, "4 Sound Engines"));
  s.h.click(centre_of(s.h, "Open bundled NOTICE"));
  s.run();
  EXPECT_EQ(s.opened, std::vector<std::string>{"/opt/tambrelo/bank/NOTICE"});
  // A second frame without input shows that the request is made once and not repeated while the
  // modal stays open.
  s.run();
  EXPECT_TRUE(s.opened.empty());
  EXPECT_FALSE(painted(s.h, "The operating system could not open this NOTICE file."));
  // The modal only returns the path; the outcome comes back through the frame record, which the
  // test sets by hand.
  s.records.frame.open_failed = true;
  s.settle();
  const auto texts = painted_texts(s.h);
  EXPECT_TRUE(painted(s.h, "The operating system could not open this NOTICE file.")) << ::testing::PrintToString(texts);
}

TEST(AboutModal, WithoutANoticePathNeitherButtonNorCallout) {
  AboutScene s;
  s.records.frame.notice_path.reset();
  // Set on purpose: without a path even a recorded failure must not bring up the callout.
  s.records.frame.open_failed = true;
  s.settle();
  EXPECT_FALSE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_FALSE(painted(s.h, "The operating system could not open this NOTICE file."));
}

TEST(AboutModal, TheMakersSectionHidesTheOverview) {
  AboutScene s;
  s.settle();
  // The arrow belongs to the link's text and tells it apart from the tab, which carries the name
  // alone.
  s.h.click(centre_of(s.h, "Quorvane Software →"));
  s.run();
  EXPECT_EQ(s.draft.about_section, 1);
  // The click's own frame may still have painted the overview, so the texts are checked only after
  // more frames.
  s.settle();
  EXPECT_FALSE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_FALSE(painted(s.h, "4 Sound Engines"));
  EXPECT_TRUE(painted(s.h, "Tambrelo · Quorvane Software"));
  s.h.click(centre_of(s.h, "About"));
  s.settle();
  EXPECT_EQ(s.draft.about_section, 0);
  EXPECT_TRUE(painted(s.h, "Open bundled NOTICE"));
}

TEST(AboutModal, ALongCreditIsCutBeforeTheButtonWhichKeepsItsWidth) {
  AboutScene s;
  const std::string long_credit(400, 'x');
  // Far longer than the row can hold, so the credit has to give way and not the button.
  s.strings.entries[117] = long_credit;
  s.settle();
  const std::optional<toolkit::AccessNode> button = node(s.h, "Open bundled NOTICE");
  ASSERT_TRUE(button.has_value());
  EXPECT_GE(button->rect.width(), 116.0f);
  bool cut = false;
  for (const std::string& t : painted_texts(s.h)) {
    if (t.starts_with("xxx")) {
      cut = true;
      EXPECT_TRUE(t.ends_with("…")) << t;
    }
  }
  // Without this flag the test would pass if no text starting with the credit had been painted at
  // all.
  EXPECT_TRUE(cut);
}

TEST(AboutModal, EscapeClosesItAndWithTheSettingsOpenNoModalIsDrawn) {
  AboutScene s;
  s.settle();
  s.h.key_press(toolkit::Key::Escape);
  s.run();
  EXPECT_EQ(s.draft.open_page, static_cast<std::uint8_t>(OverlayKind::None));
  // Opened by a click outside it, it stays; a later click outside closes it.
  s.draft.open_page = static_cast<std::uint8_t>(OverlayKind::About);
  // The page was opened by hand and no frame has run since, so this click falls in the modal's
  // first frame, like the one that opened it.
  s.h.click({5.0f, 5.0f});
  s.run();
  EXPECT_EQ(s.draft.open_page, static_cast<std::uint8_t>(OverlayKind::About));
  // Once the modal has been drawn for some frames, the same click counts as a new one and closes
  // it.
  s.settle();
  s.h.click({5.0f, 5.0f});
  s.run();
  EXPECT_EQ(s.draft.open_page, static_cast<std::uint8_t>(OverlayKind::None));
  // The scene still calls about_modal, which has to draw nothing while the draft names another
  // page.
  s.draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
  s.settle();
  EXPECT_FALSE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_FALSE(painted(s.h, "About"));
}

// The colours the frame painted with at points inside the rectangle.
std::vector<Color32> colours_in(const Harness& h, Rect r) {
  std::vector<Color32> out;
  // A shape counts as inside by a single point: a path's or mesh's first, a segment's start or a
  // circle's centre. Rectangles and texts are passed over, so a tile's own fill is not reported as
  // an icon colour.
  auto at = [&](toolkit::Pos2 p, std::initializer_list<Color32> colours) {
    if (r.contains(p)) out.insert(out.end(), colours);
  };
  for (const toolkit::ClippedShape& c : h.shapes()) {
    if (const auto* p = std::get_if<toolkit::PathShape>(&c.shape); p && !p->points.empty()) {
      at(p->points.front(), {p->fill, p->stroke.color});
    } else if (const auto* g = std::get_if<toolkit::SegmentShape>(&c.shape)) {
      at(g->points[0], {g->stroke.color});
    } else if (const auto* o = std::get_if<toolkit::CircleShape>(&c.shape)) {
      at(o->center, {o->fill, o->stroke.color});
    } else if (const auto* m = std::get_if<toolkit::Mesh>(&c.shape); m && !m->vertices.empty()) {
      at(m->vertices.front().pos, {m->vertices.front().color});
    }
  }
  return out;
}

TEST(AboutModal, PaintsTheTilesHeaderAndFirstIconInTheirColours) {
  struct Case {
    AppPalette palette;
    Color32 tile, header, icon;
  };
  const Case cases[] = {
      {AppPalette::dark(), Color32::from_rgb(0x11, 0x13, 0x19), Color32::from_rgb(0x11, 0x13, 0x1A),
       Color32::from_rgb(0xA8, 0x85, 0xF8)},
      {AppPalette::light(), Color32::from_rgb(0xF6, 0xF7, 0xFB), Color32::from_rgb(0xF8, 0xF9, 0xFC),
       AppPalette::light().violet},
  };
  for (const Case& c : cases) {
    AboutScene s;
    s.palette = c.palette;
    s.settle();
    std::vector<Rect> tiles;
    int headers = 0;
    for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(s.h)) {
      // The colours must match exactly: in the dark palette tile and header differ by one step of
      // blue, 0x19 against 0x1A. The height and the corner radius narrow the matches further.
      if (r.fill == c.tile && r.rect.height() == 46.0f) tiles.push_back(r.rect);
      if (r.fill == c.header && r.corner_radius == toolkit::CornerRadius::same(12)) ++headers;
    }
    // Stops the test here if a tile is missing, since tiles[0] is read below.
    ASSERT_EQ(tiles.size(), 3u) << "three tiles in " << (c.palette.is_dark() ? "dark" : "light");
    EXPECT_EQ(headers, 1);
    // A 28 px square centred 24 px from the tile's left edge, so it covers 10 to 38 px, where the
    // icon is painted.
    const Rect badge = Rect::from_center_size({tiles[0].min.x + 24.0f, tiles[0].center().y}, {28.0f, 28.0f});
    const std::vector<Color32> icon = colours_in(s.h, badge);
    EXPECT_NE(std::find(icon.begin(), icon.end(), c.icon), icon.end()) << ::testing::PrintToString(icon.size());
  }
}

// The modal's card: the largest crisp frame with 12 px corners.
Rect modal_card(const Harness& h) {
  // Starts empty, so a frame without a matching shape yields an empty rectangle. Shadows are left
  // out by their blur, and of equal areas the first painted is kept.
  Rect card{{0, 0}, {0, 0}};
  for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(h)) {
    if (r.corner_radius == toolkit::CornerRadius::same(12) && r.blur_width == 0.0f &&
        r.rect.width() * r.rect.height() > card.width() * card.height()) {
      card = r.rect;
    }
  }
  return card;
}

TEST(AboutModal, IsAsWideAsTheRoomUpTo780AndAtMost520High) {
  for (const toolkit::Vec2 size :
       {toolkit::Vec2{1280, 720}, toolkit::Vec2{860, 720}, toolkit::Vec2{700, 500}, toolkit::Vec2{200, 400}}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    AboutScene s(size);
    s.settle();
    // Taken from the modal's insets and not from the screen, so the expected width follows the
    // margins. A room of 1000 px would give 780, one of 150 px all 150.
    const float room = widgets::modal_insets(s.h.ctx()).width();
    const Rect card = modal_card(s.h);
    EXPECT_FLOAT_EQ(card.width(), std::max(std::min(780.0f, room), std::min(180.0f, room))) << "room " << room;
    EXPECT_LE(card.height(), 520.0f);
    EXPECT_GE(card.min.x, 0.0f);
    EXPECT_LE(card.max.x, size.x);
  }
}

TEST(AboutModal, TheTabStripEndsAboveTheHeaderCard) {
  for (const std::uint8_t section : {0, 1}) {
    AboutScene s;
    s.draft.about_section = section;
    s.settle();
    const std::optional<toolkit::AccessNode> tab = node(s.h, "Quorvane Software");
    ASSERT_TRUE(tab.has_value());
    // Whatever comes under the strip (the header card, or the maker's name)
    // starts below it, 2 px down.
    const Rect card = modal_card(s.h);
    // Infinity stands for nothing found. It passes the lower bound below but fails the upper one,
    // so an empty search cannot go unnoticed.
    float below = std::numeric_limits<float>::infinity();
    auto consider = [&](Rect r) {
      // Keeps what is centred below the tab, ends above the card's bottom edge and is narrower
      // than the card. That leaves out the card itself and larger shapes such as a backdrop.
      if (r.center().y > tab->rect.max.y && r.max.y < card.max.y - 1.0f && r.width() < card.width() - 1.0f) {
        below = std::min(below, r.min.y);
      }
    };
    for (const toolkit::RectShape& r : shapes_of<toolkit::RectShape>(s.h)) consider(r.rect);
    for (const toolkit::TextShape& t : shapes_of<toolkit::TextShape>(s.h)) {
      consider(Rect::from_min_size(t.pos, t.galley->size));
    }
    // The hundredth of a pixel allows for float rounding. The next check bounds the gap from
    // above, so content pushed far down fails too.
    EXPECT_GE(below, tab->rect.max.y + 2.0f - 0.01f) << "section " << int(section);
    EXPECT_LT(below, tab->rect.max.y + 20.0f) << "section " << int(section);
  }
}

TEST(AboutModal, KeepsItsSizeAndPlaceAcrossItsTabs) {
  // The card on one tab, then on the other after a click on it.
  auto both_tabs = [](AboutScene& s, std::uint8_t first) {
    s.draft.about_section = first;
    s.settle();
    const Rect before = modal_card(s.h);
    s.h.click(centre_of(s.h, first == 0 ? "Quorvane Software" : "About"));
    s.settle();
    EXPECT_EQ(s.draft.about_section, first == 0 ? 1 : 0);
    return std::pair{before, modal_card(s.h)};
  };
  for (const std::uint8_t first : {0, 1}) {
    SCOPED_TRACE(first == 0 ? "the overview first" : "the maker's tab first, as the last opening left it");
    AboutScene s;
    const auto [before, after] = both_tabs(s, first);
    EXPECT_EQ(before, after);
  }
  // Narrow, the tiles take one column and the overview is taller; widened,
  // the modal takes the overview's new height on both tabs, with no room
  // left over from before.
  AboutScene s({440, 720});
  s.settle();
  const float narrow = modal_card(s.h).height();
  s.h.set_screen_size({1280, 720});
  const auto [before, after] = both_tabs(s, 0);
  // Also confirms the premise: had the narrow card not been taller, the comparison could not
  // reveal a height left over from it.
  EXPECT_LT(before.height(), narrow);
  EXPECT_EQ(before, after);
  // A scene that was never narrow gives the reference, so position and size must both match those
  // of a first opening at this screen size.
  AboutScene fresh;
  fresh.settle();
  EXPECT_EQ(before, modal_card(fresh.h));
}

}  // namespace
}  // namespace tambrelo::ui
