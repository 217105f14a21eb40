/*
 * Checks how the notes on a keyboard snapshot become the title above the keys: a single note, a
 * pair, a named chord or a span from lowest to highest. Helpers turn note names or MIDI numbers
 * into a snapshot, whose keys are indexed from kLowestNote, and chord_label then reads it. The
 * remaining tests cover the placeholder, which key fields count, the list of note names and the
 * rules that the name and chord tables must keep.
 */
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/stage/chord_naming.hpp"

namespace tambrelo::ui {
namespace {

// "G#3", "Eb4", "C8" as a MIDI note.
std::uint8_t midi(std::string_view name) {
  // Semitones above C for each letter, so the name must start with a capital A to G.
  static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  int pc = kLetters[name[0] - 'A'];
  std::size_t i = 1;
  if (name[i] == '#') pc += 1, ++i;
  if (name[i] == 'b') pc -= 1, ++i;
  // The octave is raised by one because MIDI note 0 is C in octave -1: "A0" gives 1 * 12 + 9 = 21
  // and "Eb4" gives 5 * 12 + 3 = 63.
  return static_cast<std::uint8_t>((std::stoi(std::string(name.substr(i))) + 1) * 12 + pc);
}

// Notes must lie on the keyboard, as the index is not checked. Only a sounding key is marked held,
// so the sustained state stands for a key already released.
KeyboardSnapshot snapshot_of(std::initializer_list<std::uint8_t> notes, KeyDrawState state = KeyDrawState::Sounding) {
  KeyboardSnapshot s;
  for (std::uint8_t n : notes) {
    KeyboardKey& k = s.keys[n - KeyboardSnapshot::kLowestNote];
    k.state = state;
    k.held = state == KeyDrawState::Sounding ? 1 : 0;
    k.velocity = 0.8f;
  }
  return s;
}

KeyboardSnapshot snapshot_of_names(const std::vector<std::string_view>& names) {
  KeyboardSnapshot s;
  for (std::string_view n : names) s.keys[midi(n) - KeyboardSnapshot::kLowestNote].state = KeyDrawState::Sounding;
  return s;
}

TEST(ChordLabel, NamesNotesPairsChordsAndSpans) {
  struct Case {
    std::vector<std::string_view> notes;
    std::string_view title;
  } cases[] = {
      {{"A0"}, "A0"},
      {{"C8"}, "C8"},
      {{"C#4"}, "C#4"},
      {{"A#4"}, "A#4"},
      {{"C4", "G4"}, "C4 · G4"},
      {{"G4", "C4"}, "C4 · G4"},
      {{"C3", "C4"}, "C3 · C4"},
      {{"C4", "E4", "G4"}, "C maj"},
      {{"E3", "C4", "G4"}, "C maj / E"},
      {{"G3", "C4", "E4"}, "C maj / G"},
      {{"C4", "Eb4", "Gb4"}, "C dim"},
      {{"C4", "D4", "G4"}, "C sus2"},
      {{"G3", "C4", "D4"}, "G sus4"},
      {{"Eb4", "G4", "Bb4"}, "Eb maj"},
      {{"Bb3", "Eb4", "G4", "Bb4"}, "Eb maj / Bb"},
      {{"A3", "C4", "E4", "G4"}, "A m7"},
      {{"C4", "E4", "G4", "A4"}, "C 6"},
      {{"E3", "G3", "A3", "C4"}, "C 6 / E"},
      {{"A3", "C4", "D4", "F4"}, "D m7 / A"},
      // Roots and basses take the flat names, so this augmented triad over
      // G# is named Ab.
      {{"G#3", "C4", "E4"}, "Ab aug"},
      {{"E3", "G#3", "C4"}, "E aug"},
      {{"C4", "E4", "G4", "C5", "E5"}, "C maj"},
      {{"C3", "C4", "C5"}, "C3 — C5"},
      {{"C4", "C#4", "D4"}, "C4 — D4"},
      {{"C4", "Eb4", "G4"}, "C min"},
      {{"C4", "E4", "G4", "B4"}, "C maj7"},
      {{"G3", "B3", "D4", "F4"}, "G 7"},
      {{"F#3", "A#3", "C#4"}, "F# maj"},
      {{"A0", "C#1", "E1"}, "A maj"},
      {{"A#1", "D2", "F2"}, "Bb maj"},
      {{"C3", "E3", "G3", "Bb3", "D4"}, "C3 — D4"},
  };
  // Three or more notes are matched by pitch class, and the lowest note is preferred as root: G3
  // C4 D4 is "G sus4", though the same classes also make C sus2. If the bass is not a root that
  // fits, it goes after a slash, as in "C 6 / E". Sets without a match become a span.
  for (const Case& c : cases) {
    EXPECT_EQ(chord_label(snapshot_of_names(c.notes), "placeholder"), c.title) << c.notes.front();
  }
}

TEST(ChordLabel, AllTwelvePitchClassesAreASpan) {
  KeyboardSnapshot s;
  // Notes 40 to 51 run from E2 to D#3 and hold each pitch class once.
  for (std::uint8_t n = 40; n < 52; ++n) s.keys[n - KeyboardSnapshot::kLowestNote].state = KeyDrawState::Sounding;
  EXPECT_EQ(chord_label(s, ""), "E2 — D#3");
  // Every key at once, the worst case of the search.
  for (KeyboardKey& k : s.keys) k.state = KeyDrawState::Sustained;
  EXPECT_EQ(chord_label(s, ""), "A0 — C8");
}

TEST(ChordLabel, NothingSoundingGivesThePlaceholderVerbatim) {
  const KeyboardSnapshot silent;
  EXPECT_EQ(chord_label(silent, "Acoustic · Balanced"), "Acoustic · Balanced");
  EXPECT_EQ(chord_label(silent, ""), "");
  // The pedal alone sounds nothing.
  KeyboardSnapshot pedal;
  pedal.pedal_down = true;
  EXPECT_EQ(chord_label(pedal, "x"), "x");
}

TEST(ChordLabel, OnlyTheStateByteDecides) {
  // Kept by the pedal after release: still named.
  const std::uint8_t c_major[] = {60, 64, 67};
  KeyboardSnapshot s = snapshot_of({60, 64, 67}, KeyDrawState::Sustained);
  EXPECT_EQ(chord_label(s, ""), "C maj");
  // Velocity and the held flag play no part: silent entries are skipped
  // whatever they carry, sounding ones counted at velocity 0.
  for (std::uint8_t n : c_major) s.keys[n - 21].velocity = 0.0f;
  // D4 carries full velocity and the held flag but is silent. Counting it would add a fourth pitch
  // class, and the title could not stay "C maj".
  s.keys[62 - 21] = {1.0f, 1, KeyDrawState::Silent, {0, 0}};
  EXPECT_EQ(chord_label(s, ""), "C maj");
  EXPECT_EQ(collect_sounding_notes(s), (std::vector<std::uint8_t>{60, 64, 67}));
}

TEST(CollectNoteNames, SharpNamesWithOctavesUpToTheLimit) {
  const std::vector<SoundingKey> keys = {{21, {}}, {61, {}}, {70, {}}, {108, {}}};
  // Note names keep their sharps, so 70 is "A#4" here, while a chord on the same pitch class is
  // titled "Bb". The limit keeps the first names in the list.
  EXPECT_EQ(collect_note_names(keys, 6), (std::vector<std::string>{"A0", "C#4", "A#4", "C8"}));
  EXPECT_EQ(collect_note_names(keys, 2), (std::vector<std::string>{"A0", "C#4"}));
  EXPECT_TRUE(collect_note_names(keys, 0).empty());
  EXPECT_TRUE(collect_note_names({}, 6).empty());
}

TEST(ChordQualities, TheTablesDifferOnlyAtThreeEightAndTen) {
  for (std::size_t pc = 0; pc < 12; ++pc) {
    const bool flat = pc == 3 || pc == 8 || pc == 10;
    EXPECT_EQ(SHARP_NOTE_NAMES[pc] != ROOT_NAMES[pc], flat) << pc;
  }
  // Every mask holds the root, and no two are equal, so a root has at most
  // one reading.
  for (std::size_t i = 0; i < CHORD_QUALITIES.size(); ++i) {
    // The guarantee is per root only. Two roots can still read the same notes, as with C 6 and A
    // m7, and then chord_label has to choose.
    EXPECT_TRUE(CHORD_QUALITIES[i].mask & 1) << CHORD_QUALITIES[i].suffix;
    for (std::size_t j = i + 1; j < CHORD_QUALITIES.size(); ++j)
      EXPECT_NE(CHORD_QUALITIES[i].mask, CHORD_QUALITIES[j].mask);
  }
}

}  // namespace
}  // namespace tambrelo::ui
