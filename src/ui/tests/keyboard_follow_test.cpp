// Where a keyboard narrower than its 88 keys is scrolled: to the computer
// keyboard's range on the first pass and on an octave change, to a key that
// starts sounding outside the view, and nowhere otherwise.

#include <gtest/gtest.h>

#include <optional>

#include "app/tests/status_builders.hpp"
#include "ui/stage/keyboard_strip.hpp"

namespace tambrelo::ui {
namespace {

// A 680 px view of keys 20 px wide: C4 (the 24th white key) starts at 460,
// E6 ends at 800.
const KeyGeometry kKeys = key_geometry(680.0f, 200.0f);
constexpr float kView = 680.0f;

KeyboardFollow playing(std::initializer_list<std::uint8_t> notes, int octave = 4) {
  return keyboard_follow(test::keyboard_with(notes, {}), {}, octave);
}

float left_of(int note) { return kKeys.keys[static_cast<std::size_t>(note - 21)].x; }
float right_of(int note) { return left_of(note) + kKeys.keys[static_cast<std::size_t>(note - 21)].width; }

TEST(KeyboardFollow, TheComputerKeyboardsRangeFromTheBaseOctave) {
  const KeyboardFollow f = playing({}, 4);
  EXPECT_EQ(f.low, 60);
  EXPECT_EQ(f.high, 88);
  // The hints of base octave 2: Z on C2, P on E4.
  const std::vector<KeyNote> hints = {{36, "Z"}, {37, "S"}, {64, "P"}};
  const KeyboardFollow from_hints = keyboard_follow(KeyboardSnapshot{}, hints, 4);
  EXPECT_EQ(from_hints.low, 36);
  EXPECT_EQ(from_hints.high, 64);
}

TEST(KeyboardFollow, ScrollsOnStartOnOctaveChangeAndToKeysStartedOutOfView) {
  // First pass at offset 0: C4 to E6 come into view, centred.
  const std::optional<float> start = keyboard_follow_offset(kKeys, kView, 0.0f, std::nullopt, playing({}));
  ASSERT_TRUE(start.has_value());
  EXPECT_LE(*start, left_of(60));
  EXPECT_GE(*start + kView, right_of(88));
  // Nothing changed: the view stays where the user left it.
  EXPECT_FALSE(keyboard_follow_offset(kKeys, kView, 0.0f, playing({}), playing({})).has_value());
  // A key started inside the view does not move it; one outside does.
  EXPECT_FALSE(keyboard_follow_offset(kKeys, kView, *start, playing({}), playing({64})).has_value());
  const std::optional<float> low = keyboard_follow_offset(kKeys, kView, *start, playing({}), playing({21}));
  ASSERT_TRUE(low.has_value());
  EXPECT_FLOAT_EQ(*low, 0.0f);
  // Keys held since do not pull the view back.
  EXPECT_FALSE(keyboard_follow_offset(kKeys, kView, 300.0f, playing({21}), playing({21})).has_value());
  // An octave up, still in view: the view stays. Three down: C1 to E3.
  EXPECT_FALSE(keyboard_follow_offset(kKeys, kView, *start, playing({}, 4), playing({}, 5)).has_value());
  const std::optional<float> down = keyboard_follow_offset(kKeys, kView, *start, playing({}, 4), playing({}, 1));
  ASSERT_TRUE(down.has_value());
  EXPECT_LE(*down, left_of(24));
  EXPECT_GE(*down + kView, right_of(52));
  // Never past the keys' end.
  const std::optional<float> top = keyboard_follow_offset(kKeys, kView, 0.0f, playing({}), playing({108}));
  ASSERT_TRUE(top.has_value());
  EXPECT_FLOAT_EQ(*top, kKeys.width - kView);
}

TEST(KeyboardFollow, AKeyboardThatFitsNeverScrolls) {
  const KeyGeometry wide = key_geometry(1200.0f, 200.0f);
  EXPECT_FALSE(keyboard_follow_offset(wide, 1200.0f, 0.0f, std::nullopt, playing({21, 108})).has_value());
}

}  // namespace
}  // namespace tambrelo::ui
