// The program as a user meets it: started without a switch on the X server
// and the sound server that scripts/test.sh starts, found by its title,
// focused, played from the keyboard through the X server's test extension
// while the null sink's monitor records what came out, photographed, and
// closed the way a window manager closes it.

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "program_support.hpp"
#include "settings/settings_json.hpp"
#include "settings/settings_store.hpp"
#include "startup/storage/preferences_notation.hpp"
#include "support/eventually.hpp"
#include "support/instrument_probe.hpp"
#include "support/monitor_recorder.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/wash.hpp"

// The X headers last: their macros would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double kRate = test::MonitorRecorder::kSampleRate;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program in the background, its output into files.
class Program {
 public:
  Program(const std::filesystem::path& folder,
          const std::vector<std::pair<std::string, std::optional<std::string>>>& changes,
          std::vector<std::string> arguments = {})
      : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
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
    std::string program = TAMBRELO_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit status once it ended within the time; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!status_ && Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  std::string err() const { return read_all(err_); }
  std::string out() const { return read_all(out_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::optional<Window> find_titled(Display* dpy, Window root, const std::string& title) {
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

bool sink_has_a_stream() {
  FILE* pipe = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!pipe) return false;
  char line[512];
  bool any = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return any;
}

using test::eventually;

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

struct Heard {
  double frequency = 0.0;
  double level = 0.0;
  float tail_peak = 1.0f;
};

// Other tests' windows may come and go on the same X server: the keys go to
// ours only while it has the focus.
void focus(Display* dpy, Window window) {
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(100ms);
}

void tap_key(Display* dpy, Window window, KeySym key) {
  focus(dpy, window);
  const KeyCode code = XKeysymToKeycode(dpy, key);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(200ms);
}

// Holds a key or the primary button for 900 ms while the monitor records,
// then 2.2 s of release.
Heard hold(Display* dpy, Window window, test::MonitorRecorder& monitor, const std::function<void(bool)>& press) {
  focus(dpy, window);
  const std::size_t before = monitor.samples().size();
  press(true);
  XFlush(dpy);
  std::this_thread::sleep_for(900ms);
  press(false);
  XFlush(dpy);
  std::this_thread::sleep_for(2200ms);
  const std::vector<float> heard = monitor.samples();
  Heard result;
  std::size_t onset = before;
  while (onset < heard.size() && std::fabs(heard[onset]) < 1e-3f) ++onset;
  const std::size_t span = static_cast<std::size_t>(0.2 * kRate);
  const std::size_t from = onset + static_cast<std::size_t>(0.05 * kRate);
  if (from + span > heard.size()) return result;
  const std::span<const float> note(heard.data() + from, span);
  result.level = rms(note);
  result.frequency = test::peak_frequency(note, kRate, 2000.0);
  const std::size_t tail = static_cast<std::size_t>(0.3 * kRate);
  result.tail_peak = test::peak_abs(std::span<const float>(heard.data() + heard.size() - tail, tail));
  // For people reading the log: what the monitor heard.
  std::printf("heard %.2f Hz at RMS %.4f, tail peak %.2g\n", result.frequency, result.level, result.tail_peak);
  return result;
}

Heard hold_key(Display* dpy, Window window, test::MonitorRecorder& monitor, KeySym key) {
  const KeyCode code = XKeysymToKeycode(dpy, key);
  return hold(dpy, window, monitor, [&](bool down) { XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime); });
}

// The primary button held at a point of the window.
Heard hold_pointer(Display* dpy, Window window, test::MonitorRecorder& monitor, int x, int y) {
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(dpy, -1, root_x, root_y, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(200ms);
  return hold(dpy, window, monitor, [&](bool down) { XTestFakeButtonEvent(dpy, 1, down ? True : False, CurrentTime); });
}

void write_png(const std::filesystem::path& path, unsigned width, unsigned height,
               const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
}

// Where the workspace puts a key in a window of that size, laid out on the
// toolkit's harness in the program's own fonts and dark theme.
toolkit::Rect key_in_window(toolkit::Vec2 size, std::string_view label) {
  toolkit::Harness h(toolkit::HarnessOptions{size, 1.0f, 0.0, toolkit::Theme::Dark});
  install_app_fonts(h.ctx(), find_cjk_fallback_font());
  const AppPalette palette = install_app_theme(h.ctx(), ThemeMode::Dark, 1.0f, false);
  const test::StageStatus stage;
  const UiFrameContext frame = stage.frame();
  UiDraft draft;
  for (int i = 0; i < 2; ++i) {
    h.run_ui([&](toolkit::Region& root) { show_workspace(root, palette, frame, draft, WindowHooks{}); });
  }
  for (const toolkit::AccessNode& n : h.output().accessibility) {
    if (n.info.label == label) return n.rect;
  }
  ADD_FAILURE() << "no " << label;
  return toolkit::Rect::nothing();
}

// Closed as a window manager closes it.
void send_close(Display* dpy, Window window) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &close);
  XFlush(dpy);
}

// The program's window, found by its title and shown within the time.
std::optional<Window> shown_window(Display* dpy, std::chrono::milliseconds limit = 20s) {
  std::optional<Window> window;
  const bool found = eventually(
      [&] {
        window = find_titled(dpy, DefaultRootWindow(dpy), "Tambrelo");
        if (!window) return false;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy, *window, &attributes) && attributes.map_state == IsViewable;
      },
      limit);
  return found ? window : std::nullopt;
}

