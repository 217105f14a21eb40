// The software window host driven by a scripted loop, clock, window and
// presenter: its states, the repaint deadline, the frame and the window
// commands, with the real toolkit context, renderer and preferences store.

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "startup/software/software_host.hpp"
#include "startup/tests/storage_fixture.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
namespace cmd = toolkit::command;

// Drives a SoftwareHost by hand: each case calls the host's event methods and then reads what the
// doubles recorded. The loop hands out the window and the presenter, keeps a raw pointer to the
// window and holds the log that the presenter writes to. Repaint requests go from the toolkit
// context through its callback into a collecting proxy, and reach the host when a case delivers
// them. The cases sit in one table inside one test, and the fixture is rebuilt before each. A case
// must resume the host successfully before it uses loop.window or app, which are null until then.
struct FakeWindow final : HostWindow {
  // Cases that pass a literal 7 to window_event rely on this value; 8 is used there as some other
  // window.
  std::uint32_t window_id = 7;
  std::array<std::uint32_t, 2> size{320, 200};
  bool shown = false;
  // Makes show() record its call yet leave the window hidden, so visible() still answers false
  // afterwards.
  bool refuse_show = false;
  bool focused = true;
  int redraws = 0;
  // The state-changing calls in the order they came. Queries and request_redraw() leave no entry,
  // so a case can compare the whole list.
  std::vector<std::string> calls;

  std::uint32_t id() const override { return window_id; }
  // At a scale of 1 points and pixels are equal, so sizes in commands can be compared directly
  // with the recorded calls.
  float scale_factor() const override { return 1.0f; }
  std::array<std::uint32_t, 2> client_size() const override { return size; }
  // Built from the current fields at each call, so a case that changes size or focused is seen at
  // the host's next report.
  toolkit::WindowReport report() const override {
    toolkit::WindowReport r;
    r.size_px = {static_cast<float>(size[0]), static_cast<float>(size[1])};
    r.inner_rect_px = toolkit::Rect::from_min_size({0, 0}, r.size_px);
    r.focused = focused;
    return r;
  }
  void request_redraw() override { ++redraws; }
  bool visible() const override { return shown; }
  void show() override {
    shown = !refuse_show;
    calls.push_back("show");
  }
  void hide() override {
    shown = false;
    calls.push_back("hide");
  }
  bool has_focus() const override { return focused; }
  void focus() override { calls.push_back("focus"); }
  void set_title(const std::string& title) override { calls.push_back("title " + title); }
  void set_position(int x, int y) override { calls.push_back(fmt::format("position {} {}", x, y)); }
  // Records the request without touching size; a case that wants another client area assigns size
  // itself.
  void set_inner_size(int w, int h) override { calls.push_back(fmt::format("size {} {}", w, h)); }
  void set_min_inner_size(int w, int h) override { calls.push_back(fmt::format("min {} {}", w, h)); }
  void set_max_inner_size(int w, int h) override { calls.push_back(fmt::format("max {} {}", w, h)); }
  void set_resizable(bool on) override { calls.push_back(fmt::format("resizable {}", on)); }
  void set_decorations(bool on) override { calls.push_back(fmt::format("decorations {}", on)); }
  void set_minimized(bool on) override { calls.push_back(fmt::format("minimized {}", on)); }
  void set_maximized(bool on) override { calls.push_back(fmt::format("maximized {}", on)); }
  void set_fullscreen(bool on, std::optional<std::size_t> monitor) override {
    // The monitor is added only when one was given: "fullscreen true on 1" against plain
    // "fullscreen true".
    calls.push_back(monitor ? fmt::format("fullscreen {} on {}", on, *monitor) : fmt::format("fullscreen {}", on));
  }
  void set_always_on_top(bool on) override { calls.push_back(fmt::format("on top {}", on)); }
  void set_icon(const toolkit::ColorImage& image) override { calls.push_back(fmt::format("icon {}", image.width)); }
  void set_cursor_grab(toolkit::CursorGrab grab) override {
    calls.push_back(fmt::format("grab {}", static_cast<int>(grab)));
  }
  void set_cursor_visible(bool on) override { calls.push_back(fmt::format("cursor {}", on)); }
};

