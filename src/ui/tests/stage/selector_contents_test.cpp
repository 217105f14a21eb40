/*
 * Tests what the audio output, MIDI input and patch selectors show and which actions their choices
 * send. The functions that turn raw device and port names into labels are checked with tables
 * first. The drawn tests then put settings and status into a SelectorScene, open a popup by its
 * label and read options, texts and actions back. Throughout, the shown label and the value that
 * is sent are separate things: a device goes out by its own name and a port by its id. The patch
 * tests also cover the segments that replace the drop-down in a wide row.
 */
#include <gtest/gtest.h>

#include <variant>

#include "selector_scene.hpp"
#include "ui/stage/audio_output_selector.hpp"
#include "ui/stage/midi_input_selector.hpp"
#include "ui/stage/patch_selector.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::WidgetRole;

// Builds a ready output on the given device and leaves the other fields at their defaults.
AudioOutputState ready_on(std::string device) {
  AudioOutputState::Ready ready;
  ready.device = std::move(device);
  return {ready};
}

// Keeps the order of the popup, so comparing the result with a list checks order, count and
// missing entries in one step.
std::vector<std::string> option_texts(const test::SelectorScene& scene) {
  std::vector<std::string> out;
  for (const toolkit::AccessNode& n : scene.options()) out.push_back(n.info.label);
  return out;
}

// An option without a selected state counts as not selected. An empty result means that no entry
// is marked, which several cases below expect.
std::vector<std::string> selected_options(const test::SelectorScene& scene) {
  std::vector<std::string> out;
  for (const toolkit::AccessNode& n : scene.options()) {
    if (n.info.selected.value_or(false)) out.push_back(n.info.label);
  }
  return out;
}

// ---- Audio output -----------------------------------------------------------

TEST(AudioOutputNames, DefaultNamesAreTheTrimmedWordInAnyAsciiCase) {
  struct Case {
    std::string_view name;
    bool is_default;
  };
  const Case cases[] = {{"default", true},
                        {" Default ", true},
                        {"DEFAULT", true},
                        {"\t dEfAuLt\n", true},
                        {"\u00A0default\u3000", true},
                        {"defaults", false},
                        {"def ault", false},
                        {"", false},
                        {"default\xff", false},
                        {"\uFF44efault", false},
                        {"pulse", false}};
  for (const Case& c : cases) EXPECT_EQ(is_default_device_name(c.name), c.is_default) << c.name;
}

TEST(AudioOutputNames, HostLabelsNameTheSoundServersAndTrimTheRest) {
  struct Case {
    std::string_view name;
    std::string_view label;
  };
  // A sound server is recognised by its whole trimmed name in any ASCII case, so "pulse-monitor"
  // stays as it is. Other names lose their outer spaces and nothing else, and a name made of
  // spaces becomes empty. Invalid UTF-8 passes through unchanged.
  const Case cases[] = {
      {"pulse", "PulseAudio"},
      {" PULSE ", "PulseAudio"},
      {"pulseaudio", "PulseAudio"},
      {"PulseAudio", "PulseAudio"},
      {"pipewire", "PipeWire"},
      {" PipeWire\t", "PipeWire"},
      {"pulse-monitor", "pulse-monitor"},
      {"Onboard Audio: Analog (hw:0,0)", "Onboard Audio: Analog (hw:0,0)"},
      {"  \u30AA\u30FC\u30C7\u30A3\u30AA\u51FA\u529B  ", "\u30AA\u30FC\u30C7\u30A3\u30AA\u51FA\u529B"},
      {"\xffpulse", "\xffpulse"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(audio_host_label(c.name), c.label) << c.name;
}

TEST(AudioOutputNames, CaptionNamesThePreferenceOrTheDeviceInUse) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt preferred;
    Opt in_use;
    std::string_view caption;
  };
  // A preference is shown alone, whatever device is in use. Without one, the device in use is
  // appended to the default text, unless its name is blank or itself means the default, which
  // would say the same thing twice.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "System default"},
      {std::nullopt, Opt(" default "), "System default"},
      {std::nullopt, Opt("DEFAULT"), "System default"},
      {std::nullopt, Opt("Onboard Audio: Analog (hw:0,0)"), "System default \u00B7 Onboard Audio: Analog (hw:0,0)"},
      {std::nullopt, Opt("pulse"), "System default \u00B7 PulseAudio"},
      {std::nullopt, Opt("  "), "System default"},
      {Opt(" pipewire "), Opt("Onboard Audio: Analog (hw:0,0)"), "PipeWire"},
      {Opt("USB Interface"), std::nullopt, "USB Interface"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_host_caption(c.preferred, c.in_use, "System default"), c.caption)
        << c.preferred.value_or("-") << " / " << c.in_use.value_or("-");
  }
}

