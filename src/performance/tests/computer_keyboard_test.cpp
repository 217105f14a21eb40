/*
 * Feeds scripted key events to computer_keyboard_actions and checks the actions that come out,
 * then the key table behind them, the pointer flags and the pointer capture. The frames of a case
 * share one ComputerKeyboardState, so a release can be matched with a press from an earlier frame.
 * play gathers the actions of all its frames into one list, which is compared as a whole, order
 * included. The capture test works the same way, with its state in a flag memory backed by a map.
 */
#include "performance/computer_keyboard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tambrelo {
namespace {

using Kind = PerformanceActionKind;

// The same key goes in as the physical and the logical key, followed by pressed and repeat. The
// last case of the table tells the two keys apart and so builds its events by hand.
KeyEvent press(Key key, KeyModifiers modifiers = {}) { return {key, key, true, false, modifiers}; }
KeyEvent release(Key key, KeyModifiers modifiers = {}) { return {key, key, false, false, modifiers}; }
// An auto-repeat counts as pressed too; the repeat flag alone sets it apart from a second press of
// a held key.
KeyEvent repeat(Key key) { return {key, key, true, true, {}}; }

// The flags go by position: Shift, Ctrl, Alt, Command.
constexpr KeyModifiers kCtrl{false, true, false, false};
constexpr KeyModifiers kAlt{false, false, true, false};
constexpr KeyModifiers kCommand{false, false, false, true};
constexpr KeyModifiers kShift{true, false, false, false};

struct Frame {
  std::vector<KeyEvent> events;
  // The octave sets the base note 12 * (octave + 1), to which a key adds its semitone: at 3, Z is
  // 48 and Q, 12 semitones up, is 60.
  std::int8_t octave = 3;
  bool notes_blocked = false;
  bool sustain_blocked = false;
};

// kind, note and label of each action; velocity is checked separately.
struct Expect {
  Kind kind;
  int note;
  std::string label;
  friend bool operator==(const Expect&, const Expect&) = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so a mismatch prints as 0/48/Z, a
// note-on of 48 from Z, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Expect& e) {
  return out << static_cast<int>(e.kind) << "/" << e.note << "/" << e.label;
}

// The caller owns the state, which lasts over all frames. The actions are appended and not cleared
// in between, so the result no longer shows which frame sent what.
std::vector<Expect> play(const std::vector<Frame>& frames, ComputerKeyboardState& state) {
  std::vector<PerformanceAction> actions;
  for (const Frame& frame : frames) {
    FrameInput input;
    input.key_events = frame.events;
    computer_keyboard_actions(input, state, frame.octave, 0.8f, frame.notes_blocked, frame.sustain_blocked, actions);
  }
  std::vector<Expect> seen;
  for (const auto& action : actions) {
    // Expect has no field for the source, so it is checked here.
    EXPECT_EQ(action.source, PerformanceSource::Named);
    seen.push_back({action.kind, action.note, action.label});
  }
  return seen;
}

struct Case {
  std::string name;
  std::vector<Frame> frames;
  std::vector<Expect> expected;
};

// A release answers with the note its press recorded, so a change of octave, a modifier or a
// blocked flag in between cannot leave a note sounding. A press that recorded nothing, because it
// was blocked or fell outside 21..108, makes its release silent as well.
TEST(ComputerKeyboardActions, FramesOfKeyEventsGiveTheirActions) {
  // Octave 6 starts at 84, so I, 24 semitones up, is 108 and Digit9 would be 109. Octave 0 starts
  // at 12, where H gives 20 and N gives 21. Octave 127 would put X at 1538 and octave -128 would
  // put C at -1520; neither may come back as a playable note.
  const std::vector<Case> cases = {
      {"the release sends the note of the press, not of the octave now",
       {{{press(Key::Z)}, 3}, {{release(Key::Z)}, 4}},
       {{Kind::NoteOn, 48, "Z"}, {Kind::NoteOff, 48, "Z"}}},
      {"octave 6 tops out at I = 108; keys above it play and release nothing",
       {{{press(Key::I), press(Key::Digit9), press(Key::O), press(Key::Digit0), press(Key::P)}, 6},
        {{release(Key::Digit9), release(Key::O), release(Key::Digit0), release(Key::P), release(Key::I)}, 6}},
       {{Kind::NoteOn, 108, "I"}, {Kind::NoteOff, 108, "I"}}},
      {"octave 0 starts at 12: Z to H are below the keyboard and N is A0",
       {{{press(Key::Z), press(Key::H), press(Key::N)}, 0}},
       {{Kind::NoteOn, 21, "N"}}},
      {"an octave out of the interface's range still holds to 21..108",
       {{{press(Key::Z)}, -2}, {{press(Key::X)}, 127}, {{press(Key::C)}, -128}},
       {}},
      {"a second press of a held key does nothing",
       {{{press(Key::Q), press(Key::Q)}}, {{press(Key::Q)}}},
       {{Kind::NoteOn, 60, "Q"}}},
      {"Ctrl, Alt and Command block presses; the later release sends nothing",
       {{{press(Key::Z, kCtrl), press(Key::X, kAlt), press(Key::C, kCommand)}},
        {{release(Key::Z), release(Key::X), release(Key::C)}}},
       {}},
      {"Shift does not block", {{{press(Key::Z, kShift)}}}, {{Kind::NoteOn, 48, "Z"}}},
      {"modifiers never block a release",
       {{{press(Key::Z)}}, {{release(Key::Z, kCtrl)}}},
       {{Kind::NoteOn, 48, "Z"}, {Kind::NoteOff, 48, "Z"}}},
      {"auto-repeat of a note key or of Space does nothing", {{{repeat(Key::Z), repeat(Key::Space)}}}, {}},
      {"Space is the momentary pedal",
       {{{press(Key::Space)}}, {{repeat(Key::Space), press(Key::Space)}}, {{release(Key::Space)}}},
       {{Kind::Sustain, 1, "Space"}, {Kind::Sustain, 0, "Space"}}},
      {"Space with Ctrl does nothing; a release under Ctrl still lifts the pedal",
       {{{press(Key::Space, kCtrl)}}, {{press(Key::Space)}}, {{release(Key::Space, kCtrl)}}},
       {{Kind::Sustain, 1, "Space"}, {Kind::Sustain, 0, "Space"}}},
      {"blocked sustain ignores the press but never the release",
       {{{press(Key::Space)}, 3, false, false},
        {{release(Key::Space)}, 3, false, true},
        {{press(Key::Space)}, 3, false, true}},
       {{Kind::Sustain, 1, "Space"}, {Kind::Sustain, 0, "Space"}}},
      {"blocked notes ignore presses but never releases",
       {{{press(Key::Z)}}, {{press(Key::X), release(Key::Z)}, 3, true}},
       {{Kind::NoteOn, 48, "Z"}, {Kind::NoteOff, 48, "Z"}}},
      {"keys outside the map play nothing",
       {{{press(Key::Digit1), press(Key::Digit4), press(Key::Digit8), press(Key::A), press(Key::L),
          press(static_cast<Key>(54)), press(Key::Escape)}}},
       {}},
      {"the physical key wins over the logical one",
       {{{KeyEvent{Key::Z, Key::W, true, false, {}}, KeyEvent{Key::Unknown, Key::Q, true, false, {}}}}},
       {{Kind::NoteOn, 48, "Z"}, {Kind::NoteOn, 60, "Q"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case: the second-press case leaves Q held, which would silence the press
    // of Q in the last case.
    ComputerKeyboardState state;
    EXPECT_EQ(play(c.frames, state), c.expected);
  }
}

// Octave 1 starts at 24 and ends at 24 + 28 = 52, so the 21..108 limit cuts nothing and action i
// belongs to row i of the map.
TEST(ComputerKeyboardActions, OctaveOnePlaysEveryKeyFrom24To52WithTheGivenVelocity) {
  FrameInput input;
  for (const auto& mapping : COMPUTER_KEY_MAP) {
    input.key_events.push_back(press(mapping.key));
  }
  ComputerKeyboardState state;
  std::vector<PerformanceAction> actions;
  computer_keyboard_actions(input, state, 1, 0.35f, false, false, actions);
  // Fatal, because the loop uses the action's index for the map and for held as well.
  ASSERT_EQ(actions.size(), kComputerKeyCount);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].kind, Kind::NoteOn);
    EXPECT_EQ(actions[i].note, 24 + COMPUTER_KEY_MAP[i].semitone);
    EXPECT_EQ(actions[i].velocity, 0.35f);
    EXPECT_EQ(actions[i].label, std::string(1, COMPUTER_KEY_MAP[i].label));
    // held keeps the note itself, not a mere flag; that is how a release can repeat it after the
    // octave has moved.
    EXPECT_EQ(state.held[i], actions[i].note);
  }
  EXPECT_EQ(actions.back().note, 52);
}

TEST(ComputerKeyMap, HasTwoPianoRowsOfSemitonesZeroTo28) {
  // Z..M the lower octave, Q..P with the digits as black keys the upper one.
  const std::string labels = "ZSXDCVGBHNJMQ2W3ER5T6Y7UI9O0P";
  ASSERT_EQ(COMPUTER_KEY_MAP.size(), labels.size());
  // Each row listens to the key its label names.
  auto key_of = [](char label) {
    if (label >= 'A' && label <= 'Z') {
      return static_cast<Key>(static_cast<int>(Key::A) + (label - 'A'));
    }
    // Counted from Digit1, '0' would give an offset of -1, so Digit0 is named outright; '9' gives
    // 8 and thus Digit9.
    return label == '0' ? Key::Digit0 : static_cast<Key>(static_cast<int>(Key::Digit1) + (label - '1'));
  };
  for (std::size_t i = 0; i < COMPUTER_KEY_MAP.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(COMPUTER_KEY_MAP[i].semitone, i);
    EXPECT_EQ(COMPUTER_KEY_MAP[i].label, labels[i]);
    EXPECT_EQ(COMPUTER_KEY_MAP[i].key, key_of(labels[i]));
  }
}

// Set and unset flags alternate in the order checked, so swapping two neighbours fails.
TEST(PointerInputFlags, ReadsTheFiveFlagsOfTheFrame) {
  FrameInput input;
  input.primary_down = true;
  input.focused = true;
  input.escape_pressed = true;
  const PointerInputFlags flags = pointer_input_flags(input);
  EXPECT_TRUE(flags.primary_down);
  EXPECT_FALSE(flags.primary_pressed);
  EXPECT_TRUE(flags.focused);
  EXPECT_FALSE(flags.pointer_gone);
  EXPECT_TRUE(flags.escape_pressed);
}

// An id that was never set reads as false, the uncaptured state a first frame meets. The lookup
// uses find, since operator[] would insert an entry and cannot be called in a const method.
class MapFlagMemory final : public ToolkitFlagMemory {
 public:
  bool flag(std::uint64_t id) const override {
    auto found = flags_.find(id);
    return found != flags_.end() && found->second;
  }
  void set_flag(std::uint64_t id, bool value) override { flags_[id] = value; }

