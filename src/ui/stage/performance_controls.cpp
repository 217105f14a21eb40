/*
 * Lays out the performance controls: gain, velocity, octave, sustain and panic.
 * studio_controls_bay draws them as knobs and buttons, while octave_velocity_row and volume_row
 * are compact rows with level controls and number readouts. Each control edits a local copy of its
 * setting, and a change is sent on as an action, so the settings stay as they are during the pass.
 * Sustain goes to performance_actions; gain, velocity and panic go to ui_actions.
 */
#include "ui/stage/performance_controls.hpp"

#include <array>
#include <cstdio>

#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "ui/foundation/status_words.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Region;

// Indexed by the numeric value of PerformanceControl, so the order must match the enumerators. The
// names also become part of the widget ids.
constexpr std::array<std::string_view, 6> kControlNames = {"octave-down", "octave-up", "velocity",
                                                           "master-gain", "sustain",   "panic"};
constexpr float kRowHeight = 26.0f;
constexpr float kItemGap = 6.0f;
// Ranges and defaults for the compact level controls; the knobs in the bay are not given them.
// Velocity stops at 0.05 and so never reaches zero, while gain may go above unity, up to 125%.
constexpr KnobBounds kVelocityRange{0.05f, 1.0f};
constexpr KnobBounds kGainRange{0.0f, 1.25f};
constexpr float kVelocityDefault = 0.78f;
constexpr float kGainDefault = 0.72f;

// Hover texts joined into a buffer of the pass: no heap for a tooltip.
struct ShortText {
  std::array<char, 160> bytes{};
  // What snprintf returned: the length the full text needs, which can exceed the buffer, or a
  // negative value on an error.
  int length = 0;
  // The view points into this object, so the ShortText must outlive its use.
  std::string_view view() const {
    // The last byte is kept for the terminator, so a text that needs 200 bytes is shown as its
    // first 159, and a failed format as empty.
    return {bytes.data(), static_cast<std::size_t>(length < 0 ? 0 : std::min<int>(length, bytes.size() - 1))};
  }
};

// The arguments go straight to snprintf, so a string_view must be passed as a length and a pointer
// for "%.*s"; its data need not end in a zero byte.
template <class... Args>
ShortText short_text(const char* format, Args... args) {
  ShortText t;
  t.length = std::snprintf(t.bytes.data(), t.bytes.size(), format, args...);
  return t;
}

// The precision of "%.*s" is read as an int, and passing a size_t there would be undefined
// behavior.
int width_of(std::string_view s) { return static_cast<int>(s.size()); }

// A row of the strip: 26 px high, as wide as what it holds.
template <class F>
void strip_row(Region& area, F&& contents) {
  const toolkit::Rect a = area.available_rect();
  const toolkit::Rect row({a.min.x, a.min.y}, {a.max.x, a.min.y + kRowHeight});
  area.scope_builder(toolkit::RegionBuilder{}
                         .with_max_rect(row)
                         .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                         .with_min_size({0.0f, kRowHeight}),
                     [&](Region& r) {
                       // Only the horizontal gap changes; the vertical spacing is carried over.
                       r.set_item_spacing({kItemGap, r.spacing().item_spacing.y});
                       contents(r);
                     });
}

toolkit::Response small_label(Region& r, std::string_view text, float size, toolkit::Color32 color,
                              bool monospace = false) {
  toolkit::LabelStyle style;
  style.font = monospace ? toolkit::FontId::monospace(size) : toolkit::FontId::proportional(size);
  style.color = color;
  // Keeps the text on one line, since the row has a fixed height.
  style.wrap = false;
  return r.label(text, style);
}

}  // namespace

std::string_view performance_control_name(PerformanceControl control) {
  return kControlNames[static_cast<std::size_t>(control)];
}