TEST(AudioOutputCell, ValueTextAndIconColourFollowTheOutput) {
  struct Case {
    AudioOutputState output;
    std::string_view value;
    // A pointer to a palette member, so that the table names a colour and each scene's own palette
    // supplies its value.
    toolkit::Color32 AppPalette::*icon;
  };
  // While connecting or failed there is no device to name, so the text falls back to the default
  // and the icon's colour alone tells the two states apart.
  const Case cases[] = {
      {AudioOutputState::connecting(), "System default", &AppPalette::sky},
      {ready_on(" default "), "System default", &AppPalette::text_muted},
      {ready_on("Onboard Audio: Analog (hw:0,0)"), "System default \u00B7 Onboard Audio: Analog (hw:0,0)",
       &AppPalette::text_muted},
      {AudioOutputState::failed("no such device"), "System default", &AppPalette::rose},
  };
  for (const Case& c : cases) {
    test::SelectorScene scene;
    scene.status.output = c.output;
    scene.frame();
    const auto d = scene.dropdown("Audio output");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->info.value, std::string(c.value));
    EXPECT_EQ(audio_output_icon_color(scene.palette, c.output), scene.palette.*c.icon);
  }
}

TEST(AudioOutputPopup, SoundServerNamesAreListedByLabelAndChosenByTheirOwnName) {
  test::SelectorScene scene;
  scene.status.output_devices = {{"pipewire", false}, {"pulse", false}};
  scene.open("Audio output");
  EXPECT_EQ(option_texts(scene), (std::vector<std::string>{"System default", "PipeWire", "PulseAudio"}));
  scene.hover(*scene.option("PulseAudio"));
  // The raw name is not in the list itself, so finding it painted shows that the tooltip gives the
  // name behind the label.
  EXPECT_TRUE(scene.shows("pulse"));  // the tooltip
  scene.click(*scene.option("PulseAudio"));
  ASSERT_EQ(scene.actions.size(), 1u);
  // The action carries "pulse", the name the device was listed with, and not the label
  // "PulseAudio".
  EXPECT_EQ(std::get<ui_action::SelectOutput>(scene.actions[0]).device, std::optional<std::string>("pulse"));
}

TEST(AudioOutputPopup, TheSystemsDefaultDeviceAndDefaultNamesAreNotListed) {
  test::SelectorScene scene;
  // The first device is left out for its default flag and the second for its name. The entry
  // "System default" already stands for both.
  scene.status.output_devices = {
      {"Onboard Audio: Analog (hw:0,0)", true}, {"DEFAULT", false}, {"USB Interface", false}};
  scene.open("Audio output");
  EXPECT_EQ(option_texts(scene), (std::vector<std::string>{"System default", "USB Interface"}));
  EXPECT_EQ(selected_options(scene), (std::vector<std::string>{"System default"}));
  scene.click(*scene.option("System default"));
  ASSERT_EQ(scene.actions.size(), 1u);
  // An empty device means no preference. It is sent even though that entry was already selected.
  EXPECT_EQ(std::get<ui_action::SelectOutput>(scene.actions[0]).device, std::nullopt);
}

