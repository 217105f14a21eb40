#pragma once
// For the tests that run the built program on an X server: a child process
// started with a changed environment and its output in files, windows found
// by their title, waiting for a condition, and the window's pixels read back
// from the X server and written as PNG files.

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"
#include "startup/storage/preferences_notation.hpp"
#include "support/eventually.hpp"

// The X headers last: their macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace tambrelo::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Environment changes: a name with a value sets it, a name without one
// removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A child process in the background, its output into <stem>-stdout.txt and
// <stem>-stderr.txt of the folder; killed by its id when still running at
// the end.
class Program {
 public:
  Program(const std::filesystem::path& folder, const EnvironmentChanges& changes,
          std::vector<std::string> argv = {TAMBRELO_PROGRAM}, const std::string& stem = "")
      : out_(folder / (stem.empty() ? "stdout.txt" : stem + "-stdout.txt")),
        err_(folder / (stem.empty() ? "stderr.txt" : stem + "-stderr.txt")) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      bool changed = false;
      for (const auto& change : changes) changed = changed || change.first == name;
      if (!changed) environment.push_back(text);
    }
    for (const auto& [name, value] : changes) {
      if (value) environment.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { stop(); }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once it ended within the time; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!status_ && pid_ > 0 && Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  // Ends it by its id: a polite signal first, then a hard one.
  void stop() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(2s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = 128 + SIGKILL;
    }
  }
  std::string out() const { return read_all(out_); }
  std::string err() const { return read_all(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::optional<Window> find_titled(Display* dpy, Window root, const std::string& title) {
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &unused, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = find_titled(dpy, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// The environment of a user's first start in the folder: its own
// configuration and state folders, no piano bank (the built-in piano
// plays), no overrides, and the sound server rather than a JACK server.
inline EnvironmentChanges first_start_environment(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "state");
  return {{"XDG_CONFIG_HOME", (folder / "config").string()},
          {"XDG_STATE_HOME", (folder / "state").string()},
          {"LOCALAPPDATA", std::nullopt},
          {"TAMBRELO_RESOURCE_DIR", std::nullopt},
          {"APPDIR", std::nullopt},
          {"TAMBRELO_UI_SCALE", std::nullopt},
          {"TAMBRELO_THEME", std::nullopt},
          {"TAMBRELO_GRAPHICS_BACKEND", std::nullopt},
          {"JACK_DEFAULT_SERVER", "tambrelo-no-such-server"}};
}

// The program's window once it is found by its title and shown.
inline std::optional<Window> wait_for_window(Display* dpy, const std::string& title, std::chrono::milliseconds limit) {
  std::optional<Window> window;
  const bool shown = eventually(
      [&] {
        window = find_titled(dpy, DefaultRootWindow(dpy), title);
        if (!window) return false;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy, *window, &attributes) && attributes.map_state == IsViewable;
      },
      limit);
  return shown ? window : std::nullopt;
}

// The settings record the program saved into the folder's preferences.
inline Result<AppSettings> saved_settings(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "config" / "com.quorvane.Tambrelo" / "data" / "tambrelo-v3.ron";
  Result<PreferencesMap> entries = parse_preferences(read_all(file));
  if (!entries) return fail("the preferences do not parse: " + read_all(file));
  auto text = entries->find(kSettingsKey);
  if (text == entries->end()) return fail("the preferences hold no settings");
  return parse_settings_json(text->second);
}

// The window's pixels as the X server holds them, RGBA, top row first.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  int rgb_at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

inline std::optional<Capture> capture_window(Display* dpy, Window window, int width, int height) {
  XImage* shot =
      XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (shot == nullptr) return std::nullopt;
  Capture c{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      const unsigned long pixel = XGetPixel(shot, px, py);
      std::uint8_t* out = &c.rgba[(static_cast<std::size_t>(py) * width + px) * 4];
      out[0] = static_cast<std::uint8_t>((pixel & shot->red_mask) >> 16);
      out[1] = static_cast<std::uint8_t>((pixel & shot->green_mask) >> 8);
      out[2] = static_cast<std::uint8_t>(pixel & shot->blue_mask);
      out[3] = 255;
    }
  }
  XDestroyImage(shot);
  return c;
}

inline void write_png(const std::filesystem::path& path, const Capture& c) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width);
  image.height = static_cast<png_uint_32>(c.height);
  image.format = PNG_FORMAT_RGBA;
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, c.rgba.data(), 0, nullptr)) << image.message;
}

}  // namespace tambrelo::test
