/*
 * Draws the stage's display: a framed screen with a title, a sustain badge or note count, a curve,
 * one dot per key and a line of note names. stage_display reduces the keyboard snapshot to the
 * keys that sound, takes an energy from them, eases energy and sustain through the toolkit
 * context, and then paints a dark or a light frame. Both looks share paint_content, which gets its
 * colours from a Look. The patch weights and glow colours arrive as arguments; patch_morph makes
 * the weights and patch_glow_colors turns them into colours, so they have to run in that order
 * beforehand.
 */
#include "ui/stage/stage_display.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/oled_screen/oled_screen.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Align;
using toolkit::Align2;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;

// Each cast keeps the low byte of the shifted value, so 0x38BDF8 becomes 56, 189, 248, and bits
// above the lowest 24 are dropped.
constexpr Color32 hex(std::uint32_t v) {
  return Color32::from_rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v));
}

// Primary and secondary of patches 1 to 3; patch 0's primary is the
// palette's violet.
constexpr Color32 kGrandSecondary = hex(0x38BDF8);
constexpr std::array<GlowColors, 3> kPatchGlow = {{
    {hex(0xF59E0B), hex(0xA78BFA)},
    {hex(0x0EA5E9), hex(0x8B5CF6)},
    {hex(0x38BDF8), hex(0xEC4899)},
}};

constexpr float kTransition = 0.16f;
constexpr float kMorph = 0.28f;
constexpr std::uint8_t kRadius = 9;
constexpr float kMarginX = 9.0f;
constexpr float kMarginY = 6.0f;
// The keys come in ascending order, so with more than twelve sounding it is the highest ones that
// get no dot.
constexpr std::size_t kMaxDots = 12;
constexpr std::size_t kListedNotes = 6;

// The id is a fixed name with no region in it: two displays in one context would share, and both
// drive, the same animated energy. The same holds for the sustain id.
const toolkit::Id& energy_id() {
  static const toolkit::Id id = toolkit::Id::make(std::string_view("tambrelo-oled-energy"));
  return id;
}
const toolkit::Id& sustain_id() {
  static const toolkit::Id id = toolkit::Id::make(std::string_view("tambrelo-oled-sustain"));
  return id;
}

// A velocity that is not a number counts as 0.
float velocity_of(const SoundingKey& k) { return std::isnan(k.key.velocity) ? 0.0f : k.key.velocity; }
// A key can sound without being held. It then raises a lower bump in the trace and gets a smaller
// dot in the secondary colour.
bool is_held(const SoundingKey& k) { return k.key.held != 0; }

// Where a key sits across the keyboard, 0 at A0 and 1 at C8.
float key_place(const SoundingKey& k) { return static_cast<float>(k.note - 21) / 87.0f; }

// The idle curve at place g, 0 at the left and 1 at the right. Each patch has its own shape, and
// the weights add them up, so a patch change bends one curve into the next. Weights of 0.0001 or
// less skip their term, which spares the sines of patches that do not show.
float resting_level(float g, const PatchWeights& w) {
  const float h = 2.0f * std::numbers::pi_v<float> * g;
  float level = 0.0f;
  if (w[0] > 0.0001f) {
    // Rises over the first fifth of the width, then falls slowly. The sine below makes three
    // arches across the screen; at g = 0.5 the term is 0.319 + 0.22 = 0.539.
    const float f = std::min(5.0f * g, 1.0f) * (1.0f - 0.55f * g) * 0.44f;
    level += w[0] * ((std::fabs(std::sin(1.5f * h)) * 0.35f + 0.65f) * f + 0.22f);
  }
  if (w[1] > 0.0001f) {
    // A single bell around g = 0.38, reaching 0.68 there and flattening to about 0.19 at the right
    // edge.
    const float d = 3.1f * (g - 0.38f);
    level += w[1] * (0.5f * std::exp(-(d * d)) + 0.18f);
  }
  if (w[2] > 0.0001f) {
    level +=
        w[2] * ((1.0f - 0.35f * g) * 0.48f * (0.5f * std::sin(0.5f * std::sin(5.0f * h) + 2.5f * h) + 0.5f) + 0.16f);
  }
  if (w[3] > 0.0001f) {
    level += w[3] * ((0.5f * g + 0.5f) * 0.5f * (0.5f * std::sin(7.0f * h) * std::cos(3.0f * h) + 0.5f) + 0.2f);
  }
  return level;
}

