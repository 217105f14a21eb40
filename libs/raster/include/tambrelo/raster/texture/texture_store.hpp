#pragma once
// The renderer's copy of the toolkit's textures, fed by each frame's texture
// delta, with a generation per texture that changes on every update so that
// cached drawings can tell when a texture they used has changed. Owned by
// the renderer and changed only on its painting thread, never while its
// pool tasks sample.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>

#include "tambrelo/raster/texture/texture.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::raster {

class TextureStore {
 public:
  // swap_red_blue: store texels with bytes 0 and 2 exchanged (the renderer's
  // byte order). generation_counter: the last generation handed out.
  explicit TextureStore(bool swap_red_blue, std::uint64_t generation_counter = 0) noexcept;

  // Whole images and patches in list order. Stops when an image's pixel count
  // is not its width x height, and when the generations run out. A patch to
  // an id not held, a patch that does not fit inside its texture and a whole
  // image of zero width or height are ignored: nothing written, no generation.
  void apply_texture_sets(std::span<const std::pair<toolkit::TextureId, toolkit::ImageDelta>> set);
  // Removes each id and its generation; ids not held are ignored.
  void free_textures(std::span<const toolkit::TextureId> ids);

  // The generation of the id's latest update, 0 when it has none.
  std::uint64_t generation(toolkit::TextureId id) const noexcept;
  const RasterTexture* texture(toolkit::TextureId id) const noexcept;
  std::uint64_t generation_counter() const noexcept { return generation_counter_; }
  std::size_t size() const noexcept { return textures_.size(); }
  bool empty() const noexcept { return textures_.empty(); }
  // Memory the texels hold.
  std::size_t bytes() const noexcept;

 private:
  struct IdHash {
    std::size_t operator()(const toolkit::TextureId& id) const noexcept {
      return std::hash<std::uint64_t>{}(id.number) ^ static_cast<std::size_t>(id.kind);
    }
  };

  bool write_patch(toolkit::TextureId id, const toolkit::ImageDelta& delta);
  bool replace_image(toolkit::TextureId id, const toolkit::ImageDelta& delta);
  void next_generation(toolkit::TextureId id);

  bool swap_red_blue_;
  std::uint64_t generation_counter_;
  std::unordered_map<toolkit::TextureId, RasterTexture, IdHash> textures_;
  std::unordered_map<toolkit::TextureId, std::uint64_t, IdHash> generations_;
};

}  // namespace tambrelo::raster
