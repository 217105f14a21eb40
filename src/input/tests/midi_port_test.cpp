/*
 * Checks how port names become ids and how a selector string picks a port, over a scripted list of
 * names instead of real devices. Ids are "midi:" plus the trimmed name, with "#2", "#3" and so on
 * for repeats, and are worked out afresh for each listing. A selector is tried as an exact match
 * first and as a part of a name or id only after that; the outcome is either a descriptor with the
 * port's handle or an error text.
 */
#include "input/devices/midi_port.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace tambrelo {
namespace {

using ::testing::ElementsAre;

// A port's handle is its index in the list, and an empty optional stands for a port whose name
// cannot be read. at() throws for a handle past the end.
class ScriptedPorts final : public MidiPortSource {
 public:
  ScriptedPorts(std::initializer_list<std::optional<std::string>> names) : names_(names) {}
  explicit ScriptedPorts(std::vector<std::optional<std::string>> names) : names_(std::move(names)) {}
  std::size_t port_count() const override { return names_.size(); }
  std::optional<std::string> port_name(std::size_t handle) const override { return names_.at(handle); }

 private:
  std::vector<std::optional<std::string>> names_;
};

TEST(MidiPorts, IdsAreTrimmedNamesWithRanksForRepeats) {
  // The literal is split after \xA0 because a hex escape takes in each hex digit that follows, and
  // the D of Drums is one. C2 A0 is a no-break space in UTF-8, and it is trimmed like the tab.
  const ScriptedPorts ports{"Keys",
                            std::nullopt,
                            " Keys ",
                            "Pads",
                            "Keys",
                            "\xC2\xA0"
                            "Drums\t",
                            ""};
  const std::vector<MidiPortDescriptor> found = collect_midi_port_descriptors(ports);
  // Seven ports give six entries: the unreadable one at handle 1 is left out and the others keep
  // their handles. Ranks follow trimmed names, so " Keys " is the second Keys, while `name` keeps
  // its spaces.
  ASSERT_EQ(found.size(), 6u);
  struct Expected {
    std::size_t handle;
    std::string id;
    std::string name;
  };
  const std::vector<Expected> expected = {
      {0, "midi:Keys", "Keys"},
      {2, "midi:Keys#2", " Keys "},
      {3, "midi:Pads", "Pads"},
      {4, "midi:Keys#3", "Keys"},
      {5, "midi:Drums",
       "\xC2\xA0"
       "Drums\t"},
      {6, "midi:", ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].handle, expected[i].handle) << i;
    EXPECT_EQ(found[i].id, expected[i].id) << i;
    EXPECT_EQ(found[i].name, expected[i].name) << i;
  }
  EXPECT_THAT(list_midi_inputs(ports),
              ElementsAre(MidiPortEntry{"midi:Keys", "Keys"}, MidiPortEntry{"midi:Keys#2", " Keys "},
                          MidiPortEntry{"midi:Pads", "Pads"}, MidiPortEntry{"midi:Keys#3", "Keys"},
                          MidiPortEntry{"midi:Drums",
                                        "\xC2\xA0"
                                        "Drums\t"},
                          MidiPortEntry{"midi:", ""}));
}

