#pragma once
// The deck's OLED display: a title naming what sounds, the sustain badge or
// the note count, a trace shaped by the sounding keys (or the patch's
// resting shape), a dot per key at its place on the keyboard and the list of
// sounding notes, in the screen look on the dark palette and a tinted panel
// on the light one. Its colours blend between the four patches' schemes over
// 0.28 s. Drawn every pass from the frame's keyboard snapshot; it sends
// nothing. Interface thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "performance/patch_id.hpp"
#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/stage/chord_naming.hpp"
#include "ui/stage/patch_selector.hpp"  // PatchTexts, the catalog's four texts of a patch

namespace tambrelo::ui {

// One weight per patch, in patch order.
using PatchWeights = std::array<float, kPatchCount>;

struct GlowColors {
  toolkit::Color32 primary;    // A
  toolkit::Color32 secondary;  // B
  bool operator==(const GlowColors&) const = default;
};

inline constexpr std::size_t kTracePoints = 43;

struct DisplayTrace {
  std::array<toolkit::Pos2, kTracePoints> points;
  float baseline = 0.0f;
  float height = 0.0f;
};

// Weights that move toward the selected patch over 0.28 s (at once on the
// software host), normalised to sum 1; patch 0's scheme when all are 0.
PatchWeights patch_morph(toolkit::Context& ctx, PatchId selected, bool software_host);

// The display's two colours blended from the patches' schemes by the
// weights; patch 0's primary is the palette's violet.
GlowColors patch_glow_colors(const PatchWeights& weights, const AppPalette& palette);

// The glow's strength to move toward: 0.16 at rest, 0.26 with the pedal
// alone, else 0.36 + min(0.125 n, 0.42) + 0.22 x the mean velocity, within
// 0.22..1.
float display_energy_target(std::span<const SoundingKey> keys, bool pedal_down);

// The dark look's screen in the rectangle: base, halos, outline, sheen and
// grid as the settings ask; false when the inner area is 2 px or less in
// either direction, which leaves no room for the content (nor the grid).
bool paint_oled_screen_frame(toolkit::Region& region, toolkit::Rect rect, const widgets::OledScreen& screen);

// One key per entry that is not silent, in key order.
std::vector<SoundingKey> collect_sounding_keys(const KeyboardSnapshot& snapshot);

// The 43 points of the trace across the inner rectangle: bumps at the
// sounding keys, or the weighted resting shapes when nothing sounds.
DisplayTrace display_trace(toolkit::Rect inner, std::span<const SoundingKey> keys, const PatchWeights& weights);

// "88 · C4–E6" (the computer keyboard's span) when nothing sounds, else the
// six lowest sounding notes joined by " · ".
std::string note_list_text(int base_octave, std::span<const SoundingKey> keys);

// Allocates the display in the region (the slot's size, requested by the
// deck), paints it when visible and attaches the hover tooltip
// "heading\ndescription" either way. The heading is the patch's name and
// engine that the deck shows.
void stage_display(toolkit::Region& region, const AppPalette& palette, const UiFrameContext& frame,
                   const PatchTexts& texts, std::string_view heading, const PatchWeights& weights,
                   const GlowColors& glow, toolkit::Vec2 size);

}  // namespace tambrelo::ui
