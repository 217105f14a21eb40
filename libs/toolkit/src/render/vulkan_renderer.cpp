/*
 * Draws the toolkit's clipped triangle meshes into an SDL window with Vulkan, one frame in flight
 * at a time. A paint waits for the previous submission, secures a target image of the right size,
 * uploads texels, fills mapped vertex and index buffers, records the draws and submits them; a
 * present then shows the image left in drawn_image. Usually that image comes from a swapchain, but
 * a CPU device under X11 draws into a single image of its own, copies it to the readback buffer
 * and shows it through SDL's window surface. That second route redraws and copies only damaged
 * rectangles, so whatever spoils the kept pixels must make the damage tracker forget. Painting,
 * reading back and setting a texture share one command buffer and fence, so each waits on the
 * fence before recording.
 */
#include "tambrelo/toolkit/vulkan_renderer.hpp"

#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "tambrelo/base/loaded_libraries.hpp"
#include "tambrelo/toolkit/frame_damage.hpp"

#include "render/shaders/mesh_frag.h"
#include "render/shaders/mesh_vert.h"

// Vulkan's structures are written {sType} with the rest zeroed, as its
// headers intend.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tambrelo::toolkit {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// Each texture takes one descriptor set. When the newest pool has no room for another,
// create_texture opens a further pool of this size, so the number of textures is not capped here.
constexpr std::uint32_t kSetsPerPool = 256;

// A code that is not listed comes out as its number, so an unfamiliar driver result can still be
// looked up from the message.
std::string result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    default: break;
  }
  return fmt::format("VkResult {}", static_cast<int>(r));
}

std::string call_failed(const char* call, VkResult r) { return fmt::format("{} failed ({})", call, result_name(r)); }

// For errors on the way through create; failed below is for errors once the renderer is running.
Error cannot_start(std::string_view cause) { return Error{fmt::format("the Vulkan renderer cannot start: {}", cause)}; }
Error failed(std::string_view cause) { return Error{fmt::format("the Vulkan renderer failed: {}", cause)}; }

// A lower rank is better. Software devices come last, so they are chosen only when no hardware
// device can present.
int device_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 2;
    default: return 1;  // integrated, virtual, other
  }
}

VkFilter vk_filter(TextureFilter f) { return f == TextureFilter::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }

// ClampToEdge leaves the switch for the last return, so that a value outside the enumeration also
// gets a defined address mode.
VkSamplerAddressMode vk_wrap(TextureWrapMode w) {
  switch (w) {
    case TextureWrapMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case TextureWrapMode::MirroredRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case TextureWrapMode::ClampToEdge: break;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Counts the halvings of the longer side down to 1. For 300 x 200 the side runs 300, 150, 75, 37,
// 18, 9, 4, 2, 1, which gives 9 levels; a side of 0 or 1 gives 1.
std::uint32_t mip_levels(std::uint32_t w, std::uint32_t h) {
  std::uint32_t levels = 1;
  for (std::uint32_t side = std::max(w, h); side > 1; side >>= 1) ++levels;
  return levels;
}

// Plain handles without a destructor: a copy names the same Vulkan objects. At any time one place
// should own them, either the textures map or the retired list, and only State::destroy frees
// them.
struct Texture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  // The pool that the set came from, not owned by the texture; Vulkan needs it to take the set
  // back.
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 1;
};

// A host-visible buffer, mapped for its whole life.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Changes whenever ensure_buffer replaces the buffer, so no pointer derived from it may be kept
  // across that call.
  void* mapped = nullptr;
  // The size the buffer was created with, not what a frame currently uses of it.
  VkDeviceSize size = 0;
};

struct SwapImage {
  // Owned by the swapchain unless memory is set, in which case destroy_swapchain_images destroys
  // it as well.
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // only for an image of ours (shown through the window's surface)
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkSemaphore rendered = VK_NULL_HANDLE;  // waited by the present of this image
};

// Vulkan calls this from inside the API call that caused the message. Warnings arrive too, because
// the messenger subscribes to them, but only errors are passed on to the sink.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The address of options.on_validation_error inside State, handed over in create. An empty
  // function there is valid and means nobody listens.
  auto* sink = static_cast<std::function<void(std::string_view)>*>(user);
  if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 && sink && *sink && data && data->pMessage) {
    (*sink)(data->pMessage);
  }
  // VK_TRUE would ask the layer to abort the call that raised the message.
  return VK_FALSE;
}

}  // namespace

// Returns an index into candidates, or -1 when none can present. The comparison is strict, so of
// two devices of equal rank the first listed wins. With a CPU device, an integrated one and a
// discrete one that cannot present, best goes from 0 to 1 and stays there.
int choose_vulkan_device(std::span<const VulkanDeviceCandidate> candidates) {
  int best = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].can_present) continue;
    if (best < 0 || device_rank(candidates[i].type) < device_rank(candidates[static_cast<std::size_t>(best)].type)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Prefers the modes that do not make the renderer wait for the display: mailbox replaces a queued
// image without tearing, immediate may tear. FIFO needs no search, since Vulkan requires every
// presentable surface to support it.
VkPresentModeKHR choose_present_mode(std::span<const VkPresentModeKHR> available) {
  for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
    if (std::find(available.begin(), available.end(), wanted) != available.end()) return wanted;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Owns every Vulkan object of the renderer. A null handle means not made yet, and release relies
// on that to clean up a State that create abandoned halfway. It lives on the heap and must not
// move, since the debug messenger keeps a pointer into it.
struct VulkanRenderer::State {
  VulkanRendererOptions options;
  SDL_Window* window = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  // Cached at creation, so that memory_type can choose a heap without asking the driver each time.
  VkPhysicalDeviceMemoryProperties memory_properties{};
  // One family that both draws and presents, which is why images never need a transfer of queue
  // ownership.
  std::uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // Either 8-bit UNORM order, BGRA or RGBA. The render passes and the pipeline are built for it,
  // so it must not change after create.
  VkSurfaceFormatKHR format{};
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  // For swapchain images. The pipeline is created against this pass and also used inside copy_pass
  // and keep_pass, which Vulkan allows only while the three stay compatible in format and sample
  // count.
  VkRenderPass render_pass = VK_NULL_HANDLE;
  // A device on the processor under X11: Mesa's window system layer sends
  // such a device's frames through the X socket (a frame of 1280 x 620 in
  // fifteen requests, about 85 ms under load), where the window's own
  // surface goes through shared memory. Frames are then drawn into an image
  // of ours (left for a copy by copy_pass), copied to the host and shown
  // through the window's surface; nothing is presented through a swapchain.
  bool host_present = false;
  VkRenderPass copy_pass = VK_NULL_HANDLE;
  // The same over what the image holds, for a frame drawn again only where
  // it changed: the image, the host's copy and the window's surface all
  // keep the last frame.
  VkRenderPass keep_pass = VK_NULL_HANDLE;
  // Used only on the host_present route. It must forget whenever the kept image or readback buffer
  // is replaced, or when textures change, as otherwise stale pixels would be taken for current
  // ones.
  FrameDamage damage;
  std::vector<DamageRect> changed;  // of the frame drawn and not yet shown
  // While true, the rectangles in changed are not consulted and the whole image is drawn, copied
  // out and shown.
  bool changed_whole = true;
  void* shown_pixels = nullptr;  // the window surface's pixels the last frame went into
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;  // signalled when the last submission is done
  // One is enough: the submission that waits on it has finished, as the fence shows, before paint
  // acquires again.
  VkSemaphore acquired = VK_NULL_HANDLE;
  std::vector<VkDescriptorPool> descriptor_pools;

  // Null on the host_present route and while the window has no area.
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // The real size of the images, which the surface may dictate; it can differ from built_for.
  VkExtent2D extent{0, 0};
  // The size that paint asked for, not the size obtained. If 800 x 600 is asked and the surface
  // insists on 801 x 600, the next paint at 800 x 600 still matches and does not rebuild.
  std::array<std::uint32_t, 2> built_for{0, 0};
  // Set when an acquire or a present reports that the swapchain no longer fits; the next paint
  // then rebuilds it even at an unchanged size.
  bool swapchain_stale = false;
  bool readable = false;  // the swapchain's images can be copied out
  std::vector<SwapImage> images;

  // The readback buffer has two users: on the host_present route it keeps the last frame between
  // paints, and on the swapchain route read_back fills it on demand.
  Buffer staging, vertices, indices, readback;
  std::unordered_map<TextureId, Texture, TextureIdHash> textures;
  // Freed while a submission may still use them; destroyed once it is done.
  std::vector<Texture> retired;

  // On the host_present route this is index 0 whenever it is set, as there is a single image.
  std::optional<std::uint32_t> drawn_image;  // acquired, drawn and not yet presented
  std::uint64_t builds = 0;
  std::uint64_t presented = 0;

  // Also runs when create returns early, which is how a half-built renderer is freed.
  ~State() { release(); }

  void release();
  void destroy(Texture& t);
  void destroy(Buffer& b);
  void destroy_swapchain_images();
  Result<void> wait_idle_frame();
  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const;
  Result<void> ensure_buffer(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage);
  Result<void> create_device_objects();
  Result<void> build_swapchain(std::array<std::uint32_t, 2> size_px);
  Result<void> build_host_image(VkExtent2D size);
  Result<void> show_on_window();
  Result<Texture> create_texture(std::uint32_t w, std::uint32_t h, const TextureOptions& options);
  void record_upload(TextureId id, const ImageDelta& delta, VkDeviceSize& staging_at);
  Result<void> submit(bool with_image);
  void record_draw(std::array<std::uint32_t, 2> size_px, float ppp, const std::vector<ClippedPrimitive>& primitives,
                   std::array<float, 4> clear_color);
};

// The GPU must be done with the texture. Everything made from the image goes before the image and
// its memory, and the reset to an empty Texture makes a second call harmless.
void VulkanRenderer::State::destroy(Texture& t) {
  // Needs the pool to be still alive and created with the flag that lets sets be freed one by one.
  if (t.set != VK_NULL_HANDLE) vkFreeDescriptorSets(device, t.pool, 1, &t.set);
  if (t.sampler != VK_NULL_HANDLE) vkDestroySampler(device, t.sampler, nullptr);
  if (t.view != VK_NULL_HANDLE) vkDestroyImageView(device, t.view, nullptr);
  if (t.image != VK_NULL_HANDLE) vkDestroyImage(device, t.image, nullptr);
  if (t.memory != VK_NULL_HANDLE) vkFreeMemory(device, t.memory, nullptr);
  t = Texture{};
}

// Freeing the memory also ends its mapping, so no separate unmap is needed. The reset leaves size
// at 0, which makes ensure_buffer build a new one.
void VulkanRenderer::State::destroy(Buffer& b) {
  if (b.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, b.buffer, nullptr);
  if (b.memory != VK_NULL_HANDLE) vkFreeMemory(device, b.memory, nullptr);
  b = Buffer{};
}

// Callers have to make sure first that the device is idle, since framebuffers, views and
// semaphores may belong to a frame still being drawn.
void VulkanRenderer::State::destroy_swapchain_images() {
  for (SwapImage& image : images) {
    if (image.framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, image.framebuffer, nullptr);
    if (image.view != VK_NULL_HANDLE) vkDestroyImageView(device, image.view, nullptr);
    if (image.rendered != VK_NULL_HANDLE) vkDestroySemaphore(device, image.rendered, nullptr);
    // Memory marks an image that this renderer created. A swapchain's images have none and
    // disappear with the swapchain.
    if (image.memory != VK_NULL_HANDLE) {
      vkDestroyImage(device, image.image, nullptr);
      vkFreeMemory(device, image.memory, nullptr);
    }
  }
  images.clear();
}

// Frees from the most dependent object to the least: descriptor sets before their pools,
// framebuffers and views before the swapchain, the swapchain before the surface, the device before
// the instance.
void VulkanRenderer::State::release() {
  if (device != VK_NULL_HANDLE) {
    // Nothing may be destroyed while the queue still uses it. The result is not looked at, as the
    // objects have to go either way.
    vkDeviceWaitIdle(device);
    for (auto& [id, t] : textures) destroy(t);
    textures.clear();
    for (Texture& t : retired) destroy(t);
    retired.clear();
    // Buffers that were never made hold null handles, which destroy skips.
    for (Buffer* b : {&staging, &vertices, &indices, &readback}) destroy(*b);
    destroy_swapchain_images();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    for (VkDescriptorPool pool : descriptor_pools) vkDestroyDescriptorPool(device, pool, nullptr);
    descriptor_pools.clear();
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    if (pipeline_layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    if (render_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, render_pass, nullptr);
    if (copy_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, copy_pass, nullptr);
    if (keep_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, keep_pass, nullptr);
    if (acquired != VK_NULL_HANDLE) vkDestroySemaphore(device, acquired, nullptr);
    if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
    // Frees the command buffer too, so cmd needs no call of its own.
    if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, command_pool, nullptr);
    vkDestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
  }
  if (instance != VK_NULL_HANDLE) {
    // The surface belongs to the instance and may go only now, after the swapchain made for it.
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (messenger != VK_NULL_HANDLE) {
      // An extension function, which the loader does not export directly; it has to be looked up
      // through the instance.
      auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy_messenger) destroy_messenger(instance, messenger, nullptr);
    }
    vkDestroyInstance(instance, nullptr);
    instance = VK_NULL_HANDLE;
  }
}

// Waits for the last submission, then destroys the textures that it might have used. It leaves the
// fence signalled, so calling it twice in a row returns at once; only submit resets the fence.
Result<void> VulkanRenderer::State::wait_idle_frame() {
  VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max());
  if (r != VK_SUCCESS) return tl::unexpected(failed(call_failed("vkWaitForFences", r)));
  // Correct only after the wait: these textures were replaced or freed while commands naming them
  // could still be running.
  for (Texture& t : retired) destroy(t);
  retired.clear();
  return {};
}

