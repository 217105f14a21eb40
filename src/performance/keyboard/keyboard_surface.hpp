#pragma once
// The interactive 88-key keyboard: it mirrors the engine's key state, shows
// note labels and computer-key hints, and turns primary-button gestures into
// note-on and note-off events. It is also the performance focus: while it
// holds keyboard focus the computer keyboard plays. Interface thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "performance/adapter/keyboard_snapshot.hpp"
#include "performance/keyboard/key_geometry.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/response.hpp"

namespace tambrelo {

// The surface's colours, taken from the application's palette.
struct KeyboardColors {
  toolkit::Color32 background;
  toolkit::Color32 surface_raised;
  toolkit::Color32 card;
  toolkit::Color32 violet;
  toolkit::Color32 violet_text;
  toolkit::Color32 white;
  toolkit::Color32 sky;
  toolkit::Color32 border_strong;
  toolkit::Color32 text;
  toolkit::Color32 ivory;  // white keys
  toolkit::Color32 ebony;  // black keys
  bool dark = true;
};

struct KeyboardTexts {
  std::string_view surface;  // the whole keyboard
  std::string_view key;      // "Piano key", followed by the note's name
  std::string_view idle;
  std::string_view sounding;
  std::string_view held;
  std::string_view sustained;
};

// Per key (index note - 21) the text of the computer key that plays it;
// empty where none does.
using KeyHintTexts = std::array<std::string_view, 88>;

// The held pointer note, kept in the interface draft so that a discarded
// pass also discards its press.
struct PointerNoteBytes {
  std::uint8_t* held = nullptr;
  std::uint8_t* note = nullptr;
};

struct KeyboardSurfaceConfig {
  KeyboardColors colors;
  toolkit::Id focus_id = toolkit::Id::null();
  const KeyboardSnapshot* snapshot = nullptr;
  const KeyHintTexts* hints = nullptr;  // none when absent
  PointerNoteBytes pointer;
  KeyboardTexts texts;
  float height = 240.0f;
  std::optional<float> width;  // else the region's available width
  bool reduce_motion = false;
  bool show_note_labels = true;
  bool show_keyboard_hints = true;
};

// One packed event: bit 0 the kind (0 note-on, 1 note-off), bits 8..15 the
// note, bits 32..63 the velocity's bits (0 for a note-off).
std::uint64_t pack_key_event(bool note_off, std::uint8_t note, float velocity);

// A pass makes at most a note-off and a note-on.
struct KeyEvents {
  std::array<std::uint64_t, 2> words{};
  std::size_t count = 0;
  void push(std::uint64_t word) { words[count++] = word; }
  std::span<const std::uint64_t> view() const { return {words.data(), count}; }
};

struct KeyboardSurfaceOutput {
  KeyGeometry geometry;
  toolkit::Response response;
  KeyEvents events;
};

// Velocity of a press y px below the keys' top: 0.35 at the top, 1.0 at the
// bottom; 0.72 without a position.
float key_press_velocity(std::optional<float> y, float keyboard_height);

// The key under (x, y), relative to the keys' top-left corner; black keys
// first, within their height.
std::optional<std::uint8_t> hit_key(const KeyGeometry& geometry, float x, float y);

KeyboardSurfaceOutput show_keyboard_surface(toolkit::Region& ui, const KeyboardSurfaceConfig& config);

struct KeyPaint {
  const KeyboardSnapshot* snapshot = nullptr;
  const KeyHintTexts* hints = nullptr;
  KeyboardColors colors;
  bool show_labels = true;
  bool show_hints = true;
  bool reduce_motion = false;
};

void paint_key(toolkit::Region& ui, toolkit::Painter& painter, toolkit::Pos2 origin, const KeyRect& key,
               toolkit::Id surface_id, const KeyPaint& paint);

// Appends the on-screen keyboard's events as pointer-source actions.
void key_events_to_actions(std::span<const std::uint64_t> events, std::vector<PerformanceAction>& out);

}  // namespace tambrelo