Display* open_display() {
  Display* dpy = XOpenDisplay(nullptr);
  // Other tests' windows may vanish while the tree is searched: such a
  // request fails harmlessly instead of ending the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return dpy;
}

// The same places of the window agree on every back end, within the
// rounding of the two renderers.
bool near_colour(int rgb, int expected) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(((rgb >> shift) & 0xFF) - ((expected >> shift) & 0xFF)) > 2) return false;
  }
  return true;
}

// No piano bank (the built-in piano plays), the sound server rather than
// a JACK server, and the first start of a user.
std::vector<std::pair<std::string, std::optional<std::string>>> first_start(const std::filesystem::path& folder) {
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

struct Place {
  int x, y, rgb;
};

struct Photo {
  std::vector<std::uint8_t> rgba;
  // The places whose colour is not the one given.
  std::vector<std::string> wrong;
};

// The window as the X server shows it, as RGBA; empty when the X server
// gives no picture.
std::vector<std::uint8_t> capture(Display* dpy, Window window, int width, int height) {
  std::optional<test::Capture> shot = test::capture_window(dpy, window, width, height);
  return shot ? std::move(shot->rgba) : std::vector<std::uint8_t>{};
}

// The places of a picture of that width whose colour is not the one given.
std::vector<std::string> wrong_places(const std::vector<std::uint8_t>& rgba, int width,
                                      const std::vector<Place>& places) {
  if (rgba.empty()) return {"no picture"};
  std::vector<std::string> wrong;
  for (const Place& place : places) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(place.y) * width + place.x) * 4];
    const int rgb = (p[0] << 16) | (p[1] << 8) | p[2];
    if (!near_colour(rgb, place.rgb)) {
      wrong.push_back(fmt::format("#{:06X} at {}, {} instead of #{:06X}", rgb, place.x, place.y, place.rgb));
    }
  }
  return wrong;
}

// The window as the X server shows it, written as a PNG beside the test
// program. Another test's window may lie over ours for a moment, and the X
// server keeps no picture of what it hides: ours is raised and looked at
// again.
Photo photograph(Display* dpy, Window window, int width, int height, const std::vector<Place>& places,
                 const std::string& name) {
  std::vector<std::uint8_t> rgba;
  std::vector<std::string> wrong{"no picture"};
  for (int attempt = 0; attempt < 5 && !wrong.empty(); ++attempt) {
    XRaiseWindow(dpy, window);
    focus(dpy, window);
    std::this_thread::sleep_for(attempt == 0 ? 0ms : 400ms);
    rgba = capture(dpy, window, width, height);
    wrong = wrong_places(rgba, width, places);
  }
  if (!rgba.empty()) {
    write_png(std::filesystem::path(TAMBRELO_WINDOW_PICTURE_DIR) / name, static_cast<unsigned>(width),
              static_cast<unsigned>(height), rgba);
  }
  return {std::move(rgba), std::move(wrong)};
}