// Lives in the loop, not in the presenter, so the counts and the last frame can be read without
// reaching into the host. It also carries the switches that make present() fail or decline.
struct PresenterLog {
  int resizes = 0;
  int presents = 0;
  std::optional<std::array<std::uint32_t, 2>> size;
  std::optional<std::string> refuse_present;
  // Makes present() answer false, which is a success that showed nothing, unlike refuse_present,
  // which is an error.
  bool size_changed = false;
  std::vector<std::uint32_t> last_frame;
};

struct FakePresenter final : PixelPresenter {
  explicit FakePresenter(PresenterLog& log) : log(log) {}
  Status resize(std::uint32_t w, std::uint32_t h) override {
    ++log.resizes;
    log.size = {w, h};
    // The non-zero fill makes a pixel that the host forgot to clear show up in the frame. Widening
    // w first keeps the product from wrapping at 32 bits.
    buffer.assign(std::size_t{w} * h, 0xDEADBEEFu);
    return {};
  }
  // The span is valid until the next resize, which may move the buffer.
  std::span<std::uint32_t> pixels() override { return buffer; }
  Result<bool> present() override {
    // The refusal wins over a changed size, and both leave before the count and the copy, so
    // last_frame holds a frame that was really presented.
    if (log.refuse_present) return fail(*log.refuse_present);
    if (log.size_changed) return false;
    ++log.presents;
    log.last_frame = buffer;
    return true;
  }
  PresenterLog& log;
  std::vector<std::uint32_t> buffer;
};

// Stands in for the event loop and makes the window and presenter. wait() and wait_until() undo
// each other's mark, so waiting and until tell which of the two the host called last.
struct FakeLoop final : HostLoop {
  bool exit_asked = false;
  bool waiting = false;
  std::optional<HostInstant> until;
  // Time moves only when a case adds to it, so deadlines can be compared for equality instead of
  // within a tolerance.
  HostInstant clock = HostInstant(1000s);
  std::optional<std::string> refuse_window;
  std::optional<std::string> refuse_surface;
  // Copied into the window when it is made, so it has to be set before the host is resumed.
  bool hidden_windows = false;
  // Not owned: the host receives the window, and this pointer is good only while the host keeps
  // it.
  FakeWindow* window = nullptr;
  PresenterLog presenter;

  bool exiting() const override { return exit_asked; }
  void exit() override { exit_asked = true; }
  void wait() override {
    waiting = true;
    until.reset();
  }
  void wait_until(HostInstant instant) override {
    waiting = false;
    until = instant;
  }
  HostInstant now() const override { return clock; }
  Result<std::unique_ptr<HostWindow>> create_window(const toolkit::WindowOptions&) override {
    if (refuse_window) return fail(*refuse_window);
    auto w = std::make_unique<FakeWindow>();
    w->refuse_show = hidden_windows;
    window = w.get();
    return std::unique_ptr<HostWindow>(std::move(w));
  }
  Result<std::unique_ptr<PixelPresenter>> create_presenter(HostWindow&) override {
    if (refuse_surface) return fail(*refuse_surface);
    // Each presenter gets the same log, so counts run on if the host asks for a second one.
    return std::unique_ptr<PixelPresenter>(std::make_unique<FakePresenter>(presenter));
  }
};

// Keeps the requests instead of waking a loop, so a case decides when, and at which pass, the host
// sees them.
struct CollectingProxy final : RepaintProxy {
  std::vector<RepaintRequest> posted;
  bool post(const RepaintRequest& r) override {
    posted.push_back(r);
    return true;
  }
};

