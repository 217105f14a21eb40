// The deck's controls in a real window on the X server, through the OpenGL
// renderer: the bay and the keyboard panel where the deck places them at
// 1280 x 720, and the compact strip's rows at 700 x 500, in both palettes
// with the latch off and on. The frames go beside the test program as
// deck-controls-*.png and compact-strip-*.png for people to look at.

#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "gl_capture.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/computer_controls.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo {
namespace {

using toolkit::Rect;
using toolkit::Region;
using toolkit::test::Picture;

struct Fixture {
  AppSettings settings;
  KeyboardSnapshot keyboard;
  UiDraft draft;
  UiPassOutput out;
  UiFrameContext frame() {
    UiFrameContext f;
    f.settings = &settings;
    f.keyboard = &keyboard;
    return f;
  }
};

toolkit::Color32 deck_fill(const AppPalette& p) { return p.is_dark() ? p.surface : p.card; }

// A child region over a rectangle of the root.
template <class F>
void in_rect(Region& root, Rect r, std::string_view id, F&& f) {
  root.scope_builder(toolkit::RegionBuilder{}.with_id_salt(toolkit::Id::make(id)).with_max_rect(r), f);
}

// The deck's frame and the two regions it gives the controls, as the stage
// lays them out at this width (its display slot left empty here).
struct DeckPlaces {
  Rect deck, centre, bay;
};
DeckPlaces deck_places(float left, float top, float w) {
  const float k = std::min(0.44f * w, 260.0f);
  const float display = std::clamp(0.29f * w, 220.0f, 370.0f);
  const float right = left + w;
  const float s = w >= 760.0f ? left + 12.0f + display + 16.0f : left + 14.0f;
  return {Rect::from_min_size({left, top}, {w, 88.0f}),
          Rect({s, top + 9.0f}, {std::max(s + 120.0f, right - k - 34.0f), top + 79.0f}),
          Rect({right - k - 12.0f, top + 9.0f}, {right - 12.0f, top + 79.0f})};
}

TEST(DeckControlsWindow, TheBayThePanelAndTheCompactStripInBothPalettesWithTheLatchOffAndOn) {
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    for (bool latched : {false, true}) {
      const std::string name = std::string(mode == ThemeMode::Dark ? "dark" : "light") + (latched ? "-on" : "-off");
      SCOPED_TRACE(name);
      const ui::AppStrings& strings = ui::app_strings(UiLocale::English);

      // The full deck.
      {
        toolkit::test::GlCapture capture("deck controls", 1280, 720);
        ASSERT_TRUE(capture.ok()) << capture.error();
        toolkit::Context ctx;
        install_app_fonts(ctx, std::nullopt);
        const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
        Fixture fx;
        fx.draft.sustain_latched = latched ? 1 : 0;
        fx.settings.show_note_labels = true;
        const DeckPlaces places = deck_places(10.0f, 60.0f, 1260.0f);
        Picture px = capture.draw(ctx, [&](toolkit::Context& c) {
          toolkit::Painter bg = c.layer_painter(toolkit::LayerId::background());
          bg.rect_filled(c.screen_rect(), {}, palette.background);
          bg.rect(places.deck, toolkit::CornerRadius::same(12), deck_fill(palette),
                  toolkit::Stroke(1.0f, palette.border), toolkit::StrokeKind::Inside);
          const float bay_left = places.bay.min.x;
          bg.line_segment({bay_left - 10.0f, places.deck.min.y + 14.0f}, {bay_left - 10.0f, places.deck.max.y - 14.0f},
                          toolkit::Stroke(1.0f, palette.border));
          Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                      c.style());
          const UiFrameContext f = fx.frame();
          in_rect(root, places.centre, "deck-center-controls",
                  [&](Region& r) { ui::show_computer_controls(r, strings, palette, f, fx.out.ui_actions); });
          in_rect(root, places.bay, "studio-controls-bay", [&](Region& r) {
            ui::studio_controls_bay(r, palette, strings, f, fx.draft, fx.out.ui_actions, fx.out.performance_actions);
          });
        });
        ASSERT_TRUE(px.gl_ok);
        EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/deck-controls-" + name + ".png"));
        toolkit::test::expect_rgb_near(px.at(5, 5), palette.background, "panel", 2);
        toolkit::test::expect_rgb_near(px.at(30, 100), deck_fill(palette), "deck", 2);
        // The pedal button's body, left of the pedal: its resting base, or
        // that base leaning toward violet when latched.
        const bool dark = palette.is_dark();
        const toolkit::Color32 base = dark ? ui::mix_color(palette.background, palette.surface_raised, 0.68f)
                                           : ui::mix_color(palette.card, palette.surface, 0.58f);
        const toolkit::Color32 body = latched ? ui::mix_color(base, palette.violet, dark ? 0.22f : 0.13f) : base;
        toolkit::test::expect_rgb_near(px.at(1146, 80), body, "sustain body", 2);
      }

      // The compact strip: both rows side by side.
      {
        toolkit::test::GlCapture capture("compact strip", 700, 500);
        ASSERT_TRUE(capture.ok()) << capture.error();
        toolkit::Context ctx;
        install_app_fonts(ctx, std::nullopt);
        const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
        Fixture fx;
        fx.draft.sustain_latched = latched ? 1 : 0;
        Picture px = capture.draw(ctx, [&](toolkit::Context& c) {
          toolkit::Painter bg = c.layer_painter(toolkit::LayerId::background());
          bg.rect_filled(c.screen_rect(), {}, palette.background);
          Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(),
                      Rect::from_min_size({8.0f, 60.0f}, {684.0f, 432.0f}), c.screen_rect(), c.style());
          const UiFrameContext f = fx.frame();
          toolkit::Frame::none()
              .with_fill(deck_fill(palette))
              .with_stroke(toolkit::Stroke(1.0f, palette.border))
              .with_corner_radius(toolkit::CornerRadius::same(10))
              .with_inner_margin({8.0f, 8.0f, 5.0f, 5.0f})
              .show(root, [&](Region& strip) {
                // The stage gives the strip one line 26 px high.
                strip.allocate_region_with_layout({strip.available_width(), 26.0f},
                                                  toolkit::Layout::left_to_right(toolkit::Align::Center),
                                                  [&](Region& line) {
                  line.set_item_spacing({6.0f, 4.0f});
                  ui::octave_velocity_row(line, palette, strings, f, fx.out.ui_actions);
                  widgets::vertical_divider(line);
                  ui::volume_row(line, palette, strings, f, fx.draft, fx.out.ui_actions, fx.out.performance_actions);
                });
              });
        });
        ASSERT_TRUE(px.gl_ok);
        EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/compact-strip-" + name + ".png"));
        toolkit::test::expect_rgb_near(px.at(5, 5), palette.background, "panel", 2);
      }
    }
  }
}

}  // namespace
}  // namespace tambrelo