// Bit i of bits says whether memory type i suits the resource. With bits 0b0110, where type 1 is
// device-local only and type 2 is host-visible and coherent, asking for host-visible and coherent
// memory gives 2. A wanted of 0 accepts the first type the resource allows.
std::optional<std::uint32_t> VulkanRenderer::State::memory_type(std::uint32_t bits,
                                                                VkMemoryPropertyFlags wanted) const {
  for (std::uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) != 0 && (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

// Grows the buffer to at least size bytes (powers of two); only while no
// submission uses it.
Result<void> VulkanRenderer::State::ensure_buffer(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage) {
  // The buffer never shrinks, so after the largest frame no more allocations are made.
  if (b.buffer != VK_NULL_HANDLE && b.size >= size) return {};
  // The old contents are dropped, not carried over. Whoever depends on them must notice the new
  // handle, as paint does for readback.
  destroy(b);
  // Starting from 4096 also covers a size of 0: Vulkan forbids empty buffers, and mapped is valid
  // even in a frame without texels. A request for 10000 bytes goes 4096, 8192, 16384.
  VkDeviceSize room = 4096;
  while (room < size) room *= 2;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = room;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(device, &info, nullptr, &b.buffer); r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkCreateBuffer", r)));
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device, b.buffer, &req);
  // Coherent memory spares the explicit flush after writing and the invalidate before reading; the
  // code that uses these buffers does neither.
  auto type =
      memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) {
    destroy(b);
    return tl::unexpected(failed("no host-visible memory for a buffer"));
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(device, &alloc, nullptr, &b.memory); r != VK_SUCCESS) {
    destroy(b);
    return tl::unexpected(failed(call_failed("vkAllocateMemory", r)));
  }
  vkBindBufferMemory(device, b.buffer, b.memory, 0);
  // Mapped once and left so; Vulkan allows the device to use a buffer while it is mapped.
  if (VkResult r = vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped); r != VK_SUCCESS) {
    destroy(b);
    return tl::unexpected(failed(call_failed("vkMapMemory", r)));
  }
  // Set last, so a nonzero size means that the buffer is bound and mapped.
  b.size = room;
  return {};
}

// Makes what does not depend on the window's size. It needs the format and the queue family, so
// create calls it last. On failure the handles already made stay in State for release to free.
Result<void> VulkanRenderer::State::create_device_objects() {
  // The render pass: one colour attachment, cleared, left for presentation.
  VkAttachmentDescription colour{};
  colour.format = format.format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are cleared anyway, so the image may come from whatever layout it is in.
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  // The acquired image is written only once the presentation engine let go of it.
  VkSubpassDependency dependency{};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  // The same stage at which submit waits for the acquire semaphore. This makes the layout change
  // at the start of the pass come after that wait; without the dependency it could happen while
  // the image is still on its way to the display.
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  pass.attachmentCount = 1;
  pass.pAttachments = &colour;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  pass.dependencyCount = 1;
  pass.pDependencies = &dependency;
  if (VkResult r = vkCreateRenderPass(device, &pass, nullptr, &render_pass); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateRenderPass", r)));
  }
  // The same pass for an image of ours, left to be copied out (compatible
  // with the first: only the final layout differs).
  colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  if (VkResult r = vkCreateRenderPass(device, &pass, nullptr, &copy_pass); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateRenderPass", r)));
  }
  // And one that starts from the last frame, as the copy left it.
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  // Must equal the layout that copy_pass and this pass end in. Starting from UNDEFINED would let
  // the driver throw away the very pixels this pass is meant to keep.
  colour.initialLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  if (VkResult r = vkCreateRenderPass(device, &pass, nullptr, &keep_pass); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateRenderPass", r)));
  }

  // One texture per draw, the screen size in points as a push constant.
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (VkResult r = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateDescriptorSetLayout", r)));
  }
  // Eight bytes for width and height, which record_draw pushes once per frame.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 2};
  VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &push;
  if (VkResult r = vkCreatePipelineLayout(device, &layout_info, nullptr, &pipeline_layout); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreatePipelineLayout", r)));
  }

  // The pipeline: the toolkit's vertices, premultiplied blending, no culling.
  auto module = [&](const std::uint32_t* code, std::size_t bytes, VkShaderModule& out) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // In bytes, although pCode points to 32-bit words.
    info.codeSize = bytes;
    info.pCode = code;
    return vkCreateShaderModule(device, &info, nullptr, &out);
  };
  VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
  VkResult r = module(kMeshVertexShader, sizeof(kMeshVertexShader), vert);
  if (r == VK_SUCCESS) r = module(kMeshFragmentShader, sizeof(kMeshFragmentShader), frag);
  if (r != VK_SUCCESS) {
    // The vertex module exists here when only the fragment module failed.
    if (vert != VK_NULL_HANDLE) vkDestroyShaderModule(device, vert, nullptr);
    return tl::unexpected(cannot_start(call_failed("vkCreateShaderModule", r)));
  }
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vert;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = frag;
  stages[1].pName = "main";
  VkVertexInputBindingDescription vertex_binding{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // Locations 0, 1 and 2 have to match the inputs of the vertex shader. The colour's four bytes
  // reach it as floats from 0 to 1, so 128 arrives as about 0.502.
  VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(Vertex, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(Vertex, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(Vertex, color))},
  };
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &vertex_binding;
  vertex_input.vertexAttributeDescriptionCount = 3;
  vertex_input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Only the counts are fixed here. The rectangles are dynamic state set by record_draw, so the
  // pipeline survives a change of the window's size.
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles of either winding are drawn, so the front face chosen below has no effect on the
  // picture.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // The source colour already carries its alpha. Half-transparent red (0.5, 0, 0, 0.5) over white
  // gives 0.5 + 1 x 0.5 = 1 for red and 0.5 for green and blue; a source factor of SRC_ALPHA would
  // apply the alpha twice.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pipeline_layout;
  info.renderPass = render_pass;
  r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  // Modules are needed only while the pipeline is being created. They go before the result is
  // checked, so both outcomes free them.
  vkDestroyShaderModule(device, vert, nullptr);
  vkDestroyShaderModule(device, frag, nullptr);
  if (r != VK_SUCCESS) return tl::unexpected(cannot_start(call_failed("vkCreateGraphicsPipelines", r)));

  // One command buffer, its fence and the acquire semaphore: one frame in flight.
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets vkResetCommandBuffer reuse the one command buffer for each recording.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = queue_family;
  if (r = vkCreateCommandPool(device, &pool_info, nullptr, &command_pool); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateCommandPool", r)));
  }
  VkCommandBufferAllocateInfo cmd_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cmd_info.commandPool = command_pool;
  cmd_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cmd_info.commandBufferCount = 1;
  if (r = vkAllocateCommandBuffers(device, &cmd_info, &cmd); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkAllocateCommandBuffers", r)));
  }
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Made already signalled: the first paint waits on it before anything was submitted, and an
  // unsignalled fence would block that wait forever.
  fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (r = vkCreateFence(device, &fence_info, nullptr, &fence); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateFence", r)));
  }
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  if (r = vkCreateSemaphore(device, &semaphore_info, nullptr, &acquired); r != VK_SUCCESS) {
    return tl::unexpected(cannot_start(call_failed("vkCreateSemaphore", r)));
  }
  return {};
}

