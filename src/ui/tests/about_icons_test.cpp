/*
 * Checks how the about page's icons are decoded, uploaded as textures and looked up by product
 * key. The tests load the embedded PNG into a toolkit harness, then look at the texture's
 * settings, at the pixels sent with the next frame and at the handle a key returns. Cut or foreign
 * bytes cover both failure paths: an error result from the decoder, and the end of the process
 * when an embedded icon is broken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/about/about_icons.hpp"

namespace tambrelo::ui {
namespace {

TEST(AboutIcons, TheOwnIconIsA128PxLinearTextureWithoutMipmaps) {
  toolkit::Harness h;
  const AboutIcons icons = load_about_icons(h.ctx());
  ASSERT_TRUE(icons.own.valid());
  EXPECT_TRUE(icons.products.empty());
  EXPECT_EQ(icons.own.size(), (std::array<std::size_t, 2>{128, 128}));
  EXPECT_EQ(icons.own.name(), "about-tambrelo");
  const std::optional<toolkit::TextureMeta> meta = h.ctx().textures().meta(icons.own.id());
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->options.magnification, toolkit::TextureFilter::Linear);
  EXPECT_EQ(meta->options.minification, toolkit::TextureFilter::Linear);
  EXPECT_EQ(meta->options.wrap_mode, toolkit::TextureWrapMode::ClampToEdge);
  EXPECT_EQ(meta->options.mipmap_mode, std::nullopt);

  // The upload reaches the back ends with the next frame, premultiplied:
  // the rounded corner is clear, the tile's middle opaque.
  h.run([](toolkit::Context&) {});
  const toolkit::ColorImage* image = nullptr;
  for (const auto& [id, delta] : h.textures_delta().set) {
    if (id == icons.own.id()) image = &delta.image;
  }
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->at(0, 0), toolkit::TRANSPARENT);
  EXPECT_EQ(image->at(64, 16).a, 255);
  // With premultiplied alpha no colour channel may exceed the alpha, which straight alpha would
  // break at translucent edges.
  for (const toolkit::Color32& c : image->pixels) {
    ASSERT_TRUE(c.r <= c.a && c.g <= c.a && c.b <= c.a);
  }
}

TEST(AboutIcons, AProductKeyMatchesByteForByteElseTheOwnIcon) {
  toolkit::Harness h;
  AboutIcons icons = load_about_icons(h.ctx());
  EXPECT_EQ(icons.product_icon("no-such-product").id(), icons.own.id());
  EXPECT_EQ(icons.product_icon("").id(), icons.own.id());
  const std::span<const std::uint8_t> png = embedded_own_icon_png();
  icons.products.push_back({"studio", load_embedded_icon(h.ctx(), "about-studio", png)});
  // The same key a second time under another texture name, so the check below shows that the first
  // entry wins.
  icons.products.push_back({"studio", load_embedded_icon(h.ctx(), "about-studio-2", png)});
  EXPECT_EQ(icons.product_icon("studio").id(), icons.products[0].texture.id());
  EXPECT_EQ(icons.product_icon("Studio").id(), icons.own.id());
  EXPECT_EQ(icons.product_icon("studio ").id(), icons.own.id());
}

TEST(AboutIcons, BytesThatDoNotDecodeFailWithTheDecodersText) {
  const std::span<const std::uint8_t> png = embedded_own_icon_png();
  ASSERT_TRUE(decode_png_image(png).has_value());
  // The first half keeps the PNG signature, so this fails further into decoding than the plain
  // text below.
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const Result<toolkit::ColorImage> cut = decode_png_image(truncated);
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().message.empty());
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png_image(text).has_value());
  EXPECT_FALSE(decode_png_image({}).has_value());
}

TEST(AboutIconsDeathTest, TruncatedEmbeddedBytesStopCreationNamingTheIcon) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::span<const std::uint8_t> png = embedded_own_icon_png();
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 200);
  EXPECT_DEATH(
      {
        toolkit::Harness h;
        load_embedded_icon(h.ctx(), kOwnIconName, truncated);
      },
      "bundled product icon about-tambrelo is invalid: .+");
}

}  // namespace
}  // namespace tambrelo::ui
