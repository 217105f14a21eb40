/*
 * Prepares the child's environment and arguments, spawns it with its two output streams on pipes,
 * drains both pipes together and only then collects its exit. The order matters: the parent closes
 * its own write ends right after the spawn, since otherwise the reads would never see end of file.
 * Failures to create the pipes or start the program are reported to the running test, and the
 * caller gets a ProgramRun with its defaults.
 */
#pragma once
// Runs a built program as a user would and keeps what it printed and how it
// ended: standard output and standard error read whole through pipes, the
// environment of the test with some variables set or removed.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tambrelo::test {

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when it did not exit normally
  // Stays 0 unless a signal ended the program, in which case exit_status stays -1.
  int signal = 0;
};

// Variables mapped to a value are set; mapped to none, removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                              const EnvironmentChanges& changes = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Changed names are skipped here whether they are to be set or removed, so the loop below
    // cannot add a second entry for one name.
    if (changes.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // These pointers lead into the strings themselves, so environment must be complete by now and
  // stay unchanged until the spawn; args below follows the same rule.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the new program; the copies that dup2 makes on 1
  // and 2 stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  if (spawned != 0) {
    // posix_spawn returns its error number, so errno is not consulted.
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    // Waits on both pipes at once: reading one to its end first could hang, with the child blocked
    // on the other, full one.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the finished pipe is not read again while the
        // other goes on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace tambrelo::test
