// SDL's events become the toolkit's input; the events are built by hand, so
// no display is needed.

#include <SDL.h>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/sdl_input.hpp"

namespace tambrelo::toolkit {
namespace {

// The layout's key (sym) and the key's position (code) are separate arguments, so a test can make
// them disagree.
SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

SDL_Event window_event(SDL_WindowEventID id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = id;
  return e;
}

// One call stands for one frame: it takes the events gathered so far and drops the rest of the
// input. The report and the time do not matter to its callers.
std::vector<Event> take(SdlInput& in) { return in.take_input(WindowReport{}, 0.0).events; }

TEST(SdlInput, KeysCarryLogicalAndPhysicalKeyRepeatAndModifiers) {
  SdlInput in;
  // An 'a' typed where a US keyboard has Q (an AZERTY layout).
  EXPECT_TRUE(in.on_event(key_event(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_Q, KMOD_LSHIFT | KMOD_RCTRL, true)));
  EXPECT_TRUE(in.on_event(key_event(SDL_KEYUP, SDLK_a, SDL_SCANCODE_Q)));
  // A key without a logical twin falls back to where it is.
  EXPECT_TRUE(in.on_event(key_event(SDL_KEYDOWN, SDLK_UNKNOWN, SDL_SCANCODE_7)));
  // Neither known: nothing.
  EXPECT_FALSE(in.on_event(key_event(SDL_KEYDOWN, SDLK_MUTE, SDL_SCANCODE_MUTE)));
  // The mute key added nothing, so two presses and one release remain.
  auto events = take(in);
  ASSERT_EQ(events.size(), 3u);
  const auto& down = std::get<event::Key>(events[0]);
  EXPECT_EQ(down.key, Key::A);
  EXPECT_EQ(down.physical_key, Key::Q);
  EXPECT_TRUE(down.pressed);
  EXPECT_TRUE(down.repeat);
  // Left shift and right ctrl are held: either side counts. Ctrl also sets command.
  EXPECT_TRUE(down.modifiers.shift && down.modifiers.ctrl && down.modifiers.command && !down.modifiers.alt);
  EXPECT_FALSE(std::get<event::Key>(events[1]).pressed);
  EXPECT_EQ(std::get<event::Key>(events[2]).key, Key::Num7);

  struct Case {
    SDL_Keycode sym;
    SDL_Scancode code;
    Key key;
  };
  const Case cases[] = {
      {SDLK_RETURN, SDL_SCANCODE_RETURN, Key::Enter},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, Key::Enter},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, Key::Escape},
      {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, Key::PageUp},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, Key::ArrowLeft},
      {SDLK_MINUS, SDL_SCANCODE_MINUS, Key::Minus},
      {SDLK_F20, SDL_SCANCODE_F20, Key::F20},
      {SDLK_z, SDL_SCANCODE_Z, Key::Z},
      {SDLK_0, SDL_SCANCODE_0, Key::Num0},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, Key::Space},
  };
  for (const Case& c : cases) {
    // The two lookups are checked apart, because on_event falls back from one to the other and
    // could hide a missing entry.
    EXPECT_EQ(key_from_sdl_keycode(c.sym), c.key);
    EXPECT_EQ(key_from_sdl_scancode(c.code), c.key);
  }
  Modifiers gui = modifiers_from_sdl(KMOD_LGUI);
  // The GUI key sets mac_cmd but not command, which came with Ctrl above.
  EXPECT_TRUE(gui.mac_cmd);
  EXPECT_FALSE(gui.command);
}

