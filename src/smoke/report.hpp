#pragma once
// What every self-test shares: its report is assembled whole as a JSON value
// (objects keep their members in byte order of the keys), then written in one
// piece to standard output with two-space indentation and a final line feed;
// bank discovery's progress goes to standard error, one line per report, at
// once. Texts from outside (device names, paths, error texts) are written as
// they are, with invalid UTF-8 replaced by U+FFFD.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/discovery/discovery_progress.hpp"

namespace tambrelo {

// A mode's pass flag and its report, before anything is printed.
struct ModeOutcome {
  bool pass = false;
  nlohmann::json report;
};

// Null when not finite.
nlohmann::json json_number(double value);
// The path's bytes as the system holds them, unnormalised.
nlohmann::json json_path(const std::filesystem::path& path);

// The report's text and its line feed. A failure to render is the mode's
// broken invariant and stops the program with `phrase`.
std::string render_report(const nlohmann::json& report, const char* phrase);

// Renders, writes to standard output and flushes.
void print_report(const nlohmann::json& report, const char* phrase);

// "<prefix>: <percent right-aligned in 3>% <message>\n".
std::string progress_line(std::string_view prefix, std::uint8_t percent, std::string_view message);

// Where progress lines go: standard error, flushed at once, in the program.
using LineWriter = std::function<void(std::string_view line)>;
LineWriter standard_error_writer();

// Discovery's progress reporter writing one progress line per report.
DiscoveryProgress progress_lines(std::string prefix, LineWriter write);

}  // namespace tambrelo