TEST(AudioOutputPopup, OnlyAByteExactPreferenceSelectsAnEntry) {
  struct Case {
    std::string preferred;
    std::vector<std::string> selected;
  };
  // Case and outer spaces count here, unlike in the labels. A preference that matches no device
  // marks nothing, and "System default" is not marked in its place, since a preference does exist.
  const Case cases[] = {
      {"USB Interface", {"USB Interface"}},
      {"usb interface", {}},
      {" USB Interface", {}},
      {"Gone Device", {}},
  };
  for (const Case& c : cases) {
    test::SelectorScene scene;
    scene.settings.preferred_audio_output = c.preferred;
    scene.status.output_devices = {{"Onboard Audio: Analog (hw:0,0)", true}, {"USB Interface", false}};
    scene.status.output = ready_on("Onboard Audio: Analog (hw:0,0)");
    scene.open("Audio output");
    EXPECT_EQ(selected_options(scene), c.selected) << c.preferred;
    // The button names the preference even when nothing matches it.
    EXPECT_EQ(scene.dropdown("Audio output")->info.value, std::string(audio_host_label(c.preferred))) << c.preferred;
  }
}

TEST(AudioOutputPopup, RetryOnlyWhileFailedAndRefreshAlways) {
  const AudioOutputState outputs[] = {AudioOutputState::connecting(), ready_on("pulse"),
                                      AudioOutputState::failed("device lost")};
  for (const AudioOutputState& output : outputs) {
    test::SelectorScene scene;
    scene.status.output = output;
    scene.open("Audio output");
    // The state itself gives the expected value, so the two outputs that have not failed also
    // check that the retry button is absent.
    const bool failed = std::holds_alternative<AudioOutputState::Failed>(output.value);
    EXPECT_EQ(scene.record(WidgetRole::Button, "Retry audio").has_value(), failed);
    EXPECT_TRUE(scene.record(WidgetRole::Button, "Refresh"));
  }
}

TEST(AudioOutputPopup, TheScanStateShowsAsALine) {
  test::SelectorScene scene;
  scene.status.output_scan = {OutputScanState::Pending{}};
  scene.open("Audio output");
  EXPECT_TRUE(scene.shows("Scanning audio outputs\u2026"));
  scene.status.output_scan = {OutputScanState::Failed{"sound server unreachable"}};
  // The popup is still open from before, so one more frame shows the new scan state without
  // opening it again.
  scene.frame();
  EXPECT_FALSE(scene.shows("Scanning audio outputs\u2026"));
  // One rose line, wrapped when the popup is narrow.
  std::string error;
  for (const auto& [text, color] : scene.texts()) {
    if (color == scene.palette.rose) error += text;
  }
  // Where the line wraps depends on the popup's width, and a space at a break may or may not
  // remain in the pieces. Without spaces the joined text is the same in each case. It also proves
  // that no other rose text is shown.
  std::erase(error, ' ');
  EXPECT_EQ(error, "Couldnotrefreshaudiooutputs:soundserverunreachable");
  scene.status.output_scan = {OutputScanState::Done{}};
  scene.frame();
  for (const auto& [text, color] : scene.texts()) EXPECT_EQ(text.find("Could not refresh"), std::string::npos);
}

TEST(AudioOutputPopup, LongCjkAndDuplicateNamesKeepTheirOwnEntries) {
  const std::string long_name(300, 'x');
  test::SelectorScene scene;
  scene.status.output_devices = {{"\u5916\u90E8\u30B9\u30D4\u30FC\u30AB\u30FC", false},
                                 {long_name, false},
                                 {"USB Interface", false},
                                 {"USB Interface", false}};
  scene.open("Audio output");
  // The four devices and "System default". The two equal names count as two entries and are not
  // merged.
  EXPECT_EQ(scene.options().size(), 5u);
  // The option is found by all 300 characters, so its accessible label is not shortened even
  // though its rectangle has to fit the screen.
  ASSERT_TRUE(scene.option(long_name));
  // The popup stays within the screen.
  EXPECT_LE(scene.option(long_name)->rect.max.x, 1400.0f);
  scene.click(*scene.option("\u5916\u90E8\u30B9\u30D4\u30FC\u30AB\u30FC"));
  ASSERT_EQ(scene.actions.size(), 1u);
  EXPECT_EQ(std::get<ui_action::SelectOutput>(scene.actions[0]).device,
            std::optional<std::string>("\u5916\u90E8\u30B9\u30D4\u30FC\u30AB\u30FC"));
}

