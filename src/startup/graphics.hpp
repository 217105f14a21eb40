#pragma once
// Which graphics back end the window starts with, and the one it falls back
// to. Runs once on the main thread before any window exists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrelo {

enum class GraphicsBackend : std::uint8_t {
  OpenGl = 0,    // the native runner with the OpenGL renderer
  Software = 1,  // the program's own window host and rasteriser
  Gpu = 2,       // the native runner with the GPU renderer
};

// "opengl", "software", "vulkan": the words that select them and their
// display texts in log records and the start-up failure log.
std::string_view graphics_backend_text(GraphicsBackend backend) noexcept;

// Software falls back to the GPU back end, the others to software.
GraphicsBackend fallback_of(GraphicsBackend backend) noexcept;

using BackendChoice = std::pair<GraphicsBackend, GraphicsBackend>;  // (primary, fallback)

// The first "--graphics-backend=" argument decides, even with an empty or
// unknown rest; only without one does the environment value count.
BackendChoice choose_graphics_backend(std::span<const std::string> arguments,
                                      const std::optional<std::string>& environment_value, bool prefer_software);

// Where the back end's name came from, when it names none: the argument or
// the variable as "NAME=value", for the warning that says which pair is used
// instead. An empty value asks for the default and is not unknown.
std::optional<std::string> unknown_graphics_backend_value(std::span<const std::string> arguments,
                                                          const std::optional<std::string>& environment_value);

// A graphics adapter as the probe saw it.
struct GraphicsAdapter {
  std::string name;
  std::string device_type;  // "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu", "Other"
  std::string backend;      // "Vulkan"
};

// The machine's Vulkan physical devices (no window is made); none when there
// is no loader or no instance can be made.
std::vector<GraphicsAdapter> probe_graphics_adapters();

// Logs each adapter and answers true when none of them is a real GPU (a CPU
// device does not count).
bool prefer_software_rendering(std::span<const GraphicsAdapter> adapters);
bool prefer_software_rendering();

}  // namespace tambrelo
