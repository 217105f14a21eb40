/*
 * Drives the toolkit's frame: begin_pass turns raw window input in physical pixels into InputState
 * in points and resets the per-pass records, the caller's code draws, and end_frame settles focus
 * and popups and gathers the result into a FullOutput. run wraps the pair and repeats the pass
 * while a discard is asked for and the pass limit allows it. The repaint fields and viewport
 * identity are guarded by repaint_mutex and the pass counter is atomic; the rest of the state
 * belongs to the main thread. Tessellation turns the shapes into primitives as a separate step.
 */
#include "context/context_impl.hpp"

#include "tambrelo/toolkit/region.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr float kLinePoints = 50.0f;  // one wheel line scrolls this far

// A missing, infinite, NaN, zero or negative scale yields the fallback; other values are clamped,
// so 0.02 becomes 0.1 and 40 becomes 16. Later code divides by the scale, so it must stay above
// zero.
float sane_scale(std::optional<float> v, float fallback) {
  if (!v || !std::isfinite(*v) || *v <= 0.0f) {
    return fallback;
  }
  return std::clamp(*v, 0.1f, 16.0f);
}

}  // namespace

// Resolves the theme by the same rule as theme(), dark when the system has not reported one. Both
// style pointers start out set and set_style_of refuses null, so the dereference holds.
const Style& Context::Impl::current_style() const {
  Theme t = preference == ThemePreference::Dark    ? Theme::Dark
            : preference == ThemePreference::Light ? Theme::Light
                                                   : system_theme.value_or(Theme::Dark);
  return t == Theme::Dark ? *dark_style : *light_style;
}

Context::Context() : impl_(std::make_unique<Impl>()) {}

Context::~Context() = default;

namespace {

// The rectangle in physical pixels, converted to points.
std::optional<Rect> rect_in_points(const std::optional<Rect>& r, float ppp) {
  if (!r) {
    return std::nullopt;
  }
  return Rect(r->min / ppp, r->max / ppp);
}

}  // namespace

void Context::begin_frame(RawInput raw) { begin_pass(std::move(raw), true); }

