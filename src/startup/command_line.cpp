/*
 * Sorts the program's arguments into a request for text, known switches and unknown words, then
 * acts on the result. read_command_line only collects and prints nothing; answer_command_line
 * takes what it collected and either prints the help or version text or logs the unknown words.
 * The help text is put together from constant tables here and the self-test switch table, which
 * is_known also searches, so a new self-test switch is accepted and listed from that one table.
 */
#include "startup/command_line.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "startup/self_tests.hpp"
#include "tambrelo/base/logging.hpp"
#include "ui/about/about_page.hpp"

namespace tambrelo {
namespace {

// graphics.cpp holds the same literal and reads the value behind it. The two must stay equal, or a
// switch that is obeyed there would be reported as unknown here.
constexpr std::string_view kBackendSwitch = "--graphics-backend=";

struct Described {
  std::string_view name;
  std::string_view text;
};

// In the order of the self-test table.
constexpr std::array<std::string_view, 6> kSelfTestTexts = {
    "print the audio outputs and MIDI inputs as a report",
    "check the installed piano bank and print a report",
    "play middle C of the streamed piano offline and check it",
    "sustain a 24-note chord of the streamed piano offline and check it",
    "run the performance runtime without a window and check it",
    "start the runtime, stop it at once and check the stop",
};

// The size is written out, so it has to follow the rows: a row too many does not compile, while a
// row too few leaves an empty entry that the help prints as a blank line.
constexpr std::array<Described, 20> kVariables = {{
    {"TAMBRELO_GRAPHICS_BACKEND", "vulkan, opengl or software; --graphics-backend= wins over it"},
    {"TAMBRELO_AUDIO_DEVICE", "the audio output by name; \"default\" is the system's default output"},
    {"TAMBRELO_AUDIO_BUFFER_FRAMES", "the device buffer in frames, snapped to the nearest preset"},
    {"TAMBRELO_MIDI_DEVICE", "the MIDI input port, by its id or name"},
    {"TAMBRELO_RESOURCE_DIR", "the folder that holds the piano sample bank"},
    {"APPDIR", "the installed program's folder, searched for the bank"},
    {"TAMBRELO_THEME", "dark, light or system, for this run"},
    {"TAMBRELO_LOCALE", "the interface language, for this run (en, de, fr, es, pt, ru, ja, ko, zh-Hans, zh-Hant)"},
    {"LC_ALL, LC_MESSAGES, LANG", "the language that \"system\" stands for: the first one set"},
    {"TAMBRELO_UI_SCALE", "the interface scale, for this run"},
    {"TAMBRELO_LOG", "the log filter: a level (warn, debug, ...) or target=level pairs"},
    {"TAMBRELO_LOG_STYLE", "colour in the log: auto, always or never"},
    {"XDG_CONFIG_HOME", "where the preferences are kept (else ~/.config)"},
    {"XDG_STATE_HOME", "where the start-up failure log is written (else ~/.local/state)"},
    {"LOCALAPPDATA", "overrides XDG_STATE_HOME for the start-up failure log"},
    {"HOME", "the home folder, in which ~/.config and ~/.local/state lie"},
    {"JACK_DEFAULT_SERVER", "the JACK server to play through and take MIDI from"},
    {"SDL_VIDEODRIVER", "x11 or wayland; unset, X11 is tried and then Wayland"},
    {"DBUS_SESSION_BUS_ADDRESS", "the session bus, asked for the desktop's dark or light preference"},
    {"WINDIR", "its Fonts folder is one more place for the CJK fallback font"},
}};

// Self-test flags must match in full, but the backend switch matches by its prefix, whatever
// follows the equals sign. A bad backend name therefore counts as known here and is left to
// unknown_graphics_backend_value.
bool is_known(std::string_view argument) {
  if (argument == "--help" || argument == "--version" || argument.starts_with(kBackendSwitch)) return true;
  return std::any_of(kSelfTestSwitches.begin(), kSelfTestSwitches.end(),
                     [&](const SelfTestSwitch& s) { return s.flag == argument; });
}

}  // namespace

CommandLine read_command_line(std::span<const std::string> arguments) {
  CommandLine command_line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The first of the two wins because a set answer is not replaced. For "--version --help -x -x"
    // the answer is Version and unknown holds one "-x", as the scan goes on after an answer.
    if (!command_line.answer && argument == "--help") command_line.answer = CommandLineAnswer::Help;
    if (!command_line.answer && argument == "--version") command_line.answer = CommandLineAnswer::Version;
    if (!is_known(argument) &&
        std::find(command_line.unknown.begin(), command_line.unknown.end(), argument) == command_line.unknown.end()) {
      command_line.unknown.push_back(argument);
    }
  }
  return command_line;
}

std::string help_text() {
  std::string text = "Usage: tambrelo [switch]\n\nWithout a switch the piano opens its window.\n\nSwitches:\n";
  // Pads names to 29 columns, so descriptions start after 32 characters. The longest name now,
  // TAMBRELO_AUDIO_BUFFER_FRAMES, has 28; a name over 29 is not cut but pushes its description to
  // the right.
  auto line = [&](std::string_view name, std::string_view what) { text += fmt::format("  {:<29} {}\n", name, what); };
  // Pairs the two tables by index, so kSelfTestTexts needs a text at the same position for each
  // switch.
  for (std::size_t i = 0; i < kSelfTestSwitches.size(); ++i) line(kSelfTestSwitches[i].flag, kSelfTestTexts[i]);
  line("--graphics-backend=NAME", "draw with vulkan, opengl or software (one other is the fallback)");
  line("--help", "print this text");
  line("--version", "print the name and version");
  text +=
      "\nA self-test ends with status 0 when it passes and 2 when it fails; the first one of the list\n"
      "above that is given runs.\n\nEnvironment:\n";
  for (const Described& variable : kVariables) line(variable.name, variable.text);
  return text;
}

std::string version_text() { return fmt::format("Tambrelo {}\n", ui::product_version()); }

bool answer_command_line(const CommandLine& command_line) {
  // An answer returns before the loop below, so unknown arguments given beside --help or --version
  // are not logged.
  if (command_line.answer) {
    const std::string text = *command_line.answer == CommandLineAnswer::Help ? help_text() : version_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  for (const std::string& argument : command_line.unknown) {
    log_target("tambrelo::startup::launch")->warn("unknown switch \"{}\" is ignored", argument);
  }
  return false;
}

}  // namespace tambrelo
