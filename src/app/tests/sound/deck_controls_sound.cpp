// The deck's controls heard at the null sink: the application object with
// its real actor, driven by scripted frames on the toolkit's harness, its
// interface root drawing the bay and the keyboard panel. The latch holds the
// pedal, the volume knob reaches the engine through the actor's control
// block, the octave button moves Z up and Panic silences a held note.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>
#include <vector>

#include "actor_sound_support.hpp"
#include "app/runtime/piano_app.hpp"
#include "support/instrument_probe.hpp"
#include "support/monitor_recorder.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/stage/computer_controls.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = test::MonitorRecorder::kSampleRate;

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::size_t seconds(double s) { return static_cast<std::size_t>(s * kRate); }

struct DeckSound {
  test::MonitorRecorder monitor;
  toolkit::Harness harness{toolkit::HarnessOptions{{1000.0f, 300.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  std::unique_ptr<PianoApp> app;

  void start() {
    ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
    ASSERT_TRUE(monitor.open("Monitor of CI"))
        << "no null sink monitor: is the sound server of scripts/test.sh running?";
    PianoAppServices services;
    services.read_overrides = [] { return EnvironmentOverrides{}; };
    services.find_cjk_font = []() -> std::optional<FoundFont> { return std::nullopt; };
    services.workspace.show = [](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                                 UiDraft& draft, const WindowHooks&) {
      UiPassOutput out;
      const ui::AppStrings& strings = ui::app_strings(frame.locale);
      root.scope_builder(
          toolkit::RegionBuilder{}.with_max_rect(toolkit::Rect({10.0f, 10.0f}, {500.0f, 90.0f})),
          [&](toolkit::Region& r) { ui::show_computer_controls(r, strings, palette, frame, out.ui_actions); });
      root.scope_builder(toolkit::RegionBuilder{}.with_max_rect(toolkit::Rect({600.0f, 10.0f}, {860.0f, 80.0f})),
                         [&](toolkit::Region& r) {
                           ui::studio_controls_bay(r, palette, strings, frame, draft, out.ui_actions,
                                                   out.performance_actions);
                         });
      return out;
    };
    app = PianoApp::create(harness.shared_ctx(), nullptr, WindowHooks{}, false, std::move(services));
    ASSERT_TRUE(test::eventually(
        [&] {
          frame();
          return test::ready_output(app->actor().status()) != nullptr;
        },
        15s))
        << "the output did not become ready: " << test::output_state_text(app->actor().status());
  }
  void frame() {
    harness.advance(0.4);  // every click stands alone
    harness.run_ui([&](toolkit::Region& root) { app->update(root); });
  }
  toolkit::Pos2 centre_of(std::string_view label) {
    for (const toolkit::AccessNode& n : harness.output().accessibility) {
      // Controls, not the panel's captions of the same words.
      if (n.info.label == label && n.info.role != toolkit::WidgetRole::Label) return n.rect.center();
    }
    ADD_FAILURE() << "no " << label;
    return {};
  }
  void click(std::string_view label) {
    harness.click(centre_of(label));
    frame();
  }
  void key(toolkit::Key k, bool down) {
    if (down) {
      harness.key_press(k);
    } else {
      harness.key_release(k);
    }
    frame();
  }
  std::size_t now() const { return monitor.samples().size(); }
  // The loudness of a window of what was heard, from `from` on.
  double level(std::size_t from, double start, double length) const {
    const std::vector<float> heard = monitor.samples();
    const std::size_t a = from + seconds(start);
    const std::size_t n = seconds(length);
    if (a + n > heard.size()) return -1.0;
    return rms(std::span<const float>(heard.data() + a, n));
  }
  // The loudest 150 ms within 0.6 s of `from`: a busy machine may start the
  // note a little late or drop a block of the monitor's capture.
  double onset_level(std::size_t from) const {
    double best = -1.0;
    for (int step = 0; step <= 45; ++step) {
      best = std::max(best, level(from, 0.01 * step, 0.15));
    }
    return best;
  }
  // Z pressed and released after `hold`; where the press was heard.
  std::size_t play_z(std::chrono::milliseconds hold) {
    const std::size_t at = now();
    key(toolkit::Key::Z, true);
    std::this_thread::sleep_for(hold);
    key(toolkit::Key::Z, false);
    return at;
  }
};

TEST(DeckControlsSound, LatchVolumeOctaveAndPanicAreHeard) {
  DeckSound d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  std::this_thread::sleep_for(300ms);

  // A note at the default volume, released at once: its tail 1.2 s on.
  const std::size_t loud = d.play_z(150ms);
  std::this_thread::sleep_for(1800ms);
  const double plain_tail = d.level(loud, 1.2, 0.3);
  const double loud_level = d.onset_level(loud);
  ASSERT_GT(loud_level, 0.003) << "the note was not heard";

  // Latched: the same note keeps sounding well past its release ...
  d.click("Sustain");
  EXPECT_EQ(d.app->committed_draft().sustain_latched, 1);
  const std::size_t latched = d.play_z(150ms);
  std::this_thread::sleep_for(1800ms);
  const double latched_tail = d.level(latched, 1.2, 0.3);
  EXPECT_GT(latched_tail, 4.0 * plain_tail + 1e-4) << "plain tail " << plain_tail;
  // ... and a second click lets it fall silent.
  const std::size_t unlatched = d.now();
  d.click("Sustain");
  EXPECT_EQ(d.app->committed_draft().sustain_latched, 0);
  std::this_thread::sleep_for(1800ms);
  EXPECT_LT(d.level(unlatched, 1.3, 0.3), latched_tail / 4.0);

  // The volume knob dragged from 72 % down to about 10 %.
  const toolkit::Pos2 knob = d.centre_of("Volume");
  d.harness.move_pointer(knob);
  d.harness.press();
  d.frame();
  d.harness.move_pointer(knob + toolkit::Vec2{0.0f, 75.0f});
  d.frame();
  d.harness.release();
  d.frame();
  EXPECT_NEAR(d.app->settings().effective.master_gain, 0.72f - 75.0f / 150.0f * 1.25f, 1e-4);
  const std::size_t quiet = d.play_z(150ms);
  std::this_thread::sleep_for(800ms);
  const double quiet_level = d.onset_level(quiet);
  EXPECT_LT(quiet_level, loud_level / 3.0) << "loud " << loud_level;
  EXPECT_GT(quiet_level, 0.0) << "the quiet note was not heard";
  std::printf("tail 1.2 s after release: %.5f plain, %.5f latched; onset RMS %.5f at 72%%, %.5f at %.0f%%\n",
              plain_tail, latched_tail, loud_level, quiet_level, 100.0 * d.app->settings().effective.master_gain);

  // The octave-up button: Z plays C5.
  d.click("Octave + \xC2\xB7 Page Up");
  EXPECT_EQ(d.app->settings().effective.computer_base_octave, 5);
  const std::size_t high = d.now();
  d.key(toolkit::Key::Z, true);
  std::this_thread::sleep_for(600ms);
  const std::vector<float> heard = d.monitor.samples();
  ASSERT_GT(heard.size(), high + seconds(0.5));
  EXPECT_NEAR(
      test::peak_frequency(std::span<const float>(heard.data() + high + seconds(0.15), seconds(0.3)), kRate, 2000.0),
      523.25, 3.0);

  // Panic while Z is still held silences it.
  const double held = d.level(high, 0.3, 0.2);
  const std::size_t panic = d.now();
  d.click("Panic \xC2\xB7 Esc");
  std::this_thread::sleep_for(700ms);
  EXPECT_LT(d.level(panic, 0.4, 0.2), held / 20.0) << "held " << held;
  d.key(toolkit::Key::Z, false);
  d.app.reset();
}

}  // namespace
}  // namespace tambrelo