// Adds one bell per key to a floor of 0.14. A held key at velocity 0.8 reaches 0.14 + 0.8 * 0.72 =
// 0.716 at its own place, a released one 0.14 + 0.8 * 0.45 = 0.5. The bell falls to 37 % at 1 /
// 11.5 of the width, between seven and eight keys away.
float keys_level(float g, std::span<const SoundingKey> keys) {
  float level = 0.14f;
  for (const SoundingKey& k : keys) {
    const float d = 11.5f * (g - key_place(k));
    // Very soft keys count as 0.25, so they still lift the curve visibly.
    level += std::clamp(velocity_of(k), 0.25f, 1.0f) * std::exp(-(d * d)) * (is_held(k) ? 0.72f : 0.45f);
  }
  // Bells of neighbouring keys add up, so a dense chord could otherwise leave the screen.
  return std::min(level, 0.95f);
}

// The colours one look paints its content with.
struct Look {
  // Also chooses the drawing calls in paint_trace and paint_dots. line_start and line_end are set
  // by light_look alone, so the dark branches must not read them.
  bool dark = true;
  Color32 a;
  Color32 b;
  Color32 title;        // something sounds
  Color32 placeholder;  // nothing sounds
  Color32 badge_fill;
  Color32 badge_text;
  Color32 count;
  Color32 notes;
  Color32 line_start;  // light look: the trace's and dots' colours
  Color32 line_end;
};

// s is the eased sustain value; it scales the badge's fill and text, so the badge fades with the
// pedal.
Look dark_look(const GlowColors& glow, float s) {
  Look l;
  l.a = glow.primary;
  l.b = glow.secondary;
  l.title = hex(0xF8FAFF);
  l.placeholder = mix_color(hex(0xDAE0F0), l.a, 0.28f);
  l.badge_fill = l.a.gamma_multiply(0.32f * s);
  l.badge_text = Color32::from_rgb(236, 232, 255).gamma_multiply(s);
  l.count = l.b;
  l.notes = hex(0x9AA3BA);
  return l;
}

Look light_look(const GlowColors& glow, const AppPalette& palette, float s) {
  Look l;
  l.dark = false;
  l.a = glow.primary;
  l.b = glow.secondary;
  l.title = palette.text;
  l.placeholder = mix_color(palette.text_secondary, l.a, 0.35f);
  // s is 0..1, so the alpha runs 0..34.
  l.badge_fill = color_with_alpha_byte(l.a, static_cast<std::uint8_t>(std::clamp(34.0f * s, 0.0f, 34.0f)));
  l.badge_text = mix_color(palette.text, l.a, 0.65f).gamma_multiply(s);
  l.count = mix_color(palette.text, l.a, 0.6f);
  l.notes = palette.text_muted;
  l.line_start = mix_color(l.a, palette.text, 0.14f);
  l.line_end = mix_color(l.b, palette.text, 0.16f);
  return l;
}

// Lines between rows and columns of the inner rectangle.
void paint_grid(Painter& p, Rect inner, int rows, int columns, Color32 color) {
  const Stroke line(0.75f, color);
  // Starting at 1 leaves out the outer edges: three rows give two lines, six columns give five,
  // and a count of 1 or less gives none.
  for (int k = 1; k < rows; ++k) {
    const float y = inner.min.y + inner.height() * static_cast<float>(k) / static_cast<float>(rows);
    p.line_segment({inner.min.x, y}, {inner.max.x, y}, line);
  }
  for (int k = 1; k < columns; ++k) {
    const float x = inner.min.x + inner.width() * static_cast<float>(k) / static_cast<float>(columns);
    p.line_segment({x, inner.min.y}, {x, inner.max.y}, line);
  }
}

