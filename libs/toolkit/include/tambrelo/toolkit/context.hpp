#pragma once
// The context: one per window. It holds the per-identity memory, the styles of
// both themes and the theme preference, the fonts and their atlas, the
// textures, the frame's layers of shapes and its input, interaction, keyboard
// focus and popups, and it turns a frame into output for the back ends.
//
// A frame is one pass, or two when the first asks for a discard: the second
// pass runs at the same instant over the same pointer and key state but
// without the frame's events, which the first pass used up (so nothing is
// clicked or typed twice). The picture, the cursor, the input-method state
// and the accessibility records are the last pass's; the window commands and
// copied text are the first pass's; texture changes and repaint requests of
// both are kept.
//
// Threads: request_repaint, request_repaint_after and the cumulative pass
// numbers may be read from any thread (the performance actor asks for repaints); every
// other call belongs on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/accessibility.hpp"
#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/memory.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/platform.hpp"
#include "tambrelo/toolkit/response.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/text.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

class Region;

// Passes a frame may run.
inline constexpr int kMaxPasses = 2;

struct RequestRepaintInfo {
  ViewportId viewport_id = ViewportId::null();
  std::chrono::nanoseconds delay{0};
  std::uint64_t current_cumulative_pass_nr = 0;
};

inline constexpr std::chrono::nanoseconds kNoRepaint = std::chrono::nanoseconds::max();

struct FullOutput {
  FullOutput() = default;
  FullOutput(const FullOutput&) = default;
  FullOutput(FullOutput&&) = default;
  FullOutput& operator=(const FullOutput&) = default;
  FullOutput& operator=(FullOutput&&) = default;
  // The shapes' small buffers go to the next frame's paths and meshes.
  ~FullOutput() { detail::give_back_room(shapes); }

  TexturesDelta textures_delta;
  std::vector<ClippedShape> shapes;  // in drawing order, points
  float pixels_per_point = 1.0f;
  // When the frame asked for the next one; kNoRepaint when it did not.
  std::chrono::nanoseconds repaint_delay = kNoRepaint;
  // The pass that produced this output.
  std::uint64_t cumulative_pass_nr = 0;
  PlatformOutput platform_output;
  // Every widget's report, in the order they were drawn.
  std::vector<AccessNode> accessibility;
};