// The top and status bars, the central panel's margin, and an idle white
// key of the on-screen keyboard in a 1280 x 620 window.
std::vector<Place> workspace_places() {
  const toolkit::Rect b3_key = key_in_window({1280.0f, 620.0f}, "Piano key B3");
  return {{640, 20, 0x13151C},
          {640, 605, 0x13151C},
          {5, 300, 0x0C0D12},
          {static_cast<int>(b3_key.center().x), static_cast<int>(b3_key.max.y) - 60, 0xF9F8F5}};
}

// Whether the window shows the places in their colours, raised over any
// other test's window first.
bool shows(Display* dpy, Window window, const std::vector<Place>& places) {
  XRaiseWindow(dpy, window);
  XSync(dpy, False);
  // Only as much of the window as holds the places: it may be smaller than
  // its first size.
  int width = 1, height = 1;
  for (const Place& place : places) {
    width = std::max(width, place.x + 1);
    height = std::max(height, place.y + 1);
  }
  return wrong_places(capture(dpy, window, width, height), width, places).empty();
}

struct Backend {
  const char* name;
  // The Khronos validation layer in the program's Vulkan instance; it
  // writes what it finds to standard output.
  bool validation = false;
};

class ProgramWindow : public ::testing::TestWithParam<Backend> {};

// Vulkan runs on lavapipe here.
INSTANTIATE_TEST_SUITE_P(Backends, ProgramWindow,
                         ::testing::Values(Backend{"opengl"}, Backend{"software"}, Backend{"vulkan", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProgramWindow, OpensCentredShowsTheKeyboardPlaysTheMouseAndTheComputerKeyboardAndSavesTheOctaveOnClose) {
  const std::string backend = GetParam().name;
  const test::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "state");

  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";

  auto changes = first_start(folder);
  if (GetParam().validation) changes.emplace_back("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  Program program(folder, changes, {"--graphics-backend=" + backend});
  ASSERT_TRUE(program.started());

  // The window, found by its title, shown, painted and focused. A window is
  // mapped before its first frame is painted: a click sent before that frame
  // would reach a program still busy with it.
  std::optional<Window> window = shown_window(dpy);
  ASSERT_TRUE(window) << program.err();
  const std::vector<Place> workspace = workspace_places();
  ASSERT_TRUE(eventually([&] { return shows(dpy, *window, workspace); }, 60s))
      << "the window never showed its workspace\n"
      << program.err();
  focus(dpy, *window);
  ASSERT_TRUE(eventually(sink_has_a_stream, 20s)) << "the program's output stream never reached the sink\n"
                                                  << program.err();

  // The primary button on C4 of the on-screen keyboard, 12 px above the
  // bottom of its key.
  const toolkit::Rect c4_key = key_in_window({1280.0f, 620.0f}, "Piano key C4");
  const Heard clicked =
      hold_pointer(dpy, *window, monitor, static_cast<int>(c4_key.center().x), static_cast<int>(c4_key.max.y) - 12);
  EXPECT_GT(clicked.level, 0.005) << program.err();
  EXPECT_NEAR(clicked.frequency, 261.63, 3.0);
  EXPECT_LT(clicked.tail_peak, 1e-4f);

  // The click gave the keyboard the focus, and Z still plays middle C and
  // falls silent after its release.
  const Heard c4 = hold_key(dpy, *window, monitor, XK_z);
  EXPECT_GT(c4.level, 0.005) << program.err();
  EXPECT_NEAR(c4.frequency, 261.63, 3.0);
  EXPECT_LT(c4.tail_peak, 1e-4f);

  // Z released while Space is held keeps sounding until Space goes up.
  {
    focus(dpy, *window);
    const KeyCode z = XKeysymToKeycode(dpy, XK_z);
    const KeyCode space = XKeysymToKeycode(dpy, XK_space);
    XTestFakeKeyEvent(dpy, space, True, CurrentTime);
    XTestFakeKeyEvent(dpy, z, True, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(400ms);
    XTestFakeKeyEvent(dpy, z, False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(300ms);
    const std::size_t released = monitor.samples().size();
    std::this_thread::sleep_for(500ms);
    const std::vector<float> pedal = monitor.samples();
    XTestFakeKeyEvent(dpy, space, False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(2200ms);
    const std::vector<float> after = monitor.samples();
    ASSERT_GT(pedal.size(), released);
    // 300 to 800 ms after the key's release the pedal still holds the note.
    const double kept = rms(std::span<const float>(pedal.data() + released, pedal.size() - released));
    std::printf("kept by the pedal at RMS %.4f\n", kept);
    EXPECT_GT(kept, 0.001) << "the note stopped with the key although Space was held";
    const std::size_t tail = static_cast<std::size_t>(0.3 * kRate);
    EXPECT_LT(test::peak_abs(std::span<const float>(after.data() + after.size() - tail, tail)), 1e-4f)
        << "the note kept sounding after Space went up";
  }

  // An octave up, the same key plays C5. Z goes down once the window has
  // shown the new octave (its key hints and octave buttons): a press read in
  // the frame that takes Page Up still plays in that frame's octave, and a
  // frame can take longer than the test's pause.
  const std::vector<std::uint8_t> unshifted = capture(dpy, *window, 1280, 620);
  ASSERT_FALSE(unshifted.empty());
  tap_key(dpy, *window, XK_Prior);
  EXPECT_TRUE(eventually([&] { return capture(dpy, *window, 1280, 620) != unshifted; }, 10s))
      << "the window never showed the new octave";
  const Heard c5 = hold_key(dpy, *window, monitor, XK_z);
  EXPECT_GT(c5.level, 0.005);
  EXPECT_NEAR(c5.frequency, 523.25, 3.0);

  // The window as the X server shows it: 1280 x 620, centred, dark.
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, *window, &attributes));
  EXPECT_EQ(attributes.width, 1280);
  EXPECT_EQ(attributes.height, 620);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, *window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, (DisplayWidth(dpy, DefaultScreen(dpy)) - 1280) / 2);
  EXPECT_EQ(y, (DisplayHeight(dpy, DefaultScreen(dpy)) - 620) / 2);
  const std::vector<std::string> wrong =
      photograph(dpy, *window, 1280, 620, workspace, "program-window-" + backend + ".png").wrong;
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "; "));

  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  EXPECT_EQ(program.err().find("startup failed"), std::string::npos) << program.err();
  XCloseDisplay(dpy);

  // The preferences file holds the octave the user chose.
  const std::filesystem::path file = folder / "config" / "com.quorvane.Tambrelo" / "data" / "tambrelo-v3.ron";
  Result<PreferencesMap> entries = parse_preferences(read_all(file));
  ASSERT_TRUE(entries.has_value()) << read_all(file);
  auto settings_text = entries->find(kSettingsKey);
  ASSERT_NE(settings_text, entries->end());
  Result<AppSettings> settings = parse_settings_json(settings_text->second);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->computer_base_octave, 5);
  // Nothing went wrong on the way: no start-up log, no validation error.
  EXPECT_FALSE(std::filesystem::exists(folder / "state" / "Quorvane Software"));
  EXPECT_EQ(program.out().find("Validation Error"), std::string::npos) << program.out();
}

