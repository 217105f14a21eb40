#pragma once
// A stand-in for the desktop's opener: a script named xdg-open, first on
// PATH while the fixture lives, that writes its arguments to a record file
// of its own.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo::test {

class OpenerStub {
 public:
  // With `installed` false the PATH holds only an empty folder, so no opener
  // can be found.
  // A non-zero `exit_status` makes it fail after recording, as a desktop's
  // opener does when nothing can show the file.
  explicit OpenerStub(bool installed = true, int exit_status = 0) {
    const char* old = std::getenv("PATH");
    if (old) old_path_ = old;
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(records_);
    if (installed) {
      const std::filesystem::path script = dir_ / "bin" / "xdg-open";
      // One file per start, named by the process id and complete once
      // renamed: each argument NUL-terminated.
      std::ofstream(script)
          << "#!/bin/sh\ncd '" << records_.string()
          << "' || exit 1\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > $$.part && /bin/mv $$.part $$.rec && exit "
          << exit_status << "\n";
      ::chmod(script.c_str(), 0755);
    }
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  ~OpenerStub() {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  OpenerStub(const OpenerStub&) = delete;
  OpenerStub& operator=(const OpenerStub&) = delete;

  // The argument lists of the starts so far, waiting until `starts` of them
  // are recorded.
  std::vector<std::vector<std::string>> calls(std::size_t starts) const {
    std::vector<std::vector<std::string>> out;
    (void)eventually([&] {
      out = parse();
      return out.size() >= starts;
    });
    return out;
  }

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  std::vector<std::vector<std::string>> parse() const {
    std::vector<std::vector<std::string>> out;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(records_)) {
      if (e.path().extension() != ".rec") continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        args.push_back(bytes.substr(start, end - start));
      }
      out.push_back(std::move(args));
    }
    return out;
  }

  TempDir dir_;
  std::filesystem::path records_ = dir_ / "records";
  std::optional<std::string> old_path_;
};

}  // namespace tambrelo::test
