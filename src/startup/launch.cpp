/*
 * Takes the program from its chosen pair of back ends to an exit status. run_window_program
 * settles the pair from the arguments, the environment and the software preference, then hands it
 * to launch_with_fallback, which calls the launcher once or twice. Only when both calls fail is
 * the start-up failure log written, with both error texts. No state is kept between the calls: the
 * environment, the launcher and the preference are passed in, and only the short form of the log
 * writer reads the process environment itself.
 */
#include "startup/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "startup/storage/preferences_path.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

constexpr std::string_view kLaunchTarget = "tambrelo::startup::launch";

// Each missing folder of the path is made 0700; an existing one is kept.
bool make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : folder) {
    built /= part;
    // EEXIST is also the answer when a plain file has this name, so it does not prove that a
    // folder is there.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
  }
  // This catches a path that ends in something other than a folder, which the loop lets through as
  // EEXIST.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> startup_log_folder(const Environment& environment) {
  std::optional<std::filesystem::path> base;
  // A variable that is set but empty counts as unset; otherwise the log path would become relative
  // to the working directory.
  if (std::optional<std::string> local = environment.get("LOCALAPPDATA"); local && !local->empty()) {
    base = std::filesystem::path(*local);
  } else {
    base = xdg_folder(environment, "XDG_STATE_HOME", ".local/state");
  }
  if (!base) {
    return std::nullopt;
  }
  return *base / "Quorvane Software" / "Tambrelo" / "logs";
}

void write_startup_failure_log(const Environment& environment, std::string_view primary, std::string_view primary_error,
                               std::string_view fallback, std::string_view fallback_error) {
  std::optional<std::filesystem::path> folder = startup_log_folder(environment);
  if (!folder || !make_private_folders(*folder)) {
    return;
  }
  const std::string text = fmt::format("Tambrelo could not initialize a Linux graphics backend.\n\n{}: {}\n\n{}: {}\n",
                                       primary, primary_error, fallback, fallback_error);
  const std::filesystem::path file = *folder / "startup.log";
  // O_TRUNC means the file holds the latest failure alone. The mode 0600 applies only when the
  // file is created here.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text: if 60 of 100 bytes go out, the next round starts at
    // offset 60 with 40 left.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Any other error ends the loop but still reaches the close below, so the file may hold just
    // the beginning of the text.
    if (n <= 0) {
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void write_startup_failure_log(std::string_view primary, std::string_view primary_error, std::string_view fallback,
                               std::string_view fallback_error) {
  write_startup_failure_log(process_environment(), primary, primary_error, fallback, fallback_error);
}

LaunchResult launch_with_fallback(BackendChoice choice, const BackendLauncher& launch, const Environment& environment) {
  const auto [primary, fallback] = choice;
  const std::string_view primary_text = graphics_backend_text(primary);
  const std::string_view fallback_text = graphics_backend_text(fallback);
  auto log = log_target(kLaunchTarget);
  log->warn("Tambrelo Linux graphics backend: {} ({} fallback)", primary_text, fallback_text);

  // The launcher returns only once the window is closed, so success here means the whole session
  // is over. An error from a running window leads to the fallback just as a failed start does.
  LaunchResult first = launch(primary);
  if (first) {
    return first;
  }
  log->warn("Tambrelo {} startup failed; retrying with {}: {}", primary_text, fallback_text, first.error().text);
  LaunchResult second = launch(fallback);
  if (second) {
    return second;
  }
  write_startup_failure_log(environment, primary_text, first.error().text, fallback_text, second.error().text);
  // The caller gets the fallback's error; the primary's survives in the warning above and in the
  // failure log.
  return second;
}

int run_window_program(std::span<const std::string> arguments, const Environment& environment,
                       const std::function<bool()>& prefer_software, const BackendLauncher& launch) {
  std::optional<std::string> value = environment.get("TAMBRELO_GRAPHICS_BACKEND");
  // A value that is not UTF-8 is dropped before both uses below, so it neither selects a back end
  // nor appears in the warning.
  if (value && !is_valid_utf8(*value)) {
    value.reset();
  }
  // Asked on each run, even when an argument already names a back end.
  const bool software_first = prefer_software();
  const BackendChoice choice = choose_graphics_backend(arguments, value, software_first);
  if (const std::optional<std::string> unknown = unknown_graphics_backend_value(arguments, value)) {
    log_target(kLaunchTarget)
        ->warn("\"{}\" names no graphics back end; using {} ({} fallback)", *unknown,
               graphics_backend_text(choice.first), graphics_backend_text(choice.second));
  }
  LaunchResult result = launch_with_fallback(choice, launch, environment);
  if (result) {
    return 0;
  }
  // Buffered output and log records go out first, so the error line comes after what led to it.
  std::fflush(stdout);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fprintf(stderr, "Error: %s\n", result.error().debug.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace tambrelo