// The swapchain for the window's current extent; none while it has no area.
Result<void> VulkanRenderer::State::build_swapchain(std::array<std::uint32_t, 2> size_px) {
  // The old images, framebuffers and semaphores may still be in use by the last frame.
  vkDeviceWaitIdle(device);
  destroy_swapchain_images();
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps); r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r)));
  }
  VkExtent2D wanted = caps.currentExtent;
  // This special value means that the surface takes its size from the swapchain, so the caller's
  // size is used, held within the limits. A width of 5000 with a maximum of 4096 becomes 4096.
  if (wanted.width == std::numeric_limits<std::uint32_t>::max()) {
    wanted.width = std::clamp(size_px[0], caps.minImageExtent.width, caps.maxImageExtent.width);
    wanted.height = std::clamp(size_px[1], caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  built_for = size_px;
  swapchain_stale = false;
  // Vulkan allows no swapchain without area, as for a minimised window. This counts as success:
  // paint finds no image, skips the drawing and still uploads textures.
  if (wanted.width == 0 || wanted.height == 0) {
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    extent = {0, 0};
    return {};
  }
  if (host_present) return build_host_image(wanted);
  // One image more than the minimum, so that an acquire need not wait for the display to let one
  // go. A minimum of 2 gives 3, or 2 when the maximum is 2; a maximum of 0 means no limit.
  std::uint32_t count = std::max<std::uint32_t>(caps.minImageCount + 1, 2);
  if (caps.maxImageCount > 0) count = std::min(count, caps.maxImageCount);
  // Copying out of swapchain images is optional in Vulkan. Without it, read_back returns an empty
  // frame and drawing is unaffected.
  readable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface;
  info.minImageCount = count;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = wanted;
  info.imageArrayLayers = 1;
  info.imageUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (readable ? VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_SRC_BIT} : 0u);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // Without opaque support the lowest supported bit is taken: 0b1100 gives 0b0100. The loop ends
  // at the latest when the bit is shifted out and becomes 0.
  if ((caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) == 0) {
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
      if ((caps.supportedCompositeAlpha & bit) != 0) {
        info.compositeAlpha = static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
        break;
      }
    }
  }
  info.presentMode = present_mode;
  info.clipped = VK_TRUE;
  // Handing over the old swapchain lets the driver reuse its resources. It is retired by the call
  // even if the creation fails, so it is destroyed below in both cases.
  info.oldSwapchain = swapchain;
  VkSwapchainKHR fresh = VK_NULL_HANDLE;
  VkResult r = vkCreateSwapchainKHR(device, &info, nullptr, &fresh);
  if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = fresh;
  // Stays at zero if the creation failed, so the size reported outside does not describe a
  // swapchain that is gone.
  extent = {0, 0};
  if (r != VK_SUCCESS) return tl::unexpected(failed(call_failed("vkCreateSwapchainKHR", r)));
  extent = wanted;
  ++builds;

  std::uint32_t n = 0;
  // The driver may make more images than were asked for, so the count is queried before the
  // handles.
  vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
  std::vector<VkImage> handles(n);
  vkGetSwapchainImagesKHR(device, swapchain, &n, handles.data());
  images.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    SwapImage& image = images[i];
    image.image = handles[i];
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (r = vkCreateImageView(device, &view, nullptr, &image.view); r != VK_SUCCESS) {
      return tl::unexpected(failed(call_failed("vkCreateImageView", r)));
    }
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    // The framebuffers hold this extent and these views, which is why every rebuild makes them
    // anew.
    fb.renderPass = render_pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &image.view;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    if (r = vkCreateFramebuffer(device, &fb, nullptr, &image.framebuffer); r != VK_SUCCESS) {
      return tl::unexpected(failed(call_failed("vkCreateFramebuffer", r)));
    }
    // One semaphore for each image, not one for the frame: the fence tells when drawing is done
    // but not when the present has consumed its semaphore. Once the same image is acquired again,
    // it has.
    VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (r = vkCreateSemaphore(device, &semaphore, nullptr, &image.rendered); r != VK_SUCCESS) {
      return tl::unexpected(failed(call_failed("vkCreateSemaphore", r)));
    }
  }
  return {};
}

