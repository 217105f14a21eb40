/*
 * Draws the piano keyboard for one frame, publishes an accessibility node for each key and turns
 * the captured pointer into packed note events. Painting and hit testing use the same geometry, so
 * the key under the pointer is the key that plays. The pointer's one held note lives in the flag
 * and note that the config points to, and these have to persist between frames for a later call to
 * release it. Events leave as 64-bit words, which key_events_to_actions turns into pointer
 * actions.
 */
#include "performance/keyboard/keyboard_surface.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "performance/computer_keyboard.hpp"
#include "tambrelo/midi/input/state/note_name.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/primitives/contrast.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;
using widgets::lerp_color;

namespace {

// Replaces the alpha of the colour instead of scaling it. The clamp keeps the rounded value within
// a byte; 0.5 becomes 128.
Color32 with_alpha(Color32 c, float alpha) {
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, static_cast<std::uint8_t>(std::lround(a * 255.0f)));
}

CornerRadius radius(std::uint8_t r) { return CornerRadius::same(r); }

// The capture flag in the toolkit's per-id temporary memory.
class ContextFlagMemory final : public ToolkitFlagMemory {
 public:
  explicit ContextFlagMemory(toolkit::Context& ctx) : ctx_(ctx) {}
  bool flag(std::uint64_t id) const override {
    // An id with nothing stored reads as not captured.
    return ctx_.memory().get_temp<bool>(toolkit::Id::from_value(id)).value_or(false);
  }
  void set_flag(std::uint64_t id, bool value) override {
    ctx_.memory().insert_temp<bool>(toolkit::Id::from_value(id), value);
  }

 private:
  toolkit::Context& ctx_;
};

// Labels the Cs and the lowest key, A0, which is not a C.
bool shows_note_label(const KeyRect& key) { return key.black == 0 && (key.note % 12 == 0 || key.note == 21); }

}  // namespace

// Bit 0 marks a note-off, bits 8 to 15 hold the note and the upper 32 bits hold the velocity's
// float pattern. Note 60 on at velocity 1.0 packs to 0x3F80000000003C00; its note-off packs to
// 0x3C01, with the velocity dropped.
std::uint64_t pack_key_event(bool note_off, std::uint8_t note, float velocity) {
  const std::uint32_t bits = note_off ? 0u : std::bit_cast<std::uint32_t>(velocity);
  return (note_off ? 1u : 0u) | (static_cast<std::uint64_t>(note) << 8) | (static_cast<std::uint64_t>(bits) << 32);
}

// The inverse of pack_key_event. Actions are appended in event order, which keeps the release of
// an old key ahead of the press of the next one.
void key_events_to_actions(std::span<const std::uint64_t> events, std::vector<PerformanceAction>& out) {
  for (std::uint64_t word : events) {
    const bool off = (word & 1u) != 0;
    const auto note = static_cast<std::uint8_t>((word >> 8) & 0xffu);
    const float velocity = std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32));
    out.push_back(PerformanceAction::pointer(off ? PerformanceActionKind::NoteOff : PerformanceActionKind::NoteOn, note,
                                             off ? 0.0f : velocity));
  }
}

// Pressing lower on the keyboard plays louder: the top gives 0.35, the middle 0.675 and the bottom
// 1.0. The position is measured against the whole keyboard, so a black key, 0.62 as high, reaches
// only about 0.75. The negated comparison also sends a NaN height to the fallback.
float key_press_velocity(std::optional<float> y, float keyboard_height) {
  if (!y || !std::isfinite(*y) || !(keyboard_height > 0.0f)) return 0.72f;
  return std::clamp(0.35f + 0.65f * *y / keyboard_height, 0.05f, 1.0f);
}

