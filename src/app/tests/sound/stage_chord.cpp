// The stage naming what the player holds, with the program's own actor on
// the default output: the application object on the toolkit's harness, keys
// typed in scripted frames, and the display's texts read from each frame.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/piano_app.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using toolkit::Key;

struct Program {
  toolkit::Harness h{toolkit::HarnessOptions{{1280.0f, 620.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  std::unique_ptr<PianoApp> app;

  std::vector<std::string> frame() {
    h.advance(1.0 / 60.0);
    h.run_ui([&](toolkit::Region& root) { app->update(root); });
    std::vector<std::string> texts;
    for (const auto& s : h.shapes()) {
      if (const auto* t = std::get_if<toolkit::TextShape>(&s.shape)) texts.push_back(t->galley->text);
    }
    return texts;
  }
  // Frames every 10 ms until one shows all the texts, within the time.
  bool shows(const std::vector<std::string>& wanted, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      const std::vector<std::string> texts = frame();
      if (std::all_of(wanted.begin(), wanted.end(),
                      [&](const std::string& w) { return std::find(texts.begin(), texts.end(), w) != texts.end(); })) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
};

TEST(StageChord, TheDisplayNamesTheHeldChordKeepsItOnThePedalAndRestsAfter) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  Program p;
  p.app = PianoApp::create(p.h.shared_ctx(), nullptr, WindowHooks{}, false);
  // At rest: the patch's category and mood, and the range Z to P plays.
  ASSERT_TRUE(p.shows({"Acoustic \u00B7 Balanced", "88 \u00B7 C4\u2013E6"}, 15s));

  for (Key key : {Key::Z, Key::C, Key::B}) p.h.key_press(key);  // C4, E4, G4
  EXPECT_TRUE(p.shows({"C maj", "C4 \u00B7 E4 \u00B7 G4"}, 5s)) << "the actor's snapshot never showed the chord";

  p.h.key_press(Key::Space);
  p.frame();
  for (Key key : {Key::Z, Key::C, Key::B}) p.h.key_release(key);
  p.frame();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(p.shows({"C maj", "SUSTAIN"}, 2s)) << "the pedal keeps the chord";

  p.h.key_release(Key::Space);
  EXPECT_TRUE(p.shows({"Acoustic \u00B7 Balanced"}, 5s)) << "the display never came back to rest";
}

}  // namespace
}  // namespace tambrelo