// Must alternate with end_frame, which the invariant enforces through in_frame. Events are
// converted to points before the pointer step reads them, and that step runs while last_pass still
// describes what was on screen.
void Context::begin_pass(RawInput raw, bool first_pass) {
  Impl& m = *impl_;
  TAMBRELO_INVARIANT(!m.in_frame, "a frame was begun inside another frame");
  m.cumulative_pass_nr.fetch_add(1, std::memory_order_relaxed);
  if (first_pass) {
    ++m.frame_nr;
    m.pass_index = 0;
  } else {
    ++m.pass_index;
    // The first pass used the frame's events up.
    raw.events.clear();
  }

  // Scale and screen.
  m.native_pixels_per_point = sane_scale(raw.native_pixels_per_point, m.native_pixels_per_point);
  // With a native scale of 2 and a zoom of 1.5 this is 3, so a screen of 1920 by 1080 pixels
  // measures 640 by 360 points.
  float ppp = m.native_pixels_per_point * m.zoom;
  if (raw.screen_size_px && raw.screen_size_px->is_finite()) {
    m.screen_size_px = {std::max(raw.screen_size_px->x, 0.0f), std::max(raw.screen_size_px->y, 0.0f)};
  }
  if (raw.system_theme) {
    m.system_theme = raw.system_theme;
  }

  // Time: the given instant, else one predicted step on.
  float predicted = std::isfinite(raw.predicted_dt) && raw.predicted_dt > 0.0f ? raw.predicted_dt : 1.0f / 60.0f;
  // The given time is taken even if it runs backwards; only the step below guards against that.
  double time = raw.time && std::isfinite(*raw.time) ? *raw.time : m.last_time.value_or(0.0) + predicted;
  // A first pass, or a time that has not advanced, gets the predicted step, so dt is never zero or
  // negative. A repeated pass that carries the same instant takes this path: last_time already
  // equals it.
  float dt = m.last_time && time > *m.last_time ? static_cast<float>(time - *m.last_time) : predicted;
  m.last_time = time;

  InputState& in = m.input;
  in.viewport_id = raw.viewport_id;
  in.pixels_per_point = ppp;
  in.screen_rect = Rect({0.0f, 0.0f}, m.screen_size_px / ppp);
  in.time = time;
  in.unstable_dt = dt;
  in.predicted_dt = predicted;
  in.modifiers = raw.modifiers;
  in.focused = raw.focused;
  in.focus_changed = false;
  in.viewport = raw.viewport;
  in.viewport.inner_rect = rect_in_points(raw.viewport.inner_rect, ppp);
  in.viewport.outer_rect = rect_in_points(raw.viewport.outer_rect, ppp);
  // From here the one-pass fields are cleared. Held keys and the latest pointer position are left
  // alone, as they carry over between passes.
  in.scroll_delta = {};
  in.pointer.delta = {};
  in.pointer.pressed.fill(false);
  in.pointer.released.fill(false);
  in.pointer.clicked.fill(false);
  in.pointer.double_clicked.fill(false);
  in.pointer.release_pos.reset();
  in.events.clear();
  in.events.reserve(raw.events.size());
  // Saved before the pointer step below, which can change latest_pos; the pass's movement is the
  // difference between the two.
  std::optional<Pos2> previous_pos = in.pointer.latest_pos;
  for (Event& e : raw.events) {
    std::visit(
        [&](auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, event::PointerMoved>) {
            // Rewritten in place, so both the pointer step and user code reading in.events see
            // points.
            ev.pos = ev.pos / ppp;
          } else if constexpr (std::is_same_v<T, event::PointerButton>) {
            ev.pos = ev.pos / ppp;
          } else if constexpr (std::is_same_v<T, event::MouseWheel>) {
            // At 2 pixels per point, a wheel delta of 20 pixels scrolls 10 points and a delta of 3
            // lines scrolls 150; a page is the height of the screen. The event itself keeps its
            // own unit, and only scroll_delta is in points.
            float scale = ev.unit == MouseWheelUnit::Point  ? 1.0f / ppp
                          : ev.unit == MouseWheelUnit::Line ? kLinePoints
                                                            : in.screen_rect.height();
            in.scroll_delta += ev.delta * scale;
          } else if constexpr (std::is_same_v<T, event::Key>) {
            in.keys_down[static_cast<std::size_t>(ev.key)] = ev.pressed;
          } else if constexpr (std::is_same_v<T, event::WindowFocused>) {
            in.focused = ev.focused;
            in.focus_changed = true;
            // Releases that happen while another window has focus may never arrive, so held keys
            // are dropped here or they would seem stuck down. Events are handled in order, so a
            // press later in the list counts again.
            if (!ev.focused) {
              in.keys_down.fill(false);
            }
          }
        },
        e);
    in.events.push_back(std::move(e));
  }
  // What happened to the pointer is news only to the pass that saw the events.
  m.pointer.begin_frame();
  // Presses, releases, clicks and drags, against the widgets of the last pass.
  detail::process_pointer_events(m, in);
  // Without a position both before and after, the delta stays zero, so a pointer that has just
  // entered does not appear to jump.
  if (previous_pos && in.pointer.latest_pos) {
    in.pointer.delta = *in.pointer.latest_pos - *previous_pos;
  }
  {
    // This frame answers every request made before it.
    std::lock_guard lock(m.repaint_mutex);
    m.viewport_id = raw.viewport_id;
    // A later pass leaves the value alone, so a request made by another thread between two passes
    // still reaches the next end_frame.
    if (first_pass) {
      m.repaint_requested = kNoRepaint;
    }
  }

  // Fonts at this frame's scale.
  if (m.pending_fonts) {
    // Swapped between passes, before any text of this one is laid out, so a pass does not mix two
    // sets of definitions.
    m.fonts.set_definitions(std::move(*m.pending_fonts));
    m.pending_fonts.reset();
  }
  m.fonts.begin_frame(ppp, m.current_style().visuals.text_rendering);

  m.memory.begin_frame(m.frame_nr, time);
  m.graphics.clear();
  // The background is the bottom layer and covers the screen.
  m.graphics.list(LayerId::background());
  m.this_pass.clear();
  m.this_pass.areas.push_back({LayerId::background(), in.screen_rect});
  m.focus.begin_pass();
  m.open_popup_shown = false;
  m.popup_opened_this_pass = false;
  m.platform = PlatformOutput{};
  m.access.clear();
  m.discard_reasons.clear();
  m.imgui.begin_frame(in, m.fonts, m.current_style().font_of(TextStyle::Body));
  m.in_frame = true;
}

