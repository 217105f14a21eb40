/*
 * Checks the stage display from its numbers up to its painted shapes. Energy, trace and patch
 * colours are computed directly from keyboard snapshots and weights and compared with worked
 * values. The Display helper runs the whole path on a headless harness: its members become a frame
 * context, the patch becomes morph weights, these become glow colours, and the display paints from
 * all of them; tests then pick shapes by type, text or vertex count. Time moves only through
 * advance(), and a transition starts in the first frame that sees the change, so tests of a fade
 * run one frame before they advance the clock.
 */
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/stage_display.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::CircleShape;
using toolkit::Color32;
using toolkit::Mesh;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::TextShape;
using toolkit::Vec2;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Vec2 kSlot{320.0f, 110.0f};
// Weights are in patch order: Studio Grand, Felt Room, Classic EP, Glass Piano. This one is Studio
// Grand alone, as after a finished morph.
const PatchWeights kGrand{1, 0, 0, 0};

KeyboardSnapshot with_keys(std::initializer_list<std::uint8_t> notes, KeyDrawState state = KeyDrawState::Sounding,
                           float velocity = 1.0f) {
  KeyboardSnapshot s;
  for (std::uint8_t n : notes) {
    // Keys are stored from MIDI note 21, the lowest of 88, so middle C, note 60, is at index 39.
    // Notes must lie within 21 to 108 to stay inside the keyboard. The second value is 1 only for
    // a key that is held down.
    s.keys[n - 21] = {velocity, std::uint8_t(state == KeyDrawState::Sounding), state, {0, 0}};
  }
  return s;
}

toolkit::HarnessOptions screen() {
  toolkit::HarnessOptions o;
  // The 600 px width matters beyond giving room: it is the available width that a slot without a
  // finite size falls back to in the slot size test.
  o.screen_size = {600, 300};
  return o;
}

// One display on a headless context: the frame's snapshot, settings and
// host, drawn into a root region at the top left, one frame at a time.
struct Display {
  toolkit::Harness h{screen()};
  AppPalette palette = AppPalette::dark();
  AppSettings settings;
  KeyboardSnapshot keyboard;
  PatchId patch = PatchId::StudioGrand;
  // Handed to both the patch morph and the display, because each has transitions that must finish
  // at once on this host.
  bool software_host = false;
  Vec2 slot = kSlot;
  std::optional<Rect> clip;  // the root region's clip, else the screen
  // Written by frame(), so a test can compare painted colours with the glow that the same frame
  // used, even in the middle of a morph.
  GlowColors glow;

  const toolkit::FullOutput& frame() {
    // Built anew for each frame with pointers to the members, so a test may change keyboard or
    // settings between frames and the next one shows it.
    UiFrameContext ctx;
    ctx.keyboard = &keyboard;
    ctx.settings = &settings;
    ctx.software_host = software_host;
    return h.run_ui([&](toolkit::Region& root) {
      // The clip has to be set before anything is drawn, since the display decides from it whether
      // it paints at all.
      if (clip) root.set_clip_rect(*clip);
      const PatchWeights w = patch_morph(root.ctx(), patch, software_host);
      glow = patch_glow_colors(w, palette);
      stage_display(root, palette, ctx, patch_texts(app_strings(UiLocale::English), patch), "Studio Grand · Sampled", w,
                    glow, slot);
    });
  }
  // Frames 16 ms apart until the transitions have settled.
  void settle() {
    // 30 frames of 16 ms make 0.48 s, longer than the 0.28 s patch morph and the 0.16 s sustain
    // fade.
    for (int i = 0; i < 30; ++i) {
      h.advance(0.016);
      frame();
    }
  }

  // Shapes of one kind in the order they were painted. Tests index into the result, for example
  // taking the first rectangle as the base fill, so a change of paint order changes what those
  // indices mean.
  template <class T>
  std::vector<T> shapes() const {
    std::vector<T> out;
    for (const auto& s : h.shapes())
      if (const T* t = std::get_if<T>(&s.shape)) out.push_back(*t);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextShape& t : shapes<TextShape>()) out.push_back(t.galley->text);
    return out;
  }
  std::optional<TextShape> text(std::string_view s) const {
    for (const TextShape& t : shapes<TextShape>())
      if (t.galley->text == s) return t;
    return std::nullopt;
  }
  // Meshes of the OLED halo (one centre and 28 segments of two rings).
  std::vector<Mesh> halos() const {
    std::vector<Mesh> out;
    // The vertex count, 1 + 28 x 2 = 57, is the only mark by which a halo is told from the other
    // meshes.
    for (const Mesh& m : shapes<Mesh>())
      if (m.vertices.size() == 57) out.push_back(m);
    return out;
  }
  // The display's outer rectangle: its base fill.
  Rect base() const { return shapes<RectShape>().front().rect; }
};