std::optional<std::uint8_t> hit_key(const KeyGeometry& geometry, float x, float y) {
  const auto inside = [&](const KeyRect& k) { return x >= k.x && x <= k.x + k.width && y >= 0.0f && y <= k.height; };
  // Black keys overlap the white ones and are drawn over them, so they are tried first. Below
  // their height none can match and the search is skipped. Edges count as inside, so a point
  // exactly between two white keys goes to the lower note.
  if (y <= geometry.black_height) {
    for (const KeyRect& k : geometry.keys) {
      if (k.black != 0 && inside(k)) return k.note;
    }
  }
  for (const KeyRect& k : geometry.keys) {
    if (k.black == 0 && inside(k)) return k.note;
  }
  return std::nullopt;
}

// Paints back to front, as later shapes cover earlier ones: body, highlight, outline, glow and
// then text. The snapshot pointer is read without a test and has to be set; hints may be null.
void paint_key(toolkit::Region& ui, toolkit::Painter& painter, Pos2 origin, const KeyRect& key, toolkit::Id surface_id,
               const KeyPaint& paint) {
  const KeyboardColors& c = paint.colors;
  const KeyboardKey& state = paint.snapshot->key(key.note);
  const bool idle = state.state == KeyDrawState::Silent;
  const bool held = !idle && state.held != 0;
  // A key that is both held and under the pedal counts as held, so the two animations below do not
  // have the same key as their target at once.
  const bool sustained_only = !idle && !held && state.state == KeyDrawState::Sustained;
  // A velocity that is not finite counts as 0 and so stays out of the colour mixes below.
  const float velocity = (idle || !std::isfinite(state.velocity)) ? 0.0f : std::clamp(state.velocity, 0.0f, 1.0f);
  const bool black = key.black != 0;

  // The ids combine surface, purpose and note, so keys and their two effects animate
  // independently. A press takes less time than a release.
  const float a_h = widgets::animate_bool_linear(ui, surface_id.with("held").with(key.note), held,
                                                 held ? 0.045f : 0.085f, paint.reduce_motion)
                        .value;
  const float a_s = widgets::animate_bool_linear(ui, surface_id.with("sustain").with(key.note), sustained_only,
                                                 sustained_only ? 0.12f : 0.2f, paint.reduce_motion)
                        .value;

  // The top edge sinks by up to 3 on a black key and 5 on a white one while the bottom stays put,
  // so a pressed key gets shorter.
  const float depth = (black ? 3.0f : 5.0f) * a_h;
  const float top = origin.y + depth;
  const float bottom = origin.y + key.height;
  const Rect body = Rect::from_min_size({origin.x + key.x, top}, {key.width, std::max(key.height - depth, 1.0f)});
  const float left = body.min.x;
  const float right = body.max.x;

  // At full press the violet share runs from 0.48 for velocity 0 to 0.9 for velocity 1. Once the
  // key is silent its velocity counts as 0, so the fade-out starts from 0.48 at most.
  const Color32 fill = lerp_color(black ? c.ebony : c.ivory, c.violet, (0.42f * velocity + 0.48f) * a_h);
  painter.rect_filled(body, radius(black ? 5 : 3), fill);
  if (black) {
    painter.rect_filled(Rect{{left + 1.5f, body.min.y + 1.5f}, {right - 1.5f, body.min.y + 5.0f}}, radius(3),
                        lerp_color(fill, toolkit::WHITE, 0.12f));
    painter.line_segment({left + 1.5f, bottom - 2.0f}, {right - 1.5f, bottom - 2.0f},
                         Stroke(1.0f, lerp_color(fill, toolkit::BLACK, 0.52f)));
  } else {
    painter.rect_filled(
        Rect::from_min_size({left + 1.0f, body.min.y + 1.0f}, {key.width - 2.0f, 0.38f * body.height()}), radius(2),
        lerp_color(fill, toolkit::WHITE, 0.055f));
    painter.line_segment({left + 1.0f, bottom - 2.0f}, {right - 1.0f, bottom - 2.0f},
                         Stroke(1.0f, lerp_color(fill, c.violet, 0.06f * a_s + 0.32f * a_h + 0.04f)));
  }

  // Below this threshold the last trace of the fade is dropped and the plain outline returns.
  if (a_h > 0.01f) {
    painter.rect_stroke(body, radius(black ? 5 : 3), Stroke(1.3f, lerp_color(c.border_strong, c.violet_text, a_h)));
    painter.rect_filled(Rect{{left + 1.5f, bottom - 8.0f}, {right - 1.5f, bottom - 2.0f}}, radius(3),
                        with_alpha(c.violet, a_h * (0.55f * velocity + 0.35f)));
  } else {
    const Color32 outline = black ? Color32::from_black_alpha(92) : lerp_color(c.border_strong, toolkit::BLACK, 0.18f);
    painter.rect_stroke(body, radius(black ? 5 : 3), Stroke(1.0f, outline));
  }
  if (a_s > 0.01f) {
    painter.rect_filled(Rect{{left + 2.0f, bottom - 4.0f}, {right - 2.0f, bottom - 2.0f}}, radius(1),
                        with_alpha(lerp_color(c.violet, c.sky, 0.38f), a_s * (0.16f * velocity + 0.16f)));
  }

  std::string_view hint;
  // Hints are indexed like the snapshot's keys, from 0 for note 21.
  if (paint.show_hints && paint.hints != nullptr) hint = (*paint.hints)[key.note - KeyboardSnapshot::kLowestNote];
  const bool label = paint.show_labels && shows_note_label(key);
  if (hint.empty() && !label) return;

  const Color32 text =
      held ? widgets::readable_text_color(fill, c.white, c.text) : widgets::readable_text_color(fill, c.text, c.white);
  const bool wide = key.width >= 24.0f;
  const float cx = (left + right) / 2.0f;
  const float anchor_y = bottom - 8.0f;
  const toolkit::Align2 anchor{toolkit::Align::Center, toolkit::Align::Max};
  if (!hint.empty()) {
    painter.text({cx, anchor_y}, anchor, hint, toolkit::FontId::proportional(wide ? 10.5f : 9.0f), text);
  }
  if (label) {
    const Color32 soft = lerp_color(fill, text, 0.72f);
    // The softened label colour is kept only if its contrast with the fill is at least 4.5;
    // otherwise the full text colour is used.
    const Color32 label_color = widgets::contrast_ratio(soft, fill) >= 4.5 ? soft : text;
    // A hint takes the bottom position, so the label moves up by 16 to clear it.
    painter.text({cx, hint.empty() ? anchor_y : anchor_y - 16.0f}, anchor, note_name(key.note),
                 toolkit::FontId::proportional(wide ? 10.0f : 8.5f), label_color);
  }
}