// Resized as a window manager resizes it: the software back end paints the
// workspace anew at the new size.
TEST(ProgramWindowSoftware, FollowsAResizeByTheWindowSystem) {
  const test::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  std::filesystem::create_directories(folder / "config");
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  Program program(folder, first_start(folder), {"--graphics-backend=software"});
  ASSERT_TRUE(program.started());
  std::optional<Window> window = shown_window(dpy);
  ASSERT_TRUE(window) << program.err();
  ASSERT_TRUE(eventually([&] { return shows(dpy, *window, workspace_places()); }, 60s))
      << "the window never showed its workspace\n"
      << program.err();
  XResizeWindow(dpy, *window, 1000, 560);
  XSync(dpy, False);
  // The bars across the new width, the margin at its right edge, once a
  // frame at that size is painted.
  const std::vector<Place> resized = {
      {990, 20, 0x13151C}, {990, 545, 0x13151C}, {997, 300, 0x0C0D12}, {3, 300, 0x0C0D12}};
  EXPECT_TRUE(eventually([&] { return shows(dpy, *window, resized); }, 60s));
  const std::vector<std::string> wrong =
      photograph(dpy, *window, 1000, 560, resized, "program-window-software-resized.png").wrong;
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "; "));
  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);
}

// Xvfb offers only processor devices: the program starts on the software
// back end, with no warning of a fallback.
TEST(ProgramWindowBareStart, OpensOnTheSoftwareBackEnd) {
  const test::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  std::filesystem::create_directories(folder / "config");
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  Program program(folder, first_start(folder));
  ASSERT_TRUE(program.started());
  std::optional<Window> window = shown_window(dpy);
  ASSERT_TRUE(window) << program.err();
  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);
  const std::string err = program.err();
  EXPECT_NE(err.find("Tambrelo Linux graphics backend: software (vulkan fallback)"), std::string::npos) << err;
  EXPECT_EQ(err.find("startup failed"), std::string::npos) << err;
}

