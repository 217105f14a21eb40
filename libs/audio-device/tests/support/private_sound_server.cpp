/*
 * Runs a separate pulseaudio process and drives it through the pactl program, both launched by one
 * spawn helper. The constructor prepares the folder, the startup script and PULSE_SERVER; start()
 * launches the process and polls until it answers, and stop() ends it but keeps the folder, so the
 * two can alternate. PULSE_SERVER belongs to the whole process, so objects whose lives overlap
 * must be destroyed in reverse order of construction for the earlier value to come back.
 */
#include "support/private_sound_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tambrelo::test {
namespace {

// Runs a program with extra environment entries; its exit status and output.
int run(const std::vector<std::string>& command, const std::vector<std::string>& extra_env, std::string* output,
        pid_t* background) {
  // Each string vector is completed before pointers into it are taken, since growing it could move
  // the strings and leave the char* array dangling.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto& entry : extra_env) env_strings.push_back(entry);
  std::vector<char*> env;
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> args_strings(command);
  std::vector<char*> args;
  for (auto& arg : args_strings) args.push_back(arg.data());
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr && pipe(pipe_fds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end: the read loop below sees end of file only once every
  // writer has closed.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return -1;
  }
  // A background child is not waited for here; the caller takes over the pid and has to reap it,
  // as stop() does.
  if (background != nullptr) {
    *background = pid;
    return 0;
  }
  // The output is drained before waitpid, because a child that fills the pipe blocks and would
  // never exit.
  if (output != nullptr && pipe_fds[0] >= 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PrivateSoundServer::PrivateSoundServer() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a string
  // literal.
  char pattern[] = "/tmp/tambrelo-own-pulse.XXXXXX";
  if (mkdtemp(pattern) != nullptr) folder_ = pattern;
  socket_ = folder_ + "/native";
  std::filesystem::create_directories(folder_ + "/runtime");
  chmod((folder_ + "/runtime").c_str(), 0700);
  std::ofstream(folder_ + "/own.pa") << "load-module module-native-protocol-unix socket=" << socket_ << "\n"
                                     << "load-module module-null-sink sink_name=own rate=48000 format=float32le "
                                        "norewinds=1 sink_properties=device.description=Own\n"
                                     << "set-default-sink own\n";
  if (const char* server = getenv("PULSE_SERVER")) {
    had_previous_ = true;
    previous_server_ = server;
  }
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer() {
  stop();
  if (had_previous_) {
    setenv("PULSE_SERVER", previous_server_.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool PrivateSoundServer::start() {
  if (pid_ > 0) return true;
  const std::vector<std::string> env = {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_ + "/runtime"};
  if (run({"pulseaudio", "-n", "-F", folder_ + "/own.pa", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
           "--use-pid-file=no"},
          env, nullptr, &pid_) != 0) {
    pid_ = -1;
    return false;
  }
  // The process exists before its socket accepts clients, so the query is repeated every 20 ms for
  // up to 10 seconds. On a timeout pid_ is kept, which lets stop() still end the process.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (pactl({"info"})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void PrivateSoundServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

bool PrivateSoundServer::pactl(const std::vector<std::string>& arguments, std::string* output) const {
  std::vector<std::string> command = {"pactl", "--server=unix:" + socket_};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string ignored;
  return run(command, {}, output != nullptr ? output : &ignored, nullptr) == 0;
}

int PrivateSoundServer::add_null_sink(const std::string& name, const std::string& description) const {
  std::string output;
  if (!pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "format=float32le", "norewinds=1",
              "sink_properties=device.description=" + description},
             &output)) {
    return -1;
  }
  // pactl prints the index of the new module, so "23\n" becomes 23; stoi throws when the output
  // does not begin with a number.
  try {
    return std::stoi(output);
  } catch (const std::exception&) {
    return -1;
  }
}

bool PrivateSoundServer::remove_null_sink(const std::string& name) const {
  // "<index>\tmodule-null-sink\tsink_name=<name> ...".
  std::string modules;
  if (!pactl({"list", "short", "modules"}, &modules)) return false;
  std::istringstream rows(modules);
  for (std::string row; std::getline(rows, row);) {
    // The tabs and the closing space pin the whole name, so "own" does not match a row with
    // sink_name=own2. The space is there because further arguments follow the name when the sink
    // is loaded.
    if (row.find("\tmodule-null-sink\tsink_name=" + name + " ") == std::string::npos) continue;
    return pactl({"unload-module", row.substr(0, row.find('\t'))});
  }
  return false;
}

}  // namespace tambrelo::test
