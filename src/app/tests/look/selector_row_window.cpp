// The stage's selector row in a real window on the X server, through the
// OpenGL renderer, in both palettes: 1280 px wide with the audio popup open,
// and 700 px compact with the MIDI popup open, over device and port lists
// with long, CJK and default names. The frames are written beside the test
// program as selector-row-*.png for people to look at.

#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "gl_capture.hpp"
#include "ui/tests/stage/selector_scene.hpp"

namespace tambrelo {
namespace {

using toolkit::test::Picture;

constexpr int kHeight = 440;

void fill_lists(ui::test::SelectorScene& scene) {
  const std::string long_name = "Studio Monitor Bus With A Very Long Descriptive Name, 7.1 Surround (hw:3,0)";
  scene.status.output_devices = {{"Onboard Audio: Analog (hw:0,0)", true},
                                 {"default", false},
                                 {" DEFAULT ", false},
                                 {"pulse", false},
                                 {"\u5916\u90E8\u30B9\u30D4\u30FC\u30AB\u30FC (USB)", false},
                                 {long_name, false}};
  AudioOutputState::Ready ready;
  ready.device = "Onboard Audio: Analog (hw:0,0)";
  scene.status.output = {ready};
  scene.settings.preferred_audio_output = long_name;
  scene.status.output_scan = {OutputScanState::Failed{"the sound server did not answer"}};
  scene.status.midi_ports = {{"midi:Stage Keys 49 20:0", "Stage Keys 49 20:0"},
                             {"midi:\u9375\u76E4 \u30B3\u30F3\u30C8\u30ED\u30FC\u30E9\u30FC 24:0",
                              "\u9375\u76E4 \u30B3\u30F3\u30C8\u30ED\u30FC\u30E9\u30FC 24:0"},
                             {"midi:Pad One:Pad One MIDI In 28:0", "Pad One:Pad One MIDI In 28:0"},
                             {"midi:Workstation Keyboard With Many Zones And A Long Port Name 32:1",
                              "Workstation Keyboard With Many Zones And A Long Port Name 32:1"}};
  scene.status.midi = MidiInputStatus::connected("Stage Keys 49 20:0");
  scene.settings.preferred_midi_port = "midi:Stage Keys 49 20:0";
}

TEST(SelectorRowWindow, WideWithTheAudioPopupAndCompactWithTheMidiPopupInBothPalettes) {
  struct Shot {
    float width;
    bool compact;
    const char* cell;
    const char* name;
  };
  const Shot shots[] = {{1280.0f, false, "Audio output", "wide-audio"}, {700.0f, true, "MIDI input", "compact-midi"}};
  for (const Shot& shot : shots) {
    const int window_width = static_cast<int>(shot.width) + 20;
    toolkit::test::GlCapture capture("selector row", window_width, kHeight);
    ASSERT_TRUE(capture.ok()) << capture.error();
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
      const std::string name = std::string(shot.name) + (mode == ThemeMode::Dark ? "-dark" : "-light");
      SCOPED_TRACE(name);
      ui::test::SelectorScene scene;
      scene.harness.set_screen_size({static_cast<float>(window_width), static_cast<float>(kHeight)});
      ASSERT_TRUE(install_app_fonts(scene.harness.ctx(), find_cjk_fallback_font()))
          << "scripts/deps.sh installs fonts-noto-cjk";
      scene.palette = install_app_theme(scene.harness.ctx(), mode, 1.0f, false);
      scene.width = shot.width;
      scene.compact = shot.compact;
      fill_lists(scene);
      scene.open(shot.cell);
      scene.harness.move_pointer({5.0f, kHeight - 5.0f});
      scene.frame();
      const Picture px =
          capture.replay(scene.harness.primitives(), 1.0f, scene.palette.background, scene.harness.texture_history());
      EXPECT_TRUE(px.gl_ok);
      EXPECT_TRUE(px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/selector-row-" + name + ".png"));

      // The card's fill beside the first drop-down, the page's below it.
      const auto dropdown = scene.dropdown(shot.cell);
      ASSERT_TRUE(dropdown);
      const toolkit::Color32 card = scene.palette.is_dark() ? scene.palette.surface : scene.palette.card;
      toolkit::test::expect_rgb_near(
          px.at(static_cast<int>(dropdown->rect.min.x) - 2, static_cast<int>(dropdown->rect.min.y) + 3), card, "card",
          2);
      toolkit::test::expect_rgb_near(px.at(window_width - 4, kHeight - 4), scene.palette.background, "page", 2);
      // The popup hangs below its button and holds the entries.
      const auto entries = scene.options();
      ASSERT_GE(entries.size(), 4u);
      EXPECT_GE(entries.front().rect.min.y, dropdown->rect.max.y);
      EXPECT_LE(entries.back().rect.max.y, static_cast<float>(kHeight));
      for (const auto& e : entries) EXPECT_NEAR(e.rect.height(), 34.0f, 0.01f) << e.info.label;
    }
  }
}

}  // namespace
}  // namespace tambrelo