// An override colour on the shape wins over the colour laid out in its galley, so both places must
// be looked at to get the colour seen.
Color32 color_of(const TextShape& t) { return t.override_text_color.value_or(t.galley->color); }

TEST(DisplayEnergy, TargetFollowsHowManyKeysAndHowHard) {
  struct Case {
    const char* what;
    KeyboardSnapshot keys;
    bool pedal;
    float energy;
  } cases[] = {
      {"nothing", {}, false, 0.16f},
      {"pedal alone", {}, true, 0.26f},
      {"one key at full velocity", with_keys({60}), false, 0.705f},
      {"one key, the pedal makes no difference", with_keys({60}), true, 0.705f},
      {"four keys", with_keys({60, 64, 67, 72}), false, 1.0f},
      {"ten keys", with_keys({40, 45, 50, 55, 60, 64, 67, 72, 76, 79}), false, 1.0f},
      {"one silent-ish key", with_keys({60}, KeyDrawState::Sustained, 0.0f), false, 0.485f},
      {"a velocity that is not a number counts as 0", with_keys({60}, KeyDrawState::Sounding, kNaN), false, 0.485f},
  };
  for (Case& c : cases) {
    // The pedal goes into the snapshot as well as into the call, so the two inputs agree. It
    // raises the target only while no key sounds: 0.16 becomes 0.26, but 0.705 stays. For one key
    // the velocity is worth 0.22, from 0.485 at 0 to 0.705 at 1.
    c.keys.pedal_down = c.pedal;
    EXPECT_NEAR(display_energy_target(collect_sounding_keys(c.keys), c.pedal), c.energy, 1e-6f) << c.what;
  }
}

TEST(DisplayEnergy, HaloGlowsWithTheSettledEnergy) {
  // The first halo's centre: primary faded to 0.44 x (0.24 + 0.28 e).
  struct Case {
    KeyboardSnapshot keys;
    float energy;
  } cases[] = {{{}, 0.16f}, {with_keys({60}), 0.705f}, {with_keys({60, 64, 67, 72}), 1.0f}};
  for (const Case& c : cases) {
    Display d;
    d.keyboard = c.keys;
    // The halo follows an energy that may still be moving, so the exact colour can be compared
    // only after it has settled.
    d.settle();
    auto halos = d.halos();
    ASSERT_EQ(halos.size(), 2u);
    // At rest this is 0.24 + 0.28 x 0.16 = 0.2848, a primary factor of about 0.125; at full energy
    // it is 0.52 and about 0.229. The secondary halo has 0.65 of that.
    const float intensity = 0.24f + 0.28f * c.energy;
    EXPECT_EQ(halos[0].vertices[0].color, d.glow.primary.linear_multiply(0.44f * intensity)) << c.energy;
    EXPECT_EQ(halos[1].vertices[0].color, d.glow.secondary.linear_multiply(0.44f * 0.65f * intensity)) << c.energy;
    EXPECT_EQ(d.h.output().repaint_delay, toolkit::kNoRepaint) << "settled: no more frames asked for";
  }
}

TEST(StageDisplay, PlaceholderTitleAndTheComputerKeyboardsSpan) {
  Display d;
  d.frame();
  auto title = d.text("Acoustic · Balanced");
  ASSERT_TRUE(title) << ::testing::PrintToString(d.texts());
  EXPECT_EQ(title->galley->font_id, toolkit::FontId::proportional(10.5f));
  EXPECT_EQ(color_of(*title), mix_color(Color32::from_rgb(0xDA, 0xE0, 0xF0), d.glow.primary, 0.28f));
  // The negative expansion takes 9 px off the left and right and 6 px off the top and bottom, so a
  // 320 x 110 display has 302 x 98 for its content. The text positions are measured from this
  // rectangle.
  const Rect inner = d.base().expand2({-9, -6});
  EXPECT_EQ(title->pos, inner.min + Vec2(1, 1));
  auto span = d.text("88 · C4–E6");
  ASSERT_TRUE(span) << ::testing::PrintToString(d.texts());
  EXPECT_EQ(span->galley->font_id, toolkit::FontId::monospace(9.0f));
  EXPECT_FLOAT_EQ(span->pos.y + span->galley->size.y, inner.max.y);
  EXPECT_EQ(color_of(*span), Color32::from_rgb(0x9A, 0xA3, 0xBA));
  EXPECT_TRUE(d.shapes<CircleShape>().empty()) << "no dots";

  // The span reaches two octaves and a major third above its base. Octave 6 ends at E8 just so,
  // octave 7 would end at E9 and is held at E8, and octave 0 shows that the lower end is not
  // raised to the piano's first key.
  for (auto [octave, text] : {std::pair{6, "88 · C6–E8"}, std::pair{7, "88 · C7–E8"}, std::pair{0, "88 · C0–E2"}}) {
    d.settings.computer_base_octave = static_cast<std::int8_t>(octave);
    d.frame();
    EXPECT_TRUE(d.text(text)) << ::testing::PrintToString(d.texts());
  }
}