// The program's frame once it has settled: its sound reached the sink and
// the workspace shows its colours.
std::vector<std::uint8_t> settled_frame(Display* dpy, const test::TempDir& folder, const std::string& backend) {
  Program program(folder.path(), first_start(folder.path()), {"--graphics-backend=" + backend});
  EXPECT_TRUE(program.started());
  const std::optional<Window> window = shown_window(dpy);
  if (!window) {
    ADD_FAILURE() << backend << ": no window\n" << program.err();
    return {};
  }
  EXPECT_TRUE(eventually(sink_has_a_stream, 20s)) << program.err();
  std::this_thread::sleep_for(1500ms);
  Photo photo = photograph(dpy, *window, 1280, 620, workspace_places(), "program-frame-" + backend + ".png");
  EXPECT_TRUE(photo.wrong.empty()) << backend << ": " << fmt::format("{}", fmt::join(photo.wrong, "; "));
  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  return std::move(photo.rgba);
}

TEST(ProgramBackends, VulkanDrawsThePictureOpenGlDraws) {
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  const test::TempDir folder;
  const std::vector<std::uint8_t> gl = settled_frame(dpy, folder, "opengl");
  const std::vector<std::uint8_t> vulkan = settled_frame(dpy, folder, "vulkan");
  XCloseDisplay(dpy);
  ASSERT_EQ(gl.size(), vulkan.size());
  ASSERT_FALSE(gl.empty());
  // The bars, the keyboard's frame, white and black keys with their labels
  // and hints: a grid over the window, within 1 a channel.
  std::vector<std::string> apart;
  for (int y = 4; y < 620; y += 23) {
    for (int x = 3; x < 1280; x += 29) {
      const std::size_t at = (static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)) * 4;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(gl[at + c] - vulkan[at + c]) > 1) {
          apart.push_back(fmt::format("{}, {}: OpenGL #{:02X}{:02X}{:02X}, Vulkan #{:02X}{:02X}{:02X}", x, y, gl[at],
                                      gl[at + 1], gl[at + 2], vulkan[at], vulkan[at + 1], vulkan[at + 2]));
          break;
        }
      }
    }
  }
  EXPECT_TRUE(apart.empty()) << apart.size() << " places differ: " << fmt::format("{}", fmt::join(apart, "; "));
}

// With no Vulkan driver the GPU launch fails with its text and the software
// back end takes over and shows the window; never a crash.
TEST(ProgramBackends, WithoutAVulkanDriverTheFallbackTakesOver) {
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  const test::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  std::filesystem::create_directories(folder / "config");
  auto changes = first_start(folder);
  changes.emplace_back("VK_ICD_FILENAMES", (folder / "no-such-driver.json").string());
  changes.emplace_back("VK_DRIVER_FILES", (folder / "no-such-driver.json").string());
  Program program(folder, changes, {"--graphics-backend=vulkan"});
  ASSERT_TRUE(program.started());
  std::optional<int> status;
  std::optional<Window> window;
  eventually(
      [&] {
        status = program.wait_exit(20ms);
        if (!status) window = shown_window(dpy, 0ms);
        return status || window;
      },
      20s);
  ASSERT_TRUE(window) << "no window; status " << status.value_or(-1) << "\n" << program.err();
  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);
  EXPECT_FALSE(std::filesystem::exists(folder / "state" / "Quorvane Software"));
  EXPECT_NE(program.err().find("Tambrelo vulkan startup failed; retrying with software: the Vulkan renderer cannot "
                               "start: "),
            std::string::npos)
      << program.err();
}

