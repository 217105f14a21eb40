/*
 * Checks how toolkit images turn into stored pixels and how those pixels are read back through
 * normalised coordinates. The sampler tests get each texture from texture_of, which sends an image
 * through a short-lived store, so the upload path runs before every sample. The store tests
 * instead keep one store over several uploads and follow its pixels, options and generation
 * numbers, so each block there depends on the ones before it. The death tests match the messages
 * with which the store stops on a malformed image or a used-up generation counter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/texture/texture.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"

namespace tambrelo::raster {
namespace {

using toolkit::Color32;
using toolkit::ColorImage;
using toolkit::ImageDelta;
using toolkit::TextureFilter;
using toolkit::TextureId;
using toolkit::TextureOptions;
using toolkit::TextureWrapMode;

using Set = std::vector<std::pair<TextureId, ImageDelta>>;

// Has the same number as the user id 3 in the store test, so a store that told ids apart by number
// alone would mix the two textures.
constexpr TextureId kId = TextureId::managed(3);

// Both filter fields get the same value, so a sampling result does not depend on which of the two
// is consulted.
TextureOptions options_of(TextureFilter filter, TextureWrapMode wrap) { return {filter, filter, wrap, std::nullopt}; }

// A w x h image whose texels all differ: (10 + 40x, 20 + 50y, x + 9y, 255 - 2x).
ColorImage numbered_image(std::size_t w, std::size_t h) {
  ColorImage image(w, h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // The casts would wrap beyond x = 6 or y = 4. The largest image built here is 6 x 5, where
      // red ends at 10 + 40 * 5 = 210 and green at 20 + 50 * 4 = 220, both still below the alpha
      // of 245, as premultiplied colour requires.
      image.at(x, y) = Color32::from_rgba_premultiplied(
          static_cast<std::uint8_t>(10 + 40 * x), static_cast<std::uint8_t>(20 + 50 * y),
          static_cast<std::uint8_t>(x + 9 * y), static_cast<std::uint8_t>(255 - 2 * x));
    }
  }
  return image;
}

// The empty position is what makes the delta a whole image that replaces the texture, rather than
// a patch.
ImageDelta whole(ColorImage image, TextureOptions options = TextureOptions::linear()) {
  return {std::move(image), options, std::nullopt};
}

// The position is the patch's top left texel, counted in texels of the texture already held.
ImageDelta patch(ColorImage image, std::size_t x, std::size_t y, TextureOptions options = TextureOptions::linear()) {
  return {std::move(image), options, std::array<std::size_t, 2>{x, y}};
}

// Returns a copy, because the store that hands out the pointer ends with this function. The image
// needs at least one texel: without any, the store keeps nothing and the pointer is null.
RasterTexture texture_of(const ColorImage& image, TextureOptions options) {
  TextureStore store(false);
  store.apply_texture_sets(Set{{kId, whole(image, options)}});
  return *store.texture(kId);
}

// Reads the row-major pixels directly, so expected values do not pass through the sampler under
// test. At width 4, texel (2, 1) is element 1 * 4 + 2 = 6. There is no range check.
std::uint32_t texel(const RasterTexture& t, std::size_t x, std::size_t y) { return t.pixels[y * t.width + x]; }

constexpr TextureFilter kFilters[] = {TextureFilter::Nearest, TextureFilter::Linear};
constexpr TextureWrapMode kWraps[] = {TextureWrapMode::ClampToEdge, TextureWrapMode::Repeat,
                                      TextureWrapMode::MirroredRepeat};

// With one texel, every neighbour in a linear blend is that same texel, so the blend has to round
// back to it exactly. The value 1e30 fits no integer type, so a coordinate must be brought into
// range before it is converted to an index.
TEST(Sampler, OneTexelTextureAnswersItsTexelEverywhere) {
  ColorImage one(1, 1, Color32::from_rgba_premultiplied(9, 99, 199, 200));
  for (TextureFilter filter : kFilters) {
    for (TextureWrapMode wrap : kWraps) {
      const RasterTexture t = texture_of(one, options_of(filter, wrap));
      for (auto [u, v] : {std::pair{0.0f, 0.0f}, {0.3f, 0.7f}, {1.0f, 1.0f}, {-5.25f, 3.5f}, {1e30f, -1e30f}}) {
        EXPECT_EQ(sample_texture(t, u, v), t.first_pixel)
            << int(filter) << " " << int(wrap) << " at " << u << ", " << v;
      }
    }
  }
}

TEST(Sampler, WrapModesFiltersAndShortcuts) {
  // In a 4 x 2 image the texel centres lie at u = 0.125, 0.375, 0.625, 0.875 and v = 0.25, 0.75.
  // The v values 0.25 and 0.75 below therefore pick row 0 or row 1 without touching an edge.
  const ColorImage image = numbered_image(4, 2);
  const auto tex = [&](TextureFilter f, TextureWrapMode w) { return texture_of(image, options_of(f, w)); };
  const RasterTexture clamp_nearest = tex(TextureFilter::Nearest, TextureWrapMode::ClampToEdge);
  const RasterTexture clamp_linear = tex(TextureFilter::Linear, TextureWrapMode::ClampToEdge);
  const RasterTexture repeat_nearest = tex(TextureFilter::Nearest, TextureWrapMode::Repeat);
  const RasterTexture repeat_linear = tex(TextureFilter::Linear, TextureWrapMode::Repeat);
  const RasterTexture mirror_nearest = tex(TextureFilter::Nearest, TextureWrapMode::MirroredRepeat);
  const RasterTexture mirror_linear = tex(TextureFilter::Linear, TextureWrapMode::MirroredRepeat);

  // Holds a reference to one of the textures above, which therefore have to outlive the table.
  struct Case {
    const char* what;
    const RasterTexture& texture;
    float u, v;
    std::uint32_t expected;
  };
  // Where the expected value comes from texel(), the coordinate can be traced by hand: u = 2.625
  // repeats as 0.625, and 0.625 * 4 = 2.5 falls in column 2. The other wrapped cases compare two
  // sampler calls that must agree.
  const Case cases[] = {
      {"clamp, nearest, u = 1 reads the last column", clamp_nearest, 1.0f, 0.25f, texel(clamp_nearest, 3, 0)},
      {"clamp, nearest, beyond the edges", clamp_nearest, -3.0f, 7.0f, texel(clamp_nearest, 0, 1)},
      {"clamp, nearest, (-0, 0) is the shortcut", clamp_nearest, -0.0f, 0.0f, clamp_nearest.first_pixel},
      {"clamp, linear, (0, 0) returns first_pixel", clamp_linear, 0.0f, 0.0f, clamp_linear.first_pixel},
      {"clamp, linear, a texel centre", clamp_linear, 2.5f / 4.0f, 1.5f / 2.0f, texel(clamp_linear, 2, 1)},
      {"repeat, nearest, u = -0.25 as 0.75", repeat_nearest, -0.25f, 0.25f,
       sample_texture(repeat_nearest, 0.75f, 0.25f)},
      {"repeat, linear, u = -0.25 as 0.75", repeat_linear, -0.25f, 0.3f, sample_texture(repeat_linear, 0.75f, 0.3f)},
      {"repeat, nearest, u = 2.625", repeat_nearest, 2.625f, 0.75f, texel(repeat_nearest, 2, 1)},
      {"mirrored, nearest, u = 1.5 as 0.5", mirror_nearest, 1.5f, 0.25f, sample_texture(mirror_nearest, 0.5f, 0.25f)},
      {"mirrored, linear, u = 1.5 as 0.5", mirror_linear, 1.5f, 0.3f, sample_texture(mirror_linear, 0.5f, 0.3f)},
      {"mirrored, nearest, u = -0.125 as 0.125", mirror_nearest, -0.125f, 0.25f, texel(mirror_nearest, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_texture(c.texture, c.u, c.v), c.expected) << c.what;
  // Keeps the repeat case above meaningful: 0.75 reads column 3 and 0.25 reads column 1, so
  // treating -0.25 as 0.25 would give a different pixel.
  EXPECT_NE(sample_texture(repeat_nearest, 0.75f, 0.25f), sample_texture(repeat_nearest, 0.25f, 0.25f));

  // Repeat with linear filtering at (0, 0) takes no shortcut: it blends the
  // four corner texels equally.
  const std::size_t w = 4, h = 2;
  // The point (0, 0) lies half a texel above and to the left of the first centre. Its neighbours
  // are column -1 and row -1, which repeat to w - 1 and h - 1, and each of the four weighs a
  // quarter.
  const std::uint32_t corners[] = {texel(repeat_linear, w - 1, h - 1), texel(repeat_linear, 0, h - 1),
                                   texel(repeat_linear, w - 1, 0), texel(repeat_linear, 0, 0)};
  std::uint32_t average = 0;
  for (unsigned c = 0; c < 4; ++c) {
    unsigned sum = 0;
    for (std::uint32_t p : corners) sum += pixel_channel(p, c);
    // A remainder of 2 would be an exact half, where the result depends on the rounding rule. Red,
    // for example, sums to 130 + 10 + 130 + 10 = 280, which divides evenly to 70.
    ASSERT_NE(sum % 4, 2u) << "the fixture must not need a tie broken";
    average |= ((sum + 2) / 4) << (8 * c);
  }
  EXPECT_EQ(sample_texture(repeat_linear, 0.0f, 0.0f), average);
  // Without this difference, a sampler that wrongly took the shortcut would pass as well.
  EXPECT_NE(average, repeat_linear.first_pixel);
}

TEST(Sampler, HalfWayBetweenOpaqueWhiteAndTransparent) {
  ColorImage image(2, 1);
  image.at(0, 0) = toolkit::WHITE;
  const RasterTexture t = texture_of(image, options_of(TextureFilter::Linear, TextureWrapMode::ClampToEdge));
  // The middle lies equally far from both centres, so each channel is 255 / 2 = 127.5 and must
  // round up to 128. Colour falls together with alpha because the pixels are premultiplied.
  EXPECT_EQ(sample_texture(t, 0.5f, 0.5f), pack_pixel(128, 128, 128, 128));
}

TEST(Sampler, NonFiniteCoordinatesReadATexelInside) {
  const ColorImage image = numbered_image(5, 3);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The finite 3e38 matters too: multiplied by the width 5 or the height 3 it overflows to
  // infinity. The plain 0.5 lets one axis be odd while the other is ordinary.
  const float odd[] = {nan, inf, -inf, 3e38f, -3e38f, 0.5f};
  for (TextureFilter filter : kFilters) {
    for (TextureWrapMode wrap : kWraps) {
      const RasterTexture t = texture_of(image, options_of(filter, wrap));
      for (float u : odd) {
        for (float v : odd) {
          // Under linear filtering the test asks only that this call returns, since a blend need
          // not equal any stored texel.
          const std::uint32_t p = sample_texture(t, u, v);
          // Nearest reads a texel; linear blends texels, or reads one outright.
          if (filter == TextureFilter::Nearest) {
            EXPECT_NE(std::find(t.pixels.begin(), t.pixels.end(), p), t.pixels.end()) << u << ", " << v;
          }
        }
      }
    }
  }
}

TEST(Sampler, SamplingAllocatesNothing) {
  const ColorImage image = numbered_image(6, 5);
  for (TextureFilter filter : kFilters) {
    for (TextureWrapMode wrap : kWraps) {
      const RasterTexture t = texture_of(image, options_of(filter, wrap));
      // Created after the texture, so that the allocations of the upload are not counted.
      tambrelo::test::RealtimeGuard guard;
      std::uint32_t sink = 0;
      // The step of 1/16 is exact in binary, giving 64 samples from -1.5 up to 2.4375, on both
      // sides of the texture. Collecting them in sink keeps the calls from being optimised away.
      for (float u = -1.5f; u < 2.5f; u += 0.0625f) sink ^= sample_texture(t, u, 0.7f * u);
      EXPECT_EQ(guard.allocations(), 0u) << sink;
    }
  }
}

// One counter serves the whole store: each entry that takes effect gets the next number, and 0
// means the id is not held. The accepted entries below take 1 to 7 in order, so adding one in the
// middle shifts every later expectation.
TEST(TextureStore, WholeImagesPatchesFreesAndGenerations) {
  TextureStore store(false);
  EXPECT_EQ(store.generation(kId), 0u);
  EXPECT_EQ(store.texture(kId), nullptr);

  store.apply_texture_sets(Set{{kId, whole(numbered_image(5, 4), TextureOptions::nearest())}});
  // Read again after each patch, so a patch has to change the held texture in place. The test no
  // longer uses this pointer once a second id has been stored.
  const RasterTexture* t = store.texture(kId);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 5u);
  EXPECT_EQ(t->height, 4u);
  // These values repeat the size in the forms the sampler can use directly; the maxima are the
  // last valid indices, size minus one.
  EXPECT_EQ(t->width_f, 5.0f);
  EXPECT_EQ(t->height_f, 4.0f);
  EXPECT_EQ(t->max_x, 4);
  EXPECT_EQ(t->max_y, 3);
  EXPECT_EQ(t->first_pixel, t->pixels[0]);
  EXPECT_EQ(t->options, (RasterTextureOptions{kFilterNearest, kFilterNearest, kWrapClampToEdge, kNoMipmap}));
  EXPECT_EQ(store.generation(kId), 1u);

  // A 1 x 1 patch at (2, 3) changes exactly texel 3 * width + 2.
  const std::vector<std::uint32_t> before = t->pixels;
  // The two filters differ, so exchanging them on the way into the store would show. A patch
  // brings its own options, which replace those of the whole texture.
  const TextureOptions repeat_linear{TextureFilter::Linear, TextureFilter::Nearest, TextureWrapMode::Repeat,
                                     TextureFilter::Linear};
  store.apply_texture_sets(
      Set{{kId, patch(ColorImage(1, 1, Color32::from_rgba_premultiplied(1, 2, 3, 4)), 2, 3, repeat_linear)}});
  std::vector<std::uint32_t> expected = before;
  expected[3 * 5 + 2] = pack_pixel(1, 2, 3, 4);
  EXPECT_EQ(t->pixels, expected);
  EXPECT_EQ(t->options, (RasterTextureOptions{kFilterLinear, kFilterNearest, kWrapRepeat, kFilterLinear}));
  EXPECT_EQ(store.generation(kId), 2u);

  // A patch at (0, 0) refreshes first_pixel.
  store.apply_texture_sets(Set{{kId, patch(ColorImage(2, 1, Color32::from_rgba_premultiplied(5, 6, 7, 8)), 0, 0)}});
  // first_pixel is a copy of pixels[0], so a patch that wrote only the pixels would leave the
  // sampler's shortcut at (0, 0) with the old colour.
  EXPECT_EQ(t->first_pixel, pack_pixel(5, 6, 7, 8));
  EXPECT_EQ(store.generation(kId), 3u);

  // Entries that change nothing, each with no generation: a patch to an id
  // not held, a patch sticking out on either side, a whole image with no texels.
  const TextureId other = TextureId::user(3);
  expected = t->pixels;
  // The held texture is 5 x 4. The patches end at 4 + 2 = 6 columns and 3 + 2 = 5 rows, both too
  // far. The largest std::size_t plus 1 wraps to 0, so a bounds check that simply adds would
  // accept that entry.
  store.apply_texture_sets(
      Set{{other, patch(ColorImage(1, 1, toolkit::WHITE), 0, 0)},
          {kId, patch(ColorImage(2, 1, toolkit::WHITE), 4, 0)},
          {kId, patch(ColorImage(1, 2, toolkit::WHITE), 0, 3)},
          {kId, patch(ColorImage(1, 1, toolkit::WHITE), std::numeric_limits<std::size_t>::max(), 0)},
          {other, whole(ColorImage(0, 3))},
          {other, whole(ColorImage(3, 0))}});
  EXPECT_EQ(store.texture(other), nullptr);
  EXPECT_EQ(store.generation(other), 0u);
  EXPECT_EQ(t->pixels, expected);
  EXPECT_EQ(store.generation(kId), 3u);
  EXPECT_EQ(store.generation_counter(), 3u);

  // A zero-sized patch that fits still updates the options and the generation.
  store.apply_texture_sets(Set{{kId, patch(ColorImage(0, 0), 5, 4, TextureOptions::nearest())}});
  // Position (5, 4) is one past the last texel, yet 5 + 0 and 4 + 0 do not exceed the size, so the
  // patch counts as fitting.
  EXPECT_EQ(t->pixels, expected);
  EXPECT_EQ(t->options.magnification, kFilterNearest);
  EXPECT_EQ(store.generation(kId), 4u);

  // The same id set twice in one list keeps the second image and the later generation.
  store.apply_texture_sets(Set{{other, whole(numbered_image(2, 2))}, {other, whole(numbered_image(3, 1))}});
  ASSERT_NE(store.texture(other), nullptr);
  EXPECT_EQ(store.texture(other)->width, 3u);
  // Both entries were applied in list order and used generations 5 and 6.
  EXPECT_EQ(store.generation(other), 6u);

  // Frees drop texture and generation; ids not held are ignored. A freed id
  // set again gets a larger generation.
  const TextureId freed[] = {kId, TextureId::managed(99)};
  store.free_textures(freed);
  EXPECT_EQ(store.texture(kId), nullptr);
  EXPECT_EQ(store.generation(kId), 0u);
  EXPECT_EQ(store.size(), 1u);
  store.apply_texture_sets(Set{{kId, whole(numbered_image(1, 1))}});
  // The counter goes on from 6 although the id was freed. If numbers were reused, a cache that
  // remembers a generation could take the new image for the old one.
  EXPECT_EQ(store.generation(kId), 7u);
}

TEST(TextureStore, RedAndBlueAreExchangedOnceAtUpload) {
  TextureStore store(true);
  const Color32 c = Color32::from_rgba_premultiplied(10, 20, 30, 40);
  store.apply_texture_sets(Set{{kId, whole(ColorImage(2, 2, c))},
                               {kId, patch(ColorImage(1, 1, Color32::from_rgba_premultiplied(1, 2, 3, 4)), 1, 1)}});
  const RasterTexture* t = store.texture(kId);
  ASSERT_NE(t, nullptr);
  // Row-major order puts the patched texel (1, 1) last. Whole images and patches must both
  // exchange red and blue, and exactly once, since a second exchange would restore the original
  // order.
  EXPECT_EQ(t->pixels, (std::vector<std::uint32_t>{pack_pixel(30, 20, 10, 40), pack_pixel(30, 20, 10, 40),
                                                   pack_pixel(30, 20, 10, 40), pack_pixel(3, 2, 1, 4)}));
  EXPECT_EQ(t->first_pixel, pack_pixel(30, 20, 10, 40));
}

using TextureStoreDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(TextureStoreDeathTest, WrongPixelCountAndExhaustedGenerationsStop) {
  ColorImage short_image(3, 2);
  short_image.pixels.pop_back();
  EXPECT_DEATH(TextureStore(false).apply_texture_sets(Set{{kId, whole(short_image)}}),
               "image pixel count 5 differs from width x height 6");
  // Checked before anything else, also for an entry that would be ignored.
  EXPECT_DEATH(TextureStore(false).apply_texture_sets(Set{{kId, patch(short_image, 0, 0)}}),
               "image pixel count 5 differs from width x height 6");
  // The second argument is where the counter starts. One upload reaches the largest value and the
  // next has no number left; wrapping to 0 would make a held texture look absent.
  TextureStore last(false, std::numeric_limits<std::uint64_t>::max() - 1);
  last.apply_texture_sets(Set{{kId, whole(ColorImage(1, 1))}});
  EXPECT_EQ(last.generation(kId), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DEATH(last.apply_texture_sets(Set{{kId, whole(ColorImage(1, 1))}}), "texture generations exhausted");
}

}  // namespace
}  // namespace tambrelo::raster