// A scripted application: what each frame's input held, and commands or
// repaint requests to make in its next frame.
struct ScriptApp final : HostedApp {
  int updates = 0;
  int saves = 0;
  // One entry for each update, empty when the frame had no events, so the position in the list is
  // the number of the frame.
  std::vector<std::vector<toolkit::Event>> inputs;
  std::vector<toolkit::ViewportCommand> next_commands;
  std::optional<std::chrono::nanoseconds> next_repaint;
  // Stored under "k" at each save; a case changes it to tell a later save from an earlier one.
  std::string value = "1";
  void update(toolkit::Region& root) override {
    ++updates;
    toolkit::Context& ctx = root.ctx();
    inputs.push_back(ctx.input().events);
    for (auto& c : next_commands) ctx.send_viewport_cmd(c);
    // Without this the same commands would be sent again in each later frame.
    next_commands.clear();
    if (next_repaint) ctx.request_repaint_after(*std::exchange(next_repaint, std::nullopt));
    // Something to paint: a red square in the corner.
    root.ctx()
        .layer_painter(toolkit::LayerId::background())
        .rect_filled(toolkit::Rect::from_min_size({0, 0}, {10, 10}), {}, toolkit::Color32::from_rgb(255, 0, 0));
  }
  void save(KeyValueStorage& storage) override {
    ++saves;
    storage.set_string("k", value);
  }
};

// The members are public, and the using lines open the inherited ones, because the cases reach the
// fixture through a SoftwareHostTest reference from a class derived from it, where C++ bars
// protected non-static members such as root().
class SoftwareHostTest : public test::StorageTest {
 public:
  using StorageTest::read;
  using StorageTest::root;
  using StorageTest::write;

  void SetUp() override {
    // Must come first: make_launch() puts the preferences file under root(), which is set here.
    StorageTest::SetUp();
    // Puts the clock back to 1000 s and drops the refusals, the presenter's log and the pointer to
    // the previous window.
    loop = FakeLoop{};
    proxy.posted.clear();
    app = nullptr;
    apps_made = 0;
    ctx = std::make_shared<toolkit::Context>();
    // The time is read from the scripted clock at the moment of each request, so a due instant
    // follows from the clock and the delay alone.
    ctx->set_request_repaint_callback(
        [this](const toolkit::RequestRepaintInfo& info) { post_repaint_request(proxy, loop.now(), info); });
    host = std::make_unique<SoftwareHost>(make_launch(), ctx);
  }

  SoftwareLaunch make_launch() {
    SoftwareLaunch launch;
    launch.attributes.title = "Tambrelo";
    launch.attributes.visible = false;
    launch.preferences_path = root() / "prefs.ron";
    launch.renderer = std::make_unique<raster::SoftwareRenderer>(true, 1);
    // The same 320 x 200 as the fake window's own size; the reveal case expects these numbers back
    // as "size 320 200" and "position 10 20".
    launch.reveal = {10, 20, 320, 200};
    launch.read_clipboard = [] { return std::optional<std::string>("abc"); };
    // Runs again when the host is resumed a second time: apps_made then reads 2 and app points to
    // the newer application. The store is passed back unchanged for the host to keep.
    launch.create_app = [this](std::shared_ptr<toolkit::Context>, std::unique_ptr<PreferencesStore> store, RevealRect) {
      ++apps_made;
      auto made = std::make_unique<ScriptApp>();
      // Taken before the move, since made is empty afterwards; the host owns the application.
      app = made.get();
      return std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>>{std::move(made),
                                                                                      std::move(store)};
    };
    return launch;
  }

