#pragma once
// Textures as the back ends receive them: identities, images of premultiplied
// colours, options, and the per-frame delta of images to set or patch and
// identities to free.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"

namespace tambrelo::toolkit {

// Managed textures are allocated by the toolkit (the font atlas is managed 0);
// user textures belong to a back end that registered them itself.
struct TextureId {
  enum class Kind : std::uint8_t { Managed = 0, User = 1 };
  Kind kind = Kind::Managed;
  std::uint64_t number = 0;

  static constexpr TextureId managed(std::uint64_t n) { return {Kind::Managed, n}; }
  static constexpr TextureId user(std::uint64_t n) { return {Kind::User, n}; }
  constexpr bool operator==(const TextureId&) const = default;
};

struct TextureIdHash {
  std::size_t operator()(const TextureId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.number) ^ static_cast<std::size_t>(id.kind);
  }
};

// The font atlas; texel (0, 0) is opaque white, so untextured shapes use
// texture coordinates (0, 0) of it.
inline constexpr TextureId kFontTexture = TextureId::managed(0);

enum class TextureFilter : std::uint8_t { Nearest = 0, Linear = 1 };
enum class TextureWrapMode : std::uint8_t { ClampToEdge = 0, Repeat = 1, MirroredRepeat = 2 };

struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrapMode wrap_mode = TextureWrapMode::ClampToEdge;
  std::optional<TextureFilter> mipmap_mode;

  static constexpr TextureOptions linear() { return {}; }
  static constexpr TextureOptions nearest() {
    return {TextureFilter::Nearest, TextureFilter::Nearest, TextureWrapMode::ClampToEdge, std::nullopt};
  }
  constexpr bool operator==(const TextureOptions&) const = default;
};

// Row-major premultiplied pixels.
struct ColorImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<Color32> pixels;

  ColorImage() = default;
  ColorImage(std::size_t w, std::size_t h, Color32 fill = TRANSPARENT) : width(w), height(h), pixels(w * h, fill) {}
  // Straight-alpha RGBA bytes (4 per pixel), premultiplied on the way in.
  static ColorImage from_rgba_unmultiplied(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba);
  static ColorImage from_rgba_premultiplied(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba);

  Color32& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
  const Color32& at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
  // The pixels of the sub-rectangle (x, y, w, h), which must lie inside.
  ColorImage region(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const;
  bool operator==(const ColorImage&) const = default;
};

struct ImageDelta {
  ColorImage image;
  TextureOptions options;
  // Absent: the whole texture is (re)created from the image. Present: the
  // image is written at (x, y) into the existing texture.
  std::optional<std::array<std::size_t, 2>> pos;

  bool is_whole() const { return !pos.has_value(); }
};

struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;

  bool empty() const { return set.empty() && free.empty(); }
  void append(TexturesDelta other);
};

class TextureManager;

// Shared ownership of a managed texture: the texture is freed (in the next
// frame's delta) when the last handle goes.
class TextureHandle {
 public:
  TextureHandle() = default;
  TextureHandle(const TextureHandle&);
  TextureHandle& operator=(const TextureHandle&);
  TextureHandle(TextureHandle&&) noexcept;
  TextureHandle& operator=(TextureHandle&&) noexcept;
  ~TextureHandle();

  TextureId id() const { return id_; }
  bool valid() const { return manager_ != nullptr; }
  // Size in texels.
  std::array<std::size_t, 2> size() const;
  Vec2 size_vec2() const;
  std::string name() const;
  // Replaces the whole image, or patches it at pos.
  void set(ColorImage image, TextureOptions options);
  void set_partial(std::array<std::size_t, 2> pos, ColorImage image, TextureOptions options);

 private:
  friend class TextureManager;
  TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id) : manager_(std::move(manager)), id_(id) {}
  void release();

  std::shared_ptr<TextureManager> manager_;
  TextureId id_;
};

struct TextureMeta {
  std::string name;
  std::array<std::size_t, 2> size{0, 0};
  TextureOptions options;
  std::size_t retain_count = 0;
};

// Allocates managed texture ids and queues their deltas for the frame output.
// Handles may be dropped from any thread (the queue is locked).
class TextureManager : public std::enable_shared_from_this<TextureManager> {
 public:
  TextureManager() = default;

  TextureHandle alloc(std::string name, ColorImage image, TextureOptions options);
  // For a texture the toolkit owns itself (the font atlas): no handle.
  void set(TextureId id, ImageDelta delta);
  std::optional<TextureMeta> meta(TextureId id) const;
  std::size_t live_count() const;
  // The queued sets and frees, in order; empties the queue.
  TexturesDelta take_delta();

 private:
  friend class TextureHandle;
  void retain(TextureId id);
  void release(TextureId id);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;  // 0 is the font atlas
  std::unordered_map<TextureId, TextureMeta, TextureIdHash> metas_;
  TexturesDelta delta_;
};

}  // namespace tambrelo::toolkit
