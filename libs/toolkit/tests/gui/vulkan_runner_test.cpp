// The native runner drawing with the Vulkan renderer on the X server, with
// the validation layer on: the window's new size reaches the next frame and
// rebuilds the swapchain once, texture changes come through, and closing
// releases every Vulkan object while the window still exists (the layer
// reports any object left when the device goes).

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;

class PanelApp : public App {
 public:
  void update(Region& root) override {
    root.ctx()
        .layer_painter(LayerId::background())
        .text({10, 10}, Align2::left_top(), "Vulkan", FontId::proportional(16.0f), WHITE);
    ++passes;
  }
  int passes = 0;
};

TEST(VulkanRunner, ResizesRebuildTheSwapchainOnceAndClosingReleasesEverything) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "no DISPLAY: scripts/test.sh starts the X server the gui tests need";
  auto errors = std::make_shared<std::vector<std::string>>();
  {
    NativeOptions o;
    o.window.title = "vulkan runner";
    o.window.inner_size = {320, 200};
    o.renderer = NativeRenderer::Vulkan;
    o.pixels_per_point = 1.0f;
    o.session_bus = "";
    o.vulkan.validation = true;
    o.vulkan.on_validation_error = [errors](std::string_view m) { errors->emplace_back(m); };
    PanelApp* app = nullptr;
    auto runner = NativeRunner::create(std::move(o), [&](CreationContext&) {
      auto a = std::make_unique<PanelApp>();
      app = a.get();
      return a;
    });
    ASSERT_TRUE(runner) << runner.error().message;
    NativeRunner& r = **runner;
    VulkanRenderer* vulkan = r.vulkan_renderer();
    ASSERT_NE(vulkan, nullptr);
    for (int i = 0; i < 5 && r.frames_painted() < 2; ++i) {
      r.ctx().request_repaint();
      r.run_once(200ms);
    }
    ASSERT_GE(r.frames_painted(), 1u);
    EXPECT_EQ(vulkan->swapchain_builds(), 1u);
    EXPECT_EQ(vulkan->swapchain_extent(), (std::array<std::uint32_t, 2>{320, 200}));
    EXPECT_TRUE(vulkan->has_texture(kFontTexture)) << "the font atlas of the first frame";

    SDL_SetWindowSize(r.window(), 500, 300);
    const std::uint64_t before = r.frames_painted();
    for (int i = 0; i < 20 && r.frames_painted() < before + 3; ++i) {
      r.ctx().request_repaint();
      r.run_once(200ms);
    }
    EXPECT_GE(r.frames_painted(), before + 3);
    EXPECT_EQ(vulkan->swapchain_builds(), 2u) << "once for the new size";
    EXPECT_EQ(vulkan->swapchain_extent(), (std::array<std::uint32_t, 2>{500, 300}));
    EXPECT_GE(vulkan->frames_presented(), r.frames_painted());
    EXPECT_GT(app->passes, 0);
  }
  for (const std::string& e : *errors) ADD_FAILURE() << "validation: " << e;
}

}  // namespace
}  // namespace tambrelo::toolkit
