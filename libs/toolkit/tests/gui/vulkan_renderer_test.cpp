// The Vulkan renderer in a real window on the X server (Mesa's lavapipe under
// Xvfb) with the validation layer on: the toolkit's scene in both themes and
// translucent shapes over white and black against the OpenGL renderer's
// frame of the same input, texture deltas, neighbouring meshes drawn
// together within their clips, resizes and a frame without area, and
// frames drawn again only where they changed against frames drawn whole,
// and what the window itself shows as only the changed parts are sent.
// The Vulkan frames are written beside the test program
// (toolkit-scene-vulkan-dark.png, toolkit-scene-vulkan-light.png,
// toolkit-translucent-vulkan.png) for people to see.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <SDL_vulkan.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gl_capture.hpp"
#include "scene.hpp"
#include "vulkan_capture.hpp"

// Last: the X headers' macros (None, Status) would take names above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tambrelo::toolkit {
namespace {

using test::Picture;
using test::Rgb;

const std::string kPictures = TAMBRELO_TOOLKIT_PICTURE_DIR;

struct Place {
  int x, y;
  const char* what;
};

// The scene's known places: every shape kind, its edges and the background.
const Place kScenePlaces[] = {
    {2, 2, "background"},
    {60, 50, "filled rectangle"},
    {20, 20, "sharp corner"},
    {19, 50, "left of it"},
    {170, 50, "rounded rectangle"},
    {219, 20, "rounded corner"},
    {241, 50, "inside stroke"},
    {238, 50, "outside of it"},
    {357, 50, "outside stroke"},
    {362, 50, "inside of it"},
    {80, 140, "shadow"},
    {112, 140, "shadow's fade"},
    {160, 140, "filled circle"},
    {184, 140, "circle's edge"},
    {230, 115, "ring"},
    {350, 112, "segment"},
    {295, 160, "convex path"},
    {336, 170, "path's diagonal"},
    {365, 140, "polyline"},
    {392, 150, "gradient, red end"},
    {420, 150, "gradient, middle"},
    {448, 150, "gradient, blue"},
    {30, 260, "image texel 1"},
    {70, 260, "image texel 2"},
    {30, 300, "image texel 3"},
    {70, 300, "image texel 4"},
    {320, 270, "inside the clip"},
    {296, 270, "left of the clip"},
    {400, 270, "half opacity"},
};

int channel_distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

std::string describe(Rgb c) { return fmt::format("({}, {}, {})", c.r, c.g, c.b); }

// Both frames at the places, within 1 a channel.
void expect_same_at(const Picture& vulkan, const Picture& gl, std::span<const Place> places) {
  for (const Place& p : places) {
    EXPECT_LE(channel_distance(vulkan.at(p.x, p.y), gl.at(p.x, p.y)), 1)
        << p.what << " at " << p.x << ", " << p.y << ": Vulkan " << describe(vulkan.at(p.x, p.y)) << ", OpenGL "
        << describe(gl.at(p.x, p.y));
  }
}

// Pixels of the two frames further apart than 1 a channel, for the log.
int pixels_apart(const Picture& a, const Picture& b) {
  int apart = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) apart += channel_distance(a.at(x, y), b.at(x, y)) > 1;
  return apart;
}

class VulkanWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vulkan_.ok()) << vulkan_.error(); }
  void TearDown() override {
    if (!vulkan_.ok()) return;
    vulkan_.release_renderer();
    for (const std::string& e : vulkan_.validation_errors()) ADD_FAILURE() << "validation: " << e;
  }

  test::VulkanCapture vulkan_{"toolkit vulkan", test::kSceneWidth, test::kSceneHeight};
};