TEST(StageDisplay, SoundingKeysGiveTitleCountDotsAndNotes) {
  Display d;
  d.keyboard = with_keys({60, 64, 67});
  d.frame();
  auto title = d.text("C maj");
  ASSERT_TRUE(title) << ::testing::PrintToString(d.texts());
  EXPECT_EQ(title->galley->font_id, toolkit::FontId::proportional(14.0f));
  EXPECT_EQ(color_of(*title), Color32::from_rgb(0xF8, 0xFA, 0xFF));
  auto count = d.text("3n");
  ASSERT_TRUE(count);
  EXPECT_EQ(color_of(*count), d.glow.secondary);
  const Rect inner = d.base().expand2({-9, -6});
  // The count is right aligned, so its place is checked at its right edge, which stays put when
  // the number gets wider.
  EXPECT_FLOAT_EQ(count->pos.x + count->galley->size.x, inner.max.x - 1);
  EXPECT_TRUE(d.text("C4 · E4 · G4"));
  // A held key's dot: halo, inner halo, white core, at its keyboard place.
  auto circles = d.shapes<CircleShape>();
  // Three keys at three circles each, painted key by key: circles 0 to 2 belong to C4. Its index
  // 39 of 87 steps puts it at 9 + 39 / 87 x 302 = 144.4 px.
  ASSERT_EQ(circles.size(), 9u);
  EXPECT_FLOAT_EQ(circles[2].center.x, inner.min.x + 39.0f / 87.0f * inner.width());
  EXPECT_FLOAT_EQ(circles[2].radius, 2.5f);
  EXPECT_EQ(circles[2].fill, toolkit::WHITE);
  EXPECT_EQ(circles[0].fill, d.glow.primary.linear_multiply(0.16f));
}

TEST(StageDisplay, ThirteenKeysShapeTheTraceButTwelveGetDots) {
  const std::initializer_list<std::uint8_t> notes = {30, 33, 36, 40, 43, 47, 50, 53, 57, 60, 64, 67, 100};
  KeyboardSnapshot kb = with_keys(notes);
  const auto keys = collect_sounding_keys(kb);
  ASSERT_EQ(keys.size(), 13u);
  // 87 steps of 4 px, so neighbouring keys lie exactly 4 px apart.
  const Rect inner({0, 0}, {87 * 4, 100});
  // The highest key raises the trace at its place: point 33 of 42 lies at
  // g = 0.7857, next to C7 (g = 0.9080 is point 38).
  const auto with_all = display_trace(inner, keys, kGrand);
  // The keys are collected from low to high, so dropping the last of them removes note 100.
  const auto without = display_trace(inner, std::span(keys).first(12), kGrand);
  // Note 100 sits at (100 - 21) / 87 = 0.908 of the width, and 0.908 x 42 = 38.1 makes point 38
  // the nearest. Screen y grows downwards, so a raised trace has the smaller y.
  EXPECT_LT(with_all.points[38].y, without.points[38].y - 10);

  Display d;
  d.keyboard = kb;
  d.frame();
  // The limits differ by element: the trace and the count use all 13 keys, the dots stop at 12,
  // and the note line names only the lowest six.
  EXPECT_EQ(d.shapes<CircleShape>().size(), 12u * 3);
  EXPECT_TRUE(d.text("F#1 · A1 · C2 · E2 · G2 · B2")) << ::testing::PrintToString(d.texts());
  EXPECT_TRUE(d.text("13n"));
}