// The order matters: focus, atlas and discard checks may each call request_repaint, so they all
// come before the block that reads and resets the requested delay.
FullOutput Context::end_frame() {
  Impl& m = *impl_;
  TAMBRELO_INVARIANT(m.in_frame, "a frame was ended that was not begun");
  std::vector<ClippedShape> drawn_by_library = m.imgui.end_frame();

  // Keyboard focus moves with the keys nobody took; popups not shown close.
  detail::resolve_focus(m);
  if (m.focus.focused != m.focus.focused_at_begin) {
    // What was drawn shows the old focus.
    request_repaint();
  }
  // A popup stays open only if it is shown again in every pass; the one just opened is spared
  // because its code may have run before the opening.
  if (m.open_popup && !m.open_popup_shown && !m.popup_opened_this_pass) {
    m.open_popup.reset();
  }
  m.this_pass.layer_order = m.graphics.layer_order();
  // This record becomes what the next pass tests pointer events against. The clear after the move
  // puts this_pass back into a known state.
  m.last_pass = std::move(m.this_pass);
  m.this_pass.clear();

  FullOutput out;
  out.shapes = m.graphics.drain();
  // Appended after the toolkit's own layers, so these shapes come last in the list.
  out.shapes.insert(out.shapes.end(), std::make_move_iterator(drawn_by_library.begin()),
                    std::make_move_iterator(drawn_by_library.end()));
  if (m.fonts.atlas().overflowed()) {
    // Glyphs that found no room are missing; the next frame starts a new atlas.
    request_repaint();
  }
  if (auto atlas = m.fonts.take_atlas_delta()) {
    out.textures_delta.set.emplace_back(kFontTexture, std::move(*atlas));
  }
  out.textures_delta.append(m.textures->take_delta());
  out.pixels_per_point = m.input.pixels_per_point;
  out.cumulative_pass_nr = m.cumulative_pass_nr.load(std::memory_order_relaxed);
  out.platform_output = std::move(m.platform);
  // Copied rather than moved, since the pass limit check below and discard_requested still read
  // the original.
  out.platform_output.discard_reasons = m.discard_reasons;
  out.platform_output.completed_passes = 1;
  out.accessibility = std::move(m.access);
  m.platform = PlatformOutput{};
  m.access.clear();
  // pass_index counts from zero: with a limit of 2, the second pass has index 1, and 1 + 1 reaches
  // the limit.
  if (!m.discard_reasons.empty() && m.pass_index + 1 >= kMaxPasses) {
    // The last pass cannot be thrown away; the next frame gets another go.
    request_repaint();
  }

  m.fonts.end_frame();
  m.memory.collect_idle();
  {
    std::lock_guard lock(m.repaint_mutex);
    // Read and reset under one lock, so a request from another thread cannot fall between the two
    // and be lost.
    out.repaint_delay = m.repaint_requested;
    m.repaint_requested = kNoRepaint;
  }
  m.in_frame = false;
  return out;
}

