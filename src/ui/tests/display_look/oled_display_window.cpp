// The stage display in a real window on the X server, through the OpenGL
// renderer: at rest, with a C major chord held and the pedal down, with
// thirteen keys of which the pedal keeps three, and the chord as the
// software host draws it, in both palettes. The frames are put together into
// oled-display.png beside the test program for people to look at; colours
// are checked at known places.

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/stage_display.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Vec2;
using toolkit::test::ink;
using toolkit::test::Picture;
using toolkit::test::Rgb;

constexpr int kWidth = 360;
constexpr int kHeight = 100;
const Rect kSlot({10, 8}, {350, 92});
const Rect kInner = kSlot.expand2({-9, -6});

enum class Scene { Rest, Chord, Thirteen, SoftwareChord };
constexpr std::array<Scene, 4> kScenes = {Scene::Rest, Scene::Chord, Scene::Thirteen, Scene::SoftwareChord};

KeyboardSnapshot keys_of(Scene scene) {
  KeyboardSnapshot s;
  auto press = [&](std::initializer_list<std::uint8_t> notes, KeyDrawState state, float velocity) {
    for (std::uint8_t n : notes)
      s.keys[n - 21] = {velocity, std::uint8_t(state == KeyDrawState::Sounding), state, {0, 0}};
  };
  switch (scene) {
    case Scene::Rest: break;
    case Scene::Chord:
    case Scene::SoftwareChord:
      press({60, 64, 67}, KeyDrawState::Sounding, 0.8f);
      s.pedal_down = true;
      break;
    case Scene::Thirteen:
      press({33, 40, 45, 52, 57, 64, 69, 76, 81, 88}, KeyDrawState::Sounding, 0.7f);
      press({28, 36, 96}, KeyDrawState::Sustained, 0.5f);
      break;
  }
  return s;
}

void paste(Picture& sheet, const Picture& px, int col, int row) {
  for (int y = 0; y < px.height; ++y) {
    auto from = px.rgba.begin() + static_cast<std::ptrdiff_t>(y * px.width * 4);
    auto to = sheet.rgba.begin() + static_cast<std::ptrdiff_t>(((row * kHeight + y) * sheet.width + col * kWidth) * 4);
    std::copy(from, from + px.width * 4, to);
  }
}

TEST(OledDisplayWindow, BothLooksAtRestWithAChordAndManyKeys) {
  toolkit::test::GlCapture capture("stage display", kWidth, kHeight);
  ASSERT_TRUE(capture.ok()) << capture.error();
  Picture sheet{kWidth * 4, kHeight * 2, std::vector<std::uint8_t>(kWidth * 4 * kHeight * 2 * 4)};
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    for (std::size_t col = 0; col < kScenes.size(); ++col) {
      const Scene scene = kScenes[col];
      SCOPED_TRACE(::testing::Message() << (mode == ThemeMode::Dark ? "dark" : "light") << " scene " << col);
      const bool software = scene == Scene::SoftwareChord;
      // A fresh context: every transition starts at its target.
      toolkit::Context ctx;
      install_app_fonts(ctx, std::nullopt);
      const AppPalette palette = install_app_theme(ctx, mode, 1.0f, software);
      const KeyboardSnapshot keyboard = keys_of(scene);
      AppSettings settings;
      UiFrameContext frame;
      frame.keyboard = &keyboard;
      frame.settings = &settings;
      frame.software_host = software;
      GlowColors glow;

      Picture px = capture.draw(ctx, [&](toolkit::Context& c) {
        toolkit::Region root(c, toolkit::Id::make(std::string_view("display-window")), toolkit::LayerId::background(),
                             kSlot, c.screen_rect(), c.style());
        const PatchWeights w = patch_morph(c, PatchId::StudioGrand, software);
        glow = patch_glow_colors(w, palette);
        stage_display(root, palette, frame, patch_texts(app_strings(UiLocale::English), PatchId::StudioGrand),
                      "Studio Grand · Sampled", w, glow, kSlot.size());
      });
      EXPECT_TRUE(px.gl_ok);
      paste(sheet, px, static_cast<int>(col), mode == ThemeMode::Dark ? 0 : 1);

      // The screen's own fill; every host lays the same wash or halo on it.
      const Color32 base =
          palette.is_dark() ? Color32::from_rgb(0x09, 0x0A, 0x0E) : mix_color(palette.card, palette.surface, 0.34f);
      // Outside the display: the window's own fill.
      toolkit::test::expect_rgb_near(px.at(3, 3), ctx.style()->visuals.panel_fill, "around", 1);
      // The halo lights the bottom left in the primary's direction (violet:
      // more blue than green), on the software host too.
      if (palette.is_dark()) {
        const Rgb halo =
            px.at(static_cast<int>(kSlot.min.x + 0.24f * kSlot.width()), static_cast<int>(kSlot.max.y) - 3);
        EXPECT_GT(halo.b, base.b + 8) << "halo";
        EXPECT_GT(halo.b, halo.g);
      }
      // The title puts ink down.
      EXPECT_GT(ink(px, Rect(kInner.min, kInner.min + Vec2(60, 15)), base), 2000);
      if (scene == Scene::Chord || scene == Scene::SoftwareChord) {
        // The dot of C4 at velocity 0.8, white at its core in the dark look.
        const float x = kInner.min.x + 39.0f / 87.0f * kInner.width();
        const float baseline = kInner.max.y - 13.0f;
        const float y = baseline - (0.8f * 0.68f + 0.24f) * std::max(baseline - (kInner.min.y + 18.0f), 14.0f);
        const Rgb dot = px.at(static_cast<int>(x), static_cast<int>(y));
        if (palette.is_dark()) {
          EXPECT_GT(dot.r + dot.g + dot.b, 3 * 220) << "dot core";
        } else {
          // The light look's core is white on a near-white panel: look at
          // the coloured ring around it.
          const Rgb ring = px.at(static_cast<int>(x) + 2, static_cast<int>(y));
          const Rgb at = palette.is_dark() ? dot : ring;
          EXPECT_GT(std::abs(at.r - base.r) + std::abs(at.g - base.g) + std::abs(at.b - base.b), 60) << "dot";
        }
        // The badge's text at the top right.
        EXPECT_GT(ink(px, Rect({kInner.max.x - 52, kInner.min.y}, {kInner.max.x, kInner.min.y + 14}), base), 2000);
      }
    }
  }
  EXPECT_TRUE(sheet.write_png(std::string(TAMBRELO_UI_PICTURE_DIR) + "/oled-display.png"));
}

}  // namespace
}  // namespace tambrelo::ui
