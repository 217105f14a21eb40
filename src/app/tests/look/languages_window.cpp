// The interface in other languages in a real window on the X server, through
// the OpenGL renderer with the program's fonts (Inter, and the machine's CJK
// face for Japanese and Chinese), at 1280 x 720: the settings window's
// Appearance and Diagnostics pages with the rail in German, Russian, Japanese
// and Simplified Chinese, and the stage in German and Japanese, all dark,
// and the Russian settings window in the light palette too. The frames are
// written beside the test program as language-*.png for people to look at;
// the pages' own texts are checked to be inked inside the window.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/tests/look/page_checks.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo {
namespace {

using namespace look_test;
using toolkit::test::GlCapture;

enum class View { Stage, Appearance, Diagnostics };

Shot shoot(GlCapture& capture, UiLocale locale, ThemeMode mode, View view, const std::string& name) {
  toolkit::Context ctx;
  std::optional<FoundFont> cjk = find_cjk_fallback_font();
  // The diagnostics name the CJK face as the running program does.
  const std::optional<std::string> font_note = cjk ? std::optional<std::string>(cjk->path) : std::nullopt;
  install_app_fonts(ctx, std::move(cjk));
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, false);
  test::StageStatus stage;
  stage.status.keyboard = test::keyboard_with({60, 64, 67}, {});
  stage.status.diagnostics.blocks_rendered = 123456;
  stage.status.diagnostics.opens_completed = 2;
  stage.status.diagnostics.output_stream_generation = 2;
  stage.status.midi = MidiInputStatus::connected("midi:Stage Keys 49 20:0");
  stage.status.piano_library = BankStatus{BankStatus::Ready{BankSource::built_in()}};
  UiFrameContext frame = stage.frame();
  frame.font_note = &font_note;
  frame.locale = locale;
  UiDraft draft;
  if (view != View::Stage) {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::Settings);
    draft.settings_section = view == View::Appearance ? 0 : 3;
  }
  const auto ui = workspace_pass(palette, frame, draft);

  capture.draw(ctx, ui, 0.0);
  capture.draw(ctx, ui, 0.5);
  Shot shot{capture.draw(ctx, ui, 1.0), capture.last_output(), palette, widgets::current_theme_for_context(ctx)};
  EXPECT_TRUE(shot.px.gl_ok);
  EXPECT_TRUE(shot.px.write_png(std::string(TAMBRELO_APP_PICTURE_DIR) + "/language-" + name + ".png"));
  return shot;
}

void check(const Shot& shot, UiLocale locale, View view) {
  const ui::AppStrings& t = ui::app_strings(locale);
  if (view == View::Stage) {
    const Rect screen{{0, 0}, {1280, 720}};
    // The patch names, the velocity knob and the sustain pedal.
    expect_texts_shown(shot, screen, {t[133], t[137], t[141], t[145], t[63], t[58]});
    return;
  }
  const Rect window = settings_window_of(shot);
  // The title and the rail's four sections.
  expect_texts_shown(shot, window, {t[49], t[66], t[2], t[77], t[7]});
  if (view == View::Appearance) {
    expect_texts_shown(shot, window, {t[67], t[75]});  // the theme row, the language drop-down's "system"
  } else {
    expect_texts_shown(shot, window, {t[82], t[3], t[34]});  // the rows' labels
  }
}

TEST(LanguagesWindow, SettingsAndStageInGermanRussianJapaneseAndChinese) {
  GlCapture capture("languages", 1280, 720);
  ASSERT_TRUE(capture.ok()) << capture.error();
  struct Case {
    UiLocale locale;
    const char* name;
    ThemeMode mode;
    View view;
  };
  const Case cases[] = {
      {UiLocale::German, "german", ThemeMode::Dark, View::Appearance},
      {UiLocale::German, "german", ThemeMode::Dark, View::Diagnostics},
      {UiLocale::Russian, "russian", ThemeMode::Dark, View::Appearance},
      {UiLocale::Russian, "russian", ThemeMode::Dark, View::Diagnostics},
      {UiLocale::Japanese, "japanese", ThemeMode::Dark, View::Appearance},
      {UiLocale::Japanese, "japanese", ThemeMode::Dark, View::Diagnostics},
      {UiLocale::SimplifiedChinese, "simplified-chinese", ThemeMode::Dark, View::Appearance},
      {UiLocale::SimplifiedChinese, "simplified-chinese", ThemeMode::Dark, View::Diagnostics},
      {UiLocale::German, "german", ThemeMode::Dark, View::Stage},
      {UiLocale::Japanese, "japanese", ThemeMode::Dark, View::Stage},
      {UiLocale::Russian, "russian", ThemeMode::Light, View::Appearance},
      {UiLocale::Russian, "russian", ThemeMode::Light, View::Diagnostics},
  };
  for (const Case& c : cases) {
    const std::string view = c.view == View::Stage        ? "stage"
                             : c.view == View::Appearance ? "appearance"
                                                          : "diagnostics";
    const std::string name = std::string(c.name) + "-" + view + "-" + (c.mode == ThemeMode::Dark ? "dark" : "light");
    SCOPED_TRACE(name);
    check(shoot(capture, c.locale, c.mode, c.view, name), c.locale, c.view);
  }
}

}  // namespace
}  // namespace tambrelo