 private:
  std::map<std::uint64_t, bool> flags_;
};

// The capture holds when allowed, down and on_keyboard are all true and there is either a press in
// this frame or a capture from the frame before. The frames therefore build on each other, and
// their order is part of the test.
TEST(UpdatePointerCapture, StartsOnlyWithAPressAndEndsWithAnyFailedCondition) {
  struct Frame {
    bool allowed, down, on_keyboard, pressed, expected;
  };
  const std::vector<Frame> frames = {
      {true, true, true, false, false},   // button already down, no press this frame
      {true, true, true, true, true},     // the press starts the capture
      {true, true, true, false, true},    // held down on the keyboard: lasts
      {true, true, false, false, false},  // dragged off the keyboard: ends
      {true, true, true, false, false},   // back on it without a new press: stays ended
      {true, true, true, true, true},    {false, true, true, false, false},  // focus lost or Escape: ends
      {true, true, true, true, true},    {true, false, true, false, false},  // button released: ends
  };
  MapFlagMemory memory;
  constexpr std::uint64_t kId = 0x5eed;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    EXPECT_EQ(update_pointer_capture(memory, kId, f.allowed, f.down, f.on_keyboard, f.pressed), f.expected) << i;
    // The stored flag must agree with the result, as the next frame starts from it.
    EXPECT_EQ(memory.flag(kId), f.expected) << i;
  }
  EXPECT_FALSE(memory.flag(kId + 1));  // other ids untouched
}

}  // namespace
}  // namespace tambrelo