TEST_F(VulkanWindow, RunsOnAUnormSwapchainWithoutWaitingForTheDisplay) {
  VulkanRenderer& r = vulkan_.renderer();
  EXPECT_TRUE(r.swapchain_format() == VK_FORMAT_B8G8R8A8_UNORM || r.swapchain_format() == VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_NE(r.present_mode(), VK_PRESENT_MODE_FIFO_KHR) << "lavapipe offers mailbox and immediate presentation";
  // Under Xvfb the only device is the CPU one: it is chosen, not refused.
  EXPECT_EQ(r.device_type(), VK_PHYSICAL_DEVICE_TYPE_CPU) << r.device_name();
}

TEST_F(VulkanWindow, DrawsTheSceneAsTheOpenGlRendererDoesInBothThemes) {
  test::GlCapture gl("toolkit vulkan peer", test::kSceneWidth, test::kSceneHeight);
  ASSERT_TRUE(gl.ok()) << gl.error();
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    const char* name = theme == Theme::Dark ? "dark" : "light";
    SCOPED_TRACE(name);
    auto draw = [&](auto& capture) {
      Context ctx;
      ctx.set_theme_preference(theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
      TextureHandle checker = test::load_checker(ctx);
      return capture.draw(ctx, [&](Context& c) { test::scene(c, checker.id()); });
    };
    const Picture on_gl = draw(gl);
    const Picture on_vulkan = draw(vulkan_);
    ASSERT_TRUE(on_vulkan.gl_ok);
    ASSERT_EQ(on_vulkan.width, test::kSceneWidth);
    ASSERT_EQ(on_vulkan.height, test::kSceneHeight);
    EXPECT_TRUE(on_vulkan.write_png(kPictures + "/toolkit-scene-vulkan-" + name + ".png"));
    expect_same_at(on_vulkan, on_gl, kScenePlaces);
    // Text: every pixel of the line of text.
    for (int y = 200; y < 232; ++y)
      for (int x = 20; x < 220; ++x)
        ASSERT_LE(channel_distance(on_vulkan.at(x, y), on_gl.at(x, y)), 1) << "text at " << x << ", " << y;
    std::printf("%s: %d of %d pixels differ by more than 1 from the OpenGL frame\n", name,
                pixels_apart(on_vulkan, on_gl), on_gl.width * on_gl.height);
  }
}

// Half white over white and black, a translucent colour, feathered circle
// edges and text: a second premultiplication would darken each of them.
void translucent(Context& ctx) {
  Painter p = ctx.layer_painter(LayerId::background());
  p.rect_filled(Rect({0, 0}, {240, 340}), {}, WHITE);
  p.rect_filled(Rect({240, 0}, {480, 340}), {}, Color32::from_rgb(0, 0, 0));
  p.rect_filled(Rect({40, 40}, {440, 100}), {}, Color32::from_white_alpha(128));
  p.rect_filled(Rect({40, 120}, {440, 180}), {}, test::kViolet.gamma_multiply(0.5f));
  p.circle_filled({120, 250}, 50.0f, test::kGreen.gamma_multiply(0.6f));
  p.circle_filled({360, 250}, 50.0f, test::kRose.gamma_multiply(0.6f));
  p.text({206, 290}, Align2::left_top(), "Halo", FontId::proportional(32.0f), Color32::from_white_alpha(200));
}

TEST_F(VulkanWindow, TranslucentShapesOverWhiteAndBlackHaveNoHalos) {
  test::GlCapture gl("toolkit vulkan peer", test::kSceneWidth, test::kSceneHeight);
  ASSERT_TRUE(gl.ok()) << gl.error();
  Context gl_ctx, vulkan_ctx;
  const Picture on_gl = gl.draw(gl_ctx, translucent);
  const Picture on_vulkan = vulkan_.draw(vulkan_ctx, translucent);
  ASSERT_EQ(on_vulkan.width, test::kSceneWidth);
  EXPECT_TRUE(on_vulkan.write_png(kPictures + "/toolkit-translucent-vulkan.png"));
  const Place places[] = {
      {100, 70, "half white over white"},    {380, 70, "half white over black"},  {100, 150, "violet over white"},
      {380, 150, "violet over black"},       {120, 250, "green disc over white"}, {360, 250, "rose disc over black"},
      {170, 250, "green disc's edge"},       {410, 250, "rose disc's edge"},      {120, 201, "green disc's top edge"},
      {360, 299, "rose disc's bottom edge"},
  };
  expect_same_at(on_vulkan, on_gl, places);
  // Half white is 128 over black, not the 64 of a second premultiplication.
  test::expect_rgb_near(on_vulkan.at(380, 70), Color32::from_gray(128), "half white over black", 1);
  test::expect_rgb_near(on_vulkan.at(100, 70), WHITE, "half white over white", 1);
  // Along the edge of a disc over black nothing is darker than the black
  // beneath and brighter than the disc.
  for (int x = 405; x <= 415; ++x) {
    const Rgb c = on_vulkan.at(x, 250);
    const Color32 rose = test::kRose.gamma_multiply(0.6f);
    EXPECT_LE(c.r, rose.r + 1) << x;
    EXPECT_LE(channel_distance(c, on_gl.at(x, 250)), 1) << x;
  }
  for (int y = 285; y < 330; ++y)
    for (int x = 180; x < 300; ++x)
      ASSERT_LE(channel_distance(on_vulkan.at(x, y), on_gl.at(x, y)), 1) << "text at " << x << ", " << y;
}

// A square of one texture over the whole frame, clipped to it.
std::vector<ClippedPrimitive> textured_square(TextureId id, float side) {
  Mesh mesh;
  mesh.texture_id = id;
  mesh.vertices = {
      {{0, 0}, {0, 0}, WHITE}, {{side, 0}, {1, 0}, WHITE}, {{side, side}, {1, 1}, WHITE}, {{0, side}, {0, 1}, WHITE}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  std::vector<ClippedPrimitive> prims;
  prims.push_back({Rect({0, 0}, {side, side}), std::move(mesh)});
  return prims;
}

ImageDelta whole(std::size_t w, std::size_t h, Color32 fill) {
  return ImageDelta{ColorImage(w, h, fill), TextureOptions::nearest(), std::nullopt};
}

ImageDelta patch(std::size_t x, std::size_t y, std::size_t w, std::size_t h, Color32 fill) {
  return ImageDelta{ColorImage(w, h, fill), TextureOptions::nearest(), std::array<std::size_t, 2>{x, y}};
}

TEST_F(VulkanWindow, TextureDeltasAreSetPatchedFreedAndIdsReused) {
  const TextureId id = TextureId::user(7);
  const std::array<std::uint32_t, 2> size{test::kSceneWidth, test::kSceneHeight};
  const auto square = textured_square(id, 200.0f);
  const Color32 grey = Color32::from_gray(40);
  const Color32 red = Color32::from_rgb(255, 0, 0), blue = Color32::from_rgb(0, 0, 255);
  const Color32 green = Color32::from_rgb(0, 255, 0);
  auto frame = [&](const TexturesDelta& delta) { return vulkan_.paint(size, 1.0f, square, delta, grey); };

  // The whole image once: 2 x 2 red.
  TexturesDelta set;
  set.set.push_back({id, whole(2, 2, red)});
  Picture p = frame(set);
  test::expect_rgb_near(p.at(50, 50), red, "whole image", 0);
  test::expect_rgb_near(p.at(150, 150), red, "whole image", 0);
  test::expect_rgb_near(p.at(300, 50), grey, "beside it", 0);

  // Patches afterwards: the lower right texel blue, then the upper right green.
  TexturesDelta patches;
  patches.set.push_back({id, patch(1, 1, 1, 1, blue)});
  patches.set.push_back({id, patch(1, 0, 1, 1, green)});
  // A patch of a texture never set and one beyond the image change nothing.
  patches.set.push_back({TextureId::user(8), patch(0, 0, 1, 1, blue)});
  patches.set.push_back({id, patch(1, 1, 2, 2, green)});
  p = frame(patches);
  test::expect_rgb_near(p.at(50, 50), red, "untouched texel", 0);
  test::expect_rgb_near(p.at(150, 150), blue, "patched texel", 0);
  test::expect_rgb_near(p.at(150, 50), green, "second patch", 0);
  EXPECT_FALSE(vulkan_.renderer().has_texture(TextureId::user(8)));

  // Freed at the end of the frame that still draws it.
  TexturesDelta free;
  free.free.push_back(id);
  p = frame(free);
  test::expect_rgb_near(p.at(150, 150), blue, "drawn in the frame that frees it", 0);
  EXPECT_FALSE(vulkan_.renderer().has_texture(id));
  p = frame({});
  test::expect_rgb_near(p.at(50, 50), grey, "a freed texture draws nothing", 0);

  // The id again, a new image of another size.
  TexturesDelta again;
  again.set.push_back({id, whole(4, 1, green)});
  p = frame(again);
  EXPECT_TRUE(vulkan_.renderer().has_texture(id));
  test::expect_rgb_near(p.at(50, 50), green, "re-used id", 0);
  test::expect_rgb_near(p.at(150, 150), green, "re-used id", 0);
}

// A square of the texture in points, in one colour, clipped to clip.
ClippedPrimitive square(TextureId id, float x0, float y0, float x1, float y1, Color32 colour, Rect clip) {
  Mesh mesh;
  mesh.texture_id = id;
  mesh.vertices = {
      {{x0, y0}, {0, 0}, colour}, {{x1, y0}, {1, 0}, colour}, {{x1, y1}, {1, 1}, colour}, {{x0, y1}, {0, 1}, colour}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return {clip, std::move(mesh)};
}

// Neighbouring meshes of one texture are drawn together only where their
// clips cut nothing from them: in their order, and a mesh that reaches out
// of its clip stays cut, before and after such a group.
TEST_F(VulkanWindow, NeighbouringMeshesKeepTheirOrderAndTheirClips) {
  const TextureId id = TextureId::user(9);
  const Color32 grey = Color32::from_gray(40), red = Color32::from_rgb(255, 0, 0);
  const Color32 green = Color32::from_rgb(0, 255, 0), half_blue = Color32::from_rgba_premultiplied(0, 0, 128, 128);
  const Rect wide({0, 0}, {100, 100});
  std::vector<ClippedPrimitive> prims;
  prims.push_back(square(id, 5, 5, 55, 55, red, wide));
  prims.push_back(square(id, 30, 30, 80, 80, half_blue, wide));                    // over the red one
  prims.push_back(square(id, 25, 25, 125, 125, green, Rect({50, 50}, {75, 75})));  // reaches out
  prims.push_back(square(id, 60, 60, 65, 65, WHITE, Rect({55, 55}, {70, 70})));    // within that clip
  prims.push_back(square(id, 70, 70, 130, 130, red, Rect({50, 50}, {75, 75})));    // that clip again
  prims.push_back(square(id, 110, 10, 120, 20, WHITE, Rect({105, 5}, {125, 25})));
  prims.push_back(square(id, 130, 10, 170, 50, WHITE, Rect({140, 0}, {200, 200})));  // reaches out
  TexturesDelta white;
  white.set.push_back({id, whole(1, 1, WHITE)});
  // At two pixels a point, so that the clips are tested in pixels.
  const Picture p = vulkan_.paint({test::kSceneWidth, test::kSceneHeight}, 2.0f, prims, white, grey);
  test::expect_rgb_near(p.at(40, 40), red, "the first square alone", 0);
  test::expect_rgb_near(p.at(80, 80), Color32::from_rgb(127, 0, 128), "half blue over red", 1);
  test::expect_rgb_near(p.at(110, 110), green, "within the green square's clip", 0);
  test::expect_rgb_near(p.at(156, 80), Color32::from_rgb(20, 20, 148), "above that clip: half blue over grey", 1);
  test::expect_rgb_near(p.at(200, 60), grey, "the green square out of its clip", 0);
  test::expect_rgb_near(p.at(124, 124), WHITE, "a square within the green square's clip", 0);
  test::expect_rgb_near(p.at(144, 144), red, "a square of the same clip", 0);
  test::expect_rgb_near(p.at(200, 200), grey, "that square out of its clip", 0);
  test::expect_rgb_near(p.at(230, 30), WHITE, "a square within its clip after one that is not", 0);
  test::expect_rgb_near(p.at(270, 60), grey, "the last square out of its clip", 0);
  test::expect_rgb_near(p.at(300, 60), WHITE, "the last square within it", 0);
}

TEST_F(VulkanWindow, ResizesRebuildTheSwapchainOncePerSizeAndAFrameWithoutAreaDrawsNothing) {
  VulkanRenderer& r = vulkan_.renderer();
  const Color32 grey = Color32::from_gray(90);
  TexturesDelta white;
  white.set.push_back({kFontTexture, whole(1, 1, WHITE)});
  auto frame = [&](int w, int h, const TexturesDelta& delta = {}) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    int dw = 0, dh = 0;
    SDL_Vulkan_GetDrawableSize(vulkan_.window(), &dw, &dh);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    return vulkan_.paint({static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh)}, 1.0f, {}, delta, grey);
  };
  Picture p = frame(test::kSceneWidth, test::kSceneHeight, white);
  const std::uint64_t first = r.swapchain_builds();
  EXPECT_EQ(first, 1u);
  frame(test::kSceneWidth, test::kSceneHeight);
  EXPECT_EQ(r.swapchain_builds(), first) << "the same size keeps the swapchain";

  for (auto [w, h] : {std::pair{640, 400}, std::pair{300, 200}}) {
    SDL_SetWindowSize(vulkan_.window(), w, h);
    SDL_Delay(100);
    const std::uint64_t before = r.swapchain_builds();
    p = frame(w, h);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    test::expect_rgb_near(p.at(w - 1, h - 1), grey, "the new size's last pixel", 0);
    frame(w, h);
    EXPECT_EQ(r.swapchain_builds(), before + 1) << w << " x " << h;
    EXPECT_EQ(r.swapchain_extent(),
              (std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}));
  }

  // No area: nothing drawn or presented, yet the texture set is taken.
  const std::uint64_t shown = r.frames_presented();
  TexturesDelta later;
  later.set.push_back({TextureId::user(3), whole(2, 2, WHITE)});
  ASSERT_TRUE(r.paint({0, 0}, 1.0f, {}, later, {0, 0, 0, 1}));
  EXPECT_TRUE(r.read_back().rgba.empty());
  ASSERT_TRUE(r.present());
  EXPECT_EQ(r.frames_presented(), shown);
  EXPECT_TRUE(r.has_texture(TextureId::user(3)));
  // Restored, it draws again.
  p = frame(300, 200);
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(r.frames_presented(), shown + 1);
}

