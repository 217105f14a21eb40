/*
 * Translates between SDL and the toolkit in both directions. SDL events go through on_event into
 * events_, made-up ones through queue into queued_, and take_input joins the two once a frame into
 * a RawInput, keeping back what should wait for the next. After the frame, handle_platform_output
 * sets the cursor, the clipboard and text input from what the toolkit asked for. The free
 * functions turn SDL's keys, buttons, modifiers and window flags into the toolkit's types, and its
 * hit-test zones and icons into SDL's.
 */
#include "tambrelo/toolkit/sdl_input.hpp"

#include <SDL_vulkan.h>

#include <array>
#include <iterator>
#include <utility>

namespace tambrelo::toolkit {
namespace {

struct KeycodeKey {
  SDL_Keycode code;
  Key key;
};

// Keys that key_from_sdl_keycode cannot reach by arithmetic. Two codes may share a key, as both
// Enter keys do.
constexpr KeycodeKey kKeycodes[] = {
    {SDLK_DOWN, Key::ArrowDown},
    {SDLK_LEFT, Key::ArrowLeft},
    {SDLK_RIGHT, Key::ArrowRight},
    {SDLK_UP, Key::ArrowUp},
    {SDLK_ESCAPE, Key::Escape},
    {SDLK_TAB, Key::Tab},
    {SDLK_BACKSPACE, Key::Backspace},
    {SDLK_RETURN, Key::Enter},
    {SDLK_KP_ENTER, Key::Enter},
    {SDLK_SPACE, Key::Space},
    {SDLK_INSERT, Key::Insert},
    {SDLK_DELETE, Key::Delete},
    {SDLK_HOME, Key::Home},
    {SDLK_END, Key::End},
    {SDLK_PAGEUP, Key::PageUp},
    {SDLK_PAGEDOWN, Key::PageDown},
    {SDLK_COPY, Key::Copy},
    {SDLK_CUT, Key::Cut},
    {SDLK_PASTE, Key::Paste},
    {SDLK_COLON, Key::Colon},
    {SDLK_COMMA, Key::Comma},
    {SDLK_BACKSLASH, Key::Backslash},
    {SDLK_SLASH, Key::Slash},
    {'|', Key::Pipe},
    {SDLK_QUESTION, Key::Questionmark},
    {SDLK_EXCLAIM, Key::Exclamationmark},
    {SDLK_LEFTBRACKET, Key::OpenBracket},
    {SDLK_RIGHTBRACKET, Key::CloseBracket},
    {'{', Key::OpenCurlyBracket},
    {'}', Key::CloseCurlyBracket},
    {SDLK_BACKQUOTE, Key::Backtick},
    {SDLK_MINUS, Key::Minus},
    {SDLK_KP_MINUS, Key::Minus},
    {SDLK_PERIOD, Key::Period},
    {SDLK_PLUS, Key::Plus},
    {SDLK_KP_PLUS, Key::Plus},
    {SDLK_EQUALS, Key::Equals},
    {SDLK_SEMICOLON, Key::Semicolon},
    {SDLK_QUOTE, Key::Quote},
};

struct ScancodeKey {
  SDL_Scancode code;
  Key key;
};

// The same for physical positions. Signs with no entry here, such as the colon or the keypad's
// plus, can be found by keycode only, and their events then carry no physical key.
constexpr ScancodeKey kScancodes[] = {
    {SDL_SCANCODE_DOWN, Key::ArrowDown},
    {SDL_SCANCODE_LEFT, Key::ArrowLeft},
    {SDL_SCANCODE_RIGHT, Key::ArrowRight},
    {SDL_SCANCODE_UP, Key::ArrowUp},
    {SDL_SCANCODE_ESCAPE, Key::Escape},
    {SDL_SCANCODE_TAB, Key::Tab},
    {SDL_SCANCODE_BACKSPACE, Key::Backspace},
    {SDL_SCANCODE_RETURN, Key::Enter},
    {SDL_SCANCODE_KP_ENTER, Key::Enter},
    {SDL_SCANCODE_SPACE, Key::Space},
    {SDL_SCANCODE_INSERT, Key::Insert},
    {SDL_SCANCODE_DELETE, Key::Delete},
    {SDL_SCANCODE_HOME, Key::Home},
    {SDL_SCANCODE_END, Key::End},
    {SDL_SCANCODE_PAGEUP, Key::PageUp},
    {SDL_SCANCODE_PAGEDOWN, Key::PageDown},
    {SDL_SCANCODE_COMMA, Key::Comma},
    {SDL_SCANCODE_BACKSLASH, Key::Backslash},
    {SDL_SCANCODE_SLASH, Key::Slash},
    {SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket},
    {SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},
    {SDL_SCANCODE_GRAVE, Key::Backtick},
    {SDL_SCANCODE_MINUS, Key::Minus},
    {SDL_SCANCODE_PERIOD, Key::Period},
    {SDL_SCANCODE_EQUALS, Key::Equals},
    {SDL_SCANCODE_SEMICOLON, Key::Semicolon},
    {SDL_SCANCODE_APOSTROPHE, Key::Quote},
};

// Scans from the start and returns the first match; the tables are short enough for that. Works
// for both tables because their entries name their fields alike.
template <class T, class Code>
std::optional<Key> look_up(const T& table, Code code) {
  for (const auto& entry : table) {
    if (entry.code == code) {
      return entry.key;
    }
  }
  return std::nullopt;
}

// Relies on the enumerators of Key following one another without gaps within the letters, the
// digits and the function keys. 'd' lies 3 after 'a', so it becomes the third key after Key::A; a
// value inserted between them would shift the rest.
Key offset_key(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// SDL's system cursors include no open or closed hand for dragging, so Grab shares the pointing
// hand and Grabbing uses the four-way arrow.
SDL_SystemCursor system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::PointingHand:
    case CursorIcon::Grab: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Text: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Grabbing: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::ResizeHorizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::ResizeNeSw: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::ResizeNwSe: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorIcon::Default: break;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

std::optional<Key> key_from_sdl_keycode(SDL_Keycode key) {
  // SDL names a letter key by its lower-case character whether or not Shift is held, so one range
  // is enough.
  if (key >= SDLK_a && key <= SDLK_z) {
    return offset_key(Key::A, key - SDLK_a);
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    return offset_key(Key::Num0, key - SDLK_0);
  }
  // SDL numbers the keypad from 1 to 9 and then 0, unlike the characters '0' to '9', so the
  // keypad's zero needs its own test.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
    return offset_key(Key::Num1, key - SDLK_KP_1);
  }
  if (key == SDLK_KP_0) {
    return Key::Num0;
  }
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    return offset_key(Key::F1, key - SDLK_F1);
  }
  // SDL's function keys come in two separate runs, F1 to F12 and from F13 on, so one offset cannot
  // span both. Keys past F20 have no match.
  if (key >= SDLK_F13 && key <= SDLK_F20) {
    return offset_key(Key::F13, key - SDLK_F13);
  }
  return look_up(kKeycodes, key);
}

// Names a key by its place on the keyboard, whatever the layout: on a French layout the key that
// types 'a' has the scancode of Q.
std::optional<Key> key_from_sdl_scancode(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    return offset_key(Key::A, code - SDL_SCANCODE_A);
  }
  // As on the keypad, zero comes after nine in SDL's order.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    return offset_key(Key::Num1, code - SDL_SCANCODE_1);
  }
  if (code == SDL_SCANCODE_0) {
    return Key::Num0;
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) {
    return offset_key(Key::F1, code - SDL_SCANCODE_F1);
  }
  if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F20) {
    return offset_key(Key::F13, code - SDL_SCANCODE_F13);
  }
  return look_up(kScancodes, code);
}