TEST(DisplayTrace, BumpsAtKeysAndTheRestingShapes) {
  const Rect inner({10, 20}, {10 + 87 * 4, 120});
  const auto rest = display_trace(inner, {}, kGrand);
  // The baseline is 13 px above the bottom, 120 - 13 = 107, and the top of the trace 18 px below
  // the upper edge, 20 + 18 = 38, which leaves 69 px. In the 30 px high screen below the same
  // distances would give 17 - 18 = -1, so the minimum height takes over.
  EXPECT_FLOAT_EQ(rest.baseline, 107.0f);
  EXPECT_FLOAT_EQ(rest.height, 107.0f - 38.0f);
  EXPECT_FLOAT_EQ(rest.points[0].x, 10.0f);
  EXPECT_FLOAT_EQ(rest.points[42].x, 10.0f + 87 * 4);
  // Studio Grand at g = 0: 0.22 above the baseline.
  EXPECT_FLOAT_EQ(rest.points[0].y, 107.0f - 0.22f * 69.0f);
  // A small screen keeps a trace 14 px high.
  EXPECT_FLOAT_EQ(display_trace(Rect({0, 0}, {100, 30}), {}, kGrand).height, 14.0f);

  // Held keys make taller bumps than pedal-kept ones: 0.72 against 0.45.
  const auto held = collect_sounding_keys(with_keys({21}, KeyDrawState::Sounding, 1.0f));
  // Note 21 lies at g = 0, exactly on point 0, so that point shows the full height of the bump
  // with no falloff.
  const auto kept = collect_sounding_keys(with_keys({21}, KeyDrawState::Sustained, 1.0f));
  const float h = rest.height;
  // With a key sounding the level starts from 0.14 instead of the resting shape's 0.22 here. A
  // full velocity gives 0.86 x 69 = 59.3 px above the baseline, y = 47.7.
  EXPECT_FLOAT_EQ(display_trace(inner, held, kGrand).points[0].y, 107.0f - (0.14f + 0.72f) * h);
  EXPECT_FLOAT_EQ(display_trace(inner, kept, kGrand).points[0].y, 107.0f - (0.14f + 0.45f) * h);
  // Velocity counts from 0.25; the level stops at 0.95 and the point at 0.96.
  const auto soft = collect_sounding_keys(with_keys({21}, KeyDrawState::Sounding, 0.0f));
  EXPECT_FLOAT_EQ(display_trace(inner, soft, kGrand).points[0].y, 107.0f - (0.14f + 0.25f * 0.72f) * h);
  // Bumps of neighbouring keys add up. Three held keys at full velocity would go past the top, so
  // the level stops at 0.95: 107 - 0.95 x 69 = 41.45.
  const auto crowd = collect_sounding_keys(with_keys({21, 22, 23}));
  EXPECT_FLOAT_EQ(display_trace(inner, crowd, kGrand).points[0].y, 107.0f - 0.95f * h);

  // Each patch's resting shape at g = 0.5 (point 21).
  struct Case {
    PatchWeights w;
    // Height at point 21 as a fraction of the trace height. Mixed weights average the shapes: half
    // of 0.539 and half of 0.615 give 0.577.
    float level;
  } cases[] = {
      {{1, 0, 0, 0}, 0.22f + (1 - 0.275f) * 0.44f},  // |sin(1.5 pi)| = 1
      {{0, 1, 0, 0}, 0.5f * std::exp(-(3.1f * 0.12f) * (3.1f * 0.12f)) + 0.18f},
      {{0, 0, 1, 0},
       (1 - 0.175f) * 0.48f * (0.5f * std::sin(0.5f * std::sin(5 * 3.14159265f) + 2.5f * 3.14159265f) + 0.5f) + 0.16f},
      {{0, 0, 0, 1}, 0.75f * 0.5f * (0.5f * std::sin(7 * 3.14159265f) * std::cos(3 * 3.14159265f) + 0.5f) + 0.2f},
      {{0.5f, 0.5f, 0, 0}, 0.5f * (0.22f + 0.725f * 0.44f) + 0.5f * (0.5f * std::exp(-0.138384f) + 0.18f)},
      {{0, 0, 0, 0}, 0.05f},  // no weight at all: the lowest the trace goes
  };
  for (const Case& c : cases) {
    // Tolerance is in pixels. Studio Grand, for example, has the level 0.539, which is 37.2 px
    // above the baseline and so y = 69.8.
    EXPECT_NEAR(display_trace(inner, {}, c.w).points[21].y, 107.0f - c.level * h, 2e-3f) << c.w[0] << c.w[1] << c.w[2];
  }
}

