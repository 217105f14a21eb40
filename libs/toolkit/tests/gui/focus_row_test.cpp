// The native runner on the X server: a row of focusable buttons driven by
// real SDL key events (pushed onto SDL's queue), read back from the painted
// frames: the focus ring moves with Tab and Space clicks the focused button.
// Also: a repaint asked for from another thread wakes the waiting loop,
// closing saves into the storage and flushes it, and the window's hit test
// is asked in the points the widgets use.

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/runner.hpp"
#include "test_widgets.hpp"

// Last: the X headers define None, Bool and the like as macros.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;

struct StorageLog {
  std::map<std::string, std::string> values;
  int flushes = 0;
};

class LoggingStorage : public Storage {
 public:
  explicit LoggingStorage(StorageLog& log) : log_(log) {}
  std::optional<std::string> get_string(std::string_view key) const override {
    auto it = log_.values.find(std::string(key));
    return it == log_.values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set_string(std::string_view key, std::string value) override {
    log_.values[std::string(key)] = std::move(value);
  }
  void remove(std::string_view key) override { log_.values.erase(std::string(key)); }
  void flush() override { ++log_.flushes; }

 private:
  StorageLog& log_;
};

class RowApp : public App {
 public:
  void update(Region& root) override {
    root.add_space(10);
    root.horizontal([&](Region& row) {
      row.add_space(10);
      for (std::size_t i = 0; i < 3; ++i) {
        std::string name = "b" + std::to_string(i);
        Response r = test::button(row, name, {60, 30});
        rects[i] = r.rect();
        ids[i] = r.id();
        clicks.note(name, r);
      }
    });
    focused = root.ctx().focused();
  }
  void save(Storage& storage) override { storage.set_string("clicks", std::to_string(clicks.of("b1"))); }

  std::array<Rect, 3> rects;
  std::array<Id, 3> ids{Id::null(), Id::null(), Id::null()};
  test::Clicks clicks;
  std::optional<Id> focused;
};

class FocusRow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
    NativeOptions o;
    o.window.title = "toolkit focus row";
    o.window.app_id = "com.quorvane.Tambrelo.tests";
    o.window.inner_size = {300, 80};
    o.pixels_per_point = 1.0f;
    o.swap_interval = 0;
    o.storage = std::make_unique<LoggingStorage>(log_);
    o.hit_test = [this](Pos2 p) {
      hit_points_.push_back(p);
      return WindowHitTest::Normal;
    };
    o.on_painted = [this](std::array<std::uint32_t, 2> size) {
      width_ = static_cast<int>(size[0]);
      height_ = static_cast<int>(size[1]);
      pixels_.resize(static_cast<std::size_t>(width_ * height_ * 4));
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    };
    auto runner = NativeRunner::create(std::move(o), [this](CreationContext&) {
      auto app = std::make_unique<RowApp>();
      app_ = app.get();
      return app;
    });
    ASSERT_TRUE(runner) << runner.error().message;
    runner_ = std::move(*runner);
    frame();
  }

  // Turns the loop until a new frame is painted.
  void frame() {
    std::uint64_t before = runner_->frames_painted();
    for (int i = 0; i < 50 && runner_->frames_painted() == before && runner_->is_open(); ++i) {
      runner_->run_once(100ms);
    }
    ASSERT_GT(runner_->frames_painted(), before) << "no frame was painted";
  }

  void key(SDL_Keycode sym, SDL_Scancode code) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event e{};
      e.type = type;
      e.key.windowID = SDL_GetWindowID(runner_->window());
      e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.sym = sym;
      e.key.keysym.scancode = code;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    frame();
  }

  // Whether the left edge of button i shows the focus ring (the frame is read bottom up).
  bool ring_on(std::size_t i) const {
    Rect r = app_->rects[i];
    int x = static_cast<int>(r.min.x) + 1;
    int y = height_ - 1 - static_cast<int>(r.center().y);
    const std::uint8_t* p = &pixels_[static_cast<std::size_t>((y * width_ + x) * 4)];
    auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(p[0], test::kFocusRing.r) && near(p[1], test::kFocusRing.g) && near(p[2], test::kFocusRing.b);
  }

  // A primary press at (x, y) pixels, as the X server delivers it.
  void x_press(int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(runner_->window(), &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.display = info.info.x11.display;
    e.xbutton.window = info.info.x11.window;
    e.xbutton.button = Button1;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.same_screen = True;
    XSendEvent(info.info.x11.display, info.info.x11.window, True, ButtonPressMask, &e);
    XFlush(info.info.x11.display);
  }

  StorageLog log_;
  std::vector<Pos2> hit_points_;
  std::unique_ptr<NativeRunner> runner_;
  RowApp* app_ = nullptr;
  std::vector<std::uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
};

TEST_F(FocusRow, TabMovesTheFocusRingAndSpaceClicksTheFocusedButton) {
  EXPECT_EQ(width_, 300);
  EXPECT_FALSE(ring_on(0));
  key(SDLK_TAB, SDL_SCANCODE_TAB);
  frame();  // the focus moved at the end of the last frame: this one shows it
  EXPECT_EQ(app_->focused, app_->ids[0]);
  EXPECT_TRUE(ring_on(0));
  EXPECT_FALSE(ring_on(1));
  key(SDLK_TAB, SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(app_->focused, app_->ids[1]);
  EXPECT_FALSE(ring_on(0));
  EXPECT_TRUE(ring_on(1));
  key(SDLK_SPACE, SDL_SCANCODE_SPACE);
  EXPECT_EQ(app_->clicks.of("b1"), 1);
  EXPECT_EQ(app_->clicks.of("b0"), 0);

  // Closing saves into the storage and flushes it.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  for (int i = 0; i < 20 && runner_->is_open(); ++i) {
    runner_->run_once(100ms);
  }
  EXPECT_FALSE(runner_->is_open());
  EXPECT_EQ(log_.values["clicks"], "1");
  EXPECT_GE(log_.flushes, 1);
}

TEST_F(FocusRow, ARepaintFromAnotherThreadWakesTheWaitingLoop) {
  // Settle: nothing is due, the loop would sleep until an event.
  for (int i = 0; i < 5; ++i) {
    runner_->run_once(20ms);
  }
  std::uint64_t before = runner_->frames_painted();
  std::thread actor([&] {
    std::this_thread::sleep_for(50ms);
    runner_->ctx().request_repaint();
  });
  auto start = std::chrono::steady_clock::now();
  while (runner_->frames_painted() == before && std::chrono::steady_clock::now() - start < 5s) {
    runner_->run_once(std::nullopt);  // sleeps without a time-out until woken
  }
  actor.join();
  EXPECT_GT(runner_->frames_painted(), before);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(FocusRow, TheHitTestIsAskedInZoomedPoints) {
  runner_->ctx().set_zoom_factor(1.5f);
  frame();
  hit_points_.clear();
  x_press(90, 30);
  for (int i = 0; i < 20 && hit_points_.empty(); ++i) {
    runner_->run_once(50ms);
  }
  ASSERT_FALSE(hit_points_.empty()) << "the press never reached the hit test";
  EXPECT_EQ(hit_points_.front(), (Pos2{60, 20}));
}

}  // namespace
}  // namespace tambrelo::toolkit
