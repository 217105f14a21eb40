#include "ui/about/about_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chrome_scene.hpp"

namespace tambrelo::ui {
namespace {

using namespace test;
using toolkit::Color32;

TEST(AboutPage, CapabilityGridColumns) {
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
  EXPECT_EQ(bento_icon_color(dark, capability_tiles(dark, english())[0].accent), Color32::from_rgb(0xA8, 0x85, 0xF8));
  EXPECT_EQ(bento_icon_color(light, capability_tiles(light, english())[0].accent), light.violet);
  EXPECT_EQ(product_version(), "v0.1.8");
}

struct AboutScene {
  Harness h = make_harness({1280, 720});
  FrameRecords records;
  AppPalette palette = AppPalette::dark();
  AppStrings strings = english();
  UiDraft draft;
  std::vector<std::string> opened;  // of the last frame
  AboutScene() {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::About);
    records.frame.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
  }
  void run() {
    opened.clear();
    h.run([&](toolkit::Context& ctx) {
      if (auto t = about_modal(ctx, palette, strings, records.frame, draft)) opened.push_back(*t);
    });
  }
  void settle() {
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
  s.run();
  EXPECT_TRUE(s.opened.empty());
  EXPECT_FALSE(painted(s.h, "The operating system could not open this NOTICE file."));
  s.records.frame.open_failed = true;
  s.settle();
  const auto texts = painted_texts(s.h);
  EXPECT_TRUE(painted(s.h, "The operating system could not open this NOTICE file.")) << ::testing::PrintToString(texts);
}

TEST(AboutModal, WithoutANoticePathNeitherButtonNorCallout) {
  AboutScene s;
  s.records.frame.notice_path.reset();
  s.records.frame.open_failed = true;
  s.settle();
  EXPECT_FALSE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_FALSE(painted(s.h, "The operating system could not open this NOTICE file."));
}

TEST(AboutModal, TheMakersSectionHidesTheOverview) {
  AboutScene s;
  s.settle();
  s.h.click(centre_of(s.h, "Quorvane Software →"));
  s.run();
  EXPECT_EQ(s.draft.about_section, 1);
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
  s.h.click({5.0f, 5.0f});
  s.run();
  EXPECT_EQ(s.draft.open_page, static_cast<std::uint8_t>(OverlayKind::About));
  s.settle();
  s.h.click({5.0f, 5.0f});
  s.run();
  EXPECT_EQ(s.draft.open_page, static_cast<std::uint8_t>(OverlayKind::None));
  s.draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
  s.settle();
  EXPECT_FALSE(painted(s.h, "Open bundled NOTICE"));
  EXPECT_FALSE(painted(s.h, "About"));
}

}  // namespace
}  // namespace tambrelo::ui