// On a device on the processor the renderer's own image keeps the last
// frame, and a frame is drawn again and copied out only where it changed.
// Each frame must come out as the same frame drawn whole, which a second
// renderer does when given every texture again.
TEST_F(VulkanWindow, FramesDrawnWhereTheyChangedEqualFramesDrawnWhole) {
  test::VulkanCapture whole("toolkit vulkan whole", test::kSceneWidth, test::kSceneHeight);
  ASSERT_TRUE(whole.ok()) << whole.error();
  Context ctx;
  TextureHandle checker = test::load_checker(ctx);
  TexturesDelta every;
  struct Step {
    const char* name;
    std::optional<Rect> overlay;
    float ppp = 1.0f;
    std::array<std::uint32_t, 2> size{test::kSceneWidth, test::kSceneHeight};
  };
  const Step steps[] = {
      {"the first frame", std::nullopt},
      {"nothing changed", std::nullopt},
      {"a rectangle added", Rect({150, 100}, {250, 180})},
      {"the rectangle moved", Rect({180.5f, 120.25f}, {300, 200})},
      {"the rectangle removed", std::nullopt},
      {"a smaller frame", std::nullopt, 1.0f, {300, 200}},
      {"the whole size again, with the rectangle", Rect({10, 10}, {40, 40})},
      {"another scale", Rect({10, 10}, {40, 40}), 1.25f},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    RawInput raw;
    raw.screen_size_px = Vec2{static_cast<float>(step.size[0]), static_cast<float>(step.size[1])};
    raw.time = 0.0;
    raw.native_pixels_per_point = step.ppp;
    FullOutput out = ctx.run(raw, [&](Context& c) {
      test::scene(c, checker.id());
      if (step.overlay) {
        c.layer_painter(LayerId::background())
            .rect_filled(*step.overlay, CornerRadius::same(4), Color32::from_rgba_unmultiplied(251, 113, 133, 128));
      }
    });
    const std::vector<ClippedPrimitive> primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    const Color32 bg = ctx.style()->visuals.panel_fill;
    every.append(out.textures_delta);
    const Picture kept = vulkan_.paint(step.size, out.pixels_per_point, primitives, out.textures_delta, bg);
    const Picture drawn = whole.paint(step.size, out.pixels_per_point, primitives, every, bg);
    ASSERT_TRUE(kept.gl_ok && drawn.gl_ok);
    ASSERT_EQ(kept.rgba.size(), drawn.rgba.size());
    EXPECT_TRUE(kept.rgba == drawn.rgba) << pixels_apart(kept, drawn) << " pixels apart";
  }
  whole.release_renderer();
  for (const std::string& e : whole.validation_errors()) ADD_FAILURE() << "validation: " << e;
}

