/*
 * Draws a framed tile with a caption, a large value and optional pill, sparkline and footnote.
 * show takes its width from one of three sources: the given width, the full width in a vertical
 * layout, or else the natural width measured from the texts. natural_width repeats the font sizes
 * and gaps that show paints with, so a change to one needs the same change in the other.
 */
#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;

// Turns a NaN or infinite size into an absent one, so show falls back to automatic sizing instead
// of passing it on to the layout.
std::optional<float> finite_or_absent(std::optional<float> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// Wrapping is off to match natural_width, which measures these texts as single lines at the same
// 11.5.
toolkit::LabelStyle small_muted(const ThemeTokens& t) {
  toolkit::LabelStyle s;
  s.font = toolkit::FontId::proportional(11.5f);
  s.color = t.text_muted;
  s.wrap = false;
  return s;
}

// The widest of the rows as laid out, for a tile that keeps its natural width.
float natural_width(toolkit::Region& region, const StatTile& tile, float spacing) {
  toolkit::Context& ctx = region.ctx();
  auto width_of = [&](std::string_view text, float size) {
    // Only the size is read, so the colour given here does not matter.
    return ctx.layout_single_line(text, toolkit::FontId::proportional(size), toolkit::WHITE)->size.x;
  };
  float caption = width_of(tile.label, 11.5f);
  if (tile.icon < kNoIcon) caption += spacing + 16.0f;
  float value = width_of(tile.value, 22.0f);
  float pill = 0.0f;
  if (tile.pill.tone != static_cast<std::uint8_t>(Tone::None)) pill = width_of(tile.pill.text, 11.0f) + 14.0f;
  // An inline pill shares the value's row, with the gap of 8 that show sets. A value 60 wide and a
  // pill 44 wide need 112; with the pill below, the two need only the wider, 60.
  if (!tile.pill_below && pill > 0.0f) value += 8.0f + pill;
  const float footnote = tile.footnote ? width_of(*tile.footnote, 11.5f) : 0.0f;
  // The sparkline has no say here: it stretches to whatever width the column gets.
  return std::max({caption, value, tile.pill_below ? pill : 0.0f, footnote});
}

}  // namespace

// Takes the tone as its raw number. Tone::None and other numbers without a case give the primary
// colour, so a tile without a pill still has a colour for its sparkline.
toolkit::Color32 tile_accent(const ThemeTokens& t, std::uint8_t tone) {
  switch (static_cast<Tone>(tone)) {
    case Tone::Accent: return t.accent;
    case Tone::Warning: return t.warning;
    case Tone::Danger: return t.danger;
    default: return t.primary;
  }
}

toolkit::Response StatTile::show(toolkit::Region& region) const {
  const ThemeTokens t = current_theme(region);
  const Color32 accent = tile_accent(t, pill.tone);
  const std::optional<float> w = finite_or_absent(width);
  const std::optional<float> h = finite_or_absent(height);
  // Width and direction are read from the outer region, before the frame and the inner top-down
  // layout change them.
  const float available = region.available_width();
  const bool vertical = region.layout().is_vertical();

  const toolkit::Frame frame =
      toolkit::Frame{}
          .with_fill(t.surface_elevated)
          .with_stroke(toolkit::Stroke(1.0f, lerp_color(t.surface_elevated, t.border, t.dark ? 0.4f : 0.34f)))
          .with_corner_radius(toolkit::CornerRadius::same(10))
          .with_shadow(t.dark ? toolkit::Shadow{{0, 4}, 14, 0, Color32::from_black_alpha(72)}
                              : toolkit::Shadow{{0, 2}, 10, 0, Color32::from_black_alpha(12)})
          .with_inner_margin(toolkit::Margin{14.0f, 14.0f, 12.0f, 12.0f});

  return frame
      .show(region,
            [&](toolkit::Region& inside) {
              inside.with_layout(toolkit::Layout::top_down(toolkit::Align::Min), [&](toolkit::Region& col) {
                col.set_item_spacing({col.spacing().item_spacing.x, 6.0f});
                if (w) {
                  // The 30 covers the side margins of 14 each and 2 more. A width of 200 asks for
                  // 170, cut to 150 if only 150 is available; neither bound drops below 80.
                  col.set_width(std::min(std::max(*w - 30.0f, 80.0f), std::max(available, 80.0f)));
                } else if (vertical) {
                  col.set_min_width(col.available_width());
                } else {
                  col.set_width(natural_width(col, *this, col.spacing().item_spacing.x));
                }
                // A minimum only: taller content still makes the tile grow past the given height.
                if (h) col.set_min_height(std::max(*h - 26.0f, 24.0f));

                // Caption, with the icon at the row's right end.
                col.horizontal([&](toolkit::Region& row) {
                  row.label(label, small_muted(t));
                  if (icon < kNoIcon) {
                    row.with_layout(toolkit::Layout::right_to_left(), [&](toolkit::Region& end) {
                      auto [rect, r] = end.allocate_exact_size({16.0f, 16.0f}, toolkit::Sense::hover());
                      paint_icon(icon, end.painter(), rect, t.text_muted);
                    });
                  }
                });

                const bool has_pill = pill.tone != static_cast<std::uint8_t>(Tone::None);
                col.horizontal([&](toolkit::Region& row) {
                  row.set_item_spacing({8.0f, row.spacing().item_spacing.y});
                  toolkit::LabelStyle big;
                  big.font = toolkit::FontId::proportional(22.0f);
                  big.color = t.text;
                  big.strong = true;
                  big.wrap = false;
                  row.label(value, big);
                  if (has_pill && !pill_below) pill.show(row);
                });
                if (has_pill && pill_below) pill.show(col);

                // A line needs two points. With fewer, no strip is allocated and the tile is
                // shorter by it.
                if (samples.size() >= 2) {
                  auto [rect, r] = col.allocate_exact_size({col.available_width(), 24.0f}, toolkit::Sense::hover());
                  paint_sparkline(col.painter(), rect, samples, accent, t.dark);
                }
                if (footnote) col.label(*footnote, small_muted(t));
              });
            })
      .response;
}

}  // namespace tambrelo::widgets
