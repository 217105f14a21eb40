// The stage through the three renderers: the same frames (C4, E4 and G4
// held, A4 kept by the pedal, the program's fonts) at 1280 x 620 in both
// palettes, painted by the OpenGL renderer, the Vulkan renderer (Mesa's
// llvmpipe and lavapipe under Xvfb) and the software renderer, as the
// software host asks for them. The pictures are written beside the test
// program as backends-<theme>-<renderer>.png, and compared pixel by pixel:
// no channel further than 8 from OpenGL's in 99.9 % of the pixels, and the
// OLED display's glow visible in each of them.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/runtime/key_notes.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "gl_capture.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "vulkan_capture.hpp"

namespace tambrelo {
namespace {

using toolkit::test::Picture;
using toolkit::test::Rgb;

constexpr int kWidth = 1280;
constexpr int kHeight = 620;

// A frame after the held keys' transitions ran their course, with every
// texture change on the way.
struct Frame {
  std::vector<toolkit::ClippedPrimitive> primitives;
  std::vector<toolkit::TexturesDelta> textures;
  float pixels_per_point = 1.0f;
  toolkit::Color32 clear;
  std::optional<toolkit::Rect> display;  // the OLED display
};

Frame stage_frame(ThemeMode mode, bool software_host) {
  toolkit::Context ctx;
  install_app_fonts(ctx, find_cjk_fallback_font());
  const AppPalette palette = install_app_theme(ctx, mode, 1.0f, software_host);
  test::StageStatus stage;
  stage.status.keyboard = test::keyboard_with({60, 64, 67}, {69});
  const std::vector<KeyNote> hints = collect_key_notes(stage.settings.computer_base_octave);
  stage.key_hints = hints;
  stage.software_host = software_host;
  const UiFrameContext frame = stage.frame();
  UiDraft draft;
  const auto ui = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                         c.style());
    show_workspace(root, palette, frame, draft, WindowHooks{});
  };
  Frame out;
  toolkit::FullOutput last;
  for (double t : {0.0, 0.5, 1.0, 1.5}) {
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{static_cast<float>(kWidth), static_cast<float>(kHeight)};
    raw.native_pixels_per_point = 1.0f;
    raw.time = t;
    last = ctx.run(raw, ui);
    out.textures.push_back(last.textures_delta);
  }
  out.primitives = ctx.tessellate(last.shapes, last.pixels_per_point);
  out.pixels_per_point = last.pixels_per_point;
  out.clear = ctx.style()->visuals.panel_fill;
  // The dark display's frame: the largest rectangle in its screen fill.
  for (const toolkit::ClippedShape& s : last.shapes) {
    const auto* r = std::get_if<toolkit::RectShape>(&s.shape);
    if (r == nullptr) continue;
    if (r->fill == toolkit::Color32::from_rgb(0x09, 0x0A, 0x0E) &&
        (!out.display || r->rect.width() * r->rect.height() > out.display->width() * out.display->height())) {
      out.display = r->rect;
    }
  }
  return out;
}

Picture on_software(const Frame& f) {
  raster::SoftwareRenderer renderer(false, 1);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight,
                                    raster::pack_pixel(f.clear.r, f.clear.g, f.clear.b, 255));
  const raster::PixelSurface surface(pixels.data(), pixels.size(), kWidth, kHeight);
  for (std::size_t i = 0; i + 1 < f.textures.size(); ++i)
    renderer.paint(surface, {}, f.textures[i], f.pixels_per_point);
  renderer.paint(surface, f.primitives, f.textures.back(), f.pixels_per_point);
  Picture pic{kWidth, kHeight, std::vector<std::uint8_t>(pixels.size() * 4), true};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (unsigned c = 0; c < 3; ++c) pic.rgba[4 * i + c] = raster::pixel_channel(pixels[i], c);
    pic.rgba[4 * i + 3] = 255;
  }
  return pic;
}

Picture on_vulkan(toolkit::test::VulkanCapture& vulkan, const Frame& f) {
  const std::array<std::uint32_t, 2> size{kWidth, kHeight};
  for (std::size_t i = 0; i + 1 < f.textures.size(); ++i)
    vulkan.paint(size, f.pixels_per_point, {}, f.textures[i], f.clear);
  return vulkan.paint(size, f.pixels_per_point, f.primitives, f.textures.back(), f.clear);
}

