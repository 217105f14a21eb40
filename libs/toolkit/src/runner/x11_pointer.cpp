#include "tambrelo/toolkit/sdl_input.hpp"

// SDL's window-system header brings the X headers, whose macros would rename
// words of the headers above.
#include <SDL_syswm.h>

namespace tambrelo::toolkit {
namespace {

// Whether the press being handled is still held: the X server holds the
// primary button down and no release of it waits in the queue behind the
// press (the button may be down again for a later press). None on another
// window system: a compositor refuses a move for a press already released.
std::optional<bool> x11_press_held(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  Display* display = info.info.x11.display;
  ::Window root = 0;
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  // The buttons come back even with the pointer on another screen. Every
  // event sent before the reply is in the queue once it is read.
  XQueryPointer(display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &mask);
  if ((mask & Button1Mask) == 0) {
    return false;
  }
  bool released = false;
  XEvent ignored;
  // Looks through the queue and takes nothing out of it.
  XCheckIfEvent(
      display, &ignored,
      [](Display*, XEvent* e, XPointer found) {
        if (e->type == ButtonRelease && e->xbutton.button == Button1) {
          *reinterpret_cast<bool*>(found) = true;
        }
        return False;
      },
      reinterpret_cast<XPointer>(&released));
  return !released;
}

}  // namespace

WindowHitTest zone_while_held(SDL_Window* window, WindowHitTest zone) {
  if (zone == WindowHitTest::Normal || window == nullptr) {
    return zone;
  }
  return x11_press_held(window).value_or(true) ? zone : WindowHitTest::Normal;
}

}  // namespace tambrelo::toolkit