Modifiers modifiers_from_sdl(Uint16 mod) {
  Modifiers m;
  m.alt = (mod & KMOD_ALT) != 0;
  m.ctrl = (mod & KMOD_CTRL) != 0;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.mac_cmd = (mod & KMOD_GUI) != 0;
  // The toolkit's shortcut modifier follows Ctrl; the GUI key is reported in mac_cmd alone.
  m.command = m.ctrl;
  return m;
}

// Buttons beyond the five known ones give nothing, and on_event then ignores them.
std::optional<PointerButton> pointer_button_from_sdl(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_X1: return PointerButton::Extra1;
    case SDL_BUTTON_X2: return PointerButton::Extra2;
    default: return std::nullopt;
  }
}

SDL_HitTestResult sdl_hit_test_result(WindowHitTest zone) {
  switch (zone) {
    case WindowHitTest::Draggable: return SDL_HITTEST_DRAGGABLE;
    case WindowHitTest::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case WindowHitTest::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
    case WindowHitTest::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case WindowHitTest::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
    case WindowHitTest::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case WindowHitTest::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case WindowHitTest::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case WindowHitTest::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    case WindowHitTest::Normal: break;
  }
  return SDL_HITTEST_NORMAL;
}

// Reads the window's state as it is now; paint_frame does so once at the start of each frame.
WindowReport report_window(SDL_Window* window) {
  WindowReport r;
  int w = 0;
  int h = 0;
  Uint32 flags = SDL_GetWindowFlags(window);
  // The drawable size counts real pixels, which on a high-density display can be more than the
  // window size counts. Which call gives it depends on the API the window was made for.
  if (flags & SDL_WINDOW_OPENGL) {
    SDL_GL_GetDrawableSize(window, &w, &h);
  } else if (flags & SDL_WINDOW_VULKAN) {
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
  } else {
    SDL_GetWindowSize(window, &w, &h);
  }
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  r.size_px = {static_cast<float>(w), static_cast<float>(h)};
  r.inner_rect_px = Rect::from_min_size({static_cast<float>(x), static_cast<float>(y)}, r.size_px);
  r.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
  r.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  r.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  // SDL's desktop fullscreen flag contains this bit, so the test holds for both kinds of
  // fullscreen.
  r.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
  return r;
}