// One image of the window's size to draw into, copied out after each frame.
Result<void> VulkanRenderer::State::build_host_image(VkExtent2D size) {
  // Kept as images[0], so the same cleanup and framebuffer lookup serve both routes.
  SwapImage& image = images.emplace_back();
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format.format;
  info.extent = {size.width, size.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(device, &info, nullptr, &image.image); r != VK_SUCCESS) {
    // Removes the entry because it holds no image.
    images.pop_back();
    return tl::unexpected(failed(call_failed("vkCreateImage", r)));
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, image.image, &req);
  auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Any type the image allows will do when none is device-local; only the speed differs.
  if (!type) type = memory_type(req.memoryTypeBits, 0);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  // The 0 is just a filler: without a suitable type the next line skips the allocation and reports
  // lack of memory instead.
  alloc.memoryTypeIndex = type.value_or(0);
  VkResult r = type ? vkAllocateMemory(device, &alloc, nullptr, &image.memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (r != VK_SUCCESS) {
    // Destroyed by hand and taken out of the list, because destroy_swapchain_images recognises an
    // image of ours by its memory, and this one has none.
    vkDestroyImage(device, image.image, nullptr);
    images.pop_back();
    return tl::unexpected(failed(call_failed("vkAllocateMemory", r)));
  }
  vkBindImageMemory(device, image.image, image.memory, 0);
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = image.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (r = vkCreateImageView(device, &view, nullptr, &image.view); r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkCreateImageView", r)));
  }
  VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  // Also used with keep_pass, which is compatible with copy_pass.
  fb.renderPass = copy_pass;
  fb.attachmentCount = 1;
  fb.pAttachments = &image.view;
  fb.width = size.width;
  fb.height = size.height;
  fb.layers = 1;
  if (r = vkCreateFramebuffer(device, &fb, nullptr, &image.framebuffer); r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkCreateFramebuffer", r)));
  }
  if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = VK_NULL_HANDLE;
  readable = true;
  extent = size;
  ++builds;
  // The new image holds no last frame and is not in the layout that keep_pass starts from, so the
  // next frame has to be drawn whole through copy_pass.
  damage.forget();
  return {};
}

// The copied frame into the window's surface, shown; nothing while the
// window's size is not the frame's (the next paint has the new size).
Result<void> VulkanRenderer::State::show_on_window() {
  // The copy into readback is part of the submission, so its bytes may be read only after the
  // fence.
  if (auto waited = wait_idle_frame(); !waited) return waited;
  SDL_Surface* target = SDL_GetWindowSurface(window);
  // A frame of another size is dropped without an error. Clearing shown_pixels makes the next
  // fitting frame go out whole, which works because readback holds the complete frame and not just
  // its changes.
  if (target == nullptr || static_cast<std::uint32_t>(target->w) != extent.width ||
      static_cast<std::uint32_t>(target->h) != extent.height) {
    shown_pixels = nullptr;
    return {};
  }
  if (SDL_LockSurface(target) != 0) return tl::unexpected(failed(fmt::format("SDL_LockSurface: {}", SDL_GetError())));
  // Vulkan names the bytes in memory order, SDL the bits of a packed 32-bit value. On a
  // little-endian machine the bytes B, G, R, A read as one number are ARGB8888.
  const Uint32 from = format.format == VK_FORMAT_B8G8R8A8_UNORM ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_ABGR8888;
  // The copied rows are packed without padding: 1280 pixels make 5120 bytes. The surface's own
  // pitch may be larger, so the two are kept apart.
  const int pitch = static_cast<int>(extent.width * 4);
  int converted = 0;
  bool only_changed = false;  // else the whole surface goes
  // XRGB8888 has its colours in the same places as ARGB8888 and ignores the alpha byte, so plain
  // copies do for it as well.
  if (target->format->format == from ||
      (from == SDL_PIXELFORMAT_ARGB8888 && target->format->format == SDL_PIXELFORMAT_XRGB8888)) {
    // The surface keeps the last frame it was given: only what changed
    // goes into it, unless it is a new one.
    const bool all = changed_whole || target->pixels != shown_pixels;
    const std::array<DamageRect, 1> whole{DamageRect{0, 0, extent.width, extent.height}};
    const auto* rows = static_cast<const std::uint8_t*>(readback.mapped);
    only_changed = !all;
    for (const DamageRect& r : all ? std::span<const DamageRect>(whole) : std::span<const DamageRect>(changed)) {
      for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        // The two sides step down by their own pitch. For a rectangle from x 10 to 30 in row 5 of
        // a 1280-pixel-wide frame, 80 bytes are read from 5 x 5120 + 40 = 25640.
        std::memcpy(static_cast<std::uint8_t*>(target->pixels) + static_cast<std::size_t>(y) * target->pitch + r.x0 * 4,
                    rows + static_cast<std::size_t>(y) * pitch + r.x0 * 4, static_cast<std::size_t>(r.x1 - r.x0) * 4);
      }
    }
    shown_pixels = target->pixels;
  } else {
    // Any other surface format gets the whole frame converted each time. As only_changed stays
    // false on this path, the whole surface is sent afterwards.
    converted = SDL_ConvertPixels(target->w, target->h, from, readback.mapped, pitch, target->format->format,
                                  target->pixels, target->pitch);
  }
  SDL_UnlockSurface(target);
  // A failed conversion may have written part of the surface, so its contents no longer count as
  // the last frame.
  if (converted != 0) shown_pixels = nullptr;
  // Only what changed goes to the server: the window keeps the rest of the
  // last frame until it loses its pixels (lose_window), when all is sent.
  int updated = converted;
  // Also the way out when there are more rectangles than the array below can hold. If only changes
  // are to go and there are none, neither branch runs and nothing is sent.
  if (updated == 0 && (!only_changed || changed.size() > FrameDamage::kMaxRects)) {
    updated = SDL_UpdateWindowSurface(window);
  } else if (updated == 0 && !changed.empty()) {
    std::array<SDL_Rect, FrameDamage::kMaxRects> rects{};
    std::size_t n = 0;
    for (const DamageRect& r : changed) {
      rects[n++] = SDL_Rect{static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1 - r.x0),
                            static_cast<int>(r.y1 - r.y0)};
    }
    updated = SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(n));
  }
  if (updated != 0) {
    return tl::unexpected(failed(fmt::format("the frame cannot reach the window's surface: {}", SDL_GetError())));
  }
  // Counts a frame in which nothing changed, but not one dropped for its size.
  ++presented;
  return {};
}

// Makes the image with its view, sampler and descriptor set, but puts no texels in it. The image
// is left in an undefined layout, and record_upload must fill it before it is sampled.
Result<Texture> VulkanRenderer::State::create_texture(std::uint32_t w, std::uint32_t h, const TextureOptions& options) {
  Texture t;
  t.width = w;
  t.height = h;
  // Without a mipmap mode there is just the full-size level, which also spares the transfer-source
  // usage below.
  t.levels = options.mipmap_mode ? mip_levels(w, h) : 1;
  // Frees whatever was made so far. That needs no wait, as no command has named this texture yet.
  auto give_up = [&](const char* call, VkResult r) -> Result<Texture> {
    destroy(t);
    return tl::unexpected(failed(call_failed(call, r)));
  };
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {w, h, 1};
  info.mipLevels = t.levels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Mipmaps are blitted from the level above, so the image must be readable by transfers as well
  // when it has more than one level.
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
               (t.levels > 1 ? VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_SRC_BIT} : 0u);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(device, &info, nullptr, &t.image); r != VK_SUCCESS) return give_up("vkCreateImage", r);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device, t.image, &req);
  auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) type = memory_type(req.memoryTypeBits, 0);
  // Reported under the allocation's name, although no allocation was tried: no memory type suits
  // the image.
  if (!type) return give_up("vkAllocateMemory", VK_ERROR_OUT_OF_DEVICE_MEMORY);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(device, &alloc, nullptr, &t.memory); r != VK_SUCCESS) {
    return give_up("vkAllocateMemory", r);
  }
  vkBindImageMemory(device, t.image, t.memory, 0);
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = t.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, t.levels, 0, 1};
  if (VkResult r = vkCreateImageView(device, &view, nullptr, &t.view); r != VK_SUCCESS) {
    return give_up("vkCreateImageView", r);
  }
  VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  sampler.magFilter = vk_filter(options.magnification);
  sampler.minFilter = vk_filter(options.minification);
  sampler.mipmapMode = options.mipmap_mode && *options.mipmap_mode == TextureFilter::Linear
                           ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                           : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = vk_wrap(options.wrap_mode);
  sampler.minLod = 0.0f;
  // Limits sampling to the levels that exist: 9 levels give 8, and a single level gives 0.
  sampler.maxLod = static_cast<float>(t.levels - 1);
  if (VkResult r = vkCreateSampler(device, &sampler, nullptr, &t.sampler); r != VK_SUCCESS) {
    return give_up("vkCreateSampler", r);
  }
  // Its descriptor set, from the newest pool with room.
  VkResult r = VK_ERROR_OUT_OF_POOL_MEMORY;
  // With no pool yet, r keeps its starting value of out-of-pool memory, so the first texture takes
  // the same path as one that finds the pool full.
  if (!descriptor_pools.empty()) {
    VkDescriptorSetAllocateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    set_info.descriptorPool = descriptor_pools.back();
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &set_layout;
    r = vkAllocateDescriptorSets(device, &set_info, &t.set);
  }
  // Only a lack of room leads to a new pool; any other error falls through to the check below.
  if (r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL) {
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSetsPerPool};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Without this flag Vulkan does not allow destroy to return a single texture's set.
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = kSetsPerPool;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    VkDescriptorPool fresh = VK_NULL_HANDLE;
    if (r = vkCreateDescriptorPool(device, &pool, nullptr, &fresh); r != VK_SUCCESS) {
      return give_up("vkCreateDescriptorPool", r);
    }
    descriptor_pools.push_back(fresh);
    VkDescriptorSetAllocateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    set_info.descriptorPool = fresh;
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &set_layout;
    r = vkAllocateDescriptorSets(device, &set_info, &t.set);
  }
  if (r != VK_SUCCESS) return give_up("vkAllocateDescriptorSets", r);
  // Right in both cases: the set came from the newest pool, whether that pool was just added or
  // already there.
  t.pool = descriptor_pools.back();
  // A promise about the image at the time of drawing, which record_upload keeps by ending each
  // upload in this layout.
  VkDescriptorImageInfo image_info{t.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = t.set;
  write.dstBinding = 0;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image_info;
  // Written once for the life of the texture. Replacing a texture makes a new set, so a set that
  // running commands may use is never rewritten.
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  return t;
}

