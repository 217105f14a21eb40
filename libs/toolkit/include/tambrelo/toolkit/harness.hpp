#pragma once
// A headless context for tests: an injected clock, scripted input in points,
// and capture of each frame's shapes, meshes and texture changes. No window
// and no display are needed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"

namespace tambrelo::toolkit {

struct HarnessOptions {
  Vec2 screen_size{800.0f, 600.0f};  // points
  float pixels_per_point = 1.0f;     // native scale
  double start_time = 0.0;           // seconds
  std::optional<Theme> system_theme;
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});

  Context& ctx() { return *ctx_; }
  std::shared_ptr<Context> shared_ctx() { return ctx_; }

  // The clock the frames read.
  double time() const { return time_; }
  void set_time(double seconds) { time_ = seconds; }
  void advance(double seconds) { time_ += seconds; }

  // Scripted input for the next frame; positions in points.
  void move_pointer(Pos2 pos);
  void press(PointerButton button = PointerButton::Primary);
  void release(PointerButton button = PointerButton::Primary);
  void click(Pos2 pos, PointerButton button = PointerButton::Primary);
  void pointer_gone();
  void scroll(Vec2 delta_points);
  void key_press(Key key, Modifiers modifiers = {}, bool repeat = false);
  void key_release(Key key, Modifiers modifiers = {});
  void key_tap(Key key, Modifiers modifiers = {});
  void type_text(std::string text);
  void composition(event::Composition::Kind kind, std::string text = {});
  void push_copy() { push(event::Copy{}); }
  void push_cut() { push(event::Cut{}); }
  void push_paste(std::string text) { push(event::Paste{std::move(text)}); }
  void set_focused(bool focused);
  void set_modifiers(Modifiers modifiers) { modifiers_ = modifiers; }
  void set_screen_size(Vec2 points) { options_.screen_size = points; }
  void set_native_pixels_per_point(float ppp) { options_.pixels_per_point = ppp; }
  void set_system_theme(std::optional<Theme> theme) { options_.system_theme = theme; }
  // What the window reports about itself from now on; rectangles in points.
  void set_viewport(ViewportInfo info) { viewport_ = info; }
  // A close request from the window system, for the next frame.
  void request_close() { ++close_requests_; }

  // One frame with the queued input; the queue is emptied.
  const FullOutput& run(const std::function<void(Context&)>& ui);
  // The same with the interface drawn into the root region.
  const FullOutput& run_ui(const std::function<void(Region&)>& ui);

  // Captures of the last frame.
  const FullOutput& output() const { return output_; }
  const std::vector<ClippedShape>& shapes() const { return output_.shapes; }
  const TexturesDelta& textures_delta() const { return output_.textures_delta; }
  // The last frame's shapes tessellated at its scale.
  const std::vector<ClippedPrimitive>& primitives();
  // Every frame's texture changes, oldest first.
  const std::vector<TexturesDelta>& texture_history() const { return texture_history_; }
  std::size_t frame_count() const { return texture_history_.size(); }

 private:
  void push(Event e);
  RawInput take_input();
  const FullOutput& keep(FullOutput out);

  HarnessOptions options_;
  std::shared_ptr<Context> ctx_;
  double time_;
  Modifiers modifiers_;
  bool focused_ = true;
  std::optional<Pos2> pointer_;
  ViewportInfo viewport_;
  std::size_t close_requests_ = 0;
  std::vector<Event> pending_;  // positions in points
  FullOutput output_;
  std::optional<std::vector<ClippedPrimitive>> primitives_;
  std::vector<TexturesDelta> texture_history_;
};

}  // namespace tambrelo::toolkit
