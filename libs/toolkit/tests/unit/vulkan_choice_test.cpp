// Which Vulkan device draws the window and how it presents.

#include <gtest/gtest.h>

#include <vector>

#include "tambrelo/toolkit/vulkan_renderer.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr VkPhysicalDeviceType kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// The expected value is an index into the device list, or -1 when no device can present. Being
// able to present comes before type: a discrete GPU without it loses to an integrated one with it.
// Integrated, virtual and other share one rank, so list order decides among them, and a virtual
// device listed first wins with index 0.
TEST(VulkanDeviceChoice, PrefersDiscreteThenIntegratedVirtualOrOtherThenCpuAmongThoseThatPresent) {
  struct Case {
    const char* what;
    // Each entry pairs a device type with whether that device can present.
    std::vector<VulkanDeviceCandidate> devices;
    int chosen;
  };
  const Case cases[] = {
      {"none", {}, -1},
      {"only a CPU device", {{kCpu, true}}, 0},
      {"a CPU device that cannot present", {{kCpu, false}}, -1},
      {"discrete after integrated", {{kIntegrated, true}, {kDiscrete, true}}, 1},
      {"a discrete one that cannot present", {{kDiscrete, false}, {kIntegrated, true}}, 1},
      {"integrated before CPU", {{kCpu, true}, {kIntegrated, true}}, 1},
      {"virtual before CPU", {{kCpu, true}, {kVirtual, true}}, 1},
      {"other before CPU", {{kCpu, true}, {kOther, true}}, 1},
      {"the first of one group", {{kVirtual, true}, {kIntegrated, true}, {kOther, true}}, 0},
      {"CPU when the GPU cannot present", {{kIntegrated, false}, {kCpu, true}}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_vulkan_device(c.devices), c.chosen) << c.what;
  }
}

// Preference, not list order, decides: in the first row mailbox comes last and is still chosen.
TEST(VulkanPresentMode, MailboxElseImmediateElseFifo) {
  struct Case {
    std::vector<VkPresentModeKHR> available;
    VkPresentModeKHR chosen;
  };
  // Relaxed FIFO is passed over for plain FIFO even when listed first. An empty list also yields
  // FIFO, the one mode Vulkan requires every surface to support.
  const Case cases[] = {
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
       VK_PRESENT_MODE_MAILBOX_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {{VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
      {{}, VK_PRESENT_MODE_FIFO_KHR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_present_mode(c.available), c.chosen) << c.available.size();
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
