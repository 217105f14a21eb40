/*
 * Sorts the window size into one of three layouts, starting from the band of the previous pass,
 * which is kept in the context's temporary memory.
 */
#include "app/workspace/responsive_density.hpp"

#include <cmath>

namespace tambrelo {

namespace {
struct Band {
  float comfortable_w, comfortable_h, compact_w, compact_h;
};
}  // namespace

ResponsiveDensity density_for_size(float w, float h, const ResponsiveDensity* stored) {
  Band band{760.0f, 560.0f, 560.0f, 400.0f};
  if (stored != nullptr) {
    // Comfortable holds down to 736 x 536 but is entered from Compact only at 784 x 584, so a
    // width moving between 740 and 780 changes nothing.
    switch (*stored) {
      case ResponsiveDensity::Comfortable: band = {736.0f, 536.0f, 536.0f, 376.0f}; break;
      case ResponsiveDensity::Compact: band = {784.0f, 584.0f, 536.0f, 376.0f}; break;
      case ResponsiveDensity::Minimal: band = {784.0f, 584.0f, 584.0f, 424.0f}; break;
    }
  }
  // Infinity would otherwise pass both limits and count as Comfortable.
  if (!std::isfinite(w) || !std::isfinite(h)) return ResponsiveDensity::Minimal;
  if (w >= band.comfortable_w && h >= band.comfortable_h) return ResponsiveDensity::Comfortable;
  if (w >= band.compact_w && h >= band.compact_h) return ResponsiveDensity::Compact;
  return ResponsiveDensity::Minimal;
}

ResponsiveDensity responsive_density(toolkit::Context& ctx) {
  const toolkit::Id id = toolkit::Id::make(kResponsiveDensityId);
  ResponsiveDensity* stored = ctx.memory().temp_ptr<ResponsiveDensity>(id);
  // Returns before measuring, so the layout cannot change under a drag.
  if (stored != nullptr && ctx.input().pointer.primary_down()) return *stored;
  const toolkit::Rect content = ctx.screen_rect();
  const ResponsiveDensity density = density_for_size(content.width(), content.height(), stored);
  if (stored != nullptr) {
    *stored = density;
  } else {
    ctx.memory().insert_temp(id, density);
  }
  return density;
}

}  // namespace tambrelo