TEST(SdlInput, ClipboardShortcutsTextAndComposition) {
  SdlInput in;
  std::optional<std::string> clipboard = "pasted";
  // clipboard is captured by reference and read as the shortcut is handled: the first paste keeps
  // its text although clipboard is reset before the events are taken.
  in.set_clipboard_reader([&] { return clipboard; });
  in.on_event(key_event(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL));
  in.on_event(key_event(SDL_KEYDOWN, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL));
  clipboard.reset();
  in.on_event(key_event(SDL_KEYDOWN, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL));              // nothing to paste
  in.on_event(key_event(SDL_KEYDOWN, SDLK_x, SDL_SCANCODE_X, KMOD_LCTRL | KMOD_LALT));  // not a cut
  auto events = take(in);
  // In order: key C, Copy, key V, Paste, key V, key X. A shortcut adds its event after its key;
  // the second V finds nothing to paste, and Alt keeps Ctrl+X from becoming a cut.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<event::Copy>(events[1]));
  EXPECT_EQ(std::get<event::Paste>(events[3]).text, "pasted");
  EXPECT_TRUE(std::holds_alternative<event::Key>(events[4]));
  EXPECT_TRUE(std::holds_alternative<event::Key>(events[5]));

  auto editing = [](const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::snprintf(e.edit.text, sizeof(e.edit.text), "%s", text);
    return e;
  };
  SDL_Event typed{};
  typed.type = SDL_TEXTINPUT;
  std::snprintf(typed.text.text, sizeof(typed.text.text), "%s", "你");
  in.on_event(editing("ni"));
  in.on_event(editing("nih"));
  in.on_event(typed);
  in.on_event(editing(""));  // after the commit: nothing more
  in.on_event(editing("ma"));
  in.on_event(editing(""));
  events = take(in);
  using K = event::Composition::Kind;
  // Keeps just the composition events. The text event lies between them at index 3, after a Start
  // and two Updates, and is checked on its own.
  std::vector<std::pair<K, std::string>> compositions;
  for (const Event& e : events) {
    if (const auto* c = std::get_if<event::Composition>(&e)) {
      compositions.emplace_back(c->kind, c->text);
    }
  }
  // The first composition has no End: the typed text closes it. The second gets no text and so
  // finishes with End.
  EXPECT_EQ(
      compositions,
      (std::vector<std::pair<K, std::string>>{
          {K::Start, ""}, {K::Update, "ni"}, {K::Update, "nih"}, {K::Start, ""}, {K::Update, "ma"}, {K::End, ""}}));
  EXPECT_EQ(std::get<event::Text>(events[3]).text, "你");
}

TEST(SdlInput, PointerWheelWindowEventsAndTheWindowsReport) {
  SdlInput in(2.0f);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 40;
  e.motion.y = 60;
  in.on_event(e);
  // Clears what the last event left, since SDL_Event is a union whose members share storage.
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 41;
  e.button.y = 61;
  in.on_event(e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseX = 1.0f;
  e.wheel.preciseY = 2.0f;
  in.on_event(e);
  // The same wheel event is sent again with just the direction changed, so (-1, 2) becomes (1,
  // -2). In the normal direction x comes out with its sign reversed and y does not.
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  in.on_event(e);
  in.on_event(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
  in.on_event(window_event(SDL_WINDOWEVENT_LEAVE));
  EXPECT_FALSE(in.close_requested());
  in.on_event(window_event(SDL_WINDOWEVENT_CLOSE));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  in.on_event(quit);
  EXPECT_TRUE(in.close_requested());
  in.queue(event::Paste{"later"});

  WindowReport report;
  report.size_px = {640, 480};
  report.inner_rect_px = Rect({10, 20}, {650, 500});
  report.maximized = true;
  report.focused = false;
  RawInput raw = in.take_input(report, 3.5);
  EXPECT_EQ(raw.screen_size_px, Vec2(640, 480));
  EXPECT_EQ(raw.native_pixels_per_point, 2.0f);
  EXPECT_EQ(raw.time, 3.5);
  // The window's close and the quit count one each, and add no entry to events.
  EXPECT_EQ(raw.viewport.close_requests, 2u);
  EXPECT_EQ(raw.viewport.maximized, true);
  EXPECT_EQ(raw.viewport.focused, false);
  EXPECT_FALSE(raw.focused);
  // Two pointer events, two wheel events, the focus change, the leave and the queued paste make 7.
  ASSERT_EQ(raw.events.size(), 7u);
  // The position stays in pixels: the scale of 2 is reported beside it, not applied.
  EXPECT_EQ(std::get<event::PointerMoved>(raw.events[0]).pos, Pos2(40, 60));
  const auto& b = std::get<event::PointerButton>(raw.events[1]);
  EXPECT_EQ(b.button, PointerButton::Secondary);
  EXPECT_TRUE(b.pressed);
  EXPECT_EQ(std::get<event::MouseWheel>(raw.events[2]).delta, Vec2(-1, 2));
  EXPECT_EQ(std::get<event::MouseWheel>(raw.events[3]).delta, Vec2(1, -2));
  EXPECT_FALSE(std::get<event::WindowFocused>(raw.events[4]).focused);
  EXPECT_TRUE(std::holds_alternative<event::PointerGone>(raw.events[5]));
  EXPECT_EQ(std::get<event::Paste>(raw.events[6]).text, "later");  // queued events come last
  // Taken once.
  RawInput next = in.take_input(report, 4.0);
  // The first call emptied both the events and the count of close requests.
  EXPECT_TRUE(next.events.empty());
  EXPECT_EQ(next.viewport.close_requests, 0u);
}

}  // namespace
}  // namespace tambrelo::toolkit