TEST(StageDisplay, PedalKeptKeysDrawSmallerDotsInTheSecondaryColour) {
  for (AppPalette palette : {AppPalette::dark(), AppPalette::light()}) {
    Display d;
    d.palette = palette;
    d.keyboard = with_keys({60, 72});
    // Replaces the held C5 by one that only the pedal keeps: the key itself is up, but its
    // velocity is still 1. The dots therefore differ by state alone.
    d.keyboard.keys[72 - 21] = {1.0f, 0, KeyDrawState::Sustained, {0, 0}};
    d.frame();
    auto circles = d.shapes<CircleShape>();
    ASSERT_EQ(circles.size(), 6u);
    // Circles 0 to 2 belong to the held key and 3 to 5 to the kept one. The dark look ends each
    // dot with its white core, so the dot radius is at 2 and 5; the light look has the dot itself
    // in the middle, at 1 and 4.
    if (palette.is_dark()) {
      EXPECT_FLOAT_EQ(circles[2].radius, 2.5f);
      EXPECT_FLOAT_EQ(circles[5].radius, 1.8f);
      EXPECT_EQ(circles[3].fill, d.glow.secondary.linear_multiply(0.16f));
    } else {
      // On the light panel the dot colour is pulled 16 % towards the text colour. The halo is this
      // same colour at alpha 52, with 2.1 times the dot's radius.
      const Color32 l2 = mix_color(d.glow.secondary, palette.text, 0.16f);
      EXPECT_FLOAT_EQ(circles[1].radius, 3.0f);
      EXPECT_FLOAT_EQ(circles[4].radius, 2.2f);
      EXPECT_FLOAT_EQ(circles[3].radius, 2.1f * 2.2f);
      EXPECT_EQ(circles[3].fill, color_with_alpha_byte(l2, 52));
      EXPECT_EQ(circles[4].fill, l2);
      EXPECT_FLOAT_EQ(circles[5].radius, 0.45f * 2.2f);
      EXPECT_EQ(circles[5].fill, toolkit::WHITE);
    }
  }
}

TEST(StageDisplay, SustainBadgeFadesInAndHidesTheCount) {
  Display d;
  d.keyboard = with_keys({60, 64});
  // The display has to be at rest with the pedal up first, because a transition seen for the first
  // time starts at its target and would show no fade.
  d.settle();
  EXPECT_TRUE(d.text("2n"));
  EXPECT_FALSE(d.text("SUSTAIN"));

  d.keyboard.pedal_down = true;
  // These 16 ms pass before the fade begins and do not count towards it; its clock starts with the
  // frame that first sees the pedal down.
  d.h.advance(0.016);
  d.frame();  // the fade starts here
  EXPECT_TRUE(d.text("2n"));
  EXPECT_FALSE(d.text("SUSTAIN"));
  // Ease-out cubic: at 0.002 s past the start s = 0.0372, at 0.003 s 0.0553.
  d.h.advance(0.002);
  d.frame();
  EXPECT_TRUE(d.text("2n"));
  d.h.advance(0.001);
  d.frame();
  // Count and badge share a corner, so one replaces the other. The change falls between the two
  // fade values above, and at neither of them may both texts be shown.
  EXPECT_FALSE(d.text("2n"));
  ASSERT_TRUE(d.text("SUSTAIN"));
  // Half way: s = 1 - 0.5^3 = 0.875.
  d.h.advance(0.077);
  // The steps since the start add up to 0.002 + 0.001 + 0.077 = 0.08 s, half of the 0.16 s fade.
  d.frame();
  ASSERT_TRUE(d.text("SUSTAIN"));
  EXPECT_EQ(color_of(*d.text("SUSTAIN")), Color32::from_rgb(236, 232, 255).gamma_multiply(0.875f));
  EXPECT_NE(d.h.output().repaint_delay, toolkit::kNoRepaint) << "frames are asked for while it fades";
  d.h.advance(0.08);
  d.frame();
  auto badge = d.text("SUSTAIN");
  ASSERT_TRUE(badge);
  EXPECT_EQ(color_of(*badge), Color32::from_rgb(236, 232, 255));
  EXPECT_EQ(badge->galley->font_id, toolkit::FontId::monospace(8.0f));
  const Rect inner = d.base().expand2({-9, -6});
  const auto rects = d.shapes<RectShape>();
  // The badge's fill has no name to look for, so it is found by its lower right corner: 14 px
  // below the top of the inner area, flush with its right edge. Its width is then checked as 52
  // px.
  auto fill = std::find_if(rects.begin(), rects.end(),
                           [&](const RectShape& r) { return r.rect.max == Pos2(inner.max.x, inner.min.y + 14); });
  ASSERT_NE(fill, rects.end());
  EXPECT_EQ(fill->rect.min, Pos2(inner.max.x - 52, inner.min.y));
  EXPECT_EQ(fill->fill, d.glow.primary.gamma_multiply(0.32f));

  // Released: it fades out and the count comes back.
  d.keyboard.pedal_down = false;
  // Starts the fade-out. The 0.2 s that follow are longer than the 0.16 s it takes.
  d.frame();
  d.h.advance(0.2);
  d.frame();
  EXPECT_FALSE(d.text("SUSTAIN"));
  EXPECT_TRUE(d.text("2n"));
}