namespace {

std::size_t upload_bytes(const ImageDelta& delta) {
  const ColorImage& image = delta.image;
  return image.pixels.size() == image.width * image.height ? std::max<std::size_t>(image.pixels.size(), 1) * 4 : 0;
}

// Moves levels mip levels, beginning with level, from one layout to another. Writes of src_access
// in src_stage become visible to dst_access in dst_stage; naming too little on either side lets
// the GPU read old texels.
void barrier(VkCommandBuffer cmd, VkImage image, std::uint32_t level, std::uint32_t levels, VkImageLayout from,
             VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  // There is one queue family, so no ownership changes hands.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, levels, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Whether the scissor would cut nothing from the mesh: every vertex, in
// pixels, lies within a quarter pixel of the clip (x0, y0, x1, y1), so no
// pixel centre outside the clip is covered. An edge of the image bounds
// nothing. A vertex that is not a number is never within.
bool within_clip(const Mesh& mesh, float ppp, std::array<float, 4> clip, VkExtent2D extent) {
  // The clip lies on whole pixels, so the nearest pixel centre outside it is half a pixel away.
  // With a right edge of 100, a vertex at 100.2 cannot cover the centre at 100.5. The quarter
  // leaves room for rounding on both sides.
  constexpr float kSlack = 0.25f;
  constexpr float kFar = std::numeric_limits<float>::infinity();
  // At the border of the image there are no pixels beyond to be spoiled, so a vertex may lie as
  // far out as it likes on that side.
  const float x0 = clip[0] <= 0.0f ? -kFar : clip[0] - kSlack;
  const float y0 = clip[1] <= 0.0f ? -kFar : clip[1] - kSlack;
  const float x1 = clip[2] >= static_cast<float>(extent.width) ? kFar : clip[2] + kSlack;
  const float y1 = clip[3] >= static_cast<float>(extent.height) ? kFar : clip[3] + kSlack;
  // Stops at the first vertex outside; a mesh that is inside costs a look at each of its vertices.
  return std::all_of(mesh.vertices.begin(), mesh.vertices.end(), [&](const Vertex& v) {
    const float x = v.pos.x * ppp, y = v.pos.y * ppp;
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
  });
}

}  // namespace

// Records the copy of one texture set into the open command buffer; the
// staging buffer has room for it at staging_at.
void VulkanRenderer::State::record_upload(TextureId id, const ImageDelta& delta, VkDeviceSize& staging_at) {
  const ColorImage& source = delta.image;
  // Has to agree with upload_bytes, which set aside no room for such an image.
  if (source.pixels.size() != source.width * source.height) return;
  // A whole image of no texels still makes a texture: one transparent texel.
  ColorImage empty(1, 1, TRANSPARENT);
  // Only for a whole image: an empty patch stays empty and is turned away below.
  const ColorImage& image = (delta.is_whole() && source.pixels.empty()) ? empty : source;
  const auto w = static_cast<std::uint32_t>(image.width);
  const auto h = static_cast<std::uint32_t>(image.height);
  Texture* target = nullptr;
  VkImageLayout from = VK_IMAGE_LAYOUT_UNDEFINED;
  std::array<std::int32_t, 2> at{0, 0};
  if (delta.pos) {
    auto it = textures.find(id);
    if (it == textures.end() || w == 0 || h == 0) return;  // a patch of a texture never set
    Texture& t = it->second;
    // A patch that reaches past the texture is ignored whole, not trimmed, since a copy region
    // outside the image is invalid.
    if ((*delta.pos)[0] + image.width > t.width || (*delta.pos)[1] + image.height > t.height) return;
    target = &t;
    // The rest of the texture must survive, so its true current layout is named; UNDEFINED would
    // permit the driver to discard the texels around the patch.
    from = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    at = {static_cast<std::int32_t>((*delta.pos)[0]), static_cast<std::int32_t>((*delta.pos)[1])};
  } else {
    Result<Texture> fresh = create_texture(w, h, delta.options);
    // A failed creation leaves the texture that was there before under this id.
    if (!fresh) return;
    // The old texture may be named by commands already recorded.
    if (auto it = textures.find(id); it != textures.end()) retired.push_back(it->second);
    // Replaces the handles in the map. The old ones were already copied into retired, otherwise
    // they would be lost here.
    target = &(textures[id] = *fresh);
  }
  // Each pixel is four bytes, in the order of the R8G8B8A8 image.
  std::memcpy(static_cast<std::uint8_t*>(staging.mapped) + staging_at, image.pixels.data(), image.pixels.size() * 4);

  Texture& t = *target;
  // All levels are moved, not just the first, because the smaller ones are remade after a patch
  // too. Waiting for the fragment stage keeps the copy from overtaking draws that still sample the
  // old texels.
  barrier(cmd, t.image, 0, t.levels, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.bufferOffset = staging_at;
  // The row length of the buffer is left at 0, which tells Vulkan that the rows are packed at the
  // width of the copy.
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {at[0], at[1], 0};
  copy.imageExtent = {w, h, 1};
  vkCmdCopyBufferToImage(cmd, staging.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // The next texture in the same recording begins after this one. Nothing may be overwritten here,
  // as the GPU reads the buffer only after submission.
  staging_at += image.pixels.size() * 4;
  // Each smaller level from the one above it, as the OpenGL renderer's mipmaps.
  std::int32_t lw = static_cast<std::int32_t>(t.width), lh = static_cast<std::int32_t>(t.height);
  for (std::uint32_t level = 1; level < t.levels; ++level) {
    // The level just written becomes the source of the next. Each turn of the loop takes one level
    // from written to readable and then, at the end, to its final state for the shaders.
    barrier(cmd, t.image, level - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
    blit.srcOffsets[1] = {lw, lh, 1};
    // Halved without going below 1, so long textures keep a valid size: 8 x 2 goes to 4 x 1, 2 x 1
    // and 1 x 1.
    lw = std::max(lw / 2, 1);
    lh = std::max(lh / 2, 1);
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    blit.dstOffsets[1] = {lw, lh, 1};
    vkCmdBlitImage(cmd, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &blit, VK_FILTER_LINEAR);
    barrier(cmd, t.image, level - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  // The last level was never a source, so it is still in the layout for writing. For a texture
  // without mipmaps this is level 0.
  barrier(cmd, t.image, t.levels - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Records the render pass and, on the host_present route, the copy to readback. It needs
// drawn_image set, the textures uploaded, and the index buffer filled by paint with the same
// primitives in the same order, since draws find their indices by counting.
void VulkanRenderer::State::record_draw(std::array<std::uint32_t, 2> size_px, float ppp,
                                        const std::vector<ClippedPrimitive>& primitives,
                                        std::array<float, 4> clear_color) {
  // The image may be larger or smaller than asked for: draw the frame at
  // the size it was laid out for, clipped to the image.
  const float w = static_cast<float>(std::min(size_px[0], extent.width));
  // Whole numbers that bound each scissor: one reaching past the framebuffer would draw outside
  // the render area.
  const float h = static_cast<float>(std::min(size_px[1], extent.height));
  // Drawn again: everything, or on an image of ours only where the frame
  // changed (nothing at all when nothing did).
  changed_whole = true;
  changed.clear();
  if (host_present) {
    changed = damage.update(size_px, ppp, primitives, {}, clear_color);
    changed_whole = damage.whole();
    for (DamageRect& r : changed) {
      // The rectangles were worked out for the size asked for. If that is 800 wide and the image
      // only 790, a right edge of 800 becomes 790.
      r = {r.x0, r.y0, std::min(r.x1, static_cast<std::uint32_t>(w)), std::min(r.y1, static_cast<std::uint32_t>(h))};
    }
    // A rectangle left without area would make an empty clear and an empty copy, neither of which
    // Vulkan accepts.
    std::erase_if(changed, [](const DamageRect& r) { return r.empty(); });
    // Nothing to draw or copy, since the image and readback already hold this frame. The
    // submission still takes place, with any texture uploads in it.
    if (!changed_whole && changed.empty()) return;
  }
  VkClearValue clear{};
  std::copy(clear_color.begin(), clear_color.end(), clear.color.float32);
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  // keep_pass is right only when the image holds the last frame; a whole redraw clears instead of
  // loading.
  begin.renderPass = host_present ? (changed_whole ? copy_pass : keep_pass) : render_pass;
  begin.framebuffer = images[*drawn_image].framebuffer;
  begin.renderArea = {{0, 0}, extent};
  begin.clearValueCount = 1;
  begin.pClearValues = &clear;
  if (!changed_whole) {
    // The render area is one rectangle around all the changes: (10, 10, 20, 20) and (50, 5, 60,
    // 12) give (10, 5, 60, 20). The unchanged pixels in between are loaded and stored as they
    // were, because the scissors keep the draws off them.
    DamageRect all = changed.front();
    for (const DamageRect& r : changed) {
      all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1)};
    }
    begin.renderArea = {{static_cast<std::int32_t>(all.x0), static_cast<std::int32_t>(all.y0)},
                        {all.x1 - all.x0, all.y1 - all.y0}};
  }
  vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // The size of the layout, not of the image, so a frame is cut off rather than stretched while
  // the two differ for a moment.
  VkViewport viewport{0.0f, 0.0f, static_cast<float>(size_px[0]), static_cast<float>(size_px[1]), 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  // In points, the unit of the vertex positions: 1600 pixels at 2 pixels per point make 800.
  const float screen[2] = {static_cast<float>(size_px[0]) / ppp, static_cast<float>(size_px[1]) / ppp};
  vkCmdPushConstants(cmd, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(screen), screen);
  VkDeviceSize zero = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &zero);
  vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT32);
  // Neighbouring meshes of one texture are drawn by one call where the
  // group's scissor cuts from each exactly what its own clip would: on a
  // device on the processor each draw costs far more than its few
  // triangles. A mesh within its own clip loses nothing to any scissor that
  // holds that clip; one that reaches out of its clip fixes the group's
  // scissor to that clip, which then takes only meshes of the same clip or
  // within it.
  struct Run {
    // Doubles as the texture's identity: meshes with the same set sample the same texture.
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::uint32_t first_index = 0, index_count = 0;
    std::array<float, 4> scissor{};  // x0, y0, x1, y1 in pixels
    bool fixed = false;              // the scissor is the clip of a mesh reaching out of it
    const Mesh* alone = nullptr;     // its only mesh, while whether that reaches out is not yet asked
  } run;
  // Whether the outer rectangle covers the inner one; equal edges count as covered.
  auto holds = [](const std::array<float, 4>& outer, const std::array<float, 4>& inner) {
    return outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] >= inner[2] && outer[3] >= inner[3];
  };
  VkDescriptorSet bound = VK_NULL_HANDLE;
  // Issues the pending group as one draw, if there is one. The scissor is set each time, the
  // descriptor set only when it differs from the one bound last.
  auto draw_run = [&] {
    if (run.index_count == 0) return;
    const std::array<float, 4>& r = run.scissor;
    // The casts lose nothing: the corners are whole numbers, and the clip was checked to have an
    // area.
    VkRect2D scissor{{static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1])},
                     {static_cast<std::uint32_t>(r[2] - r[0]), static_cast<std::uint32_t>(r[3] - r[1])}};
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    if (run.set != bound) {
      bound = run.set;
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &bound, 0, nullptr);
    }
    vkCmdDrawIndexed(cmd, run.index_count, 1, run.first_index, 0, 0);
    // Marks the group as drawn, so that no later mesh can join it.
    run.index_count = 0;
  };
  auto draw_region = [&](const std::array<float, 4>& region) {
    // Starts again for every region, because each region goes through all the primitives.
    std::uint32_t first_index = 0;
    for (const ClippedPrimitive& p : primitives) {
      // A paint callback draws with the OpenGL renderer's state: skipped here.
      const auto* mesh = std::get_if<Mesh>(&p.primitive);
      // The same test as in paint, which writes no indices for these primitives. A difference
      // between the two would shift all the meshes after it.
      if (mesh == nullptr || mesh->is_empty()) continue;
      const auto index_count = static_cast<std::uint32_t>(mesh->indices.size());
      const std::uint32_t at_index = first_index;
      // Advanced before the checks that may skip the mesh: its indices are in the buffer whether
      // it is drawn or not.
      first_index += index_count;
      auto tex = textures.find(mesh->texture_id);
      if (tex == textures.end()) continue;
      // Clip in pixels, rounded outward, within the framebuffer.
      const float x0 = std::clamp(std::floor(p.clip_rect.min.x * ppp), region[0], region[2]);
      const float y0 = std::clamp(std::floor(p.clip_rect.min.y * ppp), region[1], region[3]);
      // Bounded below by x0, so a clip that is turned inside out gives a width of zero and not a
      // negative one.
      const float x1 = std::clamp(std::ceil(p.clip_rect.max.x * ppp), x0, region[2]);
      const float y1 = std::clamp(std::ceil(p.clip_rect.max.y * ppp), y0, region[3]);
      // Written as a negation so that a clip that is not a number is skipped as well.
      if (!(x1 > x0 && y1 > y0)) continue;
      const std::array<float, 4> clip{x0, y0, x1, y1};
      // A group is one unbroken stretch of the index buffer with one texture. A mesh that was
      // skipped in between leaves a gap and so ends the group.
      if (run.index_count > 0 && run.set == tex->second.set && run.first_index + run.index_count == at_index) {
        // Asked only when a neighbour could join: a frame of one huge mesh never is.
        if (run.alone != nullptr) {
          // The answer decides whether the scissor may still grow. It is worked out once, for the
          // first mesh, and from then on fixed is kept up to date as meshes join.
          run.fixed = !within_clip(*run.alone, ppp, run.scissor, extent);
          run.alone = nullptr;
        }
        const bool within = within_clip(*mesh, ppp, clip, extent);
        // A fixed scissor takes a mesh with the same clip, or one that stays in a clip it covers.
        // A free scissor takes any mesh that stays within its own clip, or one that reaches out,
        // provided its clip covers the whole group. Anything else would show pixels that a mesh's
        // own clip should hide, or hide some that it should show.
        if (run.fixed ? (clip == run.scissor || (within && holds(run.scissor, clip)))
                      : (within || holds(clip, run.scissor))) {
          run.index_count += index_count;
          // The new mesh needs its own clip to cut it. The meshes already in the group stay within
          // their clips, which this one covers, so they lose nothing.
          if (!within && !run.fixed) {
            run.scissor = clip;
            run.fixed = true;
          } else if (!run.fixed) {
            // Grows to hold both: (0, 0, 100, 100) and (50, 50, 200, 80) give (0, 0, 200, 100). No
            // mesh in the group needs cutting, so a wider scissor reveals nothing.
            run.scissor = {std::min(run.scissor[0], x0), std::min(run.scissor[1], y0), std::max(run.scissor[2], x1),
                           std::max(run.scissor[3], y1)};
          }
          continue;
        }
      }
      draw_run();
      // Whether this mesh reaches out of its clip is left open, with alone pointing to it, until a
      // neighbour makes the answer matter.
      run = Run{tex->second.set, at_index, index_count, clip, false, mesh};
    }
    // The last group has no successor to push it out. Drawing it here also keeps it from running
    // into the next region, which has other bounds.
    draw_run();
  };
  if (changed_whole) {
    draw_region({0.0f, 0.0f, w, h});
  } else {
    for (const DamageRect& r : changed) {
      // keep_pass loads the old pixels, so each rectangle is cleared before it is redrawn;
      // otherwise translucent shapes would blend over their own earlier picture and grow denser.
      // Where rectangles overlap, the later one clears and draws the shared part afresh.
      const VkClearAttachment attachment{VK_IMAGE_ASPECT_COLOR_BIT, 0, clear};
      const VkClearRect area{
          {{static_cast<std::int32_t>(r.x0), static_cast<std::int32_t>(r.y0)}, {r.x1 - r.x0, r.y1 - r.y0}}, 0, 1};
      vkCmdClearAttachments(cmd, 1, &attachment, 1, &area);
      draw_region(
          {static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1), static_cast<float>(r.y1)});
    }
  }
  vkCmdEndRenderPass(cmd);
  // On the swapchain route the pass itself has already brought the image into the layout for
  // presenting.
  if (!host_present) return;
  // The frame out to the host, for the window's surface.
  VkImage image = images[*drawn_image].image;
  // The layout stays the same, since the pass ended in it. The barrier is there so that the copy
  // waits for the colour writes and sees them.
  barrier(cmd, image, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Only what changed: the host's copy keeps the rest of the last frame.
  std::array<VkBufferImageCopy, FrameDamage::kMaxRects> copies{};
  std::uint32_t copy_count = 0;
  // A buffer offset and row length of 0 mean the start of the buffer and packed rows, the
  // arrangement that show_on_window and read_back expect.
  if (changed_whole) {
    copies[copy_count].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copies[copy_count++].imageExtent = {extent.width, extent.height, 1};
  } else {
    for (const DamageRect& r : changed) {
      VkBufferImageCopy& copy = copies[copy_count++];
      // Puts the rectangle where it belongs in the full frame: x 10 and y 5 in a frame 1280 wide
      // give (5 x 1280 + 10) x 4 = 25640, the place show_on_window reads it from.
      copy.bufferOffset = (static_cast<VkDeviceSize>(r.y0) * extent.width + r.x0) * 4;
      // The step between rows is the whole frame's width, not the rectangle's; with packed rows
      // the rectangle would overwrite its neighbours.
      copy.bufferRowLength = extent.width;
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageOffset = {static_cast<std::int32_t>(r.x0), static_cast<std::int32_t>(r.y0), 0};
      copy.imageExtent = {r.x1 - r.x0, r.y1 - r.y0, 1};
    }
  }
  vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, copy_count, copies.data());
  // The fence tells the host that the copy is finished, but only this barrier makes the written
  // bytes visible to it.
  VkBufferMemoryBarrier host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = readback.buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 0,
                       nullptr);
}