// Returns false, leaving the icon alone, if the image is empty, its pixel count does not match its
// sides, or SDL cannot make a surface.
bool set_window_icon(SDL_Window* window, const ColorImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.width * image.height) {
    return false;
  }
  std::vector<std::uint8_t> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (const Color32& c : image.pixels) {
    // SDL expects colours not multiplied by their alpha, in the byte order R, G, B, A.
    auto straight = c.to_srgba_unmultiplied();
    rgba.insert(rgba.end(), straight.begin(), straight.end());
  }
  // The surface borrows the pixels without copying them, so rgba must live until it is freed. A
  // row takes four bytes a pixel: 128 for an icon 32 wide.
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 32,
                                         static_cast<int>(image.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!icon) {
    return false;
  }
  SDL_SetWindowIcon(window, icon);
  // SDL keeps its own copy of the icon, so the surface can go at once.
  SDL_FreeSurface(icon);
  return true;
}

// Asks the clipboard_ function if one is set and SDL otherwise. Nothing is returned when SDL has
// no text or cannot fetch it.
std::optional<std::string> SdlInput::read_clipboard() const {
  if (clipboard_) {
    return clipboard_();
  }
  if (!SDL_HasClipboardText()) {
    return std::nullopt;
  }
  char* text = SDL_GetClipboardText();
  if (!text) {
    return std::nullopt;
  }
  // SDL allocated the text, so it is copied and then given back with SDL_free.
  std::string out(text);
  SDL_free(text);
  return out;
}

void SdlInput::queue(Event e) { queued_.push_back(std::move(e)); }

