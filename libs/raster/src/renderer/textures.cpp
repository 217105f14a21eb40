// The renderer's texture changes: applied on the painting thread, before
// (sets) and after (frees) everything a paint draws.

#include "tambrelo/raster/renderer/software_renderer.hpp"

namespace tambrelo::raster {

void SoftwareRenderer::apply_texture_sets(std::span<const std::pair<toolkit::TextureId, toolkit::ImageDelta>> set) {
  textures_.apply_texture_sets(set);
}

void SoftwareRenderer::free_textures(std::span<const toolkit::TextureId> ids) { textures_.free_textures(ids); }

}  // namespace tambrelo::raster
