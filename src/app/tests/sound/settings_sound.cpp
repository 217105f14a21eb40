// The Audio output and Diagnostics sections of the application object with
// the program's actor on the machine's sound server: choosing the 1024
// preset reopens the output at 1024 frames, its card turns selected, and the
// Diagnostics rows follow the running output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../selector_app.hpp"
#include "ui/foundation/child_region.hpp"
#include "ui/settings/audio_section.hpp"
#include "ui/settings/diagnostics_panel.hpp"
#include "ui/tests/chrome_scene.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

const AudioOutputState::Ready* ready(const RuntimeStatus& s) {
  return std::get_if<AudioOutputState::Ready>(&s.output.value);
}

// Whether a painted text (the recoveries row) ends with the stream number.
bool shows_stream(const toolkit::Harness& h, std::uint64_t stream) {
  const std::string tail = "Stream #" + std::to_string(stream);
  for (const std::string& t : ui::test::painted_texts(h)) {
    if (t.ends_with(tail)) return true;
  }
  return false;
}

TEST(SettingsSound, The1024PresetReopensTheOutputAndTheDiagnosticsFollow) {
  test::SelectorApp a;
  a.create([](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame, UiDraft&,
              const WindowHooks&) {
    UiPassOutput out;
    const ui::AppStrings& strings = ui::app_strings(frame.locale);
    ui::child_region(root, "audio", toolkit::Rect{{0, 0}, {620, 720}}, toolkit::Layout::top_down(toolkit::Align::Min),
                     [&](toolkit::Region& r) { ui::audio_section(r, palette, strings, frame, out.ui_actions); });
    ui::child_region(root, "diagnostics", toolkit::Rect{{640, 0}, {1280, 720}},
                     toolkit::Layout::top_down(toolkit::Align::Min),
                     [&](toolkit::Region& r) { ui::diagnostics_panel(r, palette, strings, frame); });
    return out;
  });
  ASSERT_TRUE(a.frames_until([&] { return ready(a.status()) != nullptr; }, 10s));
  const RuntimeDiagnostics before = a.status().diagnostics;
  // At rest the actor publishes its counters every 250 ms.
  EXPECT_TRUE(a.frames_until([&] { return a.status().diagnostics.blocks_rendered > before.blocks_rendered; }, 5s));
  const std::uint64_t stream = a.status().diagnostics.output_stream_generation;
  EXPECT_TRUE(shows_stream(a.harness, stream));

  const auto card = a.record(toolkit::WidgetRole::SelectableLabel, "1024 frames · ~21.3 ms");
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->info.selected, false);
  a.harness.click(card->rect.center());
  ASSERT_TRUE(a.frames_until(
      [&] {
        const auto* r = ready(a.status());
        return r && r->buffer_frames == 1024 && a.status().diagnostics.opens_completed > before.opens_completed;
      },
      10s));
  a.frames_for(100ms);
  const auto selected = a.record(toolkit::WidgetRole::SelectableLabel, "1024 frames · ~21.3 ms");
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->info.selected, true);
  EXPECT_EQ(a.status().diagnostics.output_stream_generation, stream + 1);
  EXPECT_TRUE(shows_stream(a.harness, stream + 1));
}

}  // namespace
}  // namespace tambrelo