void paint_light_frame(toolkit::Region& region, Rect rect, const AppPalette& palette, const GlowColors& glow, float e) {
  Painter& p = region.painter();
  const auto radius = CornerRadius::same(kRadius);
  p.rect_filled(rect, radius, mix_color(palette.card, palette.surface, 0.34f));
  // An energy of 0.16 gives q = 0.0522 and an energy of 1 gives 0.09, so the strongest wash moves
  // between alphas of about 0.044 and 0.077.
  const float q = std::clamp(0.045f + 0.045f * e, 0.03f, 0.09f);
  paint_gradient_rect(p, rect.shrink(1.0f).intersect(region.clip_rect()), color_with_alpha(glow.primary, 0.85f * q),
                      color_with_alpha(glow.secondary, 0.55f * q), toolkit::TRANSPARENT,
                      color_with_alpha(glow.primary, 0.25f * q));
  p.rect_stroke(rect, radius, Stroke(1.0f, mix_color(palette.border, glow.primary, 0.28f)));
  paint_grid(p, rect.expand2({-kMarginX, -kMarginY}), 3, 6, color_with_alpha_byte(hex(0x151721), 14));
}

// The area goes down first so the line lies over it. The light look strokes the same points twice,
// a faint pass and then a nearly opaque one on top.
void paint_trace(Painter& p, const Look& look, const DisplayTrace& t) {
  if (look.dark) {
    widgets::paint_oled_area(p, t.points, t.baseline, look.a, look.b, 0.28f, 0.02f);
    widgets::paint_oled_glow_line(p, t.points, look.a, look.b, 1.7f, 0.92f);
    return;
  }
  paint_area_under_line(p, t.points, t.baseline, look.line_start, look.line_end, 0.2f, 0.0f);
  paint_feathered_line(p, t.points, look.line_start, look.line_end, 0.85f, 2.2f, 0.24f);
  paint_feathered_line(p, t.points, look.line_start, look.line_end, 0.75f, 0.65f, 0.96f);
}

void paint_dots(Painter& p, const Look& look, Rect inner, const DisplayTrace& t, std::span<const SoundingKey> keys,
                bool glow) {
  const std::size_t n = std::min(keys.size(), kMaxDots);
  for (std::size_t i = 0; i < n; ++i) {
    const SoundingKey& k = keys[i];
    const float x = inner.min.x + key_place(k) * inner.width();
    // Velocity 1 puts the dot at 0.92 of the trace's height. Anything at or below 0.1 sits at
    // 0.308, clear of the baseline and the note names under it.
    const float y = t.baseline - (std::clamp(velocity_of(k), 0.1f, 1.0f) * 0.68f + 0.24f) * t.height;
    const bool held = is_held(k);
    if (look.dark) {
      widgets::paint_oled_dot({p, glow}, x, y, held ? 2.5f : 1.8f, held ? look.a : look.b);
      continue;
    }
    const float r = held ? 3.0f : 2.2f;
    const Color32 c = held ? look.line_start : look.line_end;
    // Painted from the largest to the smallest: halo, disc, white centre. For a held key the radii
    // are 6.3, 3 and 1.35, and in another order the halo would tint the centre.
    p.circle_filled({x, y}, 2.1f * r, color_with_alpha_byte(c, 52));
    p.circle_filled({x, y}, r, c);
    p.circle_filled({x, y}, 0.45f * r, toolkit::WHITE);
  }
}