// Starts from the null id rather than a region's, so a control gets the same id in whichever
// layout it is drawn.
toolkit::Id performance_control_id(PerformanceControl control) {
  return toolkit::Id::null().with_pair(kPerformanceControlPrefix, performance_control_name(control));
}

// Pads with leading spaces to three digits: 7 gives "  7" and 72 with "%" gives " 72%". In the
// monospace font the rows use, the readout keeps its width as the value moves between one and
// three digits. Number and suffix together must fit in 23 bytes, because the count from snprintf
// is used directly as the length.
std::string padded_readout(std::int32_t number, std::string_view suffix) {
  std::array<char, 24> digits{};
  const int n = std::snprintf(digits.data(), digits.size(), "%3d%.*s", number, width_of(suffix), suffix.data());
  return std::string(digits.data(), static_cast<std::size_t>(n));
}

PerformanceAction toggle_sustain_latch(std::uint8_t& sustain_latched) {
  // Any nonzero value counts as latched and becomes 0. The flip comes first so that the action
  // carries the new state, not the old one.
  sustain_latched = sustain_latched != 0 ? 0 : 1;
  return PerformanceAction::pointer(PerformanceActionKind::Sustain, sustain_latched, 0.0f);
}

// Only reports the response; acting on a click is left to the caller.
toolkit::Response octave_step_button(Region& area, const AppStrings& strings, OctaveStep step) {
  const bool up = step == OctaveStep::Up;
  const std::string_view octave = strings[64];
  // The hover text is formatted into a local that lives until show has returned, as the button is
  // given a view into it.
  const ShortText text = up ? short_text("%.*s + \xC2\xB7 Page Up", width_of(octave), octave.data())
                            : short_text("%.*s \xE2\x88\x92 \xC2\xB7 Page Down", width_of(octave), octave.data());
  const PerformanceControl control = up ? PerformanceControl::OctaveUp : PerformanceControl::OctaveDown;
  return area
      .scope_with_id(performance_control_id(control),
                     [&](Region& r) {
                       return widgets::IconButton{.tooltip = text.view(),
                                                  .icon = static_cast<widgets::IconId>(up ? 74 : 75),
                                                  .badge = widgets::Tone::None,
                                                  .kind = kAccentButton,
                                                  .size = widgets::IconButtonSize::Small,
                                                  .selected = false}
                           .show(r);
                     })
      .inner;
}

toolkit::Response panic_button(Region& area, const AppStrings& strings, bool compact) {
  const std::string_view panic = strings[55];
  // The space after \xB7 also ends the hex escape; without it the E of Esc would be read as
  // another hex digit.
  const ShortText text = short_text("%.*s \xC2\xB7 Esc", width_of(panic), panic.data());
  return area
      .scope_with_id(performance_control_id(PerformanceControl::Panic),
                     [&](Region& r) {
                       return widgets::IconButton{
                           .tooltip = text.view(),
                           .icon = 118,
                           .badge = widgets::Tone::None,
                           .kind = kSoftButton,
                           .size = compact ? widgets::IconButtonSize::Small : widgets::IconButtonSize::Medium,
                           .selected = false}
                           .show(r);
                     })
      .inner;
}