// A primary click at a point of the window.
void click_at(Display* dpy, Window window, toolkit::Pos2 at) {
  focus(dpy, window);
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), static_cast<int>(at.x), static_cast<int>(at.y), &root_x,
                        &root_y, &child);
  XTestFakeMotionEvent(dpy, -1, root_x, root_y, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(150ms);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(80ms);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(400ms);
}

void press_key(Display* dpy, KeySym key, bool down) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), down ? True : False, CurrentTime);
  XFlush(dpy);
}

// Space held, Z tapped under it: the RMS of what the monitor hears 1 s after
// the note began, over 100 ms. Then Space goes up and the note dies away.
double pedal_held_level(Display* dpy, Window window, test::MonitorRecorder& monitor) {
  focus(dpy, window);
  const std::size_t before = monitor.samples().size();
  press_key(dpy, XK_space, true);
  std::this_thread::sleep_for(150ms);
  press_key(dpy, XK_z, true);
  std::this_thread::sleep_for(100ms);
  press_key(dpy, XK_z, false);
  std::this_thread::sleep_for(1600ms);
  const std::vector<float> heard = monitor.samples();
  press_key(dpy, XK_space, false);
  std::this_thread::sleep_for(3s);
  std::size_t onset = before;
  while (onset < heard.size() && std::fabs(heard[onset]) < 1e-3f) ++onset;
  const std::size_t from = onset + static_cast<std::size_t>(1.0 * kRate);
  const std::size_t span = static_cast<std::size_t>(0.1 * kRate);
  if (from + span > heard.size()) return 0.0;
  const double level = rms(std::span<const float>(heard.data() + from, span));
  std::printf("1 s into the pedalled note: RMS %.5f\n", level);
  return level;
}

// The top bar's colour, which the theme decides.
int top_bar_colour(Display* dpy, Window window) {
  XRaiseWindow(dpy, window);
  XSync(dpy, False);
  const std::vector<std::uint8_t> rgba = capture(dpy, window, 641, 21);
  if (rgba.empty()) return -1;
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(20) * 641 + 640) * 4];
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// A click on a stage or title-bar control leaves the performance keys to the
// pianist: after a click on the "Felt Room" segment, Space still holds a
// tapped Z as it does in a window nobody clicked; after a click on the theme
// button, Space is the pedal and not the button; only Tab gives a button the
// keys, and then Space presses it.
TEST(ProgramWindowSoftware, AClickedControlLeavesSpaceAndTheKeysToThePianist) {
  const test::TempDir temp;
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI")) << "no null sink monitor: is the sound server of scripts/test.sh running?";
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  const std::vector<Place> workspace = workspace_places();
  auto started = [&](Program& program) -> std::optional<Window> {
    std::optional<Window> window = shown_window(dpy);
    if (!window) return std::nullopt;
    if (!eventually([&] { return shows(dpy, *window, workspace); }, 60s)) return std::nullopt;
    if (!eventually(sink_has_a_stream, 20s)) return std::nullopt;
    focus(dpy, *window);
    std::this_thread::sleep_for(500ms);
    (void)program;
    return window;
  };

  // A window nobody clicked, playing the felt piano from its saved settings.
  double untouched = 0.0;
  {
    const std::filesystem::path folder = temp.path() / "untouched";
    AppSettings felt;
    felt.selected_patch = PatchId::FeltRoom;
    const std::filesystem::path data = folder / "config" / "com.quorvane.Tambrelo" / "data";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(folder / "state");
    Result<std::string> json = format_settings_json(felt);
    ASSERT_TRUE(json.has_value());
    Result<std::string> text = format_preferences(PreferencesMap{{std::string(kSettingsKey), *json}});
    ASSERT_TRUE(text.has_value());
    std::ofstream(data / "tambrelo-v3.ron", std::ios::binary) << *text;
    Program program(folder, first_start(folder), {"--graphics-backend=software"});
    ASSERT_TRUE(program.started());
    std::optional<Window> window = started(program);
    ASSERT_TRUE(window) << program.err();
    untouched = pedal_held_level(dpy, *window, monitor);
    send_close(dpy, *window);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  }
  ASSERT_GT(untouched, 0.001) << "the pedal held nothing even in an untouched window";

  const std::filesystem::path folder = temp.path() / "clicked";
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "state");
  Program program(folder, first_start(folder), {"--graphics-backend=software"});
  ASSERT_TRUE(program.started());
  std::optional<Window> window = started(program);
  ASSERT_TRUE(window) << program.err();

  // The patch chosen with the pointer; the new instrument has a moment to
  // come in.
  click_at(dpy, *window, key_in_window({1280.0f, 620.0f}, "Felt Room").center());
  std::this_thread::sleep_for(1500ms);
  const double clicked = pedal_held_level(dpy, *window, monitor);
  EXPECT_NEAR(20.0 * std::log10(std::max(clicked, 1e-9) / untouched), 0.0, 3.0)
      << "after the click the pedal held the note at RMS " << clicked << " against " << untouched;

  // The theme button, clicked once, changes the theme once; Space after it
  // is the pedal.
  const int dark = top_bar_colour(dpy, *window);
  click_at(dpy, *window, key_in_window({1280.0f, 620.0f}, "Light").center());
  ASSERT_TRUE(eventually([&] { return top_bar_colour(dpy, *window) != dark; }, 10s)) << "the click changed no theme";
  const int light = top_bar_colour(dpy, *window);
  for (int i = 0; i < 3; ++i) {
    focus(dpy, *window);
    press_key(dpy, XK_space, true);
    std::this_thread::sleep_for(100ms);
    press_key(dpy, XK_space, false);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(top_bar_colour(dpy, *window), light) << "Space " << i + 1 << " changed the theme";
  }

  // Tab on from the clicked button and back to it: now it has the keys, and
  // Space presses it.
  focus(dpy, *window);
  press_key(dpy, XK_Tab, true);
  press_key(dpy, XK_Tab, false);
  std::this_thread::sleep_for(300ms);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Shift_L), True, CurrentTime);
  press_key(dpy, XK_Tab, true);
  press_key(dpy, XK_Tab, false);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Shift_L), False, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(300ms);
  press_key(dpy, XK_space, true);
  press_key(dpy, XK_space, false);
  EXPECT_TRUE(eventually([&] { return top_bar_colour(dpy, *window) == dark; }, 10s))
      << "Space on the button Tab reached did not press it";

  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);
  Result<AppSettings> saved = test::saved_settings(folder);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->theme, ThemeMode::Dark);
  EXPECT_EQ(saved->selected_patch, PatchId::FeltRoom);
}