// Gathers one event for the next take_input. The result says whether a frame is needed, which also
// holds for window changes that add no input event; unknown keys, buttons and event types return
// false.
bool SdlInput::on_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Kept beyond this event, because the mouse events below are stamped with the modifiers of
      // the last key event.
      modifiers_ = modifiers_from_sdl(e.key.keysym.mod);
      std::optional<Key> logical = key_from_sdl_keycode(e.key.keysym.sym);
      std::optional<Key> physical = key_from_sdl_scancode(e.key.keysym.scancode);
      // The layout's meaning comes first and the position is the fallback. On a Cyrillic layout
      // the C key types a letter with no match, so its position yields Key::C and Ctrl+C still
      // copies.
      std::optional<Key> key = logical ? logical : physical;
      if (!key) {
        return false;
      }
      bool pressed = e.type == SDL_KEYDOWN;
      events_.push_back(event::Key{*key, physical, pressed, e.key.repeat != 0, modifiers_});
      // The clipboard shortcuts are also cut, copy and paste.
      if (pressed && modifiers_.ctrl && !modifiers_.alt) {
        // These come in addition to the key event just added, not in its place.
        if (*key == Key::C || *key == Key::Copy) {
          events_.push_back(event::Copy{});
        } else if (*key == Key::X || *key == Key::Cut) {
          events_.push_back(event::Cut{});
        } else if (*key == Key::V || *key == Key::Paste) {
          // An empty clipboard, or one without text, gives only the key event and no paste.
          if (auto text = read_clipboard()) {
            events_.push_back(event::Paste{std::move(*text)});
          }
        }
      }
      return true;
    }
    case SDL_TEXTINPUT:
      // A composition commits its text as typed text.
      composing_ = false;
      events_.push_back(event::Text{e.text.text});
      return true;
    // SDL reports only the current text of a composition, so its start and end are worked out
    // here. The texts "k", "ka" and "" give Start, Update, Update and End.
    case SDL_TEXTEDITING: {
      std::string text = e.edit.text;
      if (!text.empty()) {
        if (!composing_) {
          events_.push_back(event::Composition{event::Composition::Kind::Start, {}});
          composing_ = true;
        }
        events_.push_back(event::Composition{event::Composition::Kind::Update, std::move(text)});
      } else if (composing_) {
        composing_ = false;
        events_.push_back(event::Composition{event::Composition::Kind::End, {}});
      }
      return true;
    }
    case SDL_MOUSEMOTION:
      events_.push_back(event::PointerMoved{{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)}});
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      auto button = pointer_button_from_sdl(e.button.button);
      if (!button) {
        return false;
      }
      events_.push_back(event::PointerButton{{static_cast<float>(e.button.x), static_cast<float>(e.button.y)},
                                             *button,
                                             e.type == SDL_MOUSEBUTTONDOWN,
                                             modifiers_});
      return true;
    }
    case SDL_MOUSEWHEEL: {
      float x = e.wheel.preciseX;
      float y = e.wheel.preciseY;
      // With reversed scrolling SDL delivers the values already flipped; this turns them back, so
      // that the signs mean the same on every system.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        x = -x;
        y = -y;
      }
      // Positive is away from the user and to the right; the toolkit moves
      // the contents down and to the right for positive deltas.
      events_.push_back(event::MouseWheel{{-x, y}, MouseWheelUnit::Line, modifiers_});
      return true;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: events_.push_back(event::WindowFocused{true}); return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: events_.push_back(event::WindowFocused{false}); return true;
        case SDL_WINDOWEVENT_LEAVE: events_.push_back(event::PointerGone{}); return true;
        // Counted and not queued as an event: take_input reports the number with the window's
        // state, and the application may still refuse to close.
        case SDL_WINDOWEVENT_CLOSE: ++close_requests_; return true;
        // No input event is needed for these; the frame they ask for reads the new state through
        // report_window.
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_ENTER: return true;
        default: return false;
      }
    case SDL_QUIT: ++close_requests_; return true;
    default: return false;
  }
}

