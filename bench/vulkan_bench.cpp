// The Vulkan renderer beside the OpenGL renderer and the software renderer
// on the same machine in the same run (under Xvfb: Mesa's lavapipe and
// llvmpipe, all three on the CPU). A whole frame (build, tessellation,
// submission, present) of the toolkit's busy scene (2,000 shapes and 200
// text runs) and of the kit's heaviest frame at 1280 x 620, in µs per frame
// (mean and 99th percentile), with the processor time per frame of all the
// program's threads, the drivers' included (cpu_us): OpenGL paints as the
// runner does (what changed into its kept framebuffer, copied whole into
// the window), swaps without waiting for the display and finishes each
// frame; Vulkan presents in its mode and waits for the previous frame, one
// in flight; the software renderer paints the window's surface as the
// software host does and updates it. And the upload of a whole font atlas
// in ms, until the device has it. Renderer 0 is OpenGL, 1 Vulkan, 2
// software. Without a display or a device the benchmark reports an error.

#include <SDL.h>
#include <sys/resource.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_frame_input.hpp"

#include "busy_scene.hpp"
#include "kit_heavy_frame.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"
#include "tambrelo/toolkit/gl_present.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/runner.hpp"
#include "tambrelo/toolkit/vulkan_renderer.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 620;

enum RendererKind { kOpenGl = 0, kVulkan = 1, kSoftware = 2 };

// A window with one of the three renderers, painting and presenting frames.
class Target {
 public:
  explicit Target(int kind) {
    const bool vulkan = kind == kVulkan;
    // Once for the program: the X server's window, never SDL's off-screen one.
    static const std::string video = [] {
      if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
      return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? std::string() : std::string(SDL_GetError());
    }();
    if (!video.empty()) {
      error_ = video;
      return;
    }
    if (kind == kOpenGl) request_opengl_attributes();
    Uint32 flags = SDL_WINDOW_SHOWN;
    if (kind == kVulkan) flags |= SDL_WINDOW_VULKAN;
    if (kind == kOpenGl) flags |= SDL_WINDOW_OPENGL;
    window_ =
        SDL_CreateWindow("renderer bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight, flags);
    if (!window_) {
      error_ = SDL_GetError();
      return;
    }
    if (kind == kSoftware) {
      // As the software host: SDL's own framebuffer, the renderer with its options on.
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
      software_ = std::make_unique<raster::SoftwareRenderer>(true);
      if (SDL_GetWindowSurface(window_) == nullptr) error_ = SDL_GetError();
    } else if (vulkan) {
      auto r = VulkanRenderer::create(window_);
      if (!r) {
        error_ = r.error().message;
        return;
      }
      vulkan_ = std::move(*r);
    } else {
      gl_context_ = SDL_GL_CreateContext(window_);
      if (!gl_context_) {
        error_ = SDL_GetError();
        return;
      }
      SDL_GL_MakeCurrent(window_, gl_context_);
      SDL_GL_SetSwapInterval(0);
      auto r = GlRenderer::create();
      if (!r) {
        error_ = r.error().message;
        return;
      }
      gl_ = std::move(*r);
      presenter_ = std::make_unique<GlPresenter>(window_);
    }
  }
  ~Target() {
    vulkan_.reset();
    presenter_.reset();
    gl_.reset();
    if (gl_context_) SDL_GL_DeleteContext(gl_context_);
    if (window_) SDL_DestroyWindow(window_);
  }
  bool ok() const { return error_.empty() && (vulkan_ || gl_ || software_); }
  const std::string& error() const { return error_; }

  void paint(float ppp, const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta) {
    const std::array<std::uint32_t, 2> size{kWidth, kHeight};
    const std::array<float, 4> clear{0.05f, 0.05f, 0.07f, 1.0f};
    if (vulkan_) {
      const auto start = std::chrono::steady_clock::now();
      if (!vulkan_->paint(size, ppp, primitives, delta, clear)) failed_ = true;
      const auto painted = std::chrono::steady_clock::now();
      if (!vulkan_->present()) failed_ = true;
      paint_us_ += std::chrono::duration<double, std::micro>(painted - start).count();
      present_us_ += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - painted).count();
      return;
    }
    if (software_) {
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      if (surface == nullptr || surface->w != kWidth || surface->h != kHeight || surface->pitch != kWidth * 4) {
        failed_ = true;
        return;
      }
      const raster::PixelSurface target(static_cast<std::uint32_t*>(surface->pixels),
                                        static_cast<std::size_t>(kWidth) * kHeight, kWidth, kHeight);
      software_->paint_replacing(target, primitives, delta, ppp);
      if (SDL_UpdateWindowSurface(window_) != 0) failed_ = true;
      return;
    }
    // As the runner paints: in place and copied out where the window can
    // keep its back buffer, else through the kept picture and a swap.
    if (presenter_->copies()) {
      presenter_->present(size, gl_->paint_in_place(size, ppp, primitives, delta, clear, presenter_->holds(size)));
    } else {
      gl_->paint_kept(size, ppp, primitives, delta, clear);
      SDL_GL_SwapWindow(window_);
    }
    repainted_ += static_cast<double>(gl_->repainted_pixels()) / (static_cast<double>(kWidth) * kHeight);
    draws_ += static_cast<double>(gl_->draw_calls());
    glFinish();
  }
  // One whole image into the device, waited for.
  void upload(TextureId id, const ImageDelta& image) {
    if (software_) {
      const std::pair<TextureId, ImageDelta> entry{id, image};  // the copy is counted too
      software_->apply_texture_sets(std::span(&entry, 1));
      return;
    }
    if (vulkan_) {
      vulkan_->set_texture(id, image);
      // A paint of no area waits for what was submitted before it.
      if (!vulkan_->paint({0, 0}, 1.0f, {}, {}, {})) failed_ = true;
      return;
    }
    gl_->set_texture(id, image);
    glFinish();
  }
  bool failed() const { return failed_; }
  // Vulkan: the time in paint (the wait for the previous frame included) and in present.
  double paint_us() const { return paint_us_; }
  double present_us() const { return present_us_; }
  // OpenGL: the frames' shares of the window drawn again, and their draw calls, summed.
  double repainted() const { return repainted_; }
  double draws() const { return draws_; }