// Where the workspace of a software window of that size puts the failed
// save's notice, laid out on the toolkit's harness as key_in_window lays out
// the keys: its frame and fill, its title and its reason.
struct SaveNoticePlace {
  toolkit::Rect frame = toolkit::Rect::nothing();
  toolkit::Color32 fill;
  toolkit::Color32 surface;
  toolkit::Rect title = toolkit::Rect::nothing();
  toolkit::Rect reason = toolkit::Rect::nothing();
};

SaveNoticePlace save_notice_in_window(toolkit::Vec2 size, const std::string& reason) {
  toolkit::Harness h(toolkit::HarnessOptions{size, 1.0f, 0.0, toolkit::Theme::Dark});
  install_app_fonts(h.ctx(), find_cjk_fallback_font());
  const AppPalette palette = install_app_theme(h.ctx(), ThemeMode::Dark, 1.0f, true);
  test::StageStatus stage;
  stage.software_host = true;
  const std::optional<std::string> note = reason;
  UiFrameContext frame = stage.frame();
  frame.settings_save_note = &note;
  UiDraft draft;
  for (int i = 0; i < 2; ++i) {
    h.run_ui([&](toolkit::Region& root) { show_workspace(root, palette, frame, draft, WindowHooks{}); });
  }
  SaveNoticePlace place;
  place.fill = ui::mix_color(palette.surface, palette.amber, 0.09f);
  place.surface = palette.surface;
  for (const toolkit::ClippedShape& c : h.output().shapes) {
    if (const auto* r = std::get_if<toolkit::RectShape>(&c.shape); r && r->fill == place.fill) place.frame = r->rect;
    if (const auto* t = std::get_if<toolkit::TextShape>(&c.shape)) {
      const toolkit::Rect at = toolkit::Rect::from_min_size(t->pos, t->galley->size);
      if (t->galley->text == "Settings recovery") place.title = at;
      if (t->galley->text == reason) place.reason = at;
    }
  }
  return place;
}

