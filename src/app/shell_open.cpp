#include "app/shell_open.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tambrelo {

namespace {

tl::unexpected<Error> os_error(int code) { return fail(std::system_category().message(code)); }

bool is_web_link(std::string_view target) { return target.starts_with("http://") || target.starts_with("https://"); }

// The path as the opener gets it: absolute, so that no argument can start
// with "-" and be read as an option, and a regular file that is no link.
Result<std::string> checked_file(std::string_view target) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(target), ec);
  if (ec) return os_error(ec.value());
  std::string text = absolute.string();
  struct statx info {};
  if (statx(AT_FDCWD, text.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0) return os_error(errno);
  if (!S_ISREG(info.stx_mode)) return fail("not a regular file");
  return text;
}

}  // namespace

Status open_external(std::string_view target, OpenerExit on_exit) {
  // A NUL would cut the argument short of what was asked for.
  if (target.find('\0') != std::string_view::npos) return os_error(EINVAL);
  std::string argument;
  if (is_web_link(target)) {
    argument = std::string(target);
  } else {
    Result<std::string> file = checked_file(target);
    if (!file) return fail(file.error().message);
    argument = std::move(*file);
  }

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) return os_error(rc);
  // The opener inherits the standard streams and nothing else of ours.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return os_error(rc);
  }
  char program[] = "xdg-open";
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  const int rc = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return os_error(rc);
  // The waiting thread keeps the child from lingering as a zombie and tells
  // how it ended: the opener may find nothing to open the file with.
  std::thread([child, on_exit = std::move(on_exit)] {
    int status = 0;
    pid_t waited = -1;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (!on_exit || waited != child) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      on_exit(fail(fmt::format("the opener exited with status {}", WEXITSTATUS(status))));
    } else if (WIFSIGNALED(status)) {
      on_exit(fail(fmt::format("the opener was ended by signal {}", WTERMSIG(status))));
    } else {
      on_exit({});
    }
  }).detach();
  return {};
}

}  // namespace tambrelo