// Ends the recording and submits it with the fence, which wait_idle_frame waits for later. Pass
// with_image only for the submission that draws the acquired image: it uses up the acquire
// semaphore and signals the one that the present waits for.
Result<void> VulkanRenderer::State::submit(bool with_image) {
  if (VkResult r = vkEndCommandBuffer(cmd); r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkEndCommandBuffer", r)));
  }
  // Only writing the image has to wait for the acquire; earlier stages, such as the texture
  // copies, may start before it.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  info.pCommandBuffers = &cmd;
  // Without a swapchain nothing signals acquired, and waiting for it would never end.
  if (with_image && !host_present) {
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &acquired;
    info.pWaitDstStageMask = &wait_stage;
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &images[*drawn_image].rendered;
  }
  // Done just before submitting, because from here on a wait blocks until some submission signals
  // the fence.
  vkResetFences(device, 1, &fence);
  if (VkResult r = vkQueueSubmit(queue, 1, &info, fence); r != VK_SUCCESS) {
    // Nothing will signal the fence: leave it signalled for the next wait.
    VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    vkQueueSubmit(queue, 1, &empty, fence);
    return tl::unexpected(failed(call_failed("vkQueueSubmit", r)));
  }
  return {};
}

VulkanRenderer::VulkanRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is a complete type, as its unique_ptr needs in order to delete it.
VulkanRenderer::~VulkanRenderer() = default;