// What the server shows in the window, read back after each present: only the
// changed parts are sent, so it must still be each frame whole, and after the
// window was painted over and lost, the whole frame again.
TEST_F(VulkanWindow, TheWindowShowsEachFrameWholeThroughPartsAndALostWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SDL_GetWindowWMInfo(vulkan_.window(), &info), SDL_TRUE);
  Display* display = info.info.x11.display;
  const ::Window window = info.info.x11.window;
  auto pixels_wrong = [&](const Picture& frame) {
    XSync(display, False);
    XImage* shown = XGetImage(display, window, 0, 0, static_cast<unsigned>(frame.width),
                              static_cast<unsigned>(frame.height), AllPlanes, ZPixmap);
    if (shown == nullptr) return -1;
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const unsigned long p = XGetPixel(shown, x, y);
        const Rgb want = frame.at(x, y);
        wrong += static_cast<int>(((p >> 16) & 0xff) != static_cast<unsigned long>(want.r) ||
                                  ((p >> 8) & 0xff) != static_cast<unsigned long>(want.g) ||
                                  (p & 0xff) != static_cast<unsigned long>(want.b));
      }
    }
    XDestroyImage(shown);
    return wrong;
  };

  Context ctx;
  TextureHandle checker = test::load_checker(ctx);
  const std::array<std::uint32_t, 2> size{test::kSceneWidth, test::kSceneHeight};
  auto paint = [&](std::optional<Rect> overlay) {
    RawInput raw;
    raw.screen_size_px = Vec2{static_cast<float>(size[0]), static_cast<float>(size[1])};
    raw.time = 0.0;
    raw.native_pixels_per_point = 1.0f;
    FullOutput out = ctx.run(raw, [&](Context& c) {
      test::scene(c, checker.id());
      if (overlay) {
        c.layer_painter(LayerId::background())
            .rect_filled(*overlay, CornerRadius::same(4), Color32::from_rgba_unmultiplied(251, 113, 133, 128));
      }
    });
    return vulkan_.paint(size, out.pixels_per_point, ctx.tessellate(out.shapes, out.pixels_per_point),
                         out.textures_delta, ctx.style()->visuals.panel_fill);
  };
  const std::optional<Rect> overlays[] = {std::nullopt, Rect({150, 100}, {250, 180}),
                                          Rect({180.5f, 120.25f}, {300, 200}), Rect({180.5f, 120.25f}, {300, 200}),
                                          std::nullopt};
  int step = 0;
  for (const std::optional<Rect>& overlay : overlays) {
    SCOPED_TRACE(step++);
    const Picture frame = paint(overlay);
    ASSERT_TRUE(frame.gl_ok);
    EXPECT_EQ(pixels_wrong(frame), 0);
  }

  // Painted over, as a window on top would leave it; the next frame changes
  // only a little, but the lost window is sent whole.
  XSetForeground(display, DefaultGC(display, DefaultScreen(display)), 0x00ff00);
  XFillRectangle(display, window, DefaultGC(display, DefaultScreen(display)), 0, 0, size[0], size[1]);
  XSync(display, False);
  vulkan_.renderer().lose_window();
  const Picture frame = paint(Rect({10, 10}, {40, 40}));
  ASSERT_TRUE(frame.gl_ok);
  EXPECT_EQ(pixels_wrong(frame), 0);
}

}  // namespace
}  // namespace tambrelo::toolkit
