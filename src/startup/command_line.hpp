#pragma once
// The switches of the window program besides the self-tests: "--help" and
// "--version" answer on standard output and end the program, and every
// argument the program does not know is named once on standard error and
// then ignored. Main thread, before any window exists.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tambrelo {

enum class CommandLineAnswer { Help, Version };

struct CommandLine {
  std::optional<CommandLineAnswer> answer;  // the first of the two given
  std::vector<std::string> unknown;         // each once, in order of appearance
};

// The arguments with the program path first, which is never looked at.
CommandLine read_command_line(std::span<const std::string> arguments);

std::string help_text();
std::string version_text();

// Writes the answer to standard output, or names the unknown arguments on
// standard error; true when the program ends here with status 0.
bool answer_command_line(const CommandLine& command_line);

}  // namespace tambrelo