void studio_controls_bay(Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, UiDraft& draft, std::vector<UiAction>& ui_actions,
                         std::vector<PerformanceAction>& performance_actions) {
  const AppSettings& settings = *frame.settings;
  area.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& bay) {
    bay.set_item_spacing({kItemGap, bay.spacing().item_spacing.y});
    // 1. Master volume.
    float gain = settings.master_gain;
    // The knob writes into gain, the local copy, and the action below carries that value.
    const toolkit::Response gain_knob =
        bay.scope_with_id(performance_control_id(PerformanceControl::MasterGain),
                          [&](Region& r) { return master_gain_knob(r, gain, strings[97]); })
            .inner;
    if (gain_knob.changed()) ui_actions.emplace_back(ui_action::SetMasterGain{gain});
    // 2. Keyboard velocity.
    float velocity = settings.computer_velocity;
    const toolkit::Response velocity_response =
        bay.scope_with_id(performance_control_id(PerformanceControl::Velocity),
                          [&](Region& r) { return velocity_knob(r, velocity, strings[98]); })
            .inner;
    if (velocity_response.changed()) ui_actions.emplace_back(ui_action::SetKeyboardVelocity{velocity});
    // 3. The pedal and panic.
    bay.add_space(2.0f);
    // Without a keyboard snapshot the pedal is shown as up.
    const bool pedal = frame.keyboard != nullptr && frame.keyboard->pedal_down;
    // An empty optional means there is nothing to send in this pass.
    if (std::optional<PerformanceAction> sustain =
            sustain_pedal_button(bay, palette, strings, pedal, draft.sustain_latched, frame.software_host)) {
      performance_actions.push_back(std::move(*sustain));
    }
    bay.add_space(2.0f);
    if (panic_button(bay, strings, false).clicked()) ui_actions.emplace_back(ui_action::Panic{});
  });
}

void octave_velocity_row(Region& area, const AppPalette& palette, const AppStrings& strings,
                         const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  const AppSettings& settings = *frame.settings;
  strip_row(area, [&](Region& r) {
    // The octave label is drawn between the two step buttons, and ui_actions is handed over for
    // their clicks.
    octave_buttons_around(r, strings, ui_actions, [&](Region& middle) {
      const std::string_view octave = strings[64];
      const ShortText text =
          short_text("%.*s %d", width_of(octave), octave.data(), static_cast<int>(settings.computer_base_octave));
      small_label(middle, text.view(), 10.5f, palette.text);
    });
    widgets::vertical_divider(r);
    small_label(r, strings[100], 9.0f, palette.text_muted).on_hover_text(strings[63]);
    float velocity = settings.computer_velocity;
    if (compact_level_control(r, PerformanceControl::Velocity, velocity, kVelocityRange, kVelocityDefault, palette,
                              frame.software_host)
            .changed()) {
      ui_actions.emplace_back(ui_action::SetKeyboardVelocity{velocity});
    }
    // Reads the local after the control has run, so a drag shows its new value in the same pass.
    // The 0 to 1 scale is shown as 0 to 127: a velocity of 1.0 reads "127".
    small_label(r, padded_readout(readout_integer(static_cast<double>(velocity) * 127.0)), 10.0f,
                palette.text_secondary, true);
  });
}

void volume_row(Region& area, const AppPalette& palette, const AppStrings& strings, const UiFrameContext& frame,
                UiDraft& draft, std::vector<UiAction>& ui_actions,
                std::vector<PerformanceAction>& performance_actions) {
  const AppSettings& settings = *frame.settings;
  strip_row(area, [&](Region& r) {
    small_label(r, strings[99], 9.0f, palette.text_muted).on_hover_text(strings[78]);
    float gain = settings.master_gain;
    if (compact_level_control(r, PerformanceControl::MasterGain, gain, kGainRange, kGainDefault, palette,
                              frame.software_host)
            .changed()) {
      ui_actions.emplace_back(ui_action::SetMasterGain{gain});
    }
    // Gain is shown as a percentage, again from the updated local: the upper limit of 1.25 reads
    // "125%".
    small_label(r, padded_readout(readout_integer(static_cast<double>(gain) * 100.0), "%"), 10.0f,
                palette.text_secondary, true);
    // Panic and the small pedal, 6 px apart.
    if (panic_button(r, strings, true).clicked()) ui_actions.emplace_back(ui_action::Panic{});
    const bool pedal = frame.keyboard != nullptr && frame.keyboard->pedal_down;
    if (std::optional<PerformanceAction> sustain =
            compact_sustain_button(r, palette, strings, pedal, draft.sustain_latched, frame.software_host)) {
      performance_actions.push_back(std::move(*sustain));
    }
  });
}

}  // namespace tambrelo::ui
