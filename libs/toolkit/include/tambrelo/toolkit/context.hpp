#pragma once
// The context: one per window. It holds the per-identity memory, the styles of
// both themes and the theme preference, the fonts and their atlas, the
// textures, the frame's layers of shapes and its input, and it turns a frame
// into output for the back ends.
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

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/input.hpp"
#include "tambrelo/toolkit/memory.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/toolkit/style.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/text.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

struct RequestRepaintInfo {
  ViewportId viewport_id = ViewportId::null();
  std::chrono::nanoseconds delay{0};
  std::uint64_t current_cumulative_pass_nr = 0;
};

inline constexpr std::chrono::nanoseconds kNoRepaint = std::chrono::nanoseconds::max();

struct FullOutput {
  TexturesDelta textures_delta;
  std::vector<ClippedShape> shapes;  // in drawing order, points
  float pixels_per_point = 1.0f;
  // When the frame asked for the next one; kNoRepaint when it did not.
  std::chrono::nanoseconds repaint_delay = kNoRepaint;
  // The pass that produced this output.
  std::uint64_t cumulative_pass_nr = 0;
};

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Frame (one pass). begin_frame takes the input, applies font changes and
  // the zoom and starts the layers; end_frame gathers the shapes (those the
  // library underneath drew come last, on top) and the texture changes.
  void begin_frame(RawInput input);
  FullOutput end_frame();
  // begin_frame, the interface, end_frame.
  FullOutput run(RawInput input, const std::function<void(Context&)>& ui);
  bool in_frame() const;
  // Shapes of a frame into clipped primitives at the frame's scale. Text laid
  // out against an atlas that has since been rebuilt is laid out again.
  std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point);
  TessellationOptions& tessellation_options();

  // Counts every pass begun so far (any thread); for a viewport the context
  // does not draw, 0.
  std::uint64_t cumulative_pass_nr() const;
  std::uint64_t cumulative_pass_nr_for(ViewportId viewport) const;
  // Passes of the current frame before this one (0 for the first pass).
  int current_pass_index() const;
  std::uint64_t frame_nr() const;

  // Input of the current frame.
  const InputState& input() const;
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
  std::unique_ptr<Impl> impl_;
};

}  // namespace tambrelo::toolkit
