// The settings pages and the About modal in a real window on the X server,
// through the OpenGL renderer, at 1280 x 720 in both palettes: the Audio
// output section with a ready and with a failed output, the Diagnostics
// section of a busy runtime, and the About modal. The frames are written
// beside the test program as pages-*.png for people to look at.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/tests/chrome_scene.hpp"

namespace tambrelo {
namespace {

using toolkit::test::GlCapture;
using toolkit::test::Picture;

enum class Page { AudioReady, AudioFailed, Diagnostics, About };

struct Scene {
  ui::test::FrameRecords records;
  ui::AboutIcons icons;
  std::optional<std::string> font_note = std::string("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  std::optional<std::string> no_note;
  std::vector<AudioDeviceEntry> devices;

  Scene(toolkit::Context& ctx, Page page) : icons(ui::load_about_icons(ctx)) {
    records.frame.app.icons = &icons;
    records.settings.audio_buffer_frames = 512;
    records.output = ui::test::FrameRecords::ready(48000, 6, "Onboard Audio: Analog (hw:0,0)");
    records.frame.notice_path = std::filesystem::path("/opt/tambrelo/bank/NOTICE");
    records.frame.font_note = &font_note;
    records.frame.settings_load_note = &no_note;
    records.frame.settings_save_note = &no_note;
    if (page == Page::AudioFailed) {
      records.output = AudioOutputState::failed("the device is busy");
      records.status.output_scan.value = OutputScanState::Failed{"the sound server went away"};
      records.frame.device_scan = &records.status.output_scan;
    }
    if (page == Page::Diagnostics) {
      RuntimeDiagnostics& d = records.diagnostics;
      d.blocks_rendered = std::numeric_limits<std::uint64_t>::max();
      d.overrun_blocks = 3;
      d.stream_active_streams = 5;
      d.opens_completed = 3;
      d.open_attempts = 1;
      d.retry_in_ms = 500;
      d.retry_held = true;
      d.scan_running = true;
      d.output_stream_generation = 4;
      d.resyncs_completed = 1;
      d.resyncs_started = 2;
      records.status.midi = MidiInputStatus::connected("midi:Stage Keys 49 20:0");
    }
  }
};

void shoot(GlCapture& capture, ThemeMode mode, Page page, const std::string& name) {
  toolkit::Context ctx;
  install_app_fonts(ctx, std::nullopt);
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
  Scene scene(ctx, page);
  UiDraft draft;
  draft.open_page = static_cast<std::uint8_t>(page == Page::About ? OverlayKind::About : OverlayKind::Settings);
  draft.settings_section = page == Page::Diagnostics ? 3 : 1;
  toolkit::RawInput input;
  input.viewport.focused = true;
  input.focused = true;
  auto ui = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(),
                         c.screen_rect(), c.style());
    show_workspace(root, palette, scene.records.frame, draft, WindowHooks{});
  };
  for (int i = 0; i < 3; ++i) capture.draw(ctx, ui, input);
  const Picture picture = capture.draw(ctx, ui, input);
  EXPECT_TRUE(picture.gl_ok);
  EXPECT_TRUE(picture.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/pages-" + name + ".png"));
}

TEST(PagesWindow, AudioDiagnosticsAndAboutInBothPalettes) {
  GlCapture capture("pages", 1280, 720);
  ASSERT_TRUE(capture.ok()) << capture.error();
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    const std::string theme = mode == ThemeMode::Dark ? "dark" : "light";
    shoot(capture, mode, Page::AudioReady, "audio-ready-" + theme);
    shoot(capture, mode, Page::AudioFailed, "audio-failed-" + theme);
    shoot(capture, mode, Page::Diagnostics, "diagnostics-busy-" + theme);
    shoot(capture, mode, Page::About, "about-" + theme);
  }
}

}  // namespace
}  // namespace tambrelo
