#pragma once
// The interface state that the passes of one frame work on. The application
// holds a committed copy and, during a frame, a working one; the shell reads
// the sustain latch and the open overlay and clears the pointer-note flag,
// the stage and the pages own the rest.

#include <cstdint>

namespace tambrelo {

enum class OverlayKind : std::uint8_t {
  Settings = 0,
  About = 1,
  None = 2,
};

struct UiDraft {
  std::uint8_t about_section = 0;
  std::uint8_t pointer_note_held = 0;
  std::uint8_t pointer_note = 0;
  std::uint8_t sustain_latched = 0;  // the on-screen sustain latch
  std::uint8_t open_page = static_cast<std::uint8_t>(OverlayKind::None);
  std::uint8_t settings_section = 0;
  std::uint8_t products_section = 0;

  OverlayKind open_overlay() const { return static_cast<OverlayKind>(open_page); }
  friend bool operator==(const UiDraft&, const UiDraft&) = default;
};
static_assert(sizeof(UiDraft) == 7);

}  // namespace tambrelo