TEST(PatchMorph, WeightsAndColoursBlendOverTheMorph) {
  Display d;
  d.settle();
  EXPECT_EQ(d.glow, (GlowColors{AppPalette::dark().violet, Color32::from_rgb(0x38, 0xBD, 0xF8)}));
  const auto grand_rest = d.shapes<Mesh>();

  d.patch = PatchId::ClassicEp;
  d.h.advance(0.016);
  d.frame();  // starts here
  // Half of the 0.28 s morph. The later step of 0.15 s brings the total to 0.29 s, just past the
  // end, so the target colours can be compared exactly.
  d.h.advance(0.14);
  d.frame();
  // Half way in time, ease-out cubic: 0.875 of the way.
  const float w = 0.875f;
  const Color32 mid = d.glow.primary;
  // Red goes from 139 to 14: 0.125 x 139 + 0.875 x 14 = 29.6. Blue goes from 246 to 233 and stands
  // at 234.6. One step of tolerance allows for rounding.
  EXPECT_NEAR(mid.r, std::round((1 - w) * 0x8B + w * 0x0E) / 1.0f, 1.0f);
  EXPECT_NEAR(mid.b, std::round((1 - w) * 0xF6 + w * 0xE9), 1.0f);
  d.h.advance(0.15);
  d.frame();
  EXPECT_EQ(d.glow, (GlowColors{Color32::from_rgb(0x0E, 0xA5, 0xE9), Color32::from_rgb(0x8B, 0x5C, 0xF6)}));
  EXPECT_TRUE(d.text("Electric · Dynamic"));
  EXPECT_NE(d.shapes<Mesh>()[2].vertices, grand_rest[2].vertices) << "another resting shape";

  // The light palette's patch 0 primary is its own violet.
  EXPECT_EQ(patch_glow_colors(kGrand, AppPalette::light()).primary, Color32::from_rgb(0x7C, 0x3A, 0xED));
  // Halves away from zero: half of 0x8B and half of 0xF5 is 192.
  EXPECT_EQ(patch_glow_colors({0.5f, 0.5f, 0, 0}, AppPalette::dark()).primary.r, 192);
}

TEST(PatchMorph, NormalisedAndAtOnceOnTheSoftwareHost) {
  toolkit::Harness h;
  PatchWeights w{};
  // The morph keeps its state in the context, not in a region, so a bare context run is enough.
  // All runs must use the same harness for that state to carry over.
  auto run = [&](PatchId p, bool software) {
    h.run([&](toolkit::Context& ctx) { w = patch_morph(ctx, p, software); });
  };
  run(PatchId::StudioGrand, false);
  // Seen for the first time, each transition starts at its target.
  EXPECT_EQ(w, (PatchWeights{1, 0, 0, 0}));
  // The 0.1 s before the first Felt Room run do not count, since that run starts the morph. The
  // second run is 0.1 of 0.28 s into it, which eases to a weight of about 0.73.
  h.advance(0.1);
  run(PatchId::FeltRoom, false);
  h.advance(0.1);
  run(PatchId::FeltRoom, false);
  EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
  EXPECT_GT(w[1], 0.0f);
  EXPECT_LT(w[1], 1.0f);
  // Called while the morph to Felt Room is still under way: on the software host the weights jump
  // to the new patch with nothing left over from the two before.
  run(PatchId::GlassPiano, true);
  EXPECT_EQ(w, (PatchWeights{0, 0, 0, 1}));
}