 private:
  std::string error_;
  bool failed_ = false;
  double paint_us_ = 0.0;
  double present_us_ = 0.0;
  double repainted_ = 0.0;
  double draws_ = 0.0;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_context_ = nullptr;
  std::unique_ptr<GlRenderer> gl_;
  std::unique_ptr<GlPresenter> presenter_;
  std::unique_ptr<VulkanRenderer> vulkan_;
  std::unique_ptr<raster::SoftwareRenderer> software_;
};

RawInput frame_input(double t) {
  return ::tambrelo::bench::frame_input(t, {static_cast<float>(kWidth), static_cast<float>(kHeight)});
}

// The processor time of every thread of the program, the drivers' included.
double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

void frames(benchmark::State& state, int kind, const std::function<void(Context&)>& ui) {
  const bool vulkan = kind == kVulkan;
  Target target(kind);
  if (!target.ok()) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  Context ctx;
  std::vector<ClippedPrimitive> primitives;
  double t = 0.0;
  auto frame = [&] {
    FullOutput out = ctx.run(frame_input(t += 1.0 / 60.0), ui);
    ctx.tessellate_into(out.shapes, out.pixels_per_point, primitives);
    target.paint(out.pixels_per_point, primitives, out.textures_delta);
  };
  for (int i = 0; i < 3; ++i) frame();  // the font atlas and the areas' sizes
  std::vector<double> micros;
  const double cpu_before = process_cpu_us();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  const double cpu_us = process_cpu_us() - cpu_before;
  if (target.failed()) state.SkipWithError("the renderer failed");
  if (!micros.empty()) state.counters["cpu_us"] = cpu_us / static_cast<double>(micros.size());
  if (kind == kOpenGl && !micros.empty()) {
    state.counters["repainted_share"] = target.repainted() / static_cast<double>(micros.size() + 3);
    state.counters["draw_calls"] = target.draws() / static_cast<double>(micros.size() + 3);
  }
  if (vulkan && !micros.empty()) {
    state.counters["paint_us"] = target.paint_us() / static_cast<double>(micros.size() + 3);
    state.counters["present_us"] = target.present_us() / static_cast<double>(micros.size() + 3);
  }
  std::sort(micros.begin(), micros.end());
  double sum = 0.0;
  for (double m : micros) sum += m;
  state.counters["mean_us"] = micros.empty() ? 0.0 : sum / static_cast<double>(micros.size());
  state.counters["p99_us"] = micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_BusySceneFrame(benchmark::State& state) {
  const auto labels = bench::texts();
  frames(state, static_cast<int>(state.range(0)), [&](Context& c) { bench::paint_scene(c, labels); });
}
BENCHMARK(BM_BusySceneFrame)->ArgName("renderer")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_KitHeaviestFrame(benchmark::State& state) {
  widgets::bench::Heavy heavy;
  frames(state, static_cast<int>(state.range(0)), [&](Context& c) { heavy.show(c); });
}
BENCHMARK(BM_KitHeaviestFrame)->ArgName("renderer")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The context's font atlas as its first frame hands it over.
void BM_FontAtlasUpload(benchmark::State& state) {
  Target target(static_cast<int>(state.range(0)));
  if (!target.ok()) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  Context ctx;
  FullOutput out = ctx.run(frame_input(0.0), [](Context& c) {
    c.layer_painter(LayerId::background())
        .text({10, 10}, Align2::left_top(), "Tambrelo", FontId::proportional(18.0f), WHITE);
  });
  const ImageDelta* atlas = nullptr;
  for (const auto& [id, delta] : out.textures_delta.set) {
    if (id == kFontTexture && delta.is_whole()) atlas = &delta;
  }
  if (atlas == nullptr) {
    state.SkipWithError("the first frame brought no font atlas");
    return;
  }
  for (auto _ : state) target.upload(kFontTexture, *atlas);
  if (target.failed()) state.SkipWithError("the renderer failed");
  state.counters["atlas_texels"] = static_cast<double>(atlas->image.width * atlas->image.height);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(atlas->image.pixels.size() * 4));
}
BENCHMARK(BM_FontAtlasUpload)->ArgName("renderer")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrelo::toolkit
