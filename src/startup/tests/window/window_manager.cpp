// The program's own chrome under a real window manager: an X server and
// openbox of the test's own (started and stopped by their ids), the
// pointer driven through the X server's test extension with xdotool, and
// the window's place, size and state read back from the X server. Only a
// window manager carries out the moves, resizes, maximising and minimising
// that the title bar, the edges and the window controls ask for.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_support.hpp"
#include "support/ogg_fixture.hpp"

// The X headers last: their macros would rename words of the headers above.
#include <X11/Xatom.h>

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Program;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Xvfb on a display number no other server holds, with openbox on it.
class ManagedDisplay {
 public:
  explicit ManagedDisplay(const std::filesystem::path& folder) {
    for (int number = 160; number < 200 && dpy_ == nullptr; ++number) {
      if (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", number))) continue;
      name_ = fmt::format(":{}", number);
      server_.emplace(
          folder, test::EnvironmentChanges{},
          std::vector<std::string>{"Xvfb", name_, "-screen", "0", fmt::format("{}x{}x24", kScreenWidth, kScreenHeight),
                                   "-nolisten", "tcp"},
          "xvfb");
      if (!server_->started()) break;
      eventually([&] { return (dpy_ = XOpenDisplay(name_.c_str())) != nullptr || server_->wait_exit(0ms); }, 10s);
      if (dpy_ == nullptr) server_.reset();
    }
    if (dpy_ == nullptr) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    manager_.emplace(folder, test::EnvironmentChanges{{"DISPLAY", name_}},
                     std::vector<std::string>{"openbox", "--sm-disable"}, "openbox");
    const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    managed_ = eventually([&] { return window_property(DefaultRootWindow(dpy_), check, XA_WINDOW).size() == 1; }, 10s);
  }
  ~ManagedDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
    manager_.reset();
    server_.reset();
  }
  bool ok() const { return dpy_ != nullptr && managed_; }
  Display* dpy() const { return dpy_; }
  const std::string& name() const { return name_; }