// Builds the renderer in the order in which Vulkan needs its parts: instance, surface, a device
// that can present to that surface, formats, and then the device's own objects. Each early return
// destroys the State and with it all that was made so far.
Result<std::unique_ptr<VulkanRenderer>> VulkanRenderer::create(SDL_Window* window, VulkanRendererOptions options) {
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  s->window = window;
  if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN) == 0) {
    return tl::unexpected(cannot_start("the window was not made for Vulkan"));
  }

  // 1. The instance, with what SDL needs for the window's surface.
  unsigned int count = 0;
  // The first call only asks for the number of extensions, the second one fills the list.
  if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) {
    return tl::unexpected(cannot_start(SDL_GetError()));
  }
  std::vector<const char*> extensions(count);
  SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());
  std::vector<const char*> layers;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger_info.pfnUserCallback = on_debug_message;
  // Points into the State on the heap, whose address stays the same when the unique_ptr is moved
  // into the renderer.
  messenger_info.pUserData = &s->options.on_validation_error;
  if (s->options.validation) {
    layers.push_back(kValidationLayer);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = SDL_GetWindowTitle(window);
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // Chained in so that messages from creating and destroying the instance are reported as well,
  // when the messenger proper does not exist.
  instance_info.pNext = s->options.validation ? &messenger_info : nullptr;
  instance_info.pApplicationInfo = &app;
  instance_info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  instance_info.ppEnabledLayerNames = layers.data();
  instance_info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  if (VkResult r = vkCreateInstance(&instance_info, nullptr, &s->instance); r != VK_SUCCESS) {
    // release tests handles for null, so a failed call must not leave anything else in them. The
    // surface and the device are treated the same way below.
    s->instance = VK_NULL_HANDLE;
    return tl::unexpected(cannot_start(call_failed("vkCreateInstance", r)));
  }
  keep_graphics_drivers_under_sanitizer();
  if (s->options.validation) {
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(s->instance, "vkCreateDebugUtilsMessengerEXT"));
    // Asking for validation without getting its messages counts as a failure, not as something to
    // carry on without.
    if (!create_messenger || create_messenger(s->instance, &messenger_info, nullptr, &s->messenger) != VK_SUCCESS) {
      return tl::unexpected(cannot_start("the validation messenger cannot be made"));
    }
  }

  // 2. The window's surface.
  if (!SDL_Vulkan_CreateSurface(window, s->instance, &s->surface)) {
    s->surface = VK_NULL_HANDLE;
    return tl::unexpected(cannot_start(fmt::format("the window's surface cannot be made: {}", SDL_GetError())));
  }

  // 3. The device: among those that can present to the surface, the best kind.
  std::uint32_t device_count = 0;
  vkEnumeratePhysicalDevices(s->instance, &device_count, nullptr);
  std::vector<VkPhysicalDevice> devices(device_count);
  if (device_count > 0) vkEnumeratePhysicalDevices(s->instance, &device_count, devices.data());
  std::vector<VulkanDeviceCandidate> candidates;
  std::vector<std::uint32_t> families;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(device, &props);
    VulkanDeviceCandidate candidate{props.deviceType, false};
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> family_props(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, family_props.data());
    std::uint32_t family = 0;
    // Looks for the first family that can both draw and present. If there is none, family ends
    // equal to family_count, which marks the device as unusable below.
    for (; family < family_count; ++family) {
      VkBool32 presents = VK_FALSE;
      vkGetPhysicalDeviceSurfaceSupportKHR(device, family, s->surface, &presents);
      if ((family_props[family].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && presents) break;
    }
    std::uint32_t ext_count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &ext_count, nullptr);
    std::vector<VkExtensionProperties> exts(ext_count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &ext_count, exts.data());
    const bool swapchains = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& e) {
      return std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
    });
    // The swapchain extension is demanded of every device, as the device is later created with it
    // enabled on both routes.
    candidate.can_present = family < family_count && swapchains;
    candidates.push_back(candidate);
    // Kept in step with devices and candidates, so that the chosen index fits all three, including
    // devices that cannot present.
    families.push_back(family);
  }
  const int chosen = choose_vulkan_device(candidates);
  if (chosen < 0) {
    return tl::unexpected(
        cannot_start(device_count == 0 ? "no Vulkan device" : "no Vulkan device can present to the window"));
  }
  s->physical = devices[static_cast<std::size_t>(chosen)];
  s->queue_family = families[static_cast<std::size_t>(chosen)];
  vkGetPhysicalDeviceProperties(s->physical, &s->properties);
  vkGetPhysicalDeviceMemoryProperties(s->physical, &s->memory_properties);

  // 4. A UNORM format (an sRGB one would change every translucent edge) and
  // the presentation mode that does not wait for the display.
  std::uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(s->physical, s->surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(s->physical, s->surface, &format_count, formats.data());
  bool found = false;
  // A single undefined entry is the surface's way of saying that it takes any format.
  if (formats.size() == 1 && formats[0].format == VK_FORMAT_UNDEFINED) {
    s->format = {VK_FORMAT_B8G8R8A8_UNORM, formats[0].colorSpace};
    found = true;
  }
  // The order of the wanted formats decides, not the surface's: BGRA is taken even if RGBA is
  // listed before it. Once found is set, later matches are ignored.
  for (VkFormat wanted : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
    for (const VkSurfaceFormatKHR& f : formats) {
      if (!found && f.format == wanted) {
        s->format = f;
        found = true;
      }
    }
  }
  if (!found) return tl::unexpected(cannot_start("the window's surface offers no 8-bit UNORM format"));
  std::uint32_t mode_count = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(s->physical, s->surface, &mode_count, nullptr);
  std::vector<VkPresentModeKHR> modes(mode_count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(s->physical, s->surface, &mode_count, modes.data());
  s->present_mode = choose_present_mode(modes);
  const char* driver = SDL_GetCurrentVideoDriver();
  // The driver name is null when SDL's video is not running, which a string comparison would not
  // survive.
  s->host_present =
      s->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && driver != nullptr && std::strcmp(driver, "x11") == 0;
  if (s->host_present) {
    // The window's surface as SDL's own X11 framebuffer (shared memory), never a texture of a renderer.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  }

  // 5. The device with one queue, and what every frame uses.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = s->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = 1;
  device_info.ppEnabledExtensionNames = device_extensions;
  if (VkResult r = vkCreateDevice(s->physical, &device_info, nullptr, &s->device); r != VK_SUCCESS) {
    s->device = VK_NULL_HANDLE;
    return tl::unexpected(cannot_start(call_failed("vkCreateDevice", r)));
  }
  vkGetDeviceQueue(s->device, s->queue_family, 0, &s->queue);
  // Needs the device, the format and the queue family to be settled, hence its place at the end.
  if (auto made = s->create_device_objects(); !made) return tl::unexpected(made.error());
  return std::unique_ptr<VulkanRenderer>(new VulkanRenderer(std::move(s)));
}

// Uploads textures and, if there is something to draw on, draws the frame and leaves it for
// present. A size without area or an unusable scale is no error: the textures are still set and
// freed, so later frames find them as expected.
Result<void> VulkanRenderer::paint(std::array<std::uint32_t, 2> size_px, float ppp,
                                   const std::vector<ClippedPrimitive>& primitives, const TexturesDelta& textures_delta,
                                   std::array<float, 4> clear_color) {
  State& s = *state_;
  // A frame not yet presented is shown first. Its image is still acquired, and drawing a second
  // one would lose track of it.
  if (s.drawn_image) {
    if (auto shown = present(); !shown) return shown;
  }
  // 1. The previous frame is done: its buffers and freed textures may go.
  if (auto waited = s.wait_idle_frame(); !waited) return waited;

  // 2. The swapchain for this size, and an image of it.
  const bool drawable = size_px[0] > 0 && size_px[1] > 0 && ppp > 0.0f && std::isfinite(ppp);
  if (drawable && s.host_present) {
    // The list is also empty after a build for a window without area, so each paint tries again
    // until there is one.
    if (s.images.empty() || s.built_for != size_px) {
      if (auto built = s.build_swapchain(size_px); !built) return built;
    }
    if (!s.images.empty()) s.drawn_image = 0;
  } else if (drawable) {
    // Two tries: the first may find the swapchain out of date, and the second runs after a
    // rebuild. If that fails the same way, the frame is not drawn, but its textures are still
    // handled.
    for (int attempt = 0; attempt < 2 && !s.drawn_image; ++attempt) {
      if (s.swapchain == VK_NULL_HANDLE || s.swapchain_stale || s.built_for != size_px) {
        if (auto built = s.build_swapchain(size_px); !built) return built;
      }
      if (s.swapchain == VK_NULL_HANDLE) break;  // the window has no area
      std::uint32_t index = 0;
      VkResult r = vkAcquireNextImageKHR(s.device, s.swapchain, std::numeric_limits<std::uint64_t>::max(), s.acquired,
                                         VK_NULL_HANDLE, &index);
      // No image was acquired and the semaphore was not signalled, so both can be used again in
      // the next try.
      if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        s.swapchain_stale = true;
        continue;
      }
      if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        return tl::unexpected(failed(call_failed("vkAcquireNextImageKHR", r)));
      }
      // A suboptimal image is nevertheless acquired and must be used; the rebuild waits for the
      // next paint.
      s.swapchain_stale = r == VK_SUBOPTIMAL_KHR;
      s.drawn_image = index;
    }
  }

  // 3. Room for this frame's texels, vertices and indices.
  std::size_t texels = 0;
  for (const auto& [id, delta] : textures_delta.set) texels += upload_bytes(delta);
  std::size_t vertex_count = 0, index_count = 0;
  for (const ClippedPrimitive& p : primitives) {
    // Meshes only, chosen by the same test as in the loop that copies them, so the buffers have
    // exactly the room needed.
    if (const auto* mesh = std::get_if<Mesh>(&p.primitive); mesh && !mesh->is_empty()) {
      vertex_count += mesh->vertices.size();
      index_count += mesh->indices.size();
    }
  }
  // Needed even without an image to draw on, since textures are uploaded in any case.
  Result<void> room = s.ensure_buffer(s.staging, texels, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (room && s.drawn_image) {
    room = s.ensure_buffer(s.vertices, vertex_count * sizeof(Vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  }
  if (room && s.drawn_image) {
    room = s.ensure_buffer(s.indices, index_count * sizeof(std::uint32_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  }
  if (room && s.drawn_image && s.host_present) {
    // Compared after the call to notice a replacement: a new buffer lacks the last frame, so
    // copying only the changes would leave the rest of it undefined.
    const VkBuffer kept = s.readback.buffer;
    room = s.ensure_buffer(s.readback, static_cast<VkDeviceSize>(s.extent.width) * s.extent.height * 4,
                           VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (s.readback.buffer != kept) s.damage.forget();
  }
  // Texels that change may be drawn anywhere, now or (freed) in the next frame.
  if (!textures_delta.empty()) s.damage.forget();
  if (!room) return room;

  // 4. Texture sets, then the primitives, then the frees.
  vkResetCommandBuffer(s.cmd, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s.cmd, &begin);
  VkDeviceSize staging_at = 0;
  // Recorded ahead of the drawing, because copies are not allowed inside a render pass and this
  // frame may already use the new texels.
  for (const auto& [id, delta] : textures_delta.set) s.record_upload(id, delta, staging_at);
  if (s.drawn_image) {
    // The indices count from the frame's first vertex, so that neighbouring
    // meshes can be drawn by one call.
    auto* i = static_cast<std::uint32_t*>(s.indices.mapped);
    // The number of vertices written so far, and so the offset for the next mesh's indices.
    std::uint32_t base = 0;
    for (const ClippedPrimitive& p : primitives) {
      if (const auto* mesh = std::get_if<Mesh>(&p.primitive); mesh && !mesh->is_empty()) {
        std::copy(mesh->vertices.begin(), mesh->vertices.end(), static_cast<Vertex*>(s.vertices.mapped) + base);
        // If the first mesh has 4 vertices, the second one's indices 0, 1, 2 become 4, 5, 6. The
        // first mesh needs no offset and is copied as it is.
        i = base == 0 ? std::copy(mesh->indices.begin(), mesh->indices.end(), i)
                      : std::transform(mesh->indices.begin(), mesh->indices.end(), i,
                                       [base](std::uint32_t k) { return k + base; });
        base += static_cast<std::uint32_t>(mesh->vertices.size());
      }
    }
    s.record_draw(size_px, ppp, primitives, clear_color);
  }
  Result<void> submitted = s.submit(s.drawn_image.has_value());
  // The image was not drawn, so present must not show it or wait for a semaphore that nothing will
  // signal.
  if (!submitted) s.drawn_image.reset();
  // Freed last, because this frame may still draw with these textures. They move to retired and
  // are destroyed after the next wait on the fence.
  for (const TextureId& id : textures_delta.free) {
    if (auto it = s.textures.find(id); it != s.textures.end()) {
      s.retired.push_back(it->second);
      s.textures.erase(it);
    }
  }
  // A freed id may return with other texels, and a failed submission left the kept image behind
  // what the tracker believes. Either way the next frame has to be drawn whole.
  if (!textures_delta.free.empty() || !submitted) s.damage.forget();
  return submitted;
}

// Tells the renderer that the window no longer shows the last frame. The next present on the
// host_present route then sends all of it; the swapchain route does not use this field.
void VulkanRenderer::lose_window() { state_->shown_pixels = nullptr; }

// Shows the frame that paint left. Without one it does nothing and succeeds, so calling it twice
// is harmless.
Result<void> VulkanRenderer::present() {
  State& s = *state_;
  if (!s.drawn_image) return {};
  if (s.host_present) {
    // Reset before showing, so that a failure does not make the next paint try the same frame
    // again.
    s.drawn_image.reset();
    return s.show_on_window();
  }
  const std::uint32_t index = *s.drawn_image;
  s.drawn_image.reset();
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  // Holds the present back until the GPU has finished drawing this image, without making the
  // processor wait.
  info.pWaitSemaphores = &s.images[index].rendered;
  info.swapchainCount = 1;
  info.pSwapchains = &s.swapchain;
  info.pImageIndices = &index;
  VkResult r = vkQueuePresentKHR(s.queue, &info);
  // Neither result is an error for the caller; the next paint rebuilds the swapchain.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    s.swapchain_stale = true;
  } else if (r != VK_SUCCESS) {
    return tl::unexpected(failed(call_failed("vkQueuePresentKHR", r)));
  }
  // A suboptimal image did reach the display and counts; with an out-of-date swapchain it did not.
  if (r != VK_ERROR_OUT_OF_DATE_KHR) ++s.presented;
  return {};
}

// Copies out the frame between paint and present as RGBA rows from the top. The image stays ready
// for present. If there is no such frame, it cannot be read or a step fails, the frame is returned
// without pixels.
VulkanFrame VulkanRenderer::read_back() {
  State& s = *state_;
  VulkanFrame frame;
  if (!s.drawn_image || !s.readable || !s.wait_idle_frame()) return frame;
  const VkExtent2D e = s.extent;
  if (s.host_present) {
    // The frame was copied out with its drawing.
    frame.width = e.width;
    frame.height = e.height;
    const auto* bytes = static_cast<const std::uint8_t*>(s.readback.mapped);
    frame.rgba.assign(bytes, bytes + static_cast<std::size_t>(e.width) * e.height * 4);
    // The caller is promised RGBA, so the first and third bytes trade places: B, G, R, A of 30,
    // 20, 10, 255 becomes 10, 20, 30, 255.
    if (s.format.format == VK_FORMAT_B8G8R8A8_UNORM) {
      for (std::size_t i = 0; i < frame.rgba.size(); i += 4) std::swap(frame.rgba[i], frame.rgba[i + 2]);
    }
    return frame;
  }
  if (!s.ensure_buffer(s.readback, static_cast<VkDeviceSize>(e.width) * e.height * 4,
                       VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
    return frame;
  }
  VkImage image = s.images[*s.drawn_image].image;
  // The command buffer that drew the frame can be reused, because the wait above has seen its
  // submission finish.
  vkResetCommandBuffer(s.cmd, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s.cmd, &begin);
  // Starts from the layout in which the render pass left the image.
  barrier(s.cmd, image, 0, 1, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {e.width, e.height, 1};
  vkCmdCopyImageToBuffer(s.cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.readback.buffer, 1, &copy);
  // Puts the layout back, since a present accepts the image only in this one.
  barrier(s.cmd, image, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  VkBufferMemoryBarrier host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = s.readback.buffer;
  host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(s.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 0,
                       nullptr);
  // Submitted without the image's semaphores: the acquire was used up by the drawing, and the
  // signal for present is still pending and must not be given twice.
  if (!s.submit(false) || !s.wait_idle_frame()) return frame;
  // Filled in only now, so that a frame with a size also has its pixels.
  frame.width = e.width;
  frame.height = e.height;
  const auto* bytes = static_cast<const std::uint8_t*>(s.readback.mapped);
  frame.rgba.assign(bytes, bytes + static_cast<std::size_t>(e.width) * e.height * 4);
  if (s.format.format == VK_FORMAT_B8G8R8A8_UNORM) {
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) std::swap(frame.rgba[i], frame.rgba[i + 2]);
  }
  return frame;
}

// Sets a texture outside a paint, as a submission of its own, without waiting for it to finish.
// Failures are not reported; has_texture tells whether the id exists afterwards.
void VulkanRenderer::set_texture(TextureId id, const ImageDelta& delta) {
  State& s = *state_;
  // Any mesh of the last frame may use this texture, and its changed texels do not show in the
  // primitives that the tracker compares.
  s.damage.forget();
  // A frame still waiting for its present stays acquired; this copy is a
  // submission of its own after it.
  if (!s.wait_idle_frame()) return;
  // The wait above matters here too: growing the staging buffer destroys the old one, which an
  // earlier upload could still be reading.
  if (!s.ensure_buffer(s.staging, upload_bytes(delta), VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return;
  vkResetCommandBuffer(s.cmd, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s.cmd, &begin);
  VkDeviceSize at = 0;
  s.record_upload(id, delta, at);
  (void)s.submit(false);
}

// Forgets the id at once but keeps the Vulkan objects until the next wait on the fence, since the
// last frame may still be drawing with them. An unknown id is ignored.
void VulkanRenderer::free_texture(TextureId id) {
  State& s = *state_;
  s.damage.forget();
  if (auto it = s.textures.find(id); it != s.textures.end()) {
    s.retired.push_back(it->second);
    s.textures.erase(it);
  }
}

bool VulkanRenderer::has_texture(TextureId id) const { return state_->textures.contains(id); }
std::string VulkanRenderer::device_name() const { return state_->properties.deviceName; }
VkPhysicalDeviceType VulkanRenderer::device_type() const { return state_->properties.deviceType; }
VkPresentModeKHR VulkanRenderer::present_mode() const { return state_->present_mode; }
// Also the format of the image used on the host_present route, where there is no swapchain.
VkFormat VulkanRenderer::swapchain_format() const { return state_->format.format; }
// The size of the images in use, which may differ from the size last painted; zero while the
// window has no area.
std::array<std::uint32_t, 2> VulkanRenderer::swapchain_extent() const {
  return {state_->extent.width, state_->extent.height};
}
// Counts images built for the host_present route as well as swapchains, but not the attempts for a
// window without area.
std::uint64_t VulkanRenderer::swapchain_builds() const { return state_->builds; }
std::uint64_t VulkanRenderer::frames_presented() const { return state_->presented; }

}  // namespace tambrelo::toolkit
