#pragma once
// The performance controls: volume, keyboard velocity, the octave of the
// computer keyboard, the sustain latch and panic, as the deck's bay and as
// the two rows of the compact strip. They change nothing themselves: each
// reports a UiAction, or for sustain a PerformanceAction. Interface thread,
// inside a pass.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/stage/value_knob.hpp"

namespace tambrelo::ui {

// The controls by index; each is placed in a child area, or given a widget
// id, made from ("tambrelo-performance-control", name).
enum class PerformanceControl : std::uint8_t {
  OctaveDown = 0,
  OctaveUp = 1,
  Velocity = 2,
  MasterGain = 3,
  Sustain = 4,  // both sizes of the sustain button
  Panic = 5,
};

inline constexpr std::string_view kPerformanceControlPrefix = "tambrelo-performance-control";
std::string_view performance_control_name(PerformanceControl control);
// The pair as a salt, and as the id of a widget placed by it directly.
toolkit::Id performance_control_id(PerformanceControl control);

enum class OctaveStep : std::int8_t { Down = -1, Up = 1 };

// The deck's bay: the volume and velocity knobs, the sustain pedal button
// and panic, 6 px apart.
void studio_controls_bay(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions,
                         std::vector<PerformanceAction>& performance_actions);

// The compact strip's rows, 26 px high, as wide as their contents.
void octave_velocity_row(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, std::vector<UiAction>& ui_actions);
void volume_row(toolkit::Region& area, const AppPalette& palette, const AppStrings& strings,
                const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions,
                std::vector<PerformanceAction>& performance_actions);

// Icon buttons 24 x 24 ("Octave − · Page Down"); the caller acts on activation.
toolkit::Response octave_step_button(toolkit::Region& area, const AppStrings& strings, OctaveStep step);
// 28 x 28, or 24 x 24 when compact ("Panic · Esc").
toolkit::Response panic_button(toolkit::Region& area, const AppStrings& strings, bool compact);

// Activation inverts the latch and gives the pedal action of its new state:
// down when latched, up when not, from the pointer source.
PerformanceAction toggle_sustain_latch(std::uint8_t& sustain_latched);

// The bay's 72 x 68 pedal button; on while the pedal flag or the latch is.
std::optional<PerformanceAction> sustain_pedal_button(toolkit::Region& area, const AppPalette& palette,
                                                      const AppStrings& strings, bool pedal_down,
                                                      std::uint8_t& sustain_latched, bool software_host);
// The strip's 46 x 24 form of it.
std::optional<PerformanceAction> compact_sustain_button(toolkit::Region& area, const AppPalette& palette,
                                                        const AppStrings& strings, bool pedal_down,
                                                        std::uint8_t& sustain_latched, bool software_host);

// The strip's 68 x 22 slider: absolute under the pointer, relative and
// fine with Shift (0.15 of the span across the track), keys at 5 % or 1 %
// while focused. A change of 0.00001 or less is none.
toolkit::Response compact_level_slider(toolkit::Region& area, toolkit::Id id, float& value, KnobBounds range,
                                       float default_value, const AppPalette& palette, bool software_host);
// The slider in the child area of the velocity or master-gain control.
toolkit::Response compact_level_control(toolkit::Region& area, PerformanceControl control, float& value,
                                        KnobBounds range, float default_value, const AppPalette& palette,
                                        bool software_host);

// The two octave step buttons with what goes between them; activation
// emits ShiftOctave -1 or +1.
template <class F>
void octave_buttons_around(toolkit::Region& r, const AppStrings& strings, std::vector<UiAction>& ui_actions,
                           F&& middle) {
  if (octave_step_button(r, strings, OctaveStep::Down).clicked()) ui_actions.emplace_back(ui_action::ShiftOctave{-1});
  middle(r);
  if (octave_step_button(r, strings, OctaveStep::Up).clicked()) ui_actions.emplace_back(ui_action::ShiftOctave{1});
}

// A readout padded on the left with spaces to three characters (" 99").
std::string padded_readout(std::int32_t number, std::string_view suffix = {});

}  // namespace tambrelo::ui