  // Returns void because ASSERT_EQ leaves a function with a plain return.
  void start() {
    host->resumed(loop);
    ASSERT_EQ(host->state(), SoftwareHost::StateKind::Running);
  }
  void redraw() { host->window_event(loop, loop.window->window_id, RedrawRequested{}); }
  // What the shell does between frames: the posted requests, then the wait.
  void deliver_and_wait() {
    // Emptying the list first means that a request posted during delivery lands in a fresh list
    // for the next round, and does not disturb this iteration.
    for (const RepaintRequest& r : std::exchange(proxy.posted, {})) host->user_event(loop, r);
    host->about_to_wait(loop);
  }
  // Redraws the window asked for since the last look.
  int take_redraws() { return std::exchange(loop.window->redraws, 0); }
  std::string file() { return read(root() / "prefs.ron"); }

  // Declared before host and so destroyed after it, which keeps the log that the presenter refers
  // to alive for as long as the host.
  FakeLoop loop;
  CollectingProxy proxy;
  std::shared_ptr<toolkit::Context> ctx;
  std::unique_ptr<SoftwareHost> host;
  ScriptApp* app = nullptr;
  int apps_made = 0;
};

// Add a case by adding a name and a function to the table; each starts from a new host in the
// Pending state.
TEST_F(SoftwareHostTest, Scenarios) {
  struct Case {
    const char* name;
    std::function<void(SoftwareHostTest&)> run;
  };
  const Case cases[] = {
      {"a zero-delay request while idle gives one redraw at the next about-to-wait",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         // Drops the redraws asked for so far, so that the next count belongs to the request
         // below.
         t.take_redraws();
         t.ctx->request_repaint();
         t.deliver_and_wait();
         EXPECT_EQ(t.take_redraws(), 1);
         // The deadline is used up by asking for the redraw, so the loop waits without a limit and
         // the second round asks for nothing.
         EXPECT_TRUE(t.loop.waiting);
         t.deliver_and_wait();
         EXPECT_EQ(t.take_redraws(), 0);
       }},
      {"requests of 1 s and 100 ms give one redraw at 100 ms and none at 1 s",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         t.ctx->request_repaint_after(1s);
         t.ctx->request_repaint_after(100ms);
         t.deliver_and_wait();
         ASSERT_TRUE(t.loop.until.has_value());
         // The earlier request wins: from a clock of 1000 s the loop is told to wait until 1000.1
         // s.
         EXPECT_EQ(*t.loop.until, t.loop.clock + 100ms);
         EXPECT_EQ(t.take_redraws(), 0);
         // The clock now equals the deadline exactly, and that already counts as due.
         t.loop.clock += 100ms;
         t.deliver_and_wait();
         EXPECT_EQ(t.take_redraws(), 1);
         t.redraw();
         // The clock reaches 1001 s, when the longer request would have been due; nothing of it
         // may be left.
         t.loop.clock += 900ms;
         t.deliver_and_wait();
         EXPECT_EQ(t.take_redraws(), 0);
         EXPECT_TRUE(t.loop.waiting);
       }},
      {"a request of pass N arriving at pass N + 2 is dropped; N + 1 still counts",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         // Read after the frame, because a request made between frames carries the number of the
         // pass that has just ended.
         const std::uint64_t n = t.ctx->cumulative_pass_nr();
         t.ctx->request_repaint_after(50ms);
         std::vector<RepaintRequest> made = std::exchange(t.proxy.posted, {});
         ASSERT_EQ(made.size(), 1u);
         EXPECT_EQ(made[0].cumulative_pass_nr, n);
         // Moves the context on to pass N + 1, so the kept request is one pass old when it is
         // delivered.
         t.redraw();
         RepaintRequest one_old = made[0];
         t.host->user_event(t.loop, one_old);
         EXPECT_TRUE(t.host->repaint_deadline().has_value());
         t.redraw();  // the deadline is cleared by the frame, and the pass is now N + 2
         t.host->user_event(t.loop, made[0]);
         EXPECT_FALSE(t.host->repaint_deadline().has_value());
       }},
      {"a delay whose due instant overflows is dropped and sets no deadline",
       [](SoftwareHostTest& t) {
         t.start();
         // Added to a clock at 1000 s this passes the range of a 64-bit count of nanoseconds. The
         // empty proxy below shows that the request is dropped before it is posted.
         t.ctx->request_repaint_after(std::chrono::nanoseconds::max());
         EXPECT_TRUE(t.proxy.posted.empty());
         t.deliver_and_wait();
         EXPECT_FALSE(t.host->repaint_deadline().has_value());
         EXPECT_TRUE(t.loop.waiting);
       }},
      {"window events before the running state make the loop wait",
       [](SoftwareHostTest& t) {
         SDL_Event e{};
         e.type = SDL_MOUSEMOTION;
         // The host has not been resumed, so there is no window to ask for its id.
         t.host->window_event(t.loop, 7, e);
         EXPECT_TRUE(t.loop.waiting);
         EXPECT_EQ(t.host->state(), SoftwareHost::StateKind::Pending);
         EXPECT_FALSE(t.loop.exit_asked);
       }},
      {"a refused window ends the loop with CreateWindowOs",
       [](SoftwareHostTest& t) {
         // Set before resumed(), which is where the window is asked for. The reason appears in
         // debug() only, while text() stays the same whatever the refusal says.
         t.loop.refuse_window = "no display";
         t.host->resumed(t.loop);
         EXPECT_EQ(t.host->state(), SoftwareHost::StateKind::Exited);
         EXPECT_TRUE(t.loop.exit_asked);
         ASSERT_TRUE(t.host->error().has_value());
         EXPECT_EQ(t.host->error()->text(), "an operating-system error occurred while creating the SDL window");
         EXPECT_EQ(t.host->error()->debug(), "CreateWindowOs(\"no display\")");
       }},
      {"a refused surface ends the loop naming create_surface",
       [](SoftwareHostTest& t) {
         t.loop.refuse_surface = "no framebuffer";
         t.host->resumed(t.loop);
         EXPECT_TRUE(t.loop.exit_asked);
         ASSERT_TRUE(t.host->error().has_value());
         EXPECT_EQ(t.host->error()->text(), "error calling create_surface");
         EXPECT_EQ(t.host->error()->debug(),
                   "PixelBuffer { operation: \"create_surface\", error: \"no framebuffer\" }");
       }},
      {"a second resume rebuilds the application and reloads the store",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         // Written after the frame, with a value other than the "1" that ScriptApp saves, so
         // finding it in the store proves that the file was read again.
         t.write(t.root() / "prefs.ron", "{\r\n    \"k\": \"from the file\",\r\n}");
         t.host->resumed(t.loop);
         EXPECT_EQ(t.apps_made, 2);
         EXPECT_EQ(t.host->state(), SoftwareHost::StateKind::Running);
         EXPECT_EQ(t.host->store()->get_string("k"), std::optional<std::string>("from the file"));
       }},
      {"the window is shown at the reveal rectangle once running",
       [](SoftwareHostTest& t) {
         t.start();
         // Comparing the whole list also checks the order: the window gets its size and position
         // before it is shown.
         EXPECT_EQ(t.loop.window->calls,
                   (std::vector<std::string>{"resizable true", "size 320 200", "position 10 20", "show"}));
       }},
      {"a window that stays hidden is logged and the host runs",
       [](SoftwareHostTest& t) {
         auto sink = std::make_shared<test::WarningSink>();
         auto logger = log_target("tambrelo::startup::window");
         logger->sinks().push_back(sink);
         FakeLoop& loop = t.loop;
         loop.hidden_windows = true;
         t.start();
         // The logger outlives the case, so the sink has to be taken off again; it is still the
         // last one, as it was pushed last.
         logger->sinks().pop_back();
         EXPECT_EQ(sink->messages, std::vector<std::string>{"could not reveal the Tambrelo software window"});
         t.redraw();
         EXPECT_EQ(t.loop.presenter.presents, 1);
       }},
      {"cancel-close in the close frame keeps the window and saves nothing beyond the pass saves",
       [](SoftwareHostTest& t) {
         t.start();
         t.host->window_event(t.loop, 7, CloseRequested{});
         // The close request only asks for a frame; whether the window closes is settled in that
         // frame, where the application can still cancel.
         EXPECT_EQ(t.take_redraws(), 1);
         t.app->next_commands = {cmd::CancelClose{}};
         t.redraw();
         EXPECT_FALSE(t.loop.exit_asked);
         EXPECT_TRUE(t.loop.window->shown);
         // One save for each pass and no more; closing would have added another, as the next case
         // shows.
         EXPECT_EQ(t.app->saves, t.app->updates);
       }},
      {"the application's close command saves, flushes and hides, and the frame is still presented",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         t.app->value = "closing";
         t.app->next_commands = {cmd::Close{}};
         const int presents = t.loop.presenter.presents;
         t.redraw();
         EXPECT_TRUE(t.loop.exit_asked);
         EXPECT_FALSE(t.loop.window->shown);
         // Two frames ran, so three saves are expected: one for each pass and one for the close.
         EXPECT_EQ(t.app->saves, t.app->updates + 1);
         EXPECT_NE(t.file().find("\"closing\""), std::string::npos);
         EXPECT_EQ(t.loop.presenter.presents, presents + 1);
       }},
      {"a close from the window system with no answer closes",
       [](SoftwareHostTest& t) {
         t.start();
         t.host->window_event(t.loop, 7, CloseRequested{});
         t.redraw();
         EXPECT_TRUE(t.loop.exit_asked);
         EXPECT_EQ(t.loop.window->calls.back(), "hide");
       }},
      {"a 0 x 0 client area gives a 1 x 1 surface, the frame runs and nothing is presented",
       [](SoftwareHostTest& t) {
         t.start();
         t.loop.window->size = {0, 0};
         t.redraw();
         // The surface is never smaller than one pixel each way, so the frame has a buffer to
         // paint in even though nothing is presented.
         EXPECT_EQ(t.loop.presenter.size, (std::array<std::uint32_t, 2>{1, 1}));
         EXPECT_EQ(t.app->updates, 1);
         EXPECT_EQ(t.loop.presenter.presents, 0);
         EXPECT_FALSE(t.loop.exit_asked);
       }},
      {"fullscreen asked while hidden takes effect at the next visible command",
       [](SoftwareHostTest& t) {
         t.start();
         // The order matters: the window is already hidden when fullscreen is asked for, so the
         // host only remembers the wish.
         t.app->next_commands = {cmd::Visible{false}, cmd::Fullscreen{true}};
         t.redraw();
         auto& calls = t.loop.window->calls;
         EXPECT_EQ(std::count(calls.begin(), calls.end(), "fullscreen true"), 0);
         EXPECT_TRUE(t.host->fullscreen_wanted());
         t.app->next_commands = {cmd::Visible{true}};
         t.redraw();
         // Fullscreen has to follow the show, so the two are checked as the last and the last but
         // one call.
         EXPECT_EQ(calls.back(), "fullscreen true");
         EXPECT_EQ(calls[calls.size() - 2], "show");
       }},
      {"paste of abc reaches the next frame after the events gathered from the window",
       [](SoftwareHostTest& t) {
         t.start();
         t.host->window_event(t.loop, 7, RedrawRequested{});
         // The clipboard of SDL holds nothing here: the integration's reader is scripted.
         t.app->next_commands = {cmd::RequestPaste{}};
         // The request is made during this frame's update, after its input was read, so the text
         // can arrive in the next frame at the earliest.
         t.redraw();
         SDL_Event key{};
         key.type = SDL_KEYDOWN;
         key.key.keysym.sym = SDLK_a;
         key.key.keysym.scancode = SDL_SCANCODE_A;
         t.host->window_event(t.loop, 7, key);
         t.redraw();
         const std::vector<toolkit::Event>& events = t.app->inputs.back();
         // Only the ends of the list are fixed, the key first and the paste last; other events may
         // stand between them.
         ASSERT_GE(events.size(), 2u);
         EXPECT_TRUE(std::holds_alternative<toolkit::event::Key>(events.front()));
         ASSERT_TRUE(std::holds_alternative<toolkit::event::Paste>(events.back()));
         EXPECT_EQ(std::get<toolkit::event::Paste>(events.back()).text, "abc");
       }},
      {"a press and its release gathered before one frame reach two frames, the second asked for at once",
       [](SoftwareHostTest& t) {
         t.start();
         SDL_Event button{};
         button.button.windowID = 7;
         button.button.button = SDL_BUTTON_LEFT;
         button.button.x = 5;
         button.button.y = 6;
         for (Uint32 type : {Uint32{SDL_MOUSEBUTTONDOWN}, Uint32{SDL_MOUSEBUTTONUP}}) {
           // The type shares its place in the SDL_Event union with the button event's own type, so
           // the position and button set above are kept for both events.
           button.type = type;
           t.host->window_event(t.loop, 7, button);
         }
         // Drops what the two events asked for, so the redraw counted next comes from the frame,
         // which still holds the release back.
         t.take_redraws();
         t.redraw();
         EXPECT_EQ(t.take_redraws(), 1);
         t.redraw();
         EXPECT_EQ(t.take_redraws(), 0);
         std::vector<std::vector<bool>> presses;
         for (const std::vector<toolkit::Event>& frame : t.app->inputs) {
           // Each frame gets an entry, even one without a button event, so the comparison also
           // proves that there were exactly two frames.
           std::vector<bool>& pressed = presses.emplace_back();
           for (const toolkit::Event& e : frame) {
             if (const auto* b = std::get_if<toolkit::event::PointerButton>(&e)) pressed.push_back(b->pressed);
           }
         }
         EXPECT_EQ(presses, (std::vector<std::vector<bool>>{{true}, {false}}));
       }},
      {"an event for another window id changes nothing",
       [](SoftwareHostTest& t) {
         t.start();
         t.host->window_event(t.loop, 8, CloseRequested{});
         t.host->window_event(t.loop, 8, RedrawRequested{});
         EXPECT_EQ(t.take_redraws(), 0);
         EXPECT_EQ(t.app->updates, 0);
       }},
      {"two redraws at one size reuse the buffer and a resize rebuilds it once",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         t.redraw();
         EXPECT_EQ(t.loop.presenter.resizes, 1);
         t.loop.window->size = {400, 300};
         t.redraw();
         t.redraw();
         EXPECT_EQ(t.loop.presenter.resizes, 2);
         // The first size and the change to 400 x 300 make two allocations over four redraws.
         EXPECT_EQ(t.host->buffer_allocations(), 2u);
         EXPECT_EQ(t.loop.presenter.last_frame.size(), 400u * 300u);
       }},
      {"each frame starts from a cleared buffer and paints in the presenter's order",
       [](SoftwareHostTest& t) {
         t.start();
         t.redraw();
         const std::vector<std::uint32_t>& frame = t.loop.presenter.last_frame;
         // Row 5, column 5 is index 1605, inside the 10 x 10 red square that ScriptApp paints.
         EXPECT_EQ(frame[5 * 320 + 5], 0xFFFF0000u);
         // Index 32100 lies outside the square. The presenter fills a new buffer with a non-zero
         // value, so a zero here can only come from the host's clearing.
         EXPECT_EQ(frame[100 * 320 + 100], 0u);
       }},
      {"a size beyond a signed 32-bit integer gives error calling resize",
       [](SoftwareHostTest& t) {
         t.start();
         // 2147483648, one more than a signed 32-bit integer can hold. The fake presenter's
         // resize() returns no error, so this one has to come from the host.
         t.loop.window->size = {std::uint32_t{1} << 31, 10};
         t.redraw();
         EXPECT_EQ(t.host->state(), SoftwareHost::StateKind::Exited);
         EXPECT_TRUE(t.loop.exit_asked);
         ASSERT_TRUE(t.host->error().has_value());
         EXPECT_EQ(t.host->error()->text(), "error calling resize");
       }},
      {"a refused present gives error calling present",
       [](SoftwareHostTest& t) {
         t.start();
         t.loop.presenter.refuse_present = "gone";
         t.redraw();
         ASSERT_TRUE(t.host->error().has_value());
         EXPECT_EQ(t.host->error()->text(), "error calling present");
       }},
      {"a frame whose window changed size meanwhile is not shown and asks for the next",
       [](SoftwareHostTest& t) {
         t.start();
         t.loop.presenter.size_changed = true;
         t.take_redraws();
         t.redraw();
         EXPECT_FALSE(t.host->error().has_value());
         EXPECT_EQ(t.loop.presenter.presents, 0);
         // A present that answers false is no error: the host stays up and asks for one more frame
         // to show.
         EXPECT_EQ(t.take_redraws(), 1);
       }},
      {"window commands with an SDL twin are carried out in points at the window's scale",
       [](SoftwareHostTest& t) {
         t.start();
         // Removes the calls made while starting, so the list below holds the commands' effects
         // alone.
         t.loop.window->calls.clear();
         t.app->next_commands = {cmd::Title{"x"},
                                 cmd::InnerSize{{900.4f, 520.0f}},
                                 cmd::MaxInnerSize{{2000, 1000}},
                                 cmd::Resizable{false},
                                 cmd::Level{toolkit::WindowLevel::AlwaysOnTop},
                                 cmd::Level{toolkit::WindowLevel::AlwaysOnBottom},
                                 cmd::SetMonitor{1},
                                 cmd::CursorGrabMode{toolkit::CursorGrab::Confined},
                                 cmd::CursorVisible{false},
                                 cmd::Icon{std::nullopt},
                                 cmd::StartDrag{},
                                 cmd::BeginResize{}};
         t.redraw();
         // Twelve commands give eight calls: the always-on-bottom level, the empty icon, the drag
         // and the resize leave no trace. A width of 900.4 arrives as 900, and choosing monitor 1
         // turns into fullscreen on it.
         EXPECT_EQ(t.loop.window->calls,
                   (std::vector<std::string>{"title x", "size 900 520", "max 2000 1000", "resizable false",
                                             "on top true", "fullscreen true on 1", "grab 1", "cursor false"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old host goes first, while the folder and the loop state it was built on are still
    // there.
    host.reset();
    // GoogleTest runs these two once for the whole table, so they are repeated by hand. All cases
    // share one test name and therefore one folder path, which must be emptied between them.
    TearDown();
    SetUp();
    c.run(*this);
  }
}

TEST(HostError, TextsAndDebugFormsOfEachKind) {
  // One error wraps another: debug() prints the inner one in place, and source() leads to it.
  const HostError both = HostError::suppressed_event_loop("wait failed", HostError::pixel_buffer("present", "x"));
  EXPECT_EQ(both.text(), "the software renderer and the SDL event loop have both failed");
  EXPECT_EQ(both.debug(),
            "SuppressedEventLoop { event_loop_error: \"wait failed\", suppressed: PixelBuffer { operation: "
            "\"present\", error: \"x\" } }");
  // Stops the test here on null, because the next line dereferences the pointer.
  ASSERT_NE(both.source(), nullptr);
  EXPECT_EQ(both.source()->text(), "error calling present");
  const HostError loop = HostError::event_loop("already \"made\"");
  EXPECT_EQ(loop.text(), "the SDL event loop has failed");
  // Quotes inside the message come out escaped, so the debug form stays readable as one quoted
  // string.
  EXPECT_EQ(loop.debug(), "EventLoop(\"already \\\"made\\\"\")");
  EXPECT_EQ(loop.source(), nullptr);
}

}  // namespace
}  // namespace tambrelo