FullOutput Context::run(RawInput input, const std::function<void(Context&)>& ui) {
  // Copied before the input is moved away: a repeated pass needs the same screen, time and
  // modifiers, but no events, or clicks and typing would take effect twice.
  RawInput later = input;
  later.events.clear();
  begin_pass(std::move(input), true);
  if (ui) {
    ui(*this);
  }
  FullOutput out = end_frame();
  bool discarded = !out.platform_output.discard_reasons.empty();
  // completed_passes starts at 1 from end_frame. With a limit of 2, a discard in the first pass
  // causes one repeat, and the loop then ends even if that repeat asks for another.
  while (discarded && out.platform_output.completed_passes < kMaxPasses) {
    begin_pass(later, false);
    if (ui) {
      ui(*this);
    }
    FullOutput next = end_frame();
    // The picture, cursor, input method and accessibility of the last pass;
    // the effects of the first; every texture change.
    out.shapes = std::move(next.shapes);
    // Appended, not replaced: the first pass's changes were already taken from their sources and
    // would not be reported again.
    out.textures_delta.append(std::move(next.textures_delta));
    out.pixels_per_point = next.pixels_per_point;
    // The sooner of the two wins, so a repaint asked for in the discarded pass is still honoured.
    out.repaint_delay = std::min(out.repaint_delay, next.repaint_delay);
    out.cumulative_pass_nr = next.cumulative_pass_nr;
    out.accessibility = std::move(next.accessibility);
    out.platform_output.cursor_icon = next.platform_output.cursor_icon;
    out.platform_output.ime = next.platform_output.ime;
    out.platform_output.completed_passes += 1;
    // Only the newest pass decides whether to go on, while the reasons of all passes pile up in
    // the output.
    discarded = !next.platform_output.discard_reasons.empty();
    for (std::string& r : next.platform_output.discard_reasons) {
      out.platform_output.discard_reasons.push_back(std::move(r));
    }
  }
  return out;
}

// The root region covers the whole screen on the background layer. The callback can run more than
// once per call, as run may repeat the pass.
FullOutput Context::run_ui(RawInput input, const std::function<void(Region&)>& ui) {
  return run(std::move(input), [&](Context& ctx) {
    Region root(ctx, Id::make("root"), LayerId::background(), ctx.screen_rect(), ctx.screen_rect(), ctx.style());
    if (ui) {
      ui(root);
    }
  });
}

bool Context::in_frame() const { return impl_->in_frame; }

std::vector<ClippedPrimitive> Context::tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point) {
  std::vector<ClippedPrimitive> primitives;
  tessellate_into(shapes, pixels_per_point, primitives);
  return primitives;
}

void Context::tessellate_into(const std::vector<ClippedShape>& shapes, float pixels_per_point,
                              std::vector<ClippedPrimitive>& out) {
  Impl& m = *impl_;
  std::uint64_t generation = m.fonts.atlas().generation();
  // A galley is tied to the atlas generation and scale it was laid out with; if either has
  // changed, its text has to be laid out anew.
  auto stale = [&](const ClippedShape& cs) {
    const auto* t = std::get_if<TextShape>(&cs.shape);
    return t && t->galley &&
           (t->galley->atlas_generation != generation || t->galley->pixels_per_point != m.fonts.pixels_per_point());
  };
  // The shapes are copied only when some text is stale; the caller's list is never modified.
  const std::vector<ClippedShape>* source = &shapes;
  std::vector<ClippedShape> refreshed;
  if (std::any_of(shapes.begin(), shapes.end(), stale)) {
    refreshed = shapes;
    for (ClippedShape& cs : refreshed) {
      if (stale(cs)) {
        auto& t = std::get<TextShape>(cs.shape);
        t.galley = m.fonts.layout_single_line(t.galley->text, t.galley->font_id, t.galley->color);
      }
    }
    source = &refreshed;
  }
  const std::array<std::size_t, 2> atlas{m.fonts.atlas().width(), m.fonts.atlas().height()};
  // tessellation_options hands out a mutable reference, so edited options are noticed here, by
  // comparison, and not when they are set.
  if (!m.tessellator || !m.tessellator->made_for(pixels_per_point, m.tessellation, atlas)) {
    m.tessellator.emplace(pixels_per_point, m.tessellation, atlas);
  }
  Tessellator& tessellator = *m.tessellator;
  // The largest mesh of the previous call sizes the buffers of this one.
  tessellator.set_capacity_hint(m.mesh_size_hint[0], m.mesh_size_hint[1]);
  tessellator.tessellate_shapes(*source, out);
  m.mesh_size_hint = tessellator.largest_mesh();
}

TessellationOptions& Context::tessellation_options() { return impl_->tessellation; }

