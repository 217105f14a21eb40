#pragma once
// The Vulkan back end: draws a frame's clipped primitives into the next image
// of the window's swapchain with premultiplied blending (one, one minus
// source alpha) and keeps the textures of the texture deltas. The swapchain
// and the textures are UNORM, so blending works on the stored bytes exactly
// as the OpenGL renderer's does. One frame is in flight: a paint waits for
// the previous frame first. Presentation is mailbox, else immediate, else
// FIFO. A device on the processor under X11 draws into an image of the
// renderer's own instead, copied to the host and shown through the window's
// surface (shared memory), which its swapchain would send through the X
// socket; its "swapchain" figures then describe that image. That image,
// the host's copy and the window's surface keep the last frame: a frame is
// drawn again, copied out and written into the surface only where it
// changed (FrameDamage). Main thread only; the window must outlive the
// renderer.

#include <SDL.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::toolkit {

struct VulkanRendererOptions {
  // The Khronos validation layer with every error it reports handed to
  // on_validation_error (tests); create fails when the layer is missing.
  bool validation = false;
  std::function<void(std::string_view message)> on_validation_error;
};

// A physical device as the choice sees it.
struct VulkanDeviceCandidate {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool can_present = false;  // a graphics queue that presents to the surface, and swapchains
};

// The index of the device to use: among those that can present, a discrete
// GPU, then an integrated, virtual or other device, then a CPU device (so
// that the back end still runs where it is only the fallback); the first of
// a kind wins. -1 when none can present.
int choose_vulkan_device(std::span<const VulkanDeviceCandidate> candidates);

// Mailbox, else immediate, else FIFO (which every device has).
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> available);

// RGBA bytes of a frame, top row first.
struct VulkanFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class VulkanRenderer {
 public:
  // The instance with SDL's surface extensions, the window's surface (the
  // window was made with SDL_WINDOW_VULKAN), the device, the pipeline. Fails
  // with "the Vulkan renderer cannot start: {cause}".
  static Result<std::unique_ptr<VulkanRenderer>> create(SDL_Window* window, VulkanRendererOptions options = {});
  // Waits for the device and releases every Vulkan object; the window stays.
  ~VulkanRenderer();
  VulkanRenderer(const VulkanRenderer&) = delete;
  VulkanRenderer& operator=(const VulkanRenderer&) = delete;

  // Texture sets first, then the primitives (positions and clip rectangles
  // in points times pixels_per_point) over clear_color (premultiplied, 0..1),
  // then the frees. A size without area draws nothing, but the textures
  // still change. The swapchain is rebuilt first when the size differs from
  // its own or it was reported out of date. Fails with "the Vulkan renderer
  // failed: {cause}" when the device does (lost, out of memory).
  Result<void> paint(std::array<std::uint32_t, 2> framebuffer_size_px, float pixels_per_point,
                     const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& textures_delta,
                     std::array<float, 4> clear_color);
  // Shows what the last paint drew; nothing when it drew nothing.
  Result<void> present();
  // The window lost its pixels (exposed, shown, restored, resized): the
  // next present sends it the whole frame, not only what changed.
  void lose_window();
  // What the last paint drew, before it is presented; empty when nothing
  // was drawn or the swapchain's images cannot be read.
  VulkanFrame read_back();

  void set_texture(TextureId id, const ImageDelta& delta);
  void free_texture(TextureId id);
  bool has_texture(TextureId id) const;

  std::string device_name() const;
  VkPhysicalDeviceType device_type() const;
  VkPresentModeKHR present_mode() const;
  VkFormat swapchain_format() const;
  std::array<std::uint32_t, 2> swapchain_extent() const;
  std::uint64_t swapchain_builds() const;
  std::uint64_t frames_presented() const;

  struct State;

 private:
  explicit VulkanRenderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tambrelo::toolkit