  std::vector<unsigned long> window_property(Window w, Atom property, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy_, w, property, 0, 64, False, type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

 private:
  std::string name_;
  std::optional<Program> server_;
  std::optional<Program> manager_;
  Display* dpy_ = nullptr;
  bool managed_ = false;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class ManagedWindow {
 public:
  ManagedWindow(ManagedDisplay& display, const std::filesystem::path& folder, Window window)
      : display_(display), folder_(folder), window_(window) {}

  Geometry geometry() const {
    XSync(display_.dpy(), False);
    XWindowAttributes a{};
    XGetWindowAttributes(display_.dpy(), window_, &a);
    Geometry g{0, 0, a.width, a.height};
    Window child = 0;
    XTranslateCoordinates(display_.dpy(), window_, DefaultRootWindow(display_.dpy()), 0, 0, &g.x, &g.y, &child);
    return g;
  }
  bool has_state(const char* state) const {
    const Atom wanted = XInternAtom(display_.dpy(), state, False);
    const Atom property = XInternAtom(display_.dpy(), "_NET_WM_STATE", False);
    for (unsigned long atom : display_.window_property(window_, property, XA_ATOM)) {
      if (atom == wanted) return true;
    }
    return false;
  }
  bool maximised() const {
    return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  bool minimised() const { return has_state("_NET_WM_STATE_HIDDEN"); }

  // xdotool on the test's display; true when it ran to the end.
  bool xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    Program run(folder_, {{"DISPLAY", display_.name()}}, std::move(args), "xdotool");
    return run.wait_exit(15s) == std::optional<int>(0);
  }
  std::string root_point(int x, int y) const {
    const Geometry g = geometry();
    return fmt::format("{} {}", g.x + x, g.y + y);
  }
  std::vector<std::string> move_to(int x, int y) const {
    const Geometry g = geometry();
    return {"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "sleep", "0.3"};
  }
  // The primary button pressed at a point of the window, moved by (dx, dy)
  // in two steps and released, at a hand's pace.
  bool drag(int x, int y, int dx, int dy) const {
    const Geometry g = geometry();
    const int rx = g.x + x, ry = g.y + y;
    return xdotool({"mousemove",
                    std::to_string(rx),
                    std::to_string(ry),
                    "sleep",
                    "0.3",
                    "mousedown",
                    "1",
                    "sleep",
                    "0.3",
                    "mousemove",
                    std::to_string(rx + dx / 2),
                    std::to_string(ry + dy / 2),
                    "sleep",
                    "0.2",
                    "mousemove",
                    std::to_string(rx + dx),
                    std::to_string(ry + dy),
                    "sleep",
                    "0.3",
                    "mouseup",
                    "1",
                    "sleep",
                    "0.5"});
  }
  // A drag that the window manager carries out: the button is held, and the
  // pointer nudged about halfway, until the window follows it (a busy
  // program may ask the window manager late), then moved the whole way and
  // let go only once the window has come to `want`. False when it never
  // followed or never got there.
  bool drag_to(int x, int y, int dx, int dy, const Geometry& want) const {
    const Geometry g = geometry();
    const int rx = g.x + x, ry = g.y + y;
    const auto at = [](int px, int py) {
      return std::vector<std::string>{"mousemove", std::to_string(px), std::to_string(py)};
    };
    std::vector<std::string> press = at(rx, ry);
    for (const char* a : {"sleep", "0.3", "mousedown", "1"}) press.emplace_back(a);
    if (!xdotool(press)) return false;
    bool followed = false;
    for (int i = 0; i < 50 && !followed; ++i) {
      std::vector<std::string> nudge = at(rx + dx / 2 + i % 2, ry + dy / 2 + i % 2);
      nudge.emplace_back("sleep");
      nudge.emplace_back("0.2");
      (void)xdotool(nudge);
      const Geometry now = geometry();
      followed = now.x != g.x || now.y != g.y || now.width != g.width || now.height != g.height;
    }
    (void)xdotool(at(rx + dx, ry + dy));
    const bool there = followed && eventually([&] { return near(geometry(), want); }, 10s);
    (void)xdotool({"mouseup", "1", "sleep", "0.3"});
    return there;
  }
  static bool near(const Geometry& a, const Geometry& b) {
    return std::abs(a.x - b.x) <= 3 && std::abs(a.y - b.y) <= 3 && std::abs(a.width - b.width) <= 3 &&
           std::abs(a.height - b.height) <= 3;
  }
  // Clicks held for 0.1 s each, as a hand clicks: a press on the drag area
  // starts a move in the window manager, which must see the press before
  // its release.
  bool click(int x, int y, int count = 1) const {
    std::vector<std::string> args = move_to(x, y);
    for (int i = 0; i < count; ++i) {
      for (const char* a : {"mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.1"}) args.emplace_back(a);
    }
    args.emplace_back("sleep");
    args.emplace_back("0.5");
    return xdotool(args);
  }
  std::optional<test::Capture> capture() const {
    const Geometry g = geometry();
    XRaiseWindow(display_.dpy(), window_);
    XSync(display_.dpy(), False);
    return test::capture_window(display_.dpy(), window_, g.width, g.height);
  }
  Window id() const { return window_; }

 private:
  ManagedDisplay& display_;
  std::filesystem::path folder_;
  Window window_;
};

// Where the bar's parts lie for a window of this width: the right margin 12,
// the 55 px control block, the 15 px divider and the 30 px buttons, 3 px
// apart; the title row centred at 22.
constexpr int kBarY = 22;
int control_x(int width, int i) { return width - 12 - 55 + 21 * i + 6; }
int settings_x(int width) { return width - 12 - 55 - 3 - 15 - 3 - 15; }
int theme_x(int width) { return width - 12 - 55 - 3 - 15 - 3 - 30 - 3 - 30 - 3 - 15; }

std::string describe(const Geometry& g) { return fmt::format("{} x {} at {}, {}", g.width, g.height, g.x, g.y); }

void expect_near(const Geometry& got, const Geometry& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 3) << what;
  EXPECT_NEAR(got.y, want.y, 3) << what;
  EXPECT_NEAR(got.width, want.width, 3) << what;
  EXPECT_NEAR(got.height, want.height, 3) << what;
}

// The program on a display of its own under the window manager, its window
// found, placed by the window manager and painted.
class WindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    display_.emplace(folder());
    ASSERT_TRUE(display_->ok()) << "Xvfb and openbox (scripts/deps.sh) did not start: "
                                << test::read_all(folder() / "xvfb-stderr.txt")
                                << test::read_all(folder() / "openbox-stderr.txt");
    test::EnvironmentChanges environment = test::first_start_environment(folder());
    environment.emplace_back("DISPLAY", display_->name());
    program_.emplace(folder(), environment);
    ASSERT_TRUE(program_->started());
    const std::optional<Window> found = test::wait_for_window(display_->dpy(), "Tambrelo", 20s);
    ASSERT_TRUE(found.has_value()) << program_->err();
    window_.emplace(*display_, folder(), *found);
    // The panel margin is no longer black.
    ASSERT_TRUE(eventually(
        [&] {
          const std::optional<test::Capture> shown = window_->capture();
          return shown && shown->rgb_at(4, 300) != 0;
        },
        20s))
        << program_->err();
  }
  const std::filesystem::path& folder() const { return temp_.path(); }

  test::TempDir temp_;
  std::optional<ManagedDisplay> display_;
  std::optional<Program> program_;
  std::optional<ManagedWindow> window_;
};

// Holds the program still, as a long frame does: what the pointer does
// meanwhile waits in the X server's queue for it.
class Paused {
 public:
  explicit Paused(const Program& program) : pid_(program.pid()) { ::kill(pid_, SIGSTOP); }
  ~Paused() { ::kill(pid_, SIGCONT); }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;

 private:
  pid_t pid_;
};