std::uint64_t Context::cumulative_pass_nr() const { return impl_->cumulative_pass_nr.load(std::memory_order_relaxed); }

// Gives 0 for a viewport other than the current one. The lock is needed because begin_pass may be
// writing the identity on the main thread.
std::uint64_t Context::cumulative_pass_nr_for(ViewportId viewport) const {
  {
    std::lock_guard lock(impl_->repaint_mutex);
    if (viewport != impl_->viewport_id) {
      return 0;
    }
  }
  return cumulative_pass_nr();
}

int Context::current_pass_index() const { return impl_->pass_index; }

void Context::request_discard(std::string reason) { impl_->discard_reasons.push_back(std::move(reason)); }

bool Context::discard_requested() const { return !impl_->discard_reasons.empty(); }

// False on the last permitted pass even when a discard was requested, because that pass will be
// shown.
bool Context::will_discard() const { return discard_requested() && impl_->pass_index + 1 < kMaxPasses; }

std::uint64_t Context::frame_nr() const { return impl_->frame_nr; }

const InputState& Context::input() const { return impl_->input; }
InputState& Context::input_mut() { return impl_->input; }
bool Context::consume_key(Modifiers modifiers, Key key) { return impl_->input.consume_key(modifiers, key); }
const ViewportInfo& Context::viewport() const { return impl_->input.viewport; }
double Context::input_time() const { return impl_->input.time; }
Rect Context::screen_rect() const { return impl_->input.screen_rect; }
// Follows a zoom change at once, whereas the input's own scale and screen_rect keep the values
// from the start of the pass.
float Context::pixels_per_point() const { return impl_->native_pixels_per_point * impl_->zoom; }
float Context::native_pixels_per_point() const { return impl_->native_pixels_per_point; }
float Context::zoom_factor() const { return impl_->zoom; }

// Unusable values are ignored. Clamping comes before the comparison, so asking for 20 when the
// zoom is already 10 causes no repaint.
void Context::set_zoom_factor(float zoom) {
  if (!std::isfinite(zoom) || zoom <= 0.0f) {
    return;
  }
  zoom = std::clamp(zoom, 0.1f, 10.0f);
  if (zoom != impl_->zoom) {
    impl_->zoom = zoom;
    request_repaint();
  }
}

void Context::request_repaint() { request_repaint_after(std::chrono::nanoseconds::zero()); }

// May be called from any thread. The callback is copied under the lock but called outside it, so
// it can request a repaint itself without deadlock, and the shared pointer keeps it alive if
// another thread replaces it meanwhile.
void Context::request_repaint_after(std::chrono::nanoseconds delay) {
  Impl& m = *impl_;
  delay = std::max(delay, std::chrono::nanoseconds::zero());
  std::shared_ptr<const std::function<void(const RequestRepaintInfo&)>> callback;
  RequestRepaintInfo info;
  {
    std::lock_guard lock(m.repaint_mutex);
    // The soonest request wins: after 500 ms and then 100 ms, a later 300 ms leaves 100. The
    // callback is told this call's own delay, not the minimum.
    m.repaint_requested = std::min(m.repaint_requested, delay);
    callback = m.repaint_callback;
    info.viewport_id = m.viewport_id;
  }
  info.delay = delay;
  info.current_cumulative_pass_nr = m.cumulative_pass_nr.load(std::memory_order_relaxed);
  if (callback && *callback) {
    (*callback)(info);
  }
}

void Context::request_repaint_after_secs(double seconds) {
  // NaN needs its own test, as it would pass the range check below and make the integer cast
  // undefined.
  if (std::isnan(seconds)) {
    return;
  }
  // Beyond what nanoseconds hold means never.
  if (seconds >= 9.0e9) {
    return;
  }
  // The bound above keeps the product under the 64-bit limit of about 9.22e18; 0.25 seconds
  // becomes 250,000,000 ns, and a negative value becomes zero.
  auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1e9));
  request_repaint_after(ns);
}