namespace tambrelo::toolkit {
namespace {

// Which presses and releases each frame takes, in order: "P" pressed, "r"
// released, the button's number after it; "m" a move, "k" a key.
std::string frame_buttons(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (const auto* b = std::get_if<event::PointerButton>(&e)) {
      // The digit is the enumerator's value: the cases below show Primary as 0 and Secondary as 1.
      out += (b->pressed ? "P" : "r") + std::to_string(static_cast<int>(b->button));
    } else if (std::holds_alternative<event::PointerMoved>(e)) {
      out += "m";
    } else if (std::holds_alternative<event::Key>(e)) {
      out += "k";
    }
  }
  return out;
}

SDL_Event mouse(Uint32 type, Uint8 button = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = 10;
  e.button.y = 20;
  return e;
}

TEST(SdlInput, AReleaseGatheredWithItsPressWaitsForTheNextFrame) {
  const SDL_Event move = [] {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 10;
    e.motion.y = 20;
    return e;
  }();
  const SDL_Event left_down = mouse(SDL_MOUSEBUTTONDOWN), left_up = mouse(SDL_MOUSEBUTTONUP);
  const SDL_Event right_down = mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT),
                  right_up = mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
  const SDL_Event key = key_event(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z);
  struct Case {
    const char* name;
    std::vector<SDL_Event> earlier;  // taken by a frame of their own first
    std::vector<SDL_Event> gathered;
    std::vector<std::string> frames;
  };
  // A release splits the batch when its press is in the same batch, and what follows moves along
  // with it, so the order holds. In the second case the press was taken before, so release and key
  // go together. In the fifth the first release belongs to the earlier press and stays, while the
  // second one splits: r0P0, then r0k. A double click is the exception and stays whole.
  const Case cases[] = {
      {"a click: the move and press, then the release and what came after",
       {},
       {move, left_down, left_up, key},
       {"mP0", "r0k"}},
      {"a release whose press an earlier frame took", {left_down}, {left_up, key}, {"r0k"}},
      {"another button's release does not split", {right_down}, {left_down, right_up, left_up}, {"P0r1", "r0"}},
      {"a double click stays in one frame, where it is timed",
       {},
       {left_down, left_up, left_down, left_up},
       {"P0r0P0r0"}},
      {"a click after a press an earlier frame took", {left_down}, {left_up, left_down, left_up, key}, {"r0P0", "r0k"}},
      {"a press held over the frame", {}, {move, left_down, move}, {"mP0m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdlInput in;
    for (const SDL_Event& e : c.earlier) in.on_event(e);
    // A take counts as a frame, so it is skipped when there is nothing earlier.
    if (!c.earlier.empty()) take(in);
    for (const SDL_Event& e : c.gathered) in.on_event(e);
    std::vector<std::string> frames;
    // Takes at least one frame, then goes on while input is pending; the cap of 5 ends the loop
    // should that not clear.
    for (int i = 0; i < 5 && (frames.empty() || in.has_pending_input()); ++i) frames.push_back(frame_buttons(take(in)));
    EXPECT_EQ(frames, c.frames);
    EXPECT_FALSE(in.has_pending_input());
  }
}

// The press and release a window manager's move leaves are queued together:
// they too reach two frames.
TEST(SdlInput, AQueuedClickReachesTwoFrames) {
  SdlInput in;
  in.queue(event::PointerButton{{1, 2}, PointerButton::Primary, true, {}});
  in.queue(event::PointerButton{{1, 2}, PointerButton::Primary, false, {}});
  EXPECT_EQ(frame_buttons(take(in)), "P0");
  // The release is held back, and this lets a host know that another frame is due even without new
  // events.
  EXPECT_TRUE(in.has_pending_input());
  EXPECT_EQ(frame_buttons(take(in)), "r0");
}

}  // namespace
}  // namespace tambrelo::toolkit