TEST(StageDisplay, SoftwareHostSwitchesAtOnceAndPaintsTheSameGlowSheenAndWash) {
  for (AppPalette palette : {AppPalette::dark(), AppPalette::light()}) {
    Display d;
    d.palette = palette;
    d.software_host = true;
    d.keyboard = with_keys({60, 64, 67});
    d.keyboard.pedal_down = true;
    d.frame();
    EXPECT_EQ(d.h.output().repaint_delay, toolkit::kNoRepaint);
    EXPECT_TRUE(d.text("SUSTAIN")) << "no fade";
    d.patch = PatchId::FeltRoom;
    // The first frame of a transition shows its target on either kind of host. Only this second
    // frame, with the patch changed and no time passed, shows that the switch itself is immediate.
    d.frame();
    EXPECT_EQ(d.glow.primary, Color32::from_rgb(0xF5, 0x9E, 0x0B));
    EXPECT_EQ(d.h.output().repaint_delay, toolkit::kNoRepaint);
    // As the GPU renderers get it: halos and sheen (dark) or the wash (light).
    EXPECT_EQ(d.halos().size(), palette.is_dark() ? 2u : 0u);
    std::size_t sheens = 0, washes = 0;
    for (const Mesh& m : d.shapes<Mesh>()) {
      // Meshes are told apart by size: 6 vertices for the sheen, 4 for the wash, 57 for a halo.
      // Each comparison adds 1 when it holds.
      sheens += m.vertices.size() == 6u;
      washes += m.vertices.size() == 4u;
    }
    EXPECT_EQ(sheens, palette.is_dark() ? 1u : 0u);
    EXPECT_EQ(washes, palette.is_dark() ? 0u : 1u);
    if (palette.is_dark()) {
      // Glowing dots: three circles each.
      EXPECT_EQ(d.shapes<CircleShape>().size(), 9u);
    }
  }
}

TEST(StageDisplay, LightLookIsATintedPanel) {
  Display d;
  d.palette = AppPalette::light();
  d.keyboard = with_keys({60});
  // Needed for the wash below, whose strength depends on the energy having reached the 0.705 of
  // one key at full velocity.
  d.settle();
  const AppPalette& p = d.palette;
  const auto rects = d.shapes<RectShape>();
  ASSERT_GE(rects.size(), 2u);
  EXPECT_EQ(rects[0].rect, Rect({0, 0}, kSlot)) << "exactly the slot";
  EXPECT_EQ(rects[0].fill, mix_color(p.card, p.surface, 0.34f));
  EXPECT_EQ(rects[1].stroke, toolkit::Stroke(1.0f, mix_color(p.border, d.glow.primary, 0.28f)));
  // The wash at energy 0.705: q = 0.045 + 0.045 x 0.705.
  const Mesh wash = d.shapes<Mesh>()[0];
  // This gives q = 0.0767, so the corners have alphas of about 0.065, 0.042, 0 and 0.019. The wash
  // begins at (1, 1), inside the 1 px outline.
  const float q = 0.045f + 0.045f * 0.705f;
  EXPECT_EQ(wash.vertices[0].pos, Pos2(1, 1));
  EXPECT_EQ(wash.vertices[0].color, color_with_alpha(d.glow.primary, 0.85f * q));
  EXPECT_EQ(wash.vertices[1].color, color_with_alpha(d.glow.secondary, 0.55f * q));
  EXPECT_EQ(wash.vertices[2].color, toolkit::TRANSPARENT);
  EXPECT_EQ(wash.vertices[3].color, color_with_alpha(d.glow.primary, 0.25f * q));
  // The grid: two rows and five columns of 0.75 px lines.
  const auto grid = d.shapes<toolkit::SegmentShape>();
  ASSERT_EQ(grid.size(), 7u);
  EXPECT_EQ(grid[0].stroke, toolkit::Stroke(0.75f, color_with_alpha_byte(Color32::from_rgb(0x15, 0x17, 0x21), 14)));
  EXPECT_EQ(color_of(*d.text("C4")), p.text);
  EXPECT_EQ(color_of(*d.text("1n")), mix_color(p.text, d.glow.primary, 0.6f));
  // Area, halo line and line: 43 points each.
  const auto meshes = d.shapes<Mesh>();
  // The wash comes first, then the three meshes of the trace. With 43 points the area has two
  // vertices for each point, 86, and each line four, 172.
  ASSERT_EQ(meshes.size(), 4u);
  EXPECT_EQ(meshes[1].vertices.size(), 86u);
  EXPECT_EQ(meshes[2].vertices.size(), 172u);
  EXPECT_EQ(meshes[3].vertices[1].color.a, 245);
}

