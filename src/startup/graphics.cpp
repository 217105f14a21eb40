/*
 * Decides which graphics backend to draw with and which to fall back on. A request is looked up
 * first in the arguments and then in the environment value, and matched against the backend words;
 * without a usable request, a default pair is taken according to prefer_software. That preference
 * can come from the Vulkan probe, which lists the adapters and prefers software when none of them
 * is a real GPU. The choice itself reports nothing about a bad value;
 * unknown_graphics_backend_value repeats the same lookup to give the text for a message.
 */
#include "startup/graphics.hpp"

#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include "tambrelo/base/loaded_libraries.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

constexpr std::string_view kBackendSwitch = "--graphics-backend=";

// prefer_software_rendering compares against the exact word "Cpu", so changing that word here
// changes the backend choice. Types that fall under "Other" count as usable GPUs there.
std::string_view device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "Cpu";
    default: return "Other";
  }
}

}  // namespace

// These words are also what backend_named accepts from the user, so renaming one changes the
// switch and the environment variable too.
std::string_view graphics_backend_text(GraphicsBackend backend) noexcept {
  switch (backend) {
    case GraphicsBackend::OpenGl: return "opengl";
    case GraphicsBackend::Software: return "software";
    case GraphicsBackend::Gpu: return "vulkan";
  }
  return "software";
}

// The fallback always differs from the backend given: OpenGL and Vulkan fall back to software,
// software to Vulkan. OpenGL is used only when asked for by name.
GraphicsBackend fallback_of(GraphicsBackend backend) noexcept {
  return backend == GraphicsBackend::Software ? GraphicsBackend::Gpu : GraphicsBackend::Software;
}

namespace {

// The view points into the argument or environment string it was found in, so it must not outlive
// them.
struct NamedValue {
  std::string_view value;
  bool from_argument = false;
};

// The first "--graphics-backend=" argument's rest, else the environment's.
std::optional<NamedValue> backend_value(std::span<const std::string> arguments,
                                        const std::optional<std::string>& environment_value) {
  // The first switch ends the search even if its value is no backend. With
  // --graphics-backend=metal and opengl in the environment, the environment is not consulted and
  // the default pair is used.
  for (const std::string& argument : arguments) {
    if (argument.size() >= kBackendSwitch.size() && argument.compare(0, kBackendSwitch.size(), kBackendSwitch) == 0) {
      return NamedValue{std::string_view(argument).substr(kBackendSwitch.size()), true};
    }
  }
  if (environment_value) return NamedValue{*environment_value, false};
  return std::nullopt;
}

std::optional<GraphicsBackend> backend_named(std::string_view value) {
  // Text that is not UTF-8 is left as it is, and then matches no word.
  const std::string_view word = is_valid_utf8(value) ? trim_white_space(value) : value;
  // Case and surrounding white space do not matter: " Vulkan " gives Gpu.
  for (GraphicsBackend backend : {GraphicsBackend::Gpu, GraphicsBackend::OpenGl, GraphicsBackend::Software}) {
    if (equals_ignoring_ascii_case(word, graphics_backend_text(backend))) return backend;
  }
  return std::nullopt;
}

}  // namespace

BackendChoice choose_graphics_backend(std::span<const std::string> arguments,
                                      const std::optional<std::string>& environment_value, bool prefer_software) {
  const BackendChoice default_pair = prefer_software ? BackendChoice{GraphicsBackend::Software, GraphicsBackend::Gpu}
                                                     : BackendChoice{GraphicsBackend::Gpu, GraphicsBackend::Software};
  const std::optional<NamedValue> value = backend_value(arguments, environment_value);
  if (!value) return default_pair;
  if (const std::optional<GraphicsBackend> backend = backend_named(value->value)) {
    return {*backend, fallback_of(*backend)};
  }
  return default_pair;
}

std::optional<std::string> unknown_graphics_backend_value(std::span<const std::string> arguments,
                                                          const std::optional<std::string>& environment_value) {
  const std::optional<NamedValue> value = backend_value(arguments, environment_value);
  if (!value || backend_named(value->value)) return std::nullopt;
  // A blank value names no backend but is treated like an unset one, so it brings the default pair
  // without a message.
  if (is_valid_utf8(value->value) && trim_white_space(value->value).empty()) return std::nullopt;
  // The prefix shows where the value came from, as in "TAMBRELO_GRAPHICS_BACKEND=metal", and the
  // value is kept untrimmed.
  return fmt::format("{}{}", value->from_argument ? kBackendSwitch : "TAMBRELO_GRAPHICS_BACKEND=", value->value);
}

std::vector<GraphicsAdapter> probe_graphics_adapters() {
  std::vector<GraphicsAdapter> adapters;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Tambrelo";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  // Without a working Vulkan the list stays empty, which prefer_software_rendering reads as a
  // reason for software.
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    return adapters;
  }
  std::uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    std::vector<VkPhysicalDevice> devices(count);
    // VK_INCOMPLETE is positive and errors are negative, so a partial list is still used. The
    // second call may also return fewer devices than the first counted; the resize drops the
    // unfilled handles.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) >= VK_SUCCESS) {
      devices.resize(count);
      for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        adapters.push_back({properties.deviceName, std::string(device_type_name(properties.deviceType)), "Vulkan"});
      }
    }
  }
  // Comes before the instance is destroyed, since the Vulkan loader may unload the driver
  // libraries with it.
  keep_graphics_drivers_under_sanitizer();
  vkDestroyInstance(instance, nullptr);
  return adapters;
}

// One adapter that is not "Cpu" is enough for false: Cpu and DiscreteGpu together give false, Cpu
// alone or an empty list gives true. The loop does not stop at the first GPU, so each adapter is
// logged.
bool prefer_software_rendering(std::span<const GraphicsAdapter> adapters) {
  bool usable_gpu = false;
  for (const GraphicsAdapter& adapter : adapters) {
    log_target("tambrelo::startup::graphics")
        ->warn("Tambrelo Linux graphics adapter: {} ({}, {})", adapter.name, adapter.device_type, adapter.backend);
    usable_gpu = usable_gpu || adapter.device_type != "Cpu";
  }
  return !usable_gpu;
}

// Each call creates and destroys a Vulkan instance; the overload above works on a list already at
// hand.
bool prefer_software_rendering() {
  const std::vector<GraphicsAdapter> adapters = probe_graphics_adapters();
  return prefer_software_rendering(adapters);
}

}  // namespace tambrelo
