#pragma once
// What a frame asks of the window and the platform: commands for the window,
// the pointer cursor, text copied to the clipboard, and where an input
// method may show its candidates.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

// Edges and corners of a window, in this order.
// How a window stands among the others.
enum class WindowLevel : std::uint8_t { Normal, AlwaysOnBottom, AlwaysOnTop };

// What holds the pointer to a window.
enum class CursorGrab : std::uint8_t { None, Confined, Locked };

enum class ResizeDirection : std::uint8_t {
  North = 0,
  South = 1,
  East = 2,
  West = 3,
  NorthEast = 4,
  SouthEast = 5,
  NorthWest = 6,
  SouthWest = 7,
};

namespace command {

struct Close {};
// Undoes a close asked for by the window system earlier in the frame.
struct CancelClose {};
struct Title {
  std::string title;
};
struct Visible {
  bool visible = true;
};
// The window follows the pointer (a title-bar drag).
struct StartDrag {};
struct BeginResize {
  ResizeDirection direction = ResizeDirection::SouthEast;
};
struct InnerSize {
  Vec2 size;  // points
};
struct MinInnerSize {
  Vec2 size;  // points
};
struct OuterPosition {
  Pos2 pos;  // points
};
struct MaxInnerSize {
  Vec2 size;  // points
};
struct Resizable {
  bool resizable = true;
};
struct Minimized {
  bool minimized = true;
};
struct Maximized {
  bool maximized = true;
};
struct Fullscreen {
  bool fullscreen = true;
};
struct Decorations {
  bool decorations = true;
};
struct Focus {};
// Borderless full screen on the monitor at this place of the system's list.
struct SetMonitor {
  std::size_t index = 0;
};
struct Level {
  WindowLevel level = WindowLevel::Normal;
};
// The window's icon; none removes it.
struct Icon {
  std::optional<ColorImage> image;
};
struct CursorGrabMode {
  CursorGrab grab = CursorGrab::None;
};
struct CursorVisible {
  bool visible = true;
};
// Cut, copy and paste reach the interface as events of the next frame.
struct RequestCut {};
struct RequestCopy {};
struct RequestPaste {};

}  // namespace command

using ViewportCommand =
    std::variant<command::Close, command::CancelClose, command::Title, command::Visible, command::StartDrag,
                 command::BeginResize, command::InnerSize, command::MinInnerSize, command::MaxInnerSize,
                 command::OuterPosition, command::Resizable, command::Minimized, command::Maximized,
                 command::Fullscreen, command::Decorations, command::Focus, command::SetMonitor, command::Level,
                 command::Icon, command::CursorGrabMode, command::CursorVisible, command::RequestCut,
                 command::RequestCopy, command::RequestPaste>;

// A text field has keyboard focus: the input method may be used, and its
// candidate window belongs near the cursor. Points.
struct ImeOutput {
  Rect rect;
  Rect cursor_rect;
  bool operator==(const ImeOutput&) const = default;
};

struct PlatformOutput {
  CursorIcon cursor_icon = CursorIcon::Default;
  // Text to put on the clipboard; empty when nothing was copied.
  std::string copied_text;
  std::optional<ImeOutput> ime;
  std::vector<ViewportCommand> commands;
  // Why passes of the frame asked to be discarded, in order.
  std::vector<std::string> discard_reasons;
  int completed_passes = 0;
};

}  // namespace tambrelo::toolkit