void paint_content(Painter& p, const Look& look, Rect inner, const KeyboardSnapshot& keyboard,
                   std::span<const SoundingKey> keys, const PatchTexts& texts, const PatchWeights& weights, int octave,
                   float s, bool glow) {
  const float left = inner.min.x, right = inner.max.x, top = inner.min.y, bottom = inner.max.y;
  const bool sounding = !keys.empty();

  // Title.
  const std::string title = chord_label(keyboard, fmt::format("{} \u00b7 {}", texts.category, texts.mood));
  p.text({left + 1.0f, top + 1.0f}, Align2::left_top(), title, FontId::proportional(sounding ? 14.0f : 10.5f),
         sounding ? look.title : look.placeholder);

  // The sustain badge, or the note count while it is hidden.
  if (s > 0.04f) {
    // Badge and count share this corner. As s is eased, the count comes back once the badge has
    // faded to 0.04 or less, not at the moment the pedal rises.
    const Rect badge({right - 52.0f, top}, {right, top + 14.0f});
    p.rect_filled(badge, CornerRadius::same(4), look.badge_fill);
    p.rect_stroke(badge, CornerRadius::same(4), Stroke(0.8f, look.a.gamma_multiply(s)));
    p.text(badge.center(), Align2::center_center(), "SUSTAIN", FontId::monospace(8.0f), look.badge_text);
  } else if (sounding) {
    p.text({right - 1.0f, top + 2.0f}, Align2{Align::Max, Align::Min}, fmt::format("{}n", keys.size()),
           FontId::monospace(9.5f), look.count);
  }

  // The same trace feeds the line and the dots, which keeps their baseline and height in step.
  const DisplayTrace t = display_trace(inner, keys, weights);
  paint_trace(p, look, t);
  paint_dots(p, look, inner, t, keys, glow);

  p.text({left + 1.0f, bottom}, Align2{Align::Min, Align::Max}, note_list_text(octave, keys), FontId::monospace(9.0f),
         look.notes);
}

}  // namespace

// Number of keys and mean velocity both raise the energy. One key at velocity 0.5 gives 0.36 +
// 0.125 + 0.11 = 0.595; three at 0.7 give 0.36 + 0.375 + 0.154 = 0.889. From four keys on the
// count adds its maximum of 0.42. The pedal matters only while nothing sounds, and those two
// resting values bypass the clamp, so 0.16 is possible.
float display_energy_target(std::span<const SoundingKey> keys, bool pedal_down) {
  if (keys.empty()) {
    return pedal_down ? 0.26f : 0.16f;
  }
  float sum = 0.0f;
  for (const SoundingKey& k : keys) {
    sum += velocity_of(k);
  }
  const float n = static_cast<float>(keys.size());
  const float e = 0.36f + std::min(0.125f * n, 0.42f) + 0.22f * (sum / n);
  return std::clamp(e, 0.22f, 1.0f);
}

// Returns whether there is room for content. Background, glow and border are painted either way;
// the caller must skip the content on false.
bool paint_oled_screen_frame(toolkit::Region& region, Rect rect, const widgets::OledScreen& screen) {
  Painter& p = region.painter();
  const bool kit_dark = widgets::current_theme(region).dark;
  const auto radius = CornerRadius::same(static_cast<std::uint8_t>(screen.radius));
  p.rect_filled(rect, radius, kit_dark ? hex(0x090A0E) : hex(0x101219));
  const float e = screen.glow_energy;
  if (screen.glow) {
    // Clipped one pixel inside the edge, so the glow does not spill past the frame.
    Painter halo = p.with_clip_rect(rect.shrink(1.0f));
    const float intensity = 0.24f + 0.28f * e;
    widgets::paint_oled_glow(halo, rect.min.x + 0.24f * rect.width(), rect.max.y, 0.95f * rect.height(), screen.primary,
                             intensity);
    widgets::paint_oled_glow(halo, rect.max.x - 0.22f * rect.width(), rect.min.y, 0.78f * rect.height(),
                             screen.secondary, 0.65f * intensity);
  }
  p.rect_stroke(rect, radius, Stroke(1.0f, screen.primary.linear_multiply(kit_dark ? 0.44f : 0.5f)));
  if (screen.sheen) {
    widgets::paint_oled_sheen(p, rect, screen.primary, 0.45f);
  }
  const Rect inner = rect.expand2(-screen.inner_margin);
  // Negated so that a size that is not a number also counts as no room.
  if (!(inner.width() > 2.0f) || !(inner.height() > 2.0f)) {
    return false;
  }
  if (screen.grid) {
    paint_grid(p, inner, screen.grid_rows, screen.grid_columns, Color32::from_white_alpha(9));
  }
  return true;
}