int rgb_of(toolkit::Color32 c) { return (c.r << 16) | (c.g << 8) | c.b; }

// Pixels of a rectangle of the picture that stand out from the colour: the
// ink of a text written over it.
int inked(const std::vector<std::uint8_t>& rgba, int width, const toolkit::Rect& r, toolkit::Color32 ground) {
  int n = 0;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      n += std::abs(p[0] - ground.r) + std::abs(p[1] - ground.g) + std::abs(p[2] - ground.b) > 60 ? 1 : 0;
    }
  }
  return n;
}

// A folder where the preferences file belongs: no save can succeed, and the
// stage says so, with the reason, while the player keeps changing things;
// the log tells it once. The screenshot shows the notice where the workspace
// puts it: its amber-tinted fill, its title and the reason written in it.
TEST(ProgramWindowSoftware, ASaveThatFailsIsShownOnTheStageWithItsReason) {
  const test::TempDir temp;
  const std::filesystem::path& folder = temp.path();
  const std::filesystem::path file = folder / "config" / "com.quorvane.Tambrelo" / "data" / "tambrelo-v3.ron";
  std::filesystem::create_directories(file / "in-the-way");
  std::filesystem::create_directories(folder / "state");
  Display* dpy = open_display();
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  Program program(folder, first_start(folder), {"--graphics-backend=software"});
  ASSERT_TRUE(program.started());
  std::optional<Window> window = shown_window(dpy);
  ASSERT_TRUE(window) << program.err();
  ASSERT_TRUE(
      eventually([&] { return program.err().find("could not save Tambrelo preferences") != std::string::npos; }, 20s))
      << program.err();
  // More changes, more saves that fail.
  std::this_thread::sleep_for(2s);
  for (KeySym key : {XK_Prior, XK_Next, XK_Prior}) tap_key(dpy, *window, key);
  std::this_thread::sleep_for(1s);
  const std::vector<std::uint8_t> rgba = capture(dpy, *window, 1280, 620);
  ASSERT_FALSE(rgba.empty());
  write_png(std::filesystem::path(TAMBRELO_WINDOW_PICTURE_DIR) / "program-window-save-failed.png", 1280, 620, rgba);
  const std::string log = program.err();
  const std::size_t from = log.find("could not save Tambrelo preferences");
  ASSERT_NE(from, std::string::npos) << log;
  const std::string reason = "settings storage write failed: " + log.substr(from, log.find('\n', from) - from);
  const SaveNoticePlace place = save_notice_in_window({1280.0f, 620.0f}, reason);
  ASSERT_TRUE(place.frame.is_positive() && place.title.is_positive() && place.reason.is_positive()) << reason;
  // The fill at the notice's right end, where no button stands, is its own
  // and not the stage's surface that is there without it.
  ASSERT_FALSE(near_colour(rgb_of(place.fill), rgb_of(place.surface)));
  const int x = static_cast<int>(place.frame.max.x) - 12;
  const int y = static_cast<int>(place.frame.center().y);
  const std::uint8_t* at = &rgba[(static_cast<std::size_t>(y) * 1280 + x) * 4];
  EXPECT_TRUE(near_colour((at[0] << 16) | (at[1] << 8) | at[2], rgb_of(place.fill))) << fmt::format(
      "#{:02X}{:02X}{:02X} at {}, {} instead of the notice's #{:06X}", at[0], at[1], at[2], x, y, rgb_of(place.fill));
  // Its title and the reason are written where the workspace puts them.
  const float title_area = place.title.width() * place.title.height();
  const float reason_area = place.reason.width() * place.reason.height();
  EXPECT_GT(inked(rgba, 1280, place.title, place.fill), title_area * 0.08f) << "the title is not written";
  EXPECT_GT(inked(rgba, 1280, place.reason, place.fill), reason_area * 0.04f) << "the reason is not written";
  send_close(dpy, *window);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);
  const std::string err = program.err();
  std::size_t told = 0;
  for (std::size_t at = err.find("could not save Tambrelo preferences"); at != std::string::npos;
       at = err.find("could not save Tambrelo preferences", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << err;
  EXPECT_TRUE(std::filesystem::is_directory(file / "in-the-way"));
}

}  // namespace
}  // namespace tambrelo