// Builds one frame's input from the window report and the gathered events, and resets what it has
// handed over. Events held back stay in events_ for the next call.
RawInput SdlInput::take_input(const WindowReport& report, double time) {
  RawInput raw;
  raw.screen_size_px = report.size_px;
  raw.native_pixels_per_point = native_pixels_per_point_;
  raw.time = time;
  raw.modifiers = modifiers_;
  raw.focused = report.focused;
  std::vector<Event> gathered = std::move(events_);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  // The queued events then follow those from SDL.
  events_.clear();
  for (Event& e : queued_) {
    gathered.push_back(std::move(e));
  }
  queued_.clear();
  // A button pressed and released before one frame would look never held:
  // the release and what follows it wait for the next frame. Two clicks of
  // one button stay together, since a double click is timed by the frames
  // its releases reach.
  std::array<int, kPointerButtonCount> presses{};
  // The presses are counted over the whole batch first, since the loop below must know at the
  // first release whether another press follows.
  for (const Event& e : gathered) {
    if (const auto* b = std::get_if<event::PointerButton>(&e); b != nullptr && b->pressed) {
      ++presses[static_cast<std::size_t>(b->button)];
    }
  }
  std::array<bool, kPointerButtonCount> pressed{};
  auto cut = gathered.begin();
  for (; cut != gathered.end(); ++cut) {
    if (const auto* b = std::get_if<event::PointerButton>(&*cut)) {
      const auto i = static_cast<std::size_t>(b->button);
      // Press, release, move is cut at the release: this frame gets the press, the next one the
      // rest. Press, release, press, release counts two presses and stays whole. A release whose
      // press went out in an earlier frame finds pressed false and passes, so nothing is held back
      // twice for the same press.
      if (!b->pressed && pressed[i] && presses[i] == 1) break;
      pressed[i] = pressed[i] || b->pressed;
    }
  }
  // The remainder goes into the emptied events_, so it comes before anything SDL reports later and
  // the order is kept.
  events_.assign(std::make_move_iterator(cut), std::make_move_iterator(gathered.end()));
  gathered.erase(cut, gathered.end());
  raw.events = std::move(gathered);
  raw.viewport.minimized = report.minimized;
  raw.viewport.maximized = report.maximized;
  raw.viewport.fullscreen = report.fullscreen;
  raw.viewport.focused = report.focused;
  raw.viewport.inner_rect = report.inner_rect_px;
  raw.viewport.close_requests = close_requests_;
  // Reset so that each request is reported in one frame only.
  close_requests_ = 0;
  return raw;
}

// Carries out what the last frame asked of the platform. The cursor and text input are compared
// with what is already set, so an unchanged frame does not switch them again.
void SdlInput::handle_platform_output(const PlatformOutput& output, float pixels_per_point) {
  if (cursor_shown_ != output.cursor_icon) {
    auto i = static_cast<std::size_t>(output.cursor_icon);
    // Each icon's cursor is made the first time it is wanted and kept for later use.
    if (!cursors_[i]) {
      cursors_[i] = SDL_CreateSystemCursor(system_cursor(output.cursor_icon));
    }
    // If SDL could not make the cursor, cursor_shown_ keeps its old value and the next frame tries
    // again.
    if (cursors_[i]) {
      SDL_SetCursor(cursors_[i]);
      cursor_shown_ = output.cursor_icon;
    }
  }
  // Empty text means nothing was copied, so the clipboard keeps what it holds.
  if (!output.copied_text.empty()) {
    SDL_SetClipboardText(output.copied_text.c_str());
  }
  if (output.ime) {
    // Started only on the change from no text field to one; the flag keeps later frames from
    // starting it again.
    if (!text_input_on_) {
      SDL_StartTextInput();
      text_input_on_ = true;
    }
    const Rect& c = output.ime->cursor_rect;
    // From points to whole pixels. The added 1 keeps a thin caret from vanishing: a width of 0.5
    // points at 1.5 is cut to 0 and becomes 1.
    SDL_Rect r{static_cast<int>(c.min.x * pixels_per_point), static_cast<int>(c.min.y * pixels_per_point),
               static_cast<int>(c.width() * pixels_per_point) + 1, static_cast<int>(c.height() * pixels_per_point) + 1};
    // Sent on every frame with a text field, so the input method's window can follow the caret.
    SDL_SetTextInputRect(&r);
  } else if (text_input_on_) {
    // Without a text field the keys play: no input method in between.
    SDL_StopTextInput();
    text_input_on_ = false;
  }
}

// Frees the cursors made by handle_platform_output; slots of icons that were not shown are null.
SdlInput::~SdlInput() {
  for (SDL_Cursor* c : cursors_) {
    if (c) {
      SDL_FreeCursor(c);
    }
  }
}

}  // namespace tambrelo::toolkit
