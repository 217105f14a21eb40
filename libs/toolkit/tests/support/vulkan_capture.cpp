/*
 * Opens a Vulkan window and turns one frame of a context into a Picture. draw() runs the ui,
 * tessellates its shapes and passes them to paint(), which renders, reads back and then presents.
 * Both need ok() to be true, since they use the renderer unchecked.
 */
#include "vulkan_capture.hpp"

#include <cstdlib>

namespace tambrelo::toolkit::test {

VulkanCapture::VulkanCapture(const char* title, int width, int height) : width_(width), height_(height) {
  if (!start_sdl_video(error_)) {
    return;
  }
  window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (!window_) {
    error_ = SDL_GetError();
    return;
  }
  VulkanRendererOptions options;
  options.validation = true;
  // The callback holds its own share of the vector, so messages that arrive while the renderer is
  // being torn down still have a place to go.
  options.on_validation_error = [errors = errors_](std::string_view message) { errors->emplace_back(message); };
  auto renderer = VulkanRenderer::create(window_, std::move(options));
  if (!renderer) {
    error_ = renderer.error().message + " (scripts/deps.sh installs mesa-vulkan-drivers and vulkan-validationlayers)";
    return;
  }
  renderer_ = std::move(*renderer);
}

VulkanCapture::~VulkanCapture() {
  // The renderer goes before the window it draws to; left to member destruction, it would outlive
  // the window.
  renderer_.reset();
  if (window_) {
    SDL_DestroyWindow(window_);
  }
}

Picture VulkanCapture::paint(std::array<std::uint32_t, 2> size_px, float ppp,
                             const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta,
                             Color32 clear) {
  Result<void> painted =
      renderer_->paint(size_px, ppp, primitives, delta, {clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1.0f});
  VulkanFrame frame = renderer_->read_back();
  Result<void> shown = renderer_->present();
  // Here gl_ok stands for the Vulkan results: true only when both painting and presenting
  // succeeded.
  Picture pic{static_cast<int>(frame.width), static_cast<int>(frame.height), std::move(frame.rgba),
              painted.has_value() && shown.has_value()};
  return pic;
}

Picture VulkanCapture::draw(Context& ctx, const std::function<void(Context&)>& ui) {
  RawInput raw;
  raw.screen_size_px = Vec2{static_cast<float>(width_), static_cast<float>(height_)};
  raw.native_pixels_per_point = 1.0f;
  raw.time = 0.0;
  FullOutput out = ctx.run(raw, ui);
  auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
  return paint({static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)}, out.pixels_per_point,
               primitives, out.textures_delta, ctx.style()->visuals.panel_fill);
}

}  // namespace tambrelo::toolkit::test
