#pragma once
// The program's way from its command line to a window: the back-end pair,
// the launch with one fallback, and the start-up failure log when neither
// back end starts. Main thread, once.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "settings/environment.hpp"
#include "startup/graphics.hpp"

namespace tambrelo {

// Why a back end could not start or failed while running: its text, and the
// debug form that reaches standard error when start-up fails.
struct LaunchError {
  std::string text;
  std::string debug;
  friend bool operator==(const LaunchError&, const LaunchError&) = default;
};
using LaunchResult = tl::expected<void, LaunchError>;

// Runs the window with one back end until it is closed.
using BackendLauncher = std::function<LaunchResult(GraphicsBackend)>;

// LOCALAPPDATA, else $XDG_STATE_HOME, else ~/.local/state, then
// "Quorvane Software/Tambrelo/logs"; none without any of them.
std::optional<std::filesystem::path> startup_log_folder(const Environment& environment);

// Writes "startup.log" there, folders made 0700, never through a link at its
// path. Best effort: every failure is silent.
void write_startup_failure_log(std::string_view primary, std::string_view primary_error, std::string_view fallback,
                               std::string_view fallback_error);
void write_startup_failure_log(const Environment& environment, std::string_view primary, std::string_view primary_error,
                               std::string_view fallback, std::string_view fallback_error);

// The primary, then the fallback when the primary fails; the log when both do.
LaunchResult launch_with_fallback(BackendChoice choice, const BackendLauncher& launch, const Environment& environment);

// What runs when no self-test switch was given: the environment's back-end
// value, the software preference, the choice and the launch. The exit
// status: 0, or 1 with "Error: " and the debug form on standard error.
int run_window_program(std::span<const std::string> arguments, const Environment& environment,
                       const std::function<bool()>& prefer_software, const BackendLauncher& launch);

}  // namespace tambrelo