// A rank whose id another port has, by its own name or an earlier rank, is
// skipped; names without repeats keep their ids whatever their order.
TEST(MidiPorts, EveryIdOfAListingIsUnique) {
  // In the third case the second "A" passes over #2 and #3, which ports 2 and 4 have by name, and
  // gets #4; " A#2" trims to a repeat of "A#2" and so becomes "A#2#2".
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> ids;
  } cases[] = {
      {{"A#2", "A", "A"}, {"midi:A#2", "midi:A", "midi:A#3"}},
      {{"A", "A", "A#2"}, {"midi:A", "midi:A#3", "midi:A#2"}},
      {{"A", "A", "A#2", " A#2", "A#3"}, {"midi:A", "midi:A#4", "midi:A#2", "midi:A#2#2", "midi:A#3"}},
      {{"A", "A", "A"}, {"midi:A", "midi:A#2", "midi:A#3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, ", ")));
    const ScriptedPorts ports(std::vector<std::optional<std::string>>(c.names.begin(), c.names.end()));
    std::vector<std::string> ids;
    for (const MidiPortEntry& entry : list_midi_inputs(ports)) ids.push_back(entry.id);
    EXPECT_EQ(ids, c.ids);
    // Each id picks its own port exactly.
    for (std::size_t handle = 0; handle < ids.size(); ++handle) {
      auto port = resolve_midi_selector(ports, ids[handle]);
      ASSERT_TRUE(port) << port.error().message;
      EXPECT_EQ(port->handle, handle) << ids[handle];
    }
  }
}

TEST(MidiPorts, DuplicateCounterLivesForOneListing) {
  const ScriptedPorts ports{"A", "A"};
  EXPECT_EQ(list_midi_inputs(ports)[1].id, "midi:A#2");
  EXPECT_EQ(list_midi_inputs(ports)[1].id, "midi:A#2");
}

struct SelectorCase {
  std::string name;
  std::vector<std::optional<std::string>> ports;
  std::string selector;
  std::optional<std::size_t> handle;  // the port chosen
  std::string error;                  // otherwise
};

TEST(MidiSelector, ResolvesExactlyThenPartially) {
  const std::vector<std::optional<std::string>> twins = {"Stage Piano", "Stage Piano"};
  // Exact means the id, "midi:" with the untrimmed name, or the name alone, ignoring ASCII case
  // only. Otherwise a lower-case "midi:" is cut off, the rest trimmed, and both sides put in
  // Unicode lower case for a search within name and id. "midi:  station 4" becomes "station 4",
  // found in " Keystation 49 "; "MIDI:station" keeps its prefix and is found nowhere, since the id
  // reads "midi:keystation". "ärger" differs from "Ärger" outside ASCII, so both names match only
  // in part.
  const std::vector<SelectorCase> cases = {
      {"the second twin by its id", twins, "midi:Stage Piano#2", 1, ""},
      {"the first twin by its id, also the second's midi: and name", twins, "midi:Stage Piano", 0, ""},
      {"the twins' name", twins, "stage piano", std::nullopt,
       "MIDI selector is ambiguous: stage piano; matches: Stage Piano, Stage Piano"},
      {"part of a twin's name", twins, "Stage", std::nullopt,
       "MIDI selector is ambiguous: Stage; matches: Stage Piano, Stage Piano"},
      {"padded name by its id", {"Other", "  Keystation  "}, "midi:Keystation", 1, ""},
      {"ASCII case of id and prefix", {"Other", "Keystation"}, "MIDI:KEYSTATION", 1, ""},
      {"name alone, other case", {"Other", "Keystation"}, "keystation", 1, ""},
      {"midi: and the untrimmed name", {" Pad "}, "midi: Pad ", 0, ""},
      {"exact beats partial", {"Piano Extra", "Piano"}, "piano", 1, ""},
      {"an upper-case prefix is not stripped for the needle",
       {"Other", "Keystation"},
       "MIDI:station",
       std::nullopt,
       "selected MIDI device is unavailable: MIDI:station"},
      {"a lower-case prefix is stripped for the needle", {"Other", " Keystation 49 "}, "midi:  station 4", 1, ""},
      {"the id contains the selector", {"Other", "Keys"}, "dI:kE", 1, ""},
      {"midi: alone matches every port",
       {"A", "B"},
       "midi:",
       std::nullopt,
       "MIDI selector is ambiguous: midi:; matches: A, B"},
      {"empty matches every port", {"A", "B"}, "", std::nullopt, "MIDI selector is ambiguous: ; matches: A, B"},
      {"nothing matches", {"A", "B"}, "Zither", std::nullopt, "selected MIDI device is unavailable: Zither"},
      {"no ports", {}, "A", std::nullopt, "selected MIDI device is unavailable: A"},
      {"unreadable ports never match", {std::nullopt, "Keys"}, "e", 1, ""},
      {"Unicode lower case", {"Other", "ÉTUDE Ωmega"}, "étude ω", 1, ""},
      {"Unicode lower case in the needle", {"Other", "Клавиши"}, "midi:КЛАВ", 1, ""},
      {"Unicode case is not exact",
       {"Ärger", "Ärger X"},
       "ärger",
       std::nullopt,
       "MIDI selector is ambiguous: ärger; matches: Ärger, Ärger X"},
  };
  for (const SelectorCase& c : cases) {
    const ScriptedPorts ports(c.ports);
    const Result<MidiPortDescriptor> got = resolve_midi_selector(ports, c.selector);
    if (c.handle) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a success.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->handle, *c.handle) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

TEST(MidiSelector, AmbiguityNamesAtMostEightPorts) {
  std::vector<std::optional<std::string>> names;
  // Ten names match; the message lists the first eight in port order and does not mention the
  // other two.
  for (int i = 0; i < 10; ++i) names.push_back(fmt::format("Synth {}", i));
  const Result<MidiPortDescriptor> got = resolve_midi_selector(ScriptedPorts(names), "synth");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "MIDI selector is ambiguous: synth; matches: Synth 0, Synth 1, Synth 2, Synth 3, Synth 4, Synth 5, "
            "Synth 6, Synth 7");
}

}  // namespace
}  // namespace tambrelo