KeyboardSurfaceOutput show_keyboard_surface(toolkit::Region& ui, const KeyboardSurfaceConfig& config) {
  KeyboardSurfaceOutput out;
  // A height that is not finite becomes 240 here, before key_geometry could turn it into its
  // minimum of 96. A width that is not finite still gets the minimum there, 52 * 20 = 1040.
  const float height = std::isfinite(config.height) ? std::max(config.height, kMinKeyboardHeight) : 240.0f;
  out.geometry = key_geometry(config.width.value_or(ui.available_width()), height);
  const KeyGeometry& g = out.geometry;
  const KeyboardColors& c = config.colors;

  // Reserves the size the geometry settled on, which can be wider than the space available.
  const Rect keys = ui.allocate_space({g.width, g.height});
  out.response = ui.interact(keys, config.focus_id, toolkit::Sense::click_and_drag());
  out.response.widget_info(
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Other, ui.is_enabled(), std::string(config.texts.surface)));

  // The clip reaches 12 beyond the keys to leave room for the shadow and the focus ring.
  toolkit::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(keys.expand(12.0f)));
  painter.rect_filled(keys.translate({0.0f, 10.0f}).expand2({8.0f, 5.0f}), radius(14),
                      Color32::from_black_alpha(c.dark ? 125 : 34));
  painter.rect_filled(keys, radius(12), lerp_color(c.surface_raised, toolkit::BLACK, 0.08f));
  painter.rect_filled(Rect::from_min_size(keys.min, {keys.width(), 9.0f}), radius(6),
                      lerp_color(c.card, c.violet, 0.1f));

  const KeyPaint paint{config.snapshot,     config.hints, c, config.show_note_labels, config.show_keyboard_hints,
                       config.reduce_motion};
  // White keys go first and black keys second. A single pass in note order would let a white key
  // cover part of the black key before it.
  for (int pass = 0; pass < 2; ++pass) {
    for (const KeyRect& k : g.keys) {
      if (k.black == pass) paint_key(ui, painter, keys.min, k, config.focus_id, paint);
    }
  }

  toolkit::Context& ctx = ui.ctx();
  for (const KeyRect& k : g.keys) {
    const KeyboardKey& s = config.snapshot->key(k.note);
    std::string_view state = config.texts.sounding;
    // The order matters: a silent key is idle whatever its other fields say, and held wins over
    // sustained, as in paint_key.
    if (s.state == KeyDrawState::Silent) {
      state = config.texts.idle;
    } else if (s.held != 0) {
      state = config.texts.held;
    } else if (s.state == KeyDrawState::Sustained) {
      state = config.texts.sustained;
    }
    toolkit::WidgetInfo info = toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Other, ui.is_enabled(),
                                                             std::string(config.texts.key) + " " + note_name(k.note));
    info.state = std::string(state);
    ctx.accessibility_node(config.focus_id.with("key-semantics").with(k.note),
                           Rect::from_min_size({keys.min.x + k.x, keys.min.y}, {k.width, k.height}), std::move(info));
  }

  const toolkit::InputState& input = ctx.input();
  const bool pointer_gone = std::any_of(input.events.begin(), input.events.end(), [](const toolkit::Event& e) {
    return std::holds_alternative<toolkit::event::PointerGone>(e);
  });
  // If one of these conditions fails, the capture ends in this frame and a held note is released
  // below. A focus change counts as well, so a press in the frame that brings the focus back
  // starts no note.
  const bool allowed = input.focused && !input.focus_changed && !pointer_gone &&
                       !input.key_pressed(toolkit::Key::Escape) && ui.is_enabled();
  ContextFlagMemory memory(ctx);
  // The button may have gone down elsewhere, so the press must also belong to this keyboard.
  const bool pressed_now = input.pointer.primary_pressed() && out.response.is_pointer_button_down_on();
  // Runs whether or not there is a press, because this call is also what clears the stored flag
  // when a drag ends.
  const bool captured =
      update_pointer_capture(memory, config.focus_id.with("primary-pointer-capture").value(), allowed,
                             input.pointer.primary_down(), out.response.is_pointer_button_down_on(), pressed_now);
  if (pressed_now && captured) out.response.request_focus();
  if (out.response.has_focus()) {
    painter.rect_stroke(keys.expand(3.0f), radius(12), Stroke(2.0f, c.violet));
  }

  std::optional<std::uint8_t> hit;
  std::optional<float> y;
  // A pointer outside the keyboard leaves hit empty, which releases the held note even while the
  // capture lasts.
  if (captured && input.pointer.latest_pos && keys.contains(*input.pointer.latest_pos)) {
    const Pos2 p = *input.pointer.latest_pos;
    y = p.y - keys.min.y;
    hit = hit_key(g, p.x - keys.min.x, *y);
  }
  std::uint8_t& held_flag = *config.pointer.held;
  std::uint8_t& held_note = *config.pointer.note;
  // Staying on the same key sends nothing, so a resting pointer does not strike the note again.
  if (hit && held_flag != 0 && held_note == *hit) return out;
  // The old note ends before the new one starts: a drag from 60 to 62 pushes off 60, then on 62.
  // Without a hit only the release is sent, so a frame adds at most two events.
  if (held_flag != 0) {
    out.events.push(pack_key_event(true, held_note, 0.0f));
    held_flag = 0;
  }
  if (hit) {
    out.events.push(pack_key_event(false, *hit, key_press_velocity(y, g.height)));
    held_flag = 1;
    // Has meaning only while the flag is 1; a release clears the flag and leaves the old note
    // here.
    held_note = *hit;
  }
  return out;
}

}  // namespace tambrelo