TEST_F(WindowManager, TheBarMovesResizesMaximisesMinimisesSwitchesTheThemeAndCloses) {
  ManagedWindow& window = *window_;
  Program& program = *program_;
  const Geometry start = window.geometry();
  ASSERT_EQ(start.width, 1280);
  ASSERT_EQ(start.height, 620);

  // The empty part of the bar drags the window with it (to the left, so
  // that the corner has room to grow on the screen).
  const Geometry moved{start.x - 120, start.y + 80, start.width, start.height};
  EXPECT_TRUE(window.drag_to(640, kBarY, -120, 80, moved)) << "dragged by the bar";
  expect_near(window.geometry(), moved, "dragged by the bar");

  // From the Settings button nothing moves (and nothing opens); the resize
  // after it, handled after it, shows the place unchanged.
  ASSERT_TRUE(window.drag(settings_x(start.width), kBarY, -150, 90));

  // The bottom-right corner resizes it.
  const Geometry resized{moved.x, moved.y, start.width + 100, start.height + 60};
  EXPECT_TRUE(window.drag_to(start.width - 3, start.height - 3, 100, 60, resized)) << "resized from the corner";
  expect_near(window.geometry(), resized, "dragged from a button, then resized from the corner");

  // A double click on the bar maximises the restored window, another
  // restores it; the green control does the same. A busy program may see
  // a hand's double click as two clicks, which do nothing: it gets three.
  const auto double_click_until = [&](auto done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!window.click(640, kBarY, 2)) return false;
      if (eventually(done, 10s)) return true;
    }
    return false;
  };
  const auto maximised = [&] { return window.maximised() && window.geometry().width == kScreenWidth; };
  EXPECT_TRUE(double_click_until(maximised)) << "double click";
  EXPECT_TRUE(double_click_until([&] { return !window.maximised(); })) << "second double click";
  // A control of the bar where it lies at the window's width of the moment;
  // a window still changing its size as the window manager restores it may
  // take the click elsewhere on the bar, which does nothing: three tries.
  const auto control_until = [&](int i, auto done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!window.click(control_x(window.geometry().width, i), kBarY)) return false;
      if (eventually(done, 10s)) return true;
    }
    return false;
  };
  EXPECT_TRUE(control_until(1, maximised)) << "green control: " << describe(window.geometry());
  EXPECT_TRUE(control_until(1, [&] { return !window.maximised(); })) << "green control again";

  // The yellow one minimises; the window manager brings it back.
  if (std::optional<test::Capture> dark = window.capture()) {
    test::write_png(std::filesystem::path(TAMBRELO_WINDOW_PICTURE_DIR) / "window-manager-dark.png", *dark);
  }
  EXPECT_TRUE(control_until(0, [&] { return window.minimised(); })) << "yellow control";
  ASSERT_TRUE(window.xdotool({"windowactivate", "--sync", std::to_string(window.id())}));
  ASSERT_TRUE(eventually([&] { return !window.minimised(); }, 10s));
  const int width = window.geometry().width;

  // The theme button turns the window light: the panel margin reads the
  // light background.
  ASSERT_TRUE(window.click(theme_x(width), kBarY));
  std::optional<test::Capture> light;
  EXPECT_TRUE(eventually(
      [&] {
        light = window.capture();
        return light && light->rgb_at(4, 300) == 0xF5F6FB;
      },
      10s))
      << (light ? fmt::format("#{:06X}", light->rgb_at(4, 300)) : std::string("no picture"));
  if (light) test::write_png(std::filesystem::path(TAMBRELO_WINDOW_PICTURE_DIR) / "window-manager-light.png", *light);

  // The red control ends the program, its settings saved.
  ASSERT_TRUE(window.click(control_x(width, 2), kBarY));
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  Result<AppSettings> settings = test::saved_settings(folder());
  ASSERT_TRUE(settings.has_value()) << settings.error().message;
  EXPECT_EQ(theme_mode_text(settings->theme), "light");
}

// A double click on the bar that a busy program reads only after the
// button is up again: the window manager is asked for no move then (it
// would move the window with the pointer, no button held, until the next
// release), and the double click maximises. Along the bar, a second one
// read late brings the window back to its place and size.
TEST_F(WindowManager, ADoubleClickOnTheBarReadLateMaximisesAndLeavesNoMoveBehind) {
  ManagedWindow& window = *window_;
  const Geometry start = window.geometry();
  {
    const Paused busy(*program_);
    ASSERT_TRUE(window.click(640, kBarY, 2));
  }
  ASSERT_TRUE(eventually([&] { return window.maximised() && window.geometry().width == kScreenWidth; }, 20s))
      << describe(window.geometry());
  {
    const Paused busy(*program_);
    ASSERT_TRUE(window.click(940, kBarY, 2));
  }
  EXPECT_TRUE(eventually([&] { return !window.maximised() && ManagedWindow::near(window.geometry(), start); }, 20s))
      << describe(window.geometry()) << ", at first " << describe(start);
}

}  // namespace
}  // namespace tambrelo