TEST(AudioOutputSelector, OutsideAPopupItReturnsTheChoiceAndAppendsNothing) {
  toolkit::Harness harness{toolkit::HarnessOptions{{600.0f, 400.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  const std::vector<AudioDeviceEntry> devices = {{"CI", true}, {"Desk", false}};
  const std::optional<std::string> preferred;
  std::optional<ui_action::SelectOutput> chosen;
  auto frame = [&] {
    harness.run_ui([&](toolkit::Region& root) {
      root.set_interact_height(kOptionHeight);
      // The result is overwritten in every frame, so it shows what this one call returned.
      chosen = audio_output_selector(root, devices, preferred, app_strings(UiLocale::English),
                                     AppPalette::dark().text_secondary);
    });
  };
  // This frame only lays the entries out. It gives the rectangle to click and must not return a
  // choice yet.
  frame();
  const auto desk = test::find_record(harness.output().accessibility, WidgetRole::SelectableLabel, "Desk");
  ASSERT_TRUE(desk);
  EXPECT_FALSE(chosen);
  harness.click(desk->rect.center());
  frame();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->device, std::optional<std::string>("Desk"));
  // A choice is returned once, in the pass that handles the click. A caller that does not take it
  // there has lost it.
  frame();
  EXPECT_FALSE(chosen);
}

// ---- MIDI input -------------------------------------------------------------

TEST(MidiPortNames, DisplayNamesDropPrefixClientNumberAndClientName) {
  struct Case {
    std::string_view name;
    std::string_view shown;
  };
  // A lower-case "midi:" is dropped first, then a final " digits:digits", and then everything up
  // to the first colon that is left. "midi:Client:Port 1 20:0" becomes "Client:Port 1" and then
  // "Port 1". The number goes only when both sides are digits: in "Keys 2x:0" it stays, and the
  // cut at the colon leaves "0". "Keys 20:0:1" is cut at its first colon and leaves "0:1".
  const Case cases[] = {
      {"midi:Stage Keys 49 20:0", "Stage Keys 49"},
      {"Pad One:Pad One MIDI In 28:0", "Pad One MIDI In"},
      {"MIDI:Piano", "Piano"},  // by the colon, not the prefix
      {"Piano 1:", ""},
      {"  StageKeys  ", "StageKeys"},
      {"midi:", ""},
      {"midi", "midi"},
      {"Keys 20:", ""},
      {"Keys :0", "0"},
      {"Keys 2x:0", "0"},
      {"Keys 20:0:1", "0:1"},
      {"midi:\u9375\u76E4 20:0", "\u9375\u76E4"},
      {"midi:Client:Port 1 20:0", "Port 1"},
      {"\xff\xfe 20:0", "\xff\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(midi_port_display_name(c.name), c.shown) << c.name;
}

TEST(MidiInputCell, ValueTextAndIconColourFollowTheConnection) {
  struct Case {
    MidiInputStatus status;
    std::string_view value;
    toolkit::Color32 AppPalette::*icon;
  };
  // Connecting and connected put the port's display name before the state. An interrupted
  // connection shows a fixed sentence without the name.
  const Case cases[] = {
      {MidiInputStatus::disconnected(), "Disconnected", &AppPalette::text_muted},
      {MidiInputStatus::connecting("midi:Stage Keys 49 20:0"), "Stage Keys 49 \u00B7 Connecting\u2026",
       &AppPalette::sky},
      {MidiInputStatus::connected("Pad One:Pad One MIDI In 28:0"), "Pad One MIDI In \u00B7 Connected",
       &AppPalette::violet_text},
      {MidiInputStatus::interrupted("Stage Keys 49 20:0"), "MIDI keyboard connection interrupted", &AppPalette::amber},
  };
  for (const Case& c : cases) {
    test::SelectorScene scene;
    scene.status.midi = c.status;
    scene.frame();
    EXPECT_EQ(scene.dropdown("MIDI input")->info.value, std::string(c.value));
    EXPECT_EQ(midi_input_icon_color(scene.palette, c.status), scene.palette.*c.icon);
  }
}

TEST(MidiInputPopup, NoPortsShowDisconnectedTheNoteAndRefresh) {
  test::SelectorScene scene;
  scene.open("MIDI input");
  EXPECT_EQ(option_texts(scene), (std::vector<std::string>{"Disconnected"}));
  EXPECT_EQ(selected_options(scene), (std::vector<std::string>{"Disconnected"}));
  EXPECT_EQ(scene.text_color("No MIDI keyboard found"), scene.palette.text_muted);
  EXPECT_TRUE(scene.record(WidgetRole::Button, "Refresh"));
  // The entry is already selected, and choosing it still sends the disconnect.
  scene.click(*scene.option("Disconnected"));
  ASSERT_EQ(scene.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui_action::DisconnectMidi>(scene.actions[0]));
}

TEST(MidiInputPopup, PortsAreSelectedAndChosenByTheirId) {
  struct Case {
    std::optional<std::string> preferred;
    std::vector<std::string> selected;
  };
  // The preference is compared with the port's id, in exact case. An id that is not among the
  // ports marks no entry, not even "Disconnected", which is selected only when there is no
  // preference.
  const Case cases[] = {
      {std::nullopt, {"Disconnected"}},
      {"midi:Pad One:Pad One MIDI In 28:0", {"Pad One MIDI In"}},
      {"midi:pad one:pad one midi in 28:0", {}},
      {"midi:Gone Keys", {}},
  };
  for (const Case& c : cases) {
    test::SelectorScene scene;
    scene.settings.preferred_midi_port = c.preferred;
    scene.status.midi_ports = {{"midi:Stage Keys 49 20:0", "Stage Keys 49 20:0"},
                               {"midi:Pad One:Pad One MIDI In 28:0", "Pad One:Pad One MIDI In 28:0"}};
    scene.open("MIDI input");
    EXPECT_EQ(option_texts(scene), (std::vector<std::string>{"Disconnected", "Stage Keys 49", "Pad One MIDI In"}));
    EXPECT_EQ(selected_options(scene), c.selected) << c.preferred.value_or("-");
    EXPECT_FALSE(scene.shows("No MIDI keyboard found"));
  }
  test::SelectorScene scene;
  // The first string is the id and the second the name that the label is made from.
  scene.status.midi_ports = {{"midi:Stage Keys 49 20:0", "Stage Keys 49 20:0"}, {"midi:Pad#2", "Pad"}};
  scene.open("MIDI input");
  scene.click(*scene.option("Stage Keys 49"));
  ASSERT_EQ(scene.actions.size(), 1u);
  // The id goes out complete, with the prefix and the numbers that the label drops.
  EXPECT_EQ(std::get<ui_action::SelectMidiPort>(scene.actions[0]).port, "midi:Stage Keys 49 20:0");
  EXPECT_FALSE(scene.is_open("MIDI input"));
}

// ---- Patch ------------------------------------------------------------------

TEST(PatchTable, EntriesAndIconsFollowThePatchOrder) {
  const AppStrings& en = app_strings(UiLocale::English);
  EXPECT_EQ(patch_option_text(patch_texts(en, PatchId::StudioGrand)), "Studio Grand  \u00B7  Balanced");
  EXPECT_EQ(patch_option_text(patch_texts(en, PatchId::GlassPiano)), "Glass Piano  \u00B7  Luminous");
  EXPECT_EQ(patch_texts(en, PatchId::ClassicEp).category, "Electric");
  EXPECT_EQ(patch_texts(en, PatchId::FeltRoom).description, "Soft transient and close, warm tone for quiet practice.");
  // Listed in the order of kPatchTable. A patch that is added or moved there needs the same change
  // here.
  const widgets::IconId icons[] = {123, 219, 210, 217};
  for (std::size_t i = 0; i < kPatchCount; ++i) {
    // The index of a patch is its place in the table, so it can be used to address the table
    // directly.
    EXPECT_EQ(patch_index(kPatchTable[i].patch), i);
    EXPECT_EQ(patch_icon(kPatchTable[i].patch), icons[i]);
  }
}

TEST(PatchPopup, ListsTheFourPatchesInTableOrderAndChoosingTheCurrentOneStillSends) {
  // Each patch takes a turn as the current one. The list has to stay in table order, and the
  // current patch is marked in place without moving to the front.
  for (const PatchRecord& current : kPatchTable) {
    test::SelectorScene scene;
    scene.width = 700.0f;
    scene.settings.selected_patch = current.patch;
    scene.open("Piano library");
    EXPECT_EQ(scene.dropdown("Piano library")->info.value,
              std::string(patch_texts(app_strings(UiLocale::English), current.patch).name));
    EXPECT_EQ(option_texts(scene),
              (std::vector<std::string>{"Studio Grand  \u00B7  Balanced", "Felt Room  \u00B7  Warm",
                                        "Classic EP  \u00B7  Dynamic", "Glass Piano  \u00B7  Luminous"}));
    const std::string mine = patch_option_text(patch_texts(app_strings(UiLocale::English), current.patch));
    EXPECT_EQ(selected_options(scene), (std::vector<std::string>{mine}));
    // In the popup the current patch is a valid choice: it sends its action and closes the popup.
    // The segments below treat the same click differently.
    scene.click(*scene.option(mine));
    ASSERT_EQ(scene.actions.size(), 1u);
    EXPECT_EQ(std::get<ui_action::SelectPatch>(scene.actions[0]).patch, current.patch);
    EXPECT_FALSE(scene.is_open("Piano library"));
  }
}

TEST(PatchSegments, OnlyADifferentSegmentSendsAChoice) {
  test::SelectorScene scene;
  // At this width the patches are drawn as radio buttons in the row itself, with no popup to open.
  scene.width = 1280.0f;
  scene.settings.selected_patch = PatchId::FeltRoom;
  scene.frame();
  scene.frame();
  scene.click(*scene.record(WidgetRole::RadioButton, "Felt Room"));
  // Felt Room is already the patch in use, so its segment stays silent.
  EXPECT_TRUE(scene.actions.empty());
  scene.click(*scene.record(WidgetRole::RadioButton, "Glass Piano"));
  ASSERT_EQ(scene.actions.size(), 1u);
  EXPECT_EQ(std::get<ui_action::SelectPatch>(scene.actions[0]).patch, PatchId::GlassPiano);
  // The segments are as wide as the row gives them.
  const auto first = scene.record(WidgetRole::RadioButton, "Studio Grand");
  const auto last = scene.record(WidgetRole::RadioButton, "Glass Piano");
  // The expected width is computed for a row 20 px narrower than the scene. The 5 px tolerance
  // leaves room for small differences at the outer edges.
  EXPECT_NEAR(last->rect.max.x - first->rect.min.x, wide_selector_widths(1260.0f).segments, 5.0f);
}

TEST(PatchSegments, TheWidePatchCellShowsNoTooltip) {
  test::SelectorScene scene;
  scene.width = 1280.0f;
  scene.frame();
  scene.hover(*scene.record(WidgetRole::RadioButton, "Studio Grand"));
  // The cell's label would be the tooltip's text, so its absence shows that hovering a segment
  // brings up nothing.
  EXPECT_FALSE(scene.shows("Piano library"));
  // The normal layout's icon slot does show it.
  scene.width = 700.0f;
  scene.frame();
  scene.frame();
  const auto d = scene.dropdown("Piano library");
  ASSERT_TRUE(d);
  toolkit::AccessNode slot = *d;
  // The icon has no node of its own to hover, so a copy of the drop-down's node gets a rectangle
  // just left of it: it starts 12 px before the drop-down, is 8 px wide and ends 4 px short of it.
  slot.rect = toolkit::Rect::from_min_size({d->rect.min.x - 12.0f, d->rect.min.y}, {8.0f, 28.0f});
  scene.hover(slot);
  EXPECT_TRUE(scene.shows("Piano library"));
}

}  // namespace
}  // namespace tambrelo::ui