TEST(StageDisplay, SlotSizes) {
  struct Case {
    const char* what;
    AppPalette palette;
    Vec2 slot;
    Vec2 size;
  } cases[] = {
      {"as asked", AppPalette::dark(), {300, 100}, {300, 100}},
      {"enlarged to the screen's minimum", AppPalette::dark(), {30, 10}, {48, 24}},
      {"one side too small", AppPalette::dark(), {200, 20}, {200, 24}},
      {"not finite: the available width by 84", AppPalette::dark(), {kNaN, 100}, {600, 84}},
      {"infinite", AppPalette::dark(), {300, INFINITY}, {600, 84}},
      {"the light panel takes the slot as it is", AppPalette::light(), {30, 10}, {30, 10}},
  };
  // One side that is not finite discards the whole slot, so { 300, infinite } loses its 300 as
  // well. The minimum of 48 x 24 is applied to each side separately, and only on the dark screen.
  for (const Case& c : cases) {
    Display d;
    d.palette = c.palette;
    d.slot = c.slot;
    d.frame();
    EXPECT_EQ(d.base().size(), c.size) << c.what;
  }
  // A narrow region: at least 120 wide.
  Display d;
  d.slot = {kNaN, kNaN};
  // A reference to the display's own harness, so that d.base() reads what this hand-built frame
  // painted.
  toolkit::Harness& h = d.h;
  UiFrameContext ctx;
  ctx.keyboard = &d.keyboard;
  h.run_ui([&](toolkit::Region& root) {
    root.allocate_region_with_layout({60, 200}, toolkit::Layout::top_down(), [&](toolkit::Region& r) {
      // Limits the available width to 60 px, so the fallback for a slot without a finite size has
      // to widen it to 120 and run past its region.
      r.set_max_width(60);
      stage_display(r, d.palette, ctx, patch_texts(app_strings(UiLocale::English), PatchId::StudioGrand), "", kGrand,
                    patch_glow_colors(kGrand, d.palette), d.slot);
    });
  });
  EXPECT_EQ(d.base().size(), Vec2(120, 84));
}

TEST(OledScreenFrame, AnInnerAreaOfTwoPixelsOrLessGetsNoGrid) {
  // The display never asks for a screen that small (its minimum is 48 x 24),
  // but the frame holds the rule itself.
  struct Case {
    // Margins of 9 and 6 px on each side take 18 off the width and 12 off the height: 40 x 14
    // leaves 22 x 2 and gets no content, 40 x 14.5 leaves 2.5 px of height and does. One side that
    // is too small is enough.
    Rect rect;
    bool content;
  } cases[] = {{Rect({0, 0}, {40, 14}), false},
               {Rect({0, 0}, {20, 40}), false},
               {Rect({0, 0}, {20.5f, 40}), true},
               {Rect({0, 0}, {40, 14.5f}), true}};
  for (const Case& c : cases) {
    toolkit::Harness h;
    bool content = false;
    widgets::OledScreen screen;
    screen.inner_margin = {9, 6};
    screen.grid = true;
    h.run_ui([&](toolkit::Region& root) { content = paint_oled_screen_frame(root, c.rect, screen); });
    EXPECT_EQ(content, c.content) << c.rect.width() << " x " << c.rect.height();
    std::size_t segments = 0, halos = 0, rects = 0;
    for (const auto& s : h.shapes()) {
      segments += std::holds_alternative<toolkit::SegmentShape>(s.shape);
      rects += std::holds_alternative<RectShape>(s.shape);
      if (const Mesh* m = std::get_if<Mesh>(&s.shape)) halos += m->vertices.size() == 57;
    }
    // Only the grid depends on the inner area. The base, the outline and both halos are painted
    // either way.
    EXPECT_EQ(segments, c.content ? 7u : 0u);
    EXPECT_EQ(halos, 2u);
    EXPECT_EQ(rects, 2u) << "base and outline";
  }
}

TEST(StageDisplay, OutOfViewPaintsNothingAndHoverShowsHeadingAndDescription) {
  Display d;
  // The display fills y 0 to 110 and this clip starts at 200, so they do not touch. Not one shape
  // may be left, not even the base fill.
  d.clip = Rect({0, 200}, {600, 300});
  d.frame();
  EXPECT_TRUE(d.h.shapes().empty());

  // Hovered for longer than the tooltip delay: the heading, then the
  // patch's description on the next line.
  Display shown;
  // Puts the display on screen before the pointer moves to (100, 50), a point inside its 320 x 110
  // area.
  shown.frame();
  shown.h.move_pointer({100, 50});
  shown.frame();  // hovering starts
  shown.h.advance(1.0);
  shown.frame();  // due: the tooltip is measured first
  shown.frame();
  const auto texts = shown.texts();
  auto heading = std::find(texts.begin(), texts.end(), "Studio Grand · Sampled");
  ASSERT_NE(heading, texts.end()) << ::testing::PrintToString(texts);
  // Texts are in paint order, so the entry right after the heading is the line below it. The check
  // for the end has to come before that entry is read.
  ASSERT_NE(heading + 1, texts.end());
  EXPECT_EQ(heading[1], "Balanced body, clear attack and a natural playing curve.");
}

}  // namespace
}  // namespace tambrelo::ui