// An empty function is wrapped too, which is why the caller tests both the pointer and the
// function; passing one turns notification off.
void Context::set_request_repaint_callback(std::function<void(const RequestRepaintInfo&)> callback) {
  auto shared = std::make_shared<const std::function<void(const RequestRepaintInfo&)>>(std::move(callback));
  std::lock_guard lock(impl_->repaint_mutex);
  impl_->repaint_callback = std::move(shared);
}

Memory& Context::memory() { return impl_->memory; }

std::shared_ptr<const Style> Context::style() const { return style_of(theme()); }

void Context::set_style(std::shared_ptr<const Style> style) { set_style_of(theme(), std::move(style)); }

void Context::set_style(Style style) { set_style(std::make_shared<const Style>(std::move(style))); }

std::shared_ptr<const Style> Context::style_of(Theme theme) const {
  return theme == Theme::Dark ? impl_->dark_style : impl_->light_style;
}

void Context::set_style_of(Theme theme, std::shared_ptr<const Style> style) {
  if (!style) {
    return;
  }
  (theme == Theme::Dark ? impl_->dark_style : impl_->light_style) = std::move(style);
}

void Context::set_style_of(Theme theme, Style style) {
  set_style_of(theme, std::make_shared<const Style>(std::move(style)));
}

ThemePreference Context::theme_preference() const { return impl_->preference; }

void Context::set_theme_preference(ThemePreference preference) {
  if (preference != impl_->preference) {
    Theme before = theme();
    impl_->preference = preference;
    // Compares resolved themes: going from System, resolved to dark, to Dark changes nothing on
    // screen and asks for no repaint.
    if (theme() != before) {
      request_repaint();
    }
  }
}

Theme Context::theme() const {
  switch (impl_->preference) {
    case ThemePreference::Dark: return Theme::Dark;
    case ThemePreference::Light: return Theme::Light;
    case ThemePreference::System: break;
  }
  return impl_->system_theme.value_or(Theme::Dark);
}

std::optional<Theme> Context::system_theme() const { return impl_->system_theme; }

// An unknown theme is ignored, so the last one reported stays in force.
void Context::set_system_theme(std::optional<Theme> theme) {
  if (theme) {
    impl_->system_theme = theme;
  }
}

// Inside a frame the definitions wait for the next begin_pass. Outside one they apply at once, and
// any waiting set is dropped so that it cannot later replace the newer one.
void Context::set_fonts(FontDefinitions definitions) {
  if (impl_->in_frame) {
    impl_->pending_fonts = std::move(definitions);
    request_repaint();
  } else {
    impl_->pending_fonts.reset();
    impl_->fonts.set_definitions(std::move(definitions));
  }
}

// Waiting definitions are reported first, so a caller reads back what it has just set. Don't hold
// the reference across begin_pass, which moves them out.
const FontDefinitions& Context::fonts() const {
  return impl_->pending_fonts ? *impl_->pending_fonts : impl_->fonts.definitions();
}

std::vector<std::pair<std::string, std::string>> Context::font_load_errors() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : impl_->fonts.load_errors()) {
    out.emplace_back(e.font_name, e.message);
  }
  return out;
}

std::shared_ptr<const Galley> Context::layout_single_line(std::string_view text, const FontId& font, Color32 color) {
  return impl_->fonts.layout_single_line(text, font, color);
}

float Context::row_height(const FontId& font) { return impl_->fonts.row_height(font); }

std::size_t Context::font_atlas_glyph_count() const { return impl_->fonts.atlas().block_count(); }

std::array<std::size_t, 2> Context::font_atlas_size() const {
  return {impl_->fonts.atlas().width(), impl_->fonts.atlas().height()};
}

Painter Context::layer_painter(LayerId layer) { return Painter(*this, layer, screen_rect()); }

Painter Context::debug_painter() { return layer_painter(LayerId::debug()); }

GraphicLayers& Context::graphics() { return impl_->graphics; }

TextureHandle Context::load_texture(std::string name, ColorImage image, TextureOptions options) {
  return impl_->textures->alloc(std::move(name), std::move(image), options);
}

TextureManager& Context::textures() { return *impl_->textures; }

}  // namespace tambrelo::toolkit