int channel_distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// The picture against OpenGL's: how many pixels lie further than 8 apart.
long pixels_apart(const Picture& a, const Picture& b) {
  long apart = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) apart += channel_distance(a.at(x, y), b.at(x, y)) > 8;
  return apart;
}

// The glow shows: under the primary halo, half way up the display, the
// screen stands out from its plain fill, and it fades with no hard edge: no
// two neighbouring columns from the display's left edge to the halo's centre
// differ by more than 10.
void expect_glow(const Picture& px, const toolkit::Rect& display, toolkit::Color32 screen) {
  const int y = static_cast<int>(display.center().y);
  const int x = static_cast<int>(display.min.x + 0.24f * display.width());
  const Rgb lit = px.at(x, y);
  const int lift = std::abs(lit.r - screen.r) + std::abs(lit.g - screen.g) + std::abs(lit.b - screen.b);
  EXPECT_GT(lift, 24) << "no glow at the display's lower left: " << lit.r << " " << lit.g << " " << lit.b;
  for (int cx = static_cast<int>(display.min.x) + 3; cx + 1 < x; ++cx) {
    EXPECT_LE(channel_distance(px.at(cx, y), px.at(cx + 1, y)), 10) << "a hard edge in the glow at x " << cx;
  }
}

TEST(BackendsWindow, TheThreeRenderersPaintTheSameStageWithItsGlow) {
  toolkit::test::VulkanCapture vulkan("backends vulkan", kWidth, kHeight);
  ASSERT_TRUE(vulkan.ok()) << vulkan.error();
  toolkit::test::GlCapture gl("backends gl", kWidth, kHeight);
  ASSERT_TRUE(gl.ok()) << gl.error();
  for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
    const std::string theme = mode == ThemeMode::Dark ? "dark" : "light";
    SCOPED_TRACE(theme);
    // The GPU hosts and the software host ask for the same frame.
    const Frame gpu = stage_frame(mode, false);
    const Frame software_host = stage_frame(mode, true);
    ASSERT_TRUE(mode != ThemeMode::Dark || gpu.display.has_value());
    const Picture by_gl = gl.replay(gpu.primitives, gpu.pixels_per_point, gpu.clear, gpu.textures);
    const Picture by_vulkan = on_vulkan(vulkan, gpu);
    const Picture by_software = on_software(software_host);
    ASSERT_TRUE(by_gl.gl_ok);
    ASSERT_TRUE(by_vulkan.gl_ok);
    const std::string dir = std::string(TAMBRELO_APP_PICTURE_DIR) + "/backends-" + theme;
    EXPECT_TRUE(by_gl.write_png(dir + "-opengl.png"));
    EXPECT_TRUE(by_vulkan.write_png(dir + "-vulkan.png"));
    EXPECT_TRUE(by_software.write_png(dir + "-software.png"));
    const long total = static_cast<long>(kWidth) * kHeight;
    const long vulkan_apart = pixels_apart(by_vulkan, by_gl);
    const long software_apart = pixels_apart(by_software, by_gl);
    std::printf("%s: %ld (Vulkan) and %ld (software) of %ld pixels further than 8 from OpenGL's\n", theme.c_str(),
                vulkan_apart, software_apart, total);
    EXPECT_LE(vulkan_apart * 1000, total) << "Vulkan";
    EXPECT_LE(software_apart * 1000, total) << "software";
    // The dark display's halos (the light one has a faint wash instead).
    if (mode != ThemeMode::Dark) continue;
    const toolkit::Color32 screen = toolkit::Color32::from_rgb(0x09, 0x0A, 0x0E);
    for (const Picture* px : {&by_gl, &by_vulkan, &by_software}) {
      SCOPED_TRACE(px == &by_gl ? "OpenGL" : px == &by_vulkan ? "Vulkan" : "software");
      expect_glow(*px, *gpu.display, screen);
    }
  }
}

}  // namespace
}  // namespace tambrelo
