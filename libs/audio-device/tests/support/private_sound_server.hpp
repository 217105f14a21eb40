#pragma once
// A PulseAudio server of the test's own, on a socket in a temporary folder,
// with one null sink "own" (description "Own"), so a test can remove sinks or
// stop the server without disturbing the shared one. While it lives, the
// process's clients (PULSE_SERVER) talk to it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tambrelo::test {

class PrivateSoundServer {
 public:
  PrivateSoundServer();
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Starts the server (again after stop); true once it answers.
  bool start();
  // Stops it and waits until it has ended.
  void stop();
  bool running() const { return pid_ > 0; }

  // Runs pactl against this server; its standard output, or none on failure.
  bool pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
  // Loads another null sink and returns its module index, or -1.
  int add_null_sink(const std::string& name, const std::string& description) const;
  // Unloads the null sink of that name; false when there is none.
  bool remove_null_sink(const std::string& name) const;

 private:
  std::string folder_;
  std::string socket_;
  std::string previous_server_;
  bool had_previous_ = false;
  pid_t pid_ = -1;
};

}  // namespace tambrelo::test
