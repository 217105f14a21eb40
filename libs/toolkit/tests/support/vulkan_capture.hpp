#pragma once
// For gui tests: a real window on the X server with the Vulkan renderer
// (Mesa's lavapipe under Xvfb), with the validation layer on and its errors
// kept, frames painted from a context and read back from the swapchain
// before they are presented.

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl_capture.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/vulkan_renderer.hpp"

namespace tambrelo::toolkit::test {

class VulkanCapture {
 public:
  // Empty with the cause in error() when there is no display or no device.
  VulkanCapture(const char* title, int width, int height);
  ~VulkanCapture();
  VulkanCapture(const VulkanCapture&) = delete;
  VulkanCapture& operator=(const VulkanCapture&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  VulkanRenderer& renderer() { return *renderer_; }
  SDL_Window* window() const { return window_; }
  // The validation layer's errors so far; they outlive the renderer.
  const std::vector<std::string>& validation_errors() const { return *errors_; }
  // Releases the renderer (its last errors are still kept).
  void release_renderer() { renderer_.reset(); }

  // One frame at scale 1 and time 0, cleared with the panel fill, painted,
  // read back and presented. A picture of no pixels when it could not be read.
  Picture draw(Context& ctx, const std::function<void(Context&)>& ui);
  // Paints the given frame over an opaque clear colour, reads it back and presents it.
  Picture paint(std::array<std::uint32_t, 2> size_px, float pixels_per_point,
                const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& delta, Color32 clear);

 private:
  int width_;
  int height_;
  std::string error_;
  SDL_Window* window_ = nullptr;
  std::shared_ptr<std::vector<std::string>> errors_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<VulkanRenderer> renderer_;
};

}  // namespace tambrelo::toolkit::test
