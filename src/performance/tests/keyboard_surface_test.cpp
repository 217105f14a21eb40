/*
 * Tests the on-screen keyboard, from its key layout and hit testing up to whole interface passes
 * in the toolkit's harness. The first tests call the plain functions with numbers. The others use
 * the Keyboard fixture: a test queues pointer input or edits the snapshot, calls frame(), and then
 * looks at the actions, accessibility records or shapes of that pass. The pointer note lives in
 * the fixture and is handed over by address, so it carries over from one pass to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "performance/keyboard/key_geometry.hpp"
#include "performance/keyboard/keyboard_surface.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo {
namespace {

using toolkit::Harness;
using toolkit::Pos2;

TEST(KeyGeometry, FiftyTwoWhiteKeysNeverNarrowerThanTheMinimum) {
  struct Case {
    float width, height, expected_width, expected_height;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A width of 700 would make the white keys about 13.5 px wide; the minimum of 20 px gives 52 *
  // 20 = 1040. A height of 50 is raised to 96, and a NaN or infinite size falls back to the
  // minimum too.
  for (const Case& c : std::vector<Case>{
           {1300.0f, 200.0f, 1300.0f, 200.0f}, {700.0f, 50.0f, 1040.0f, 96.0f}, {nan, inf, 1040.0f, 96.0f}}) {
    const KeyGeometry g = key_geometry(c.width, c.height);
    EXPECT_FLOAT_EQ(g.width, c.expected_width);
    EXPECT_FLOAT_EQ(g.height, c.expected_height);
    EXPECT_FLOAT_EQ(g.white_width, c.expected_width / 52.0f);
    EXPECT_EQ(std::count_if(g.keys.begin(), g.keys.end(), [](const KeyRect& k) { return k.black == 0; }), 52);
  }
  const KeyGeometry g = key_geometry(1300.0f, 200.0f);  // white keys 25 px wide
  EXPECT_EQ(g.keys.front().note, 21);
  EXPECT_EQ(g.keys.back().note, 108);
  // The keys lie in note order from 21, so a note's index is note - 21.
  const KeyRect& c4 = g.keys[60 - 21];
  const KeyRect& cs4 = g.keys[61 - 21];
  EXPECT_FLOAT_EQ(c4.x, 23.0f * 25.0f);  // A0 B0, then seven per octave C1..B3
  EXPECT_EQ(cs4.black, 1);
  // A black key is centred on the boundary of its white neighbours, with 0.31 of a white key on
  // either side: C#4 runs from 592.25 to 607.75 px.
  EXPECT_FLOAT_EQ(cs4.x, 24.0f * 25.0f - 0.31f * 25.0f);
  EXPECT_FLOAT_EQ(cs4.width, 0.62f * 25.0f);
  EXPECT_FLOAT_EQ(cs4.height, 0.62f * 200.0f);
  // C8 is the 52nd white key, from 1275 to 1300 px, so the keys fill the width with no gap at the
  // right.
  EXPECT_FLOAT_EQ(g.keys.back().x + g.keys.back().width, 1300.0f);
}

TEST(KeyGeometry, BlackKeysAreHitFirstWithinTheirHeight) {
  const KeyGeometry g = key_geometry(1300.0f, 200.0f);
  const float boundary = 24.0f * 25.0f;  // between C4 and D4, under C#4
  EXPECT_EQ(hit_key(g, boundary, 10.0f), 61);
  // C#4 is 0.62 * 200 = 124 px tall. At y 150 the pointer is below it, and 2 px to either side of
  // the boundary decide between C4 and D4; at y 10 the black key covers both spots.
  EXPECT_EQ(hit_key(g, boundary - 2.0f, 150.0f), 60);
  EXPECT_EQ(hit_key(g, boundary + 2.0f, 150.0f), 62);
  EXPECT_EQ(hit_key(g, 23.0f * 25.0f + 3.0f, 10.0f), 60);  // the left of C4 has no black key
  EXPECT_EQ(hit_key(g, 5.0f, 250.0f), std::nullopt);
}

// The velocity grows in a straight line, 0.35 + 0.65 * y / height, so halfway down gives 0.675.
TEST(KeyPressVelocity, SoftAtTheTopLoudAtTheBottom) {
  EXPECT_FLOAT_EQ(key_press_velocity(0.0f, 200.0f), 0.35f);
  EXPECT_FLOAT_EQ(key_press_velocity(200.0f, 200.0f), 1.0f);
  EXPECT_FLOAT_EQ(key_press_velocity(100.0f, 200.0f), 0.675f);
  EXPECT_FLOAT_EQ(key_press_velocity(std::nullopt, 200.0f), 0.72f);
  // NaN counts as no position. A clamp alone would let it through, since NaN compares false with
  // both bounds.
  EXPECT_FLOAT_EQ(key_press_velocity(std::numeric_limits<float>::quiet_NaN(), 200.0f), 0.72f);
}

TEST(KeyEventsToActions, UnpacksKindNoteAndVelocityAsPointerActions) {
  // The note-off is packed with a velocity of 0.9, which must not reach its action.
  const std::vector<std::uint64_t> events = {pack_key_event(true, 60, 0.9f), pack_key_event(false, 62, 0.8f)};
  std::vector<PerformanceAction> actions;
  key_events_to_actions(events, actions);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].kind, PerformanceActionKind::NoteOff);
  EXPECT_EQ(actions[0].note, 60);
  EXPECT_EQ(actions[0].velocity, 0.0f);
  EXPECT_EQ(actions[1].kind, PerformanceActionKind::NoteOn);
  EXPECT_EQ(actions[1].note, 62);
  EXPECT_EQ(actions[1].velocity, 0.8f);
  EXPECT_EQ(actions[1].source, PerformanceSource::Pointer);
  // The raw word is checked as well, since packing and unpacking could change layout together and
  // still agree.
  EXPECT_EQ(events[1] & 1u, 0u);
  EXPECT_EQ((events[1] >> 8) & 0xffu, 62u);
}

// The values follow the member order of KeyboardColors; the tenth, ivory, is the one the painting
// test compares directly.
KeyboardColors dark_colors() {
  using C = toolkit::Color32;
  return {C::from_rgb(0x0C, 0x0D, 0x12), C::from_rgb(0x1A, 0x1D, 0x27), C::from_rgb(0x1F, 0x23, 0x2F),
          C::from_rgb(0x8B, 0x5C, 0xF6), C::from_rgb(0xC4, 0xB5, 0xFD), C::from_rgb(0xFF, 0xFF, 0xFF),
          C::from_rgb(0x7D, 0xD3, 0xFC), C::from_rgb(0x3B, 0x41, 0x54), C::from_rgb(0xF4, 0xF5, 0xFB),
          C::from_rgb(0xF9, 0xF8, 0xF5), C::from_rgb(0x12, 0x14, 0x1B), true};
}

// A keyboard 1300 px wide (white keys 25 px) and 200 px tall at the screen's
// top-left corner, with its pointer note and the actions of every frame.
struct Keyboard {
  Harness h{toolkit::HarnessOptions{{1300.0f, 400.0f}, 1.0f, 0.0, std::nullopt}};
  KeyboardSnapshot snapshot;
  KeyHintTexts hints{};
  // held is 1 while a pointer note sounds and note is its number. The surface writes both through
  // the config's pointers, so they have to outlive the pass.
  std::uint8_t held = 0;
  std::uint8_t note = 0;
  bool labels = true;
  bool show_hints = true;
  std::vector<PerformanceAction> actions;
  KeyboardSurfaceOutput last;

  // Runs one interface pass; the actions of the pass before are dropped first, so a test sees just
  // what this one sent.
  void frame() {
    actions.clear();
    h.run_ui([&](toolkit::Region& ui) {
      KeyboardSurfaceConfig config;
      config.colors = dark_colors();
      config.focus_id = toolkit::Id::make("tambrelo-performance-focus");
      config.snapshot = &snapshot;
      config.hints = &hints;
      config.pointer = {&held, &note};
      config.texts = {"Tambrelo 88-key performance keyboard", "Piano key", "idle", "sounding", "held", "sustained"};
      config.height = 200.0f;
      config.reduce_motion = true;
      config.show_note_labels = labels;
      config.show_keyboard_hints = show_hints;
      last = show_keyboard_surface(ui, config);
      // The view points into the events' own array, so it is taken from the stored output and not
      // from a temporary.
      key_events_to_actions(last.events.view(), actions);
    });
  }
  // The first argument counts white keys from the left and is not a MIDI note: 23 is C4 at x 587
  // and 24 is D4 at x 612, both clear of C#4 between them.
  static Pos2 on(int note_x_white, float y) { return {note_x_white * 25.0f + 12.0f, y}; }
};

// Puts the events in one text, so that "off 60;on 62;" also fixes their order. Velocities are left
// out and checked separately.
std::string describe(const std::vector<PerformanceAction>& actions) {
  std::string s;
  for (const PerformanceAction& a : actions) {
    s += (a.kind == PerformanceActionKind::NoteOn ? "on " : "off ") + std::to_string(a.note) + ";";
  }
  return s;
}

TEST(KeyboardSurface, PressDragAndReleasePlayTheKeysUnderThePointer) {
  Keyboard k;
  k.frame();                                   // the widget exists for the hit test of the next frame
  k.h.move_pointer(Keyboard::on(23, 199.0f));  // C4 at its bottom
  k.h.press();
  k.frame();
  ASSERT_EQ(describe(k.actions), "on 60;");
  // The pointer is 1 px above the bottom edge, which gives about 0.997 and not quite 1.
  EXPECT_NEAR(k.actions[0].velocity, 0.35f + 0.65f * 199.0f / 200.0f, 1e-5f);
  EXPECT_EQ(k.held, 1);
  EXPECT_EQ(k.note, 60);
  // The press places the focus on the keys without taking the application's
  // keys: no ring, and the computer keyboard plays on.
  EXPECT_FALSE(k.last.response.has_focus());

  k.frame();  // still on C4: nothing
  EXPECT_EQ(describe(k.actions), "");

  k.h.move_pointer(Keyboard::on(24, 150.0f));  // D4, below the black keys
  k.frame();
  // Sliding to another key ends the old note before it starts the new one, both in the same pass.
  EXPECT_EQ(describe(k.actions), "off 60;on 62;");

  k.h.move_pointer({24.0f * 25.0f, 0.0f});  // the very top of C#4
  k.frame();
  ASSERT_EQ(describe(k.actions), "off 62;on 61;");
  EXPECT_FLOAT_EQ(k.actions[1].velocity, 0.35f);

  k.h.move_pointer({600.0f, 300.0f});  // off the keys
  k.frame();
  EXPECT_EQ(describe(k.actions), "off 61;");
  // Just the note has ended here, not the gesture, as the next step shows.
  EXPECT_EQ(k.held, 0);

  k.h.move_pointer(Keyboard::on(23, 100.0f));  // back on the keys, button still down: the capture holds
  k.frame();
  EXPECT_EQ(describe(k.actions), "on 60;");

  k.h.release();
  k.frame();
  EXPECT_EQ(describe(k.actions), "off 60;");
  k.frame();
  EXPECT_EQ(describe(k.actions), "");
}

// Sliding off the keys leaves the gesture alive, but these three end it: the note is released in
// that pass, and a button still down plays nothing afterwards.
TEST(KeyboardSurface, EscapeFocusLossAndThePointerLeavingEndTheCapture) {
  enum class End { Escape, FocusLost, PointerGone };
  for (End end : {End::Escape, End::FocusLost, End::PointerGone}) {
    Keyboard k;
    k.frame();
    k.h.move_pointer(Keyboard::on(23, 100.0f));
    k.h.press();
    k.frame();
    ASSERT_EQ(describe(k.actions), "on 60;");
    if (end == End::Escape) k.h.key_press(toolkit::Key::Escape);
    if (end == End::FocusLost) k.h.set_focused(false);
    if (end == End::PointerGone) k.h.pointer_gone();
    k.frame();
    EXPECT_EQ(describe(k.actions), "off 60;") << static_cast<int>(end);
    EXPECT_EQ(k.held, 0);
    // The cause is undone before the last pass, so the silence there comes from the ended capture
    // and not from focus or a pointer that is still missing.
    if (end == End::FocusLost) k.h.set_focused(true);
    if (end == End::PointerGone) k.h.move_pointer(Keyboard::on(23, 100.0f));
    k.frame();  // the button is still down, but a capture only starts with a press
    EXPECT_EQ(describe(k.actions), "") << static_cast<int>(end);
  }
}

TEST(KeyboardSurface, OneAccessibilityRecordPerKeyWithItsState) {
  Keyboard k;
  // An entry holds velocity, held flag and draw state. The held flag wins over the draw state in
  // the spoken text: C#4 and G4 are both Sounding, but C#4 reads "held" and G4 "sounding".
  k.snapshot.keys[61 - 21] = {0.8f, 1, KeyDrawState::Sounding};
  k.snapshot.keys[64 - 21] = {0.6f, 0, KeyDrawState::Sustained};
  k.snapshot.keys[67 - 21] = {0.6f, 0, KeyDrawState::Sounding};  // ringing out after a release
  k.frame();
  std::vector<std::string> labels;
  std::vector<std::string> states;
  for (const toolkit::AccessNode& n : k.h.output().accessibility) {
    if (n.info.label.starts_with("Piano key")) {
      labels.push_back(n.info.label);
      states.push_back(n.info.state.value_or(""));
    }
  }
  // Fatal, because the checks below index the lists by note - 21.
  ASSERT_EQ(labels.size(), 88u);
  EXPECT_EQ(labels.front(), "Piano key A0");
  EXPECT_EQ(labels[61 - 21], "Piano key C#4");
  EXPECT_EQ(labels.back(), "Piano key C8");
  EXPECT_EQ(states[60 - 21], "idle");
  EXPECT_EQ(states[61 - 21], "held");
  EXPECT_EQ(states[64 - 21], "sustained");
  EXPECT_EQ(states[67 - 21], "sounding");
  const auto surface =
      std::find_if(k.h.output().accessibility.begin(), k.h.output().accessibility.end(),
                   [](const toolkit::AccessNode& n) { return n.info.label == "Tambrelo 88-key performance keyboard"; });
  EXPECT_NE(surface, k.h.output().accessibility.end());
}

// Collects the texts in drawing order, so comparing the list also checks which are painted first.
std::vector<std::string> texts_of(const Harness& h) {
  std::vector<std::string> out;
  for (const toolkit::ClippedShape& s : h.shapes()) {
    if (const auto* t = std::get_if<toolkit::TextShape>(&s.shape)) out.push_back(t->galley->text);
  }
  return out;
}

TEST(KeyboardSurface, LabelsOnAZeroAndTheCsAndHintsWhereAKeyPlaysTheNote) {
  Keyboard k;
  k.show_hints = false;
  k.frame();
  EXPECT_EQ(texts_of(k.h), (std::vector<std::string>{"A0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"}));

  k.labels = false;
  k.show_hints = true;
  // The config points at this array, so the next pass sees the change. Entries left empty draw no
  // text.
  k.hints[60 - 21] = "Z";
  k.hints[61 - 21] = "S";
  k.frame();
  EXPECT_EQ(texts_of(k.h), (std::vector<std::string>{"Z", "S"}));  // white keys are drawn first

  k.show_hints = false;
  k.frame();
  EXPECT_TRUE(texts_of(k.h).empty());
}

// Finds a key's body as the first opaque rectangle under p. The width limit of 30 px shuts out
// anything spanning the keyboard, as a white key has 25 px, and a min_height of 150 shuts out the
// black keys with their 124 px. Without a match it returns a default colour.
toolkit::Color32 first_fill_at(const Harness& h, Pos2 p, float min_height) {
  for (const toolkit::ClippedShape& s : h.shapes()) {
    if (const auto* r = std::get_if<toolkit::RectShape>(&s.shape)) {
      if (r->rect.contains(p) && r->rect.height() >= min_height && r->fill.a == 255 && r->rect.width() < 30.0f) {
        return r->fill;
      }
    }
  }
  return {};
}

TEST(KeyboardSurface, AHeldKeyShiftsTowardVioletAndANonFiniteVelocityDrawsAsZero) {
  Keyboard k;
  k.frame();
  const toolkit::Color32 idle = first_fill_at(k.h, Keyboard::on(23, 150.0f), 150.0f);
  EXPECT_EQ(idle, dark_colors().ivory);

  k.snapshot.keys[60 - 21] = {1.0f, 1, KeyDrawState::Sounding};
  k.frame();
  const toolkit::Color32 loud = first_fill_at(k.h, Keyboard::on(23, 150.0f), 150.0f);
  // Violet has far less green than ivory (0x5C against 0xF8) but about the same blue (0xF6 against
  // 0xF5), so mixing it in lowers green and leaves blue above it.
  EXPECT_LT(loud.g, idle.g);
  EXPECT_GT(loud.b, loud.g);

  k.snapshot.keys[60 - 21] = {std::numeric_limits<float>::quiet_NaN(), 1, KeyDrawState::Sounding};
  k.frame();
  const toolkit::Color32 nan = first_fill_at(k.h, Keyboard::on(23, 150.0f), 150.0f);
  k.snapshot.keys[60 - 21] = {0.0f, 1, KeyDrawState::Sounding};
  k.frame();
  EXPECT_EQ(nan, first_fill_at(k.h, Keyboard::on(23, 150.0f), 150.0f));
  // A held key is tinted even at velocity 0, so it still differs from an idle one.
  EXPECT_NE(nan, idle);
}

}  // namespace
}  // namespace tambrelo
