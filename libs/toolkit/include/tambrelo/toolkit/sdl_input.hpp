#pragma once
// The window integration for SDL2: SDL's events become the toolkit's input
// events (keys with their logical and physical key, repeat and modifiers;
// text; input-method composition; cut, copy and paste; the pointer and the
// wheel; window focus), the window's state becomes its report, and a
// frame's platform output is carried out (cursor, clipboard, input method).
// Main thread only.

#include <SDL.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/platform.hpp"
#include "tambrelo/toolkit/runner.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

std::optional<Key> key_from_sdl_keycode(SDL_Keycode key);
std::optional<Key> key_from_sdl_scancode(SDL_Scancode code);
// Ctrl is also the shortcut (command) key; the GUI key is the platform key.
Modifiers modifiers_from_sdl(Uint16 mod);
std::optional<PointerButton> pointer_button_from_sdl(Uint8 button);

// SDL's answer for a zone of the window's hit test.
SDL_HitTestResult sdl_hit_test_result(WindowHitTest zone);
// The zone as a hit test reports it: a move or resize zone only while the
// press is still held on the X server (the button down and no release of it
// queued). A press read after its release (behind a long frame) is then the
// interface's own click: asked for a move by then, the window manager would
// move the window with the pointer, no button held, until the next release. SDL also asks on
// pointer motion, for its cursor; with no button held that is Normal and
// the interface's own cursor stays.
WindowHitTest zone_while_held(SDL_Window* window, WindowHitTest zone);

// What the window says about itself, in pixels.
struct WindowReport {
  Vec2 size_px;
  Rect inner_rect_px;
  bool focused = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
};
WindowReport report_window(SDL_Window* window);
// The image as the window's icon; false when it is empty or SDL refuses it.
bool set_window_icon(SDL_Window* window, const ColorImage& image);

class SdlInput {
 public:
  explicit SdlInput(float native_pixels_per_point = 1.0f) : native_pixels_per_point_(native_pixels_per_point) {}

  // Takes one event into the next frame's input; true when it asks for a
  // frame (every input event and window change does).
  bool on_event(const SDL_Event& e);
  // Events for the next frame, after those gathered (cut, copy, paste asked
  // for by the interface).
  void queue(Event e);
  // The next frame's input. A pointer button's release that follows its
  // only press in the same gathering is held back, with everything after it,
  // for the frame after.
  RawInput take_input(const WindowReport& report, double time);
  // Events held back for the next frame: the host runs another one.
  bool has_pending_input() const { return !events_.empty() || !queued_.empty(); }
  bool close_requested() const { return close_requests_ > 0; }

  // The clipboard's text for Ctrl+V and paste requests (SDL's by default).
  void set_clipboard_reader(std::function<std::optional<std::string>()> reader) { clipboard_ = std::move(reader); }
  std::optional<std::string> read_clipboard() const;
  void set_native_pixels_per_point(float ppp) { native_pixels_per_point_ = ppp; }

  // Cursor, clipboard and input method; the frame's scale turns the input
  // method's rectangle into pixels.
  void handle_platform_output(const PlatformOutput& output, float pixels_per_point);
  ~SdlInput();

 private:
  float native_pixels_per_point_;
  Modifiers modifiers_;
  std::vector<Event> events_;
  std::vector<Event> queued_;
  std::size_t close_requests_ = 0;
  bool composing_ = false;
  bool text_input_on_ = true;  // SDL starts with text input on
  std::function<std::optional<std::string>()> clipboard_;
  std::array<SDL_Cursor*, 10> cursors_{};
  std::optional<CursorIcon> cursor_shown_;
};

}  // namespace tambrelo::toolkit
