#pragma once
// The keyboard region at the bottom of the stage: the 88-key surface in its
// frame and header bar, scrolled sideways when the stage is narrower than
// the keys, or a miniature placeholder when the stage is too short for them.

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "performance/keyboard/key_geometry.hpp"
#include "performance/keyboard/keyboard_surface.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui {

inline constexpr const char* kVelvetLiveId = "tambrelo-velvet-live";
inline constexpr const char* kKeyScrollId = "tambrelo-88-key-scroll";

KeyboardColors keyboard_colors(const AppPalette& palette);

// The space a scroll bar takes beside the contents in this style.
float scroll_bar_thickness(const toolkit::Style& style);

// The keyboard's height for a stage of w by h, or none when fewer than 96 px
// remain for the keys. The full form takes the height there is, up to 620 px
// and to the keyboard's width over 3.4.
struct KeyboardStripBudget {
  float budget = 0.0f;        // B: the height the strip may use inside its frame
  float scroll_bar = 0.0f;    // U
  std::optional<float> keys;  // K
};
KeyboardStripBudget keyboard_strip_budget(float w, float h, float scroll_bar, bool compact);

// The keyboard's width over its keys' length, at least.
inline constexpr float kKeysAspect = 3.4f;

// The stage height a strip with keys of that height takes: the inverse of
// the budget.
float keyboard_strip_height(float keys, float scroll_bar, bool compact);

// What a keyboard narrower than its keys keeps in view: the notes the
// computer keyboard plays and the sounding keys.
struct KeyboardFollow {
  std::uint8_t low = 0;  // the computer keyboard's range
  std::uint8_t high = 0;
  std::bitset<88> sounding;  // by note - 21
  bool operator==(const KeyboardFollow&) const = default;
};
KeyboardFollow keyboard_follow(const KeyboardSnapshot& snapshot, std::span<const KeyNote> key_hints, int base_octave);

// The scroll offset that brings them into view, or none when the view stays:
// on the first pass, when the computer keyboard's range moves (an octave
// change) and when a key starts sounding outside the view. Keys that do not
// fit together give way to the ones that asked.
std::optional<float> keyboard_follow_offset(const KeyGeometry& geometry, float viewport, float offset,
                                            const std::optional<KeyboardFollow>& before, const KeyboardFollow& now);

// The keyboard's accessibility texts from the pass's table.
KeyboardTexts keyboard_texts(const AppStrings& strings);

void show_keyboard_strip(toolkit::Region& ui, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, UiDraft& draft,
                         std::vector<PerformanceAction>& performance_actions, bool compact);

}  // namespace tambrelo::ui
