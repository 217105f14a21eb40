#pragma once
// For gui tests: a real window on the X server with the OpenGL renderer,
// frames painted from a context and read back top row first, and PNG files
// of them for people to look at.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"

namespace tambrelo::toolkit::test {

struct Rgb {
  int r, g, b;
};

// A read-back pixel against the colour meant there, channel by channel.
inline void expect_rgb_near(Rgb got, Color32 want, std::string_view where, int tolerance) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

struct Picture;

// How far the pixels of a rectangle are from a background colour, summed
// over the channels: how much a text or shape inked it.
long ink(const Picture& px, Rect r, Color32 bg);

// RGBA bytes of a frame, top row first.
// A framebuffer of one RGBA8 colour buffer, for the life of the object;
// needs the context current.
struct Framebuffer {
  unsigned name = 0;
  unsigned color = 0;
  Framebuffer(int width, int height);
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool gl_ok = true;  // OpenGL reported no error while painting and reading
  Rgb at(int x, int y) const;
  // Written opaque; false when the file could not be written.
  bool write_png(const std::string& path) const;
};

// SDL's video subsystem on the X server, started once for the test program
// and kept; false with the cause in error.
bool start_sdl_video(std::string& error);

class GlCapture {
 public:
  // Empty with the cause in error() when there is no display or no OpenGL.
  GlCapture(const char* title, int width, int height);
  ~GlCapture();
  GlCapture(const GlCapture&) = delete;
  GlCapture& operator=(const GlCapture&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  // One frame at scale 1 and the given time, cleared with the panel fill,
  // painted and read back.
  Picture draw(Context& ctx, const std::function<void(Context&)>& ui, double time = 0.0);
  // The same with the frame's input (what the window reports, its pointer
  // and keys), at time 0 unless the input names one.
  Picture draw(Context& ctx, const std::function<void(Context&)>& ui, RawInput input);
  // What the last drawn frame put out besides its pixels (accessibility records).
  const FullOutput& last_output() const { return last_; }
  // A frame that scripted input already ran (a harness's last one), painted
  // after every texture change of the frames before it, oldest first.
  Picture replay(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                 const std::vector<TexturesDelta>& texture_history);
  // The same with every primitive in a paint of its own, so that no two
  // share a draw call: the pixels a frame's draws must keep.
  Picture replay_each(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                      const std::vector<TexturesDelta>& texture_history);
  // A frame painted the way the runner paints, into the renderer's kept
  // framebuffer (only what changed since the last such paint is drawn
  // again), at `size` pixels within the window, and read back; then the
  // same primitives painted whole into the window over a clear and read
  // back: the pixels the kept paint must equal.
  struct KeptPaint {
    Picture kept;
    Picture whole;
  };
  KeptPaint paint_kept(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                       const TexturesDelta& textures, std::array<int, 2> size);
  // A frame painted in place, as the runner paints where the window keeps
  // its back buffer (only what changed since the last such paint is drawn
  // again when `held`), read back without a swap; then the whole paint of
  // the same primitives, the back buffer holding the in-place picture again
  // afterwards.
  KeptPaint paint_in_place(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                           const TexturesDelta& textures, std::array<int, 2> size, bool held);
  // Pixels the last kept paint drew again.
  std::uint64_t repainted_pixels() const { return renderer_->repainted_pixels(); }
  // Draw calls of the renderer's last paint.
  std::size_t draw_calls() const { return renderer_->draw_calls(); }

 private:
  int width_;
  int height_;
  std::string error_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<GlRenderer> renderer_;
  FullOutput last_;
  // The back buffer, put aside by paint_in_place.
  std::unique_ptr<Framebuffer> saved_;

  Picture paint(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                const TexturesDelta& textures, bool each = false);
  Picture read_back(int width, int height, bool swap = true);
  Picture replay(const std::vector<ClippedPrimitive>& primitives, float pixels_per_point, Color32 clear,
                 const std::vector<TexturesDelta>& texture_history, bool each);
};

}  // namespace tambrelo::toolkit::test
