// The production program without a piano bank, a sound server or a window:
// how the entry picks a self-test, what each bank-dependent mode reports
// without a bank, and the start-up cancellation.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/tests/program/program_run.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo {
namespace {

// No bank anywhere the discovery looks.
const test::EnvironmentChanges kNoBank = {{"TAMBRELO_RESOURCE_DIR", std::nullopt}, {"APPDIR", std::nullopt}};

// Runs the program with no bank to find unless a test passes its own changes. Those replace
// kNoBank and are not added to it, so a test that still needs the bank hidden starts from a copy
// of kNoBank.
test::ProgramRun run(const std::vector<std::string>& arguments, const test::EnvironmentChanges& changes = kNoBank) {
  return test::run_program(TAMBRELO_PROGRAM, arguments, changes);
}

// Checks the form that the self-tests' output shares before parsing it. The first line break must
// be at index 1, directly after the opening brace, and the text must end with a line break. The
// parser throws on anything after the document, so stray output on standard output fails the test
// as well.
nlohmann::json report_of(const test::ProgramRun& run) {
  EXPECT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(run.out.find('\n'), 1u) << "the document opens on its own line";
  return nlohmann::json::parse(run.out);
}

TEST(Program, WithoutADisplayBothBackEndsFailItEndsWithOneAndLeavesItsLog) {
  const test::TempDir temp;
  const std::filesystem::path state = temp / "state";
  // None of these selects a self-test: there is no switch at all, the wrong letter case, a value
  // where none belongs, or a back-end choice. The program therefore goes on to open its window,
  // which fails without a display.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--LIST-DEVICES"}, {"--list-devices=1"}, {"--graphics-backend=opengl"}}) {
    const std::string name = arguments.empty() ? "" : arguments[0];
    // Removes the previous round's log, so that the lines read below come from this run.
    std::filesystem::remove_all(state);
    test::EnvironmentChanges changes = kNoBank;
    changes["DISPLAY"] = std::nullopt;
    changes["WAYLAND_DISPLAY"] = std::nullopt;
    // Cleared so that a value inherited from the machine cannot influence where the log goes; the
    // test looks for it under XDG_STATE_HOME.
    changes["LOCALAPPDATA"] = std::nullopt;
    changes["XDG_STATE_HOME"] = state.string();
    const test::ProgramRun result = run(arguments, changes);
    EXPECT_EQ(result.exit_status, 1) << name;
    EXPECT_TRUE(result.out.empty()) << name;
    // The leading line break requires the error to start a line of its own, after earlier output.
    EXPECT_NE(result.err.find("\nError: "), std::string::npos) << result.err;
    std::ifstream log(state / "Quorvane Software" / "Tambrelo" / "logs" / "startup.log");
    std::string first_line;
    std::getline(log, first_line);
    EXPECT_EQ(first_line, "Tambrelo could not initialize a Linux graphics backend.") << name;
    // Reads what getline left over, that is, everything after the first line. The parentheses
    // around the first argument keep this from being parsed as a function declaration.
    std::string rest((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Expected for --graphics-backend=opengl too: asking for one back end does not stop the
    // software one from being tried.
    EXPECT_NE(rest.find("software: the SDL event loop has failed\n"), std::string::npos) << rest;
  }
}

// Without a display: a switch that opened the window would end with 1.
test::EnvironmentChanges no_display() {
  test::EnvironmentChanges changes = kNoBank;
  changes["DISPLAY"] = std::nullopt;
  changes["WAYLAND_DISPLAY"] = std::nullopt;
  return changes;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Program, HelpAndVersionAnswerOnStandardOutputWithoutAWindow) {
  // The unknown switch beside --help draws no complaint, since standard error must stay empty.
  const test::ProgramRun help = run({"--help", "--frobnicate"}, no_display());
  EXPECT_EQ(help.exit_status, 0) << help.err;
  EXPECT_TRUE(help.err.empty()) << help.err;
  std::printf("%s", help.out.c_str());
  EXPECT_TRUE(help.out.starts_with("Usage: tambrelo [switch]\n")) << help.out;
  // The two spaces before a switch and the one after it match its own entry in the list, not a
  // mention inside another description.
  for (const char* line :
       {"  --list-devices ", "  --verify-resources ", "  --smoke-audio ", "  --smoke-polyphony ", "  --smoke-runtime ",
        "  --smoke-startup-cancel ", "  --graphics-backend=NAME ", "  --help ", "  --version ", "\nEnvironment:\n"}) {
    EXPECT_EQ(count_of(help.out, line), 1u) << line;
  }
  // Every variable the program reads to decide something, each on a line of
  // its own, and no other.
  std::vector<std::string> variables;
  // 14 is the length of the heading with the line breaks on both sides, so reading starts at the
  // first variable.
  std::istringstream environment(help.out.substr(help.out.find("\nEnvironment:\n") + 14));
  for (std::string line; std::getline(environment, line);) {
    // A name runs from column 2 to the next double space: for "  HOME  text" that is position 6,
    // giving 6 - 2 = 4 characters. Single spaces do not end it, which keeps "LC_ALL, LC_MESSAGES,
    // LANG" together as one entry. A description continued on a deeper indented line would add an
    // empty name and fail the comparison.
    if (line.starts_with("  ")) variables.push_back(line.substr(2, line.find("  ", 2) - 2));
  }
  // The order is compared too, so a new variable has to be added here at the place where the help
  // lists it.
  EXPECT_EQ(variables, (std::vector<std::string>{"TAMBRELO_GRAPHICS_BACKEND",
                                                 "TAMBRELO_AUDIO_DEVICE",
                                                 "TAMBRELO_AUDIO_BUFFER_FRAMES",
                                                 "TAMBRELO_MIDI_DEVICE",
                                                 "TAMBRELO_RESOURCE_DIR",
                                                 "APPDIR",
                                                 "TAMBRELO_THEME",
                                                 "TAMBRELO_LOCALE",
                                                 "LC_ALL, LC_MESSAGES, LANG",
                                                 "TAMBRELO_UI_SCALE",
                                                 "TAMBRELO_LOG",
                                                 "TAMBRELO_LOG_STYLE",
                                                 "XDG_CONFIG_HOME",
                                                 "XDG_STATE_HOME",
                                                 "LOCALAPPDATA",
                                                 "HOME",
                                                 "JACK_DEFAULT_SERVER",
                                                 "SDL_VIDEODRIVER",
                                                 "DBUS_SESSION_BUS_ADDRESS",
                                                 "WINDIR"}));

  // The first of the two decides.
  const test::ProgramRun version = run({"--version", "--help"}, no_display());
  EXPECT_EQ(version.exit_status, 0) << version.err;
  EXPECT_TRUE(version.err.empty()) << version.err;
  std::printf("%s", version.out.c_str());
  EXPECT_TRUE(version.out.starts_with("Tambrelo v")) << version.out;
  EXPECT_EQ(count_of(version.out, "\n"), 1u) << version.out;
  // Two dots stand for a version number in three parts, whatever its digits are.
  EXPECT_EQ(count_of(version.out, "."), 2u) << version.out;

  // A self-test still comes first.
  const test::ProgramRun listed = run({"--help", "--list-devices"}, no_display());
  EXPECT_EQ(listed.exit_status, 0);
  // The opening of a JSON document instead of the usage text shows that the device list ran
  // although --help came first.
  EXPECT_TRUE(listed.out.starts_with("{\n")) << listed.out;
}

TEST(Program, UnknownSwitchesAndUnreadableVariablesAreNamedOnceWithTheValueUsedInstead) {
  const test::TempDir state;
  test::EnvironmentChanges changes = no_display();
  changes["TAMBRELO_GRAPHICS_BACKEND"] = "quantum";
  changes["XDG_STATE_HOME"] = state.path().string();
  changes["LOCALAPPDATA"] = std::nullopt;
  // --frobnicate is given twice but must be reported once. The switches are merely ignored, so the
  // run goes on and ends with 1 for lack of a display.
  const test::ProgramRun window = run({"--frobnicate", "-x", "--frobnicate", "--graphics-backend"}, changes);
  std::printf("%s", window.err.c_str());
  EXPECT_EQ(window.exit_status, 1);
  EXPECT_EQ(count_of(window.err, "unknown switch \"--frobnicate\" is ignored\n"), 1u) << window.err;
  EXPECT_EQ(count_of(window.err, "unknown switch \"-x\" is ignored\n"), 1u) << window.err;
  // Without its equals sign the back-end switch is no switch of ours.
  EXPECT_EQ(count_of(window.err, "unknown switch \"--graphics-backend\" is ignored\n"), 1u) << window.err;
  // The text is matched up to the name of the replacement, which the test leaves open.
  EXPECT_EQ(count_of(window.err, "\"TAMBRELO_GRAPHICS_BACKEND=quantum\" names no graphics back end; using "), 1u)
      << window.err;

  // The switch's value wins over the variable's and is the one named.
  changes["TAMBRELO_GRAPHICS_BACKEND"] = "software";
  // The variable now holds a valid name, so a complaint can come from the switch alone. It also
  // shows that a bad value in the switch does not fall back to the variable unnoticed.
  const test::ProgramRun named = run({"--graphics-backend=warp"}, changes);
  EXPECT_EQ(count_of(named.err, "\"--graphics-backend=warp\" names no graphics back end; using "), 1u) << named.err;
  // With its equals sign the switch is recognised, even though its value is not.
  EXPECT_EQ(named.err.find("unknown switch"), std::string::npos) << named.err;

  // The buffer of the runtime's start, with a device that fails at once.
  changes = kNoBank;
  changes["TAMBRELO_AUDIO_DEVICE"] = "tambrelo no such device";
  changes["TAMBRELO_AUDIO_BUFFER_FRAMES"] = "abc";
  const test::ProgramRun smoke = run({"--smoke-runtime"}, changes);
  std::printf("%s", smoke.err.c_str());
  // Here the replacement is part of the expected text, so changing the default of 512 frames means
  // changing this line.
  EXPECT_EQ(count_of(smoke.err, "TAMBRELO_AUDIO_BUFFER_FRAMES=\"abc\" is not a number of frames; using 512\n"), 1u)
      << smoke.err;
}

TEST(Program, VerifyResourcesWithoutABankReportsTheBuiltInPianoAndEndsWithTwo) {
  const test::ProgramRun result = run({"--verify-resources"});
  // Exit status 2 comes with a complete report: the check ran and its answer is no. Status 1, as
  // in the tests without a display, comes without a document on standard output.
  EXPECT_EQ(result.exit_status, 2);
  const nlohmann::json report = report_of(result);
  EXPECT_EQ(report["schema"], "tambrelo.resource-verification.v1");
  EXPECT_EQ(report["ready"], false);
  EXPECT_EQ(report["bank"], (nlohmann::json{{"kind", "built-in"}}));
  EXPECT_EQ(report["label"], "tonewell modal piano fallback");
  EXPECT_EQ(report["status"],
            (nlohmann::json{{"kind", "degraded"},
                            {"reason", "Salamander Grand V3 is not installed; using the built-in piano"},
                            {"source", {{"kind", "built-in"}}}}));
  // Standard error holds progress lines only.
  EXPECT_EQ(result.err, "tambrelo resource verification:   1% resolving piano bank location\n");
}

TEST(Program, ABankPathThatIsNotUtf8IsReportedWithReplacementCharacters) {
  test::EnvironmentChanges changes = kNoBank;
  // The bytes FF and FE can never occur in UTF-8, but a Linux path may contain them. JSON text has
  // to be valid Unicode, so the path cannot be reported as it is.
  changes["TAMBRELO_RESOURCE_DIR"] = std::string("/nonexistent/piano-\xff\xfe-bank");
  const test::ProgramRun result = run({"--verify-resources"}, changes);
  EXPECT_EQ(result.exit_status, 2);
  const nlohmann::json report = report_of(result);
  // A folder that was named but cannot be used is "invalid", whereas having no bank configured is
  // "degraded".
  EXPECT_EQ(report["status"]["kind"], "invalid");
  // Each of the two bytes becomes its own U+FFFD, written EF BF BD in UTF-8, so six bytes stand
  // where two were.
  EXPECT_EQ(report["status"]["root"], "/nonexistent/piano-\xEF\xBF\xBD\xEF\xBF\xBD-bank");
  EXPECT_EQ(report["ready"], false);
}

TEST(Program, PianoSmokesWithoutABankReportTheBankNotReadyAndEndWithTwo) {
  struct Case {
    const char* flag;
    const char* schema;
    const char* prefix;
  };
  const Case cases[] = {
      {"--smoke-audio", "tambrelo.audio-smoke.v1", "tambrelo audio smoke"},
      {"--smoke-polyphony", "tambrelo.polyphony-smoke.v1", "tambrelo polyphony smoke"},
  };
  for (const Case& c : cases) {
    const test::ProgramRun result = run({c.flag});
    EXPECT_EQ(result.exit_status, 2) << c.flag;
    const nlohmann::json report = report_of(result);
    // The whole document is compared, so an additional field fails too. The order of keys does not
    // matter, as the JSON library compares objects by content. The smoke section holds an error
    // and no measurements, because the built-in piano is not accepted as a substitute here.
    EXPECT_EQ(report, (nlohmann::json{{"healthy", false},
                                      {"schema", c.schema},
                                      {"smoke", {{"error", "the formal streamed Salamander bank is not ready"}}},
                                      {"sourceReady", false}}))
        << c.flag;
    EXPECT_EQ(result.err, std::string(c.prefix) + ":   1% resolving piano bank location\n");
  }
}

TEST(Program, TheFirstSwitchOfThePrecedenceOrderRunsWhateverTheArgumentOrder) {
  // Each case pairs a switch with one that takes precedence over it, and the schema in the report
  // tells which of them ran. The device list appears in both orders to show that position plays no
  // part.
  const struct {
    std::vector<std::string> arguments;
    const char* schema;
  } cases[] = {
      {{"--smoke-runtime", "--verify-resources"}, "tambrelo.resource-verification.v1"},
      {{"--smoke-audio", "--verify-resources", "--smoke-audio"}, "tambrelo.resource-verification.v1"},
      {{"--smoke-startup-cancel", "--smoke-polyphony"}, "tambrelo.polyphony-smoke.v1"},
      {{"--smoke-runtime", "--list-devices"}, "tambrelo.device-list.v1"},
      {{"--list-devices", "--smoke-runtime"}, "tambrelo.device-list.v1"},
  };
  for (const auto& c : cases) {
    const test::ProgramRun result = run(c.arguments);
    // Both are accepted because the device list's status depends on the machine's audio; the
    // schema is what counts here.
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 2) << c.schema;
    EXPECT_EQ(report_of(result)["schema"], c.schema);
  }
}

TEST(Program, ListDevicesWithoutASoundServerOrMidiSystemStaysQuietAndNeverCrashes) {
  // No sound server and no JACK server to reach; what ALSA has (nothing in
  // a container) is listed.
  const std::string nowhere = ::testing::TempDir() + "tambrelo-no-servers";
  // These changes take the place of kNoBank. They point the runtime folder to a place without
  // servers, drop PULSE_SERVER and name a JACK server that does not exist.
  const test::ProgramRun result = run({"--list-devices"}, {{"XDG_RUNTIME_DIR", nowhere},
                                                           {"PULSE_SERVER", std::nullopt},
                                                           {"JACK_DEFAULT_SERVER", "tambrelo-no-such-server"}});
  // Checked first and with ASSERT, since a crashed program may leave no document to parse.
  ASSERT_EQ(result.signal, 0);
  const nlohmann::json report = report_of(result);
  EXPECT_EQ(report["schema"], "tambrelo.device-list.v1");
  EXPECT_EQ(report["midi"]["ok"], true);
  // The status follows the audio section alone: 0 when the outputs could be listed, 2 when they
  // could not. An absent MIDI system counts as a success with nothing to list, hence the fixed
  // true above.
  EXPECT_EQ(result.exit_status, report["audio"]["ok"] == true ? 0 : 2);
  // The audio libraries' complaints stay off standard error.
  EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST(Program, RuntimeSmokeWithoutItsOutputDeviceReportsTheFailureAndEndsWithTwo) {
  test::EnvironmentChanges changes = kNoBank;
  changes["TAMBRELO_AUDIO_DEVICE"] = "tambrelo no such device";
  const test::ProgramRun result = run({"--smoke-runtime"}, changes);
  EXPECT_EQ(result.exit_status, 2);
  const nlohmann::json report = report_of(result);
  EXPECT_EQ(report["schema"], "tambrelo.runtime-smoke.v1");
  EXPECT_EQ(report["healthy"], false);
  // The device layer's text, with the devices there are when there are any.
  const std::string error = report["startupError"];
  // Searching backwards from position 0 can match at the start alone, so this tests a prefix and
  // leaves room for the list of devices after it.
  EXPECT_EQ(error.rfind("audio device error: output device not found: tambrelo no such device", 0), 0u) << error;
  // The audio section has to repeat the start-up error word for word, so both places in the report
  // tell the same story.
  EXPECT_EQ(report["audio"], (nlohmann::json{{"error", error}, {"state", "error"}}));
  EXPECT_EQ(report["observedPressedNote"], false);
  // Even after a failed start, the runtime has to be shut down in order and confirm it.
  EXPECT_EQ(report["shutdown"]["acknowledged"], true);
  EXPECT_TRUE(result.err.empty()) << result.err;
}

// A bank folder whose manifest is a list of 22 million empty strings, just
// under the manifest's size limit: as a file's categories (refused at once)
// or as a value that is only skipped (read through while the stop waits).
void write_long_list_bank(const std::filesystem::path& folder, const std::string& head, const std::string& tail) {
  std::ofstream out(folder / "tambrelo.bank.v1.json", std::ios::binary | std::ios::trunc);
  // The first string has no comma before it and those that follow bring their own, which keeps the
  // list valid JSON.
  out << head << "\"\"";
  std::string piece;
  for (int i = 0; i < 4096; ++i) piece += ",\"\"";
  // Whole blocks are written, and 22,000,000 / 4096 rounds down to 5371. That makes 5371 × 4096 +
  // 1 = 21,999,617 strings, or 65,998,850 bytes between head and tail. Raising the number brings
  // the file closer to the manifest's size limit, beyond which the test would no longer exercise
  // the parser.
  for (int i = 0; i < 22'000'000 / 4096; ++i) out << piece;
  out << tail;
}

TEST(Program, StartupCancellationStopsTheStartingActorWithinASecond) {
  // The temporary folders are declared outside the loop because the program started there reads
  // the manifests; they have to outlive its runs.
  const test::TempDir categories;
  write_long_list_bank(categories.path(), R"({"schema":"tambrelo.bank.v1","files":[{"path":"a.ogg","categories":[)",
                       "]}]}");
  const test::TempDir padding;
  write_long_list_bank(padding.path(), R"({"padding":[)", "]}");
  test::EnvironmentChanges with_categories = kNoBank;
  with_categories["TAMBRELO_RESOURCE_DIR"] = categories.path().string();
  test::EnvironmentChanges with_padding = kNoBank;
  with_padding["TAMBRELO_RESOURCE_DIR"] = padding.path().string();
  // Three starts to interrupt: one without a bank, one whose manifest is refused early, and one
  // that is still being read when the stop arrives. The last is the hard one, as the reader has to
  // notice the stop in the middle of the list.
  for (const test::EnvironmentChanges& changes : {kNoBank, with_categories, with_padding}) {
    const test::ProgramRun result = run({"--smoke-startup-cancel"}, changes);
    // at() is valid for all three because kNoBank contains the key with no value, and the other
    // two maps are copies with the value filled in.
    const std::string bank = changes.at("TAMBRELO_RESOURCE_DIR").value_or("no bank");
    // Unlike the other smokes, this one passes without a usable bank: what it judges is the stop,
    // not the piano.
    EXPECT_EQ(result.exit_status, 0) << bank << ": " << result.out;
    const nlohmann::json report = report_of(result);
    EXPECT_EQ(report["schema"], "tambrelo.startup-cancel-smoke.v1");
    EXPECT_EQ(report["acknowledged"], true) << bank;
    EXPECT_EQ(report["healthy"], true) << bank;
    // The time must be at least 15 and below 1000 milliseconds. The upper bound is the promise in
    // the test's name, and the lower one rejects a report in which hardly any time passed.
    EXPECT_GE(report["elapsedMillis"].get<std::uint64_t>(), 15u) << bank;
    EXPECT_LT(report["elapsedMillis"].get<std::uint64_t>(), 1000u) << bank;
    EXPECT_TRUE(result.err.empty()) << bank << ": " << result.err;
  }
}

}  // namespace
}  // namespace tambrelo