// Where a widget is interacted with: its layer and clip rectangle, whether
// its scope is enabled, and whether the pointer may reach it at all (not in
// a sizing pass).
struct WidgetPlace {
  LayerId layer = LayerId::background();
  Rect clip_rect = Rect::everything();
  bool enabled = true;
  bool pointer = true;
};

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // One pass by hand. begin_frame takes the input, applies font changes and
  // the zoom and starts the layers; end_frame gathers the shapes (those the
  // library underneath drew come last, on top), the texture changes and the
  // platform output. A discard asked for here is reported, not run.
  void begin_frame(RawInput input);
  FullOutput end_frame();
  // A whole frame: its passes, each running the interface.
  FullOutput run(RawInput input, const std::function<void(Context&)>& ui);
  // The same with the interface drawn into a root region that covers the
  // screen on the background layer, in the current style.
  FullOutput run_ui(RawInput input, const std::function<void(Region&)>& ui);
  bool in_frame() const;
  // Shapes of a frame into clipped primitives at the frame's scale. Text laid
  // out against an atlas that has since been rebuilt is laid out again.
  std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point);
  // The same into `out`, whose meshes (a frame's last ones, say) lend their
  // room to the new ones: a runner that keeps them allocates nothing.
  void tessellate_into(const std::vector<ClippedShape>& shapes, float pixels_per_point,
                       std::vector<ClippedPrimitive>& out);
  TessellationOptions& tessellation_options();

  // Counts every pass begun so far (any thread); for a viewport the context
  // does not draw, 0.
  std::uint64_t cumulative_pass_nr() const;
  std::uint64_t cumulative_pass_nr_for(ViewportId viewport) const;
  // Passes of the current frame before this one (0 for the first pass).
  int current_pass_index() const;
  std::uint64_t frame_nr() const;
  // Asks for this pass to be thrown away and the frame run again (a layout
  // that must be measured before it is shown). Only a first pass can be
  // discarded; a request in the last pass asks for another frame instead.
  void request_discard(std::string reason);
  bool discard_requested() const;
  // A discard was requested in this pass and the frame has a pass left.
  bool will_discard() const;

  // Input of the current pass. Keys taken with consume_key are gone for
  // every later reader of the pass.
  const InputState& input() const;
  InputState& input_mut();
  bool consume_key(Modifiers modifiers, Key key);
  const ViewportInfo& viewport() const;
  double input_time() const;
  Rect screen_rect() const;
  float pixels_per_point() const;
  float native_pixels_per_point() const;
  // Points are scaled by the zoom on top of the native scale; a change takes
  // effect with the next frame and asks for one.
  float zoom_factor() const;
  void set_zoom_factor(float zoom);

  // Repaint requests (any thread): the callback learns of each request, and
  // the frame output carries the earliest delay asked for during the frame.
  void request_repaint();
  void request_repaint_after(std::chrono::nanoseconds delay);
  void request_repaint_after_secs(double seconds);
  void set_request_repaint_callback(std::function<void(const RequestRepaintInfo&)> callback);

  Memory& memory();

  // Styles: one per theme; style() is the style of the effective theme.
  std::shared_ptr<const Style> style() const;
  void set_style(std::shared_ptr<const Style> style);
  void set_style(Style style);
  std::shared_ptr<const Style> style_of(Theme theme) const;
  void set_style_of(Theme theme, std::shared_ptr<const Style> style);
  void set_style_of(Theme theme, Style style);
  ThemePreference theme_preference() const;
  void set_theme_preference(ThemePreference preference);
  // The theme in effect: the preference, or the system's theme when it
  // follows the system (dark when the system's is unknown).
  Theme theme() const;
  std::optional<Theme> system_theme() const;
  // What the integration knows of the system's theme before its first frame
  // (each frame's input may update it).
  void set_system_theme(std::optional<Theme> theme);

  // Fonts: new definitions take effect at the next begin_frame (at once when
  // no frame is running).
  void set_fonts(FontDefinitions definitions);
  const FontDefinitions& fonts() const;
  // Fonts of the installed definitions that FreeType refused: name and cause.
  std::vector<std::pair<std::string, std::string>> font_load_errors() const;
  std::shared_ptr<const Galley> layout_single_line(std::string_view text, const FontId& font, Color32 color);
  float row_height(const FontId& font);
  // Glyph images in the atlas right now (for tests and diagnostics).
  std::size_t font_atlas_glyph_count() const;
  std::array<std::size_t, 2> font_atlas_size() const;

  // Interaction of a rectangle under an identity (regions call it).
  Response interact(const WidgetPlace& place, Rect rect, Id id, Sense sense);
  // The topmost interactable layer at a point, as the last pass left them.
  std::optional<LayerId> layer_id_at(Pos2 pos) const;
  // The topmost widget that senses clicks or drags at a point, as the last
  // pass left them (window hit tests ask it).
  std::optional<Id> interactive_widget_at(Pos2 pos) const;
  // The modal area drawn last, as the last pass left them.
  std::optional<LayerId> top_modal_layer() const;
  bool is_top_modal(LayerId layer) const;
  // The layer lies under the topmost modal area: nothing in it reacts.
  bool is_layer_blocked(LayerId layer) const;
  std::optional<Id> dragged_id() const;

  // Keyboard focus. Tab and Shift+Tab move it through the focusable widgets
  // in the order they were drawn, the arrow keys to the nearest one in their
  // direction, Escape drops it; moves take effect at the end of the pass,
  // with the keys nobody consumed. Focus on an identity that no focusable
  // widget showed in a pass is dropped at the end of that pass.
  //
  // A pointer press takes the keys away from the focus, as desktop toolkits
  // do: a click (or a request made while the pointer is in use) only places
  // the focus, which then has no ring, no Enter or Space clicks and no arrow
  // keys, and `focused` and `has_focus` report nothing until Tab makes it
  // keyboard focus again. A text field's focus always has the keys.
  std::optional<Id> focused() const;
  bool has_focus(Id id) const;
  void request_focus(Id id);
  void surrender_focus(Id id);
  // While id has focus, the filter's keys stay with it.
  void set_focus_lock_filter(Id id, EventFilter filter);
  // No keyboard focus move at the end of this pass.
  void cancel_focus_move();
  // A text field has keyboard focus.
  bool wants_keyboard_input() const;
  // Marks id as a text field in this pass; before its interaction, so that
  // Space and Enter on it are not clicks.
  void mark_text_edit(Id id);

  // Popups: one is open at a time; opening another closes it. A popup that
  // is not shown in a pass is closed at its end.
  void open_popup(Id id);
  void close_popup();
  void close_popup(Id id);
  void toggle_popup(Id id);
  bool is_popup_open(Id id) const;
  bool any_popup_open() const;

  // Platform output of the pass.
  void set_cursor_icon(CursorIcon cursor);
  void copy_text(std::string text);
  void send_viewport_cmd(ViewportCommand command);
  void set_ime_output(ImeOutput ime);
  // An accessibility record for something that is not a response.
  void accessibility_node(Id id, Rect rect, WidgetInfo info);

  // Painting.
  Painter layer_painter(LayerId layer);
  Painter debug_painter();
  GraphicLayers& graphics();

  // Textures; a handle frees its texture when the last copy goes.
  TextureHandle load_texture(std::string name, ColorImage image, TextureOptions options);
  TextureManager& textures();

  // The toolkit's own parts reach the rest through src/context/context_impl.hpp.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void begin_pass(RawInput input, bool first_pass);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tambrelo::toolkit