// Each patch has its own eased value, heading to 1 for the selected one and to 0 for the rest.
// During a change these need not add up to 1, so they are divided by their sum: 0.3 and 0.5 become
// 0.375 and 0.625. The loop has to visit every patch in each pass, or the one being left would not
// fade out.
PatchWeights patch_morph(toolkit::Context& ctx, PatchId selected, bool software_host) {
  static const toolkit::Id morph = toolkit::Id::make(std::string_view("tambrelo-patch-morph"));
  PatchWeights w{};
  float sum = 0.0f;
  for (std::size_t i = 0; i < kPatchCount; ++i) {
    w[i] = widgets::animate_bool(kMorph, widgets::Easing::EaseOutCubic, ctx, morph.with(i), i == patch_index(selected),
                                 software_host)
               .value;
    sum += w[i];
  }
  if (sum > 0.0001f) {
    for (float& x : w) x /= sum;
    return w;
  }
  // With no value large enough to divide by, patch 0 takes the full weight, so the result still
  // sums to 1.
  w[0] = 1.0f;
  return w;
}

GlowColors patch_glow_colors(const PatchWeights& weights, const AppPalette& palette) {
  const std::array<GlowColors, kPatchCount> table = {GlowColors{palette.violet, kGrandSecondary}, kPatchGlow[0],
                                                     kPatchGlow[1], kPatchGlow[2]};
  // Blends one colour channel over the patches. With 0.75 on patch 1 and 0.25 on patch 2, the
  // primary's red is 0.75 * 245 + 0.25 * 14 = 187.25, stored as 187. A weight that is not finite
  // counts as 0, and the clamp must precede the cast, because converting an out-of-range float to
  // a byte is undefined.
  auto blend = [&](auto channel) {
    float v = 0.0f;
    for (std::size_t i = 0; i < kPatchCount; ++i) {
      v += finite_or(weights[i], 0.0f) * static_cast<float>(channel(table[i]));
    }
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  };
  auto color = [&](auto pick) {
    return Color32::from_rgb(blend([&](const GlowColors& g) { return pick(g).r; }),
                             blend([&](const GlowColors& g) { return pick(g).g; }),
                             blend([&](const GlowColors& g) { return pick(g).b; }));
  };
  return {color([](const GlowColors& g) { return g.primary; }), color([](const GlowColors& g) { return g.secondary; })};
}

// Keeps every key that is not silent, held or not, in ascending note order; paint_dots depends on
// that order when it cuts the list.
std::vector<SoundingKey> collect_sounding_keys(const KeyboardSnapshot& snapshot) {
  std::vector<SoundingKey> keys;
  for (std::size_t k = 0; k < snapshot.keys.size(); ++k) {
    if (snapshot.keys[k].state != KeyDrawState::Silent) {
      keys.push_back({static_cast<std::uint8_t>(
                          std::min<std::size_t>(KeyboardSnapshot::kLowestNote + k, KeyboardSnapshot::kHighestNote)),
                      snapshot.keys[k]});
    }
  }
  return keys;
}

DisplayTrace display_trace(Rect inner, std::span<const SoundingKey> keys, const PatchWeights& weights) {
  DisplayTrace t;
  // 13 px at the bottom stay free for the note names and 18 px at the top for title and badge. An
  // inner height of 72 leaves 41 px for the trace. Below 45 px the floor of 14 applies, and the
  // trace may then reach into the title's strip.
  t.baseline = inner.max.y - 13.0f;
  t.height = std::max(t.baseline - (inner.min.y + 18.0f), 14.0f);
  for (std::size_t i = 0; i < kTracePoints; ++i) {
    // Dividing by one less than the count puts the first point on the left edge and the last on
    // the right.
    const float g = static_cast<float>(i) / static_cast<float>(kTracePoints - 1);
    const float level = keys.empty() ? resting_level(g, weights) : keys_level(g, keys);
    t.points[i] = {inner.min.x + g * inner.width(), t.baseline - std::clamp(level, 0.05f, 0.96f) * t.height};
  }
  return t;
}

std::string note_list_text(int base_octave, std::span<const SoundingKey> keys) {
  if (keys.empty()) {
    // The range spans two octaves and ends at octave 8 at the latest: octave 4 reads C4–E6, octave
    // 7 reads C7–E8.
    return fmt::format("88 \u00b7 C{}\u2013E{}", base_octave, std::min(base_octave + 2, 8));
  }
  return fmt::format("{}", fmt::join(collect_note_names(keys, kListedNotes), " \u00b7 "));
}

void stage_display(toolkit::Region& region, const AppPalette& palette, const UiFrameContext& frame,
                   const PatchTexts& texts, std::string_view heading, const PatchWeights& weights,
                   const GlowColors& glow, Vec2 size) {
  // Stands in when the frame has no keyboard, so the display shows its idle look; missing settings
  // likewise fall back to octave 4.
  static const KeyboardSnapshot kSilent{};
  const KeyboardSnapshot& keyboard = frame.keyboard != nullptr ? *frame.keyboard : kSilent;
  const int octave = frame.settings != nullptr ? frame.settings->computer_base_octave : 4;
  const bool software = frame.software_host;
  toolkit::Context& ctx = region.ctx();

  // Keys and the two animated values.
  const std::vector<SoundingKey> keys = collect_sounding_keys(keyboard);
  // Both animations advance before the visibility test below, so a display out of view does not
  // come back with stale values.
  const float e = widgets::animate_float(kTransition, widgets::Easing::EaseOutCubic, ctx, energy_id(),
                                         display_energy_target(keys, keyboard.pedal_down), software)
                      .value;
  const float s = widgets::animate_bool(kTransition, widgets::Easing::EaseOutCubic, ctx, sustain_id(),
                                        keyboard.pedal_down, software)
                      .value;

  // The slot: exactly as asked in the light look; the screen is never
  // smaller than its minimum, and a slot with no finite size takes the
  // available width (at least 120) by 84.
  const bool dark = palette.is_dark();
  const widgets::OledScreen screen = [&] {
    widgets::OledScreen o;
    o.min_size = widgets::kOledMinimumSize;
    o.inner_margin = {kMarginX, kMarginY};
    o.grid = true;
    o.grid_rows = 3;
    o.grid_columns = 6;
    // Every renderer paints the glow: a still glow costs the software
    // renderer one paint, and its animation snaps there.
    o.glow = true;
    o.sheen = true;
    o.primary = glow.primary;
    o.secondary = glow.secondary;
    o.tinted_frame = true;
    return o.corner_radius(kRadius).energy(e);
  }();
  Vec2 want = size;
  if (dark) {
    // In the dark look, infinity or not-a-number in either direction discards the whole requested
    // size, not just that side.
    want = std::isfinite(size.x) && std::isfinite(size.y)
               ? Vec2{std::max(size.x, screen.min_size->x), std::max(size.y, screen.min_size->y)}
               : Vec2{std::max(region.available_width(), 120.0f), 84.0f};
  }
  auto [rect, response] = region.allocate_exact_size(want, toolkit::Sense::hover());

  if (region.is_rect_visible(rect)) {
    // Uses the same margins as screen.inner_margin, so the grid drawn by the frame and the content
    // line up.
    const Rect inner = rect.expand2({-kMarginX, -kMarginY});
    bool content = true;
    if (dark) {
      content = paint_oled_screen_frame(region, rect, screen);
    } else {
      paint_light_frame(region, rect, palette, glow, e);
    }
    if (content) {
      // Clipping to the inner rectangle cuts long titles and the halos of dots at the outermost
      // keys before they reach the border.
      Painter p = region.painter().with_clip_rect(inner);
      const Look look = dark ? dark_look(glow, s) : light_look(glow, palette, s);
      paint_content(p, look, inner, keyboard, keys, texts, weights, octave, s, true);
    }
  }
  // Attached outside the visibility test; it needs the response, not the painting.
  response.on_hover_text(fmt::format("{}\n{}", heading, texts.description));
}

}  // namespace tambrelo::ui
