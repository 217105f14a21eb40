#include "ui/stage/keyboard_strip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/passes/keyboard_tracking.hpp"
#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/toolkit/scroll_area.hpp"
#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;

namespace {

float strip_header(bool compact) { return compact ? 3.0f : 4.0f; }
float strip_allowance(bool compact) { return compact ? 6.0f : 12.0f; }

// Lower than this the miniature shows no keys.
constexpr float kMiniatureKeysFrom = 12.0f;

void paint_miniature(toolkit::Painter& painter, Rect area, const AppPalette& p) {
  painter.rect(area, CornerRadius::same(9), mix_color(p.surface_raised, p.background, 0.12f),
               toolkit::Stroke(1.0f, mix_color(p.border, p.violet, 0.2f)));
  if (area.width() >= 24.0f && area.height() >= kMiniatureKeysFrom) {
    const Rect inner{{area.min.x + 5.0f, area.min.y + 4.0f}, {area.max.x - 5.0f, area.max.y - 4.0f}};
    const int n = std::clamp(static_cast<int>(std::floor(inner.width() / 22.0f)), 8, 52);
    const float g = inner.width() / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      const float x = inner.min.x + static_cast<float>(i) * g;
      painter.rect_filled(Rect{{x, inner.min.y}, {x + std::max(g - 1.0f, 1.0f), inner.max.y}}, CornerRadius::same(2),
                          color_with_alpha(p.ivory, 0.64f));
    }
    if (inner.height() >= 20.0f) {
      for (int i = 0; i + 1 < n; ++i) {
        if (i % 7 == 2 || i % 7 == 6) continue;  // no black key between E and F, or B and C
        const float x = inner.min.x + static_cast<float>(i + 1) * g - 0.3f * g;
        painter.rect_filled(Rect::from_min_size({x, inner.min.y}, {0.6f * g, 0.58f * inner.height()}),
                            CornerRadius::same(2), color_with_alpha(p.ebony, 0.82f));
      }
    }
  }
}

}  // namespace

KeyboardColors keyboard_colors(const AppPalette& p) {
  return {p.background, p.surface_raised, p.card, p.violet, p.violet_text, p.white,
          p.sky,        p.border_strong,  p.text, p.ivory,  p.ebony,       p.is_dark()};
}

float scroll_bar_thickness(const toolkit::Style& style) {
  const toolkit::ScrollStyle& s = style.spacing.scroll;
  return s.floating ? s.floating_allocated_width : s.bar_width + s.bar_inner_margin + s.bar_outer_margin;
}

KeyboardStripBudget keyboard_strip_budget(float w, float h, float scroll_bar, bool compact) {
  KeyboardStripBudget out;
  out.scroll_bar = scroll_bar;
  out.budget = std::max(h - strip_allowance(compact) - strip_header(compact) - 2.0f, 0.0f);
  const float m = std::max(out.budget - scroll_bar, 0.0f);
  if (!(m >= kMinKeyboardHeight)) return out;
  float top = 0.0f;
  if (compact) {
    top = std::clamp(w / kKeysAspect, kMinKeyboardHeight, 240.0f);
  } else {
    // Keys longer than the keyboard's width over 3.4 (as the compact form
    // keeps them) read as stretched strips, not as a piano's keys.
    const float keyboard = std::max(w - 10.0f, kMinWhiteKeyWidth * static_cast<float>(kWhiteKeyCount));
    top = std::min({m, 620.0f, keyboard / kKeysAspect});
  }
  out.keys = std::max(std::min(m, top), kMinKeyboardHeight);
  return out;
}

float keyboard_strip_height(float keys, float scroll_bar, bool compact) {
  return keys + scroll_bar + strip_allowance(compact) + strip_header(compact) + 2.0f;
}

KeyboardFollow keyboard_follow(const KeyboardSnapshot& snapshot, std::span<const KeyNote> key_hints, int base_octave) {
  KeyboardFollow f;
  int low = 127, high = -1;
  for (const KeyNote& k : key_hints) {
    if (k.note < KeyboardSnapshot::kLowestNote || k.note > KeyboardSnapshot::kHighestNote) continue;
    low = std::min<int>(low, k.note);
    high = std::max<int>(high, k.note);
  }
  if (high < 0) {
    // Z to M and Q to P: C of the base octave to E two octaves up.
    low = 12 * (base_octave + 1);
    high = low + 28;
  }
  f.low =
      static_cast<std::uint8_t>(std::clamp<int>(low, KeyboardSnapshot::kLowestNote, KeyboardSnapshot::kHighestNote));
  f.high = static_cast<std::uint8_t>(std::clamp<int>(high, f.low, KeyboardSnapshot::kHighestNote));
  for (std::size_t i = 0; i < KeyboardSnapshot::kKeys; ++i) {
    f.sounding[i] = snapshot.keys[i].state != KeyDrawState::Silent;
  }
  return f;
}

std::optional<float> keyboard_follow_offset(const KeyGeometry& g, float viewport, float offset,
                                            const std::optional<KeyboardFollow>& before, const KeyboardFollow& now) {
  if (!(g.width > viewport) || !(viewport > 0.0f)) return std::nullopt;
  struct Span {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    void add(std::size_t key, const KeyGeometry& g) {
      min = std::min(min, g.keys[key].x);
      max = std::max(max, g.keys[key].x + g.keys[key].width);
    }
    bool empty() const { return !(max >= min); }
  };
  auto key_of = [](std::uint8_t note) { return static_cast<std::size_t>(note - KeyboardSnapshot::kLowestNote); };
  Span range, sounding, started;
  range.add(key_of(now.low), g);
  range.add(key_of(now.high), g);
  for (std::size_t i = 0; i < KeyboardSnapshot::kKeys; ++i) {
    if (!now.sounding[i]) continue;
    sounding.add(i, g);
    if (before && !before->sounding[i]) started.add(i, g);
  }
  // Who asks to be seen.
  Span want;
  if (!before || before->low != now.low || before->high != now.high) {
    want = range;
  } else if (!started.empty() && (started.min < offset || started.max > offset + viewport)) {
    want = started;
  } else {
    return std::nullopt;
  }
  // The others come along while they fit.
  for (const Span& more : {range, sounding}) {
    if (more.empty()) continue;
    const Span both{std::min(want.min, more.min), std::max(want.max, more.max)};
    if (both.max - both.min <= viewport) want = both;
  }
  if (want.min >= offset && want.max <= offset + viewport) return std::nullopt;
  const float centred = 0.5f * (want.min + want.max) - 0.5f * viewport;
  return std::clamp(centred, 0.0f, g.width - viewport);
}

KeyboardTexts keyboard_texts(const AppStrings& strings) {
  return {strings[89], strings[90], strings[91], strings[92], strings[93], strings[94]};
}

void show_keyboard_strip(toolkit::Region& ui, const AppPalette& palette, const AppStrings& catalog,
                         const UiFrameContext& frame, UiDraft& draft,
                         std::vector<PerformanceAction>& performance_actions, bool compact) {
  const KeyboardTexts strings = keyboard_texts(catalog);
  const float w = ui.available_width();
  const float h = ui.available_height();
  const KeyboardStripBudget budget = keyboard_strip_budget(w, h, scroll_bar_thickness(ui.style()), compact);
  if (!budget.keys) {
    if (draft.pointer_note_held != 0) {
      performance_actions.push_back(
          PerformanceAction::pointer(PerformanceActionKind::NoteOff, draft.pointer_note, 0.0f));
      draft.pointer_note_held = 0;
    }
    const Rect area = ui.allocate_space({w, std::max(h, 0.0f)});
    // Too low for its keys, the placeholder would be a stray line.
    if (!(area.height() >= kMiniatureKeysFrom)) return;
    paint_miniature(ui.painter(), area, palette);
    // The keyboard's name is for screen readers; painted, it runs across the keys.
    ui.ctx().accessibility_node(
        toolkit::Id::make(kPerformanceFocusId), area,
        toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Image, true, std::string(strings.surface)));
    return;
  }
  const float keys = *budget.keys;
  const KeyboardSnapshot& snapshot = *frame.keyboard;
  const bool live = snapshot.sounding_count() > 0 || snapshot.pedal_down;
  const bool dark = palette.is_dark();
  const bool reduce_motion = frame.software_host || widgets::current_theme(ui).reduced_motion;
  const float v = widgets::animate_bool(0.2f, widgets::Easing::Smoothstep, ui.ctx(), toolkit::Id::make(kVelvetLiveId),
                                        live, reduce_motion)
                      .value;

  KeyHintTexts hints{};
  for (const KeyNote& k : frame.key_hints) {
    if (k.note >= KeyboardSnapshot::kLowestNote && k.note <= KeyboardSnapshot::kHighestNote) {
      hints[k.note - KeyboardSnapshot::kLowestNote] = k.label;
    }
  }

  const Color32 c0 = dark ? palette.border_strong : Color32::from_rgb(0xC6, 0xCC, 0xDD);
  const toolkit::Frame box =
      toolkit::Frame::none()
          .with_fill(dark ? Color32::from_rgb(0x0F, 0x10, 0x16) : Color32::from_rgb(0xE1, 0xE5, 0xF0))
          .with_stroke(toolkit::Stroke(1.0f, mix_color(c0, palette.violet, v * (dark ? 0.28f : 0.3f))))
          .with_inner_margin(toolkit::Margin::same(compact ? 3.0f : 5.0f))
          .with_corner_radius(CornerRadius::same(compact ? 8 : 10));
  box.show(ui, [&](toolkit::Region& inner) {
    inner.set_item_spacing({inner.spacing().item_spacing.x, 1.0f});
    const float header = strip_header(compact);
    const Rect bar = inner.allocate_space({std::max(inner.available_width(), 1.0f), header});
    const Color32 base = dark ? Color32::from_rgb(0x70, 0x1A, 0x44) : Color32::from_rgb(0x8A, 0x2A, 0x5C);
    inner.painter().rect_filled(
        Rect{{bar.min.x + 2.0f, bar.min.y}, {bar.max.x - 2.0f, bar.max.y}}, CornerRadius::same(2),
        mix_color(mix_color(base, palette.violet, dark ? 0.34f : 0.42f), palette.violet_text, 0.34f * v));
    const float content = std::max(std::min(keys, std::max(budget.budget - budget.scroll_bar, 96.0f)), 96.0f);
    const float width = inner.available_width();
    // Scrolled to the computer keyboard's range and the keys it plays.
    struct FollowState {
      KeyboardFollow seen;
      float offset = 0.0f;
      int tries = 0;  // passes whose asked offset the area has not taken yet
    };
    toolkit::Memory& memory = ui.ctx().memory();
    const toolkit::Id follow_id = toolkit::Id::make(kKeyScrollId).with("follow");
    const std::optional<FollowState> before = memory.get_temp<FollowState>(follow_id);
    const KeyboardFollow now = keyboard_follow(snapshot, frame.key_hints,
                                               frame.settings != nullptr ? frame.settings->computer_base_octave : 4);
    const std::optional<float> follow =
        keyboard_follow_offset(key_geometry(width, content), width, before ? before->offset : 0.0f,
                               before ? std::optional<KeyboardFollow>(before->seen) : std::nullopt, now);
    toolkit::ScrollArea keys_scroll = toolkit::ScrollArea::horizontal();
    if (follow) keys_scroll.offset({*follow, 0.0f});
    const toolkit::ScrollAreaOutput scrolled =
        keys_scroll.id_salt(toolkit::Id::make(kKeyScrollId))
            .max_height(content + budget.scroll_bar)
            .show(inner, [&](toolkit::Region& scroll) {
              KeyboardSurfaceConfig config;
              config.colors = keyboard_colors(palette);
              config.focus_id = toolkit::Id::make(kPerformanceFocusId);
              config.snapshot = &snapshot;
              config.hints = &hints;
              config.pointer = {&draft.pointer_note_held, &draft.pointer_note};
              config.texts = strings;
              config.height = content;
              config.width = width;
              config.reduce_motion = reduce_motion;
              config.show_note_labels = frame.settings == nullptr || frame.settings->show_note_labels;
              config.show_keyboard_hints = frame.settings == nullptr || frame.settings->show_keyboard_hints;
              const KeyboardSurfaceOutput out = show_keyboard_surface(scroll, config);
              key_events_to_actions(out.events.view(), performance_actions);
            });
    // Before its first pass the area knows no size and keeps offset 0: the
    // request stands for the next passes until the area takes it.
    const bool taken = !follow || std::abs(scrolled.offset.x - *follow) <= 0.5f;
    const int tries = before ? before->tries : 0;
    if (taken || tries >= 3) {
      memory.insert_temp(follow_id, FollowState{now, scrolled.offset.x, 0});
    } else if (before) {
      memory.insert_temp(follow_id, FollowState{before->seen, before->offset, tries + 1});
    }
  });
}

}  // namespace tambrelo::ui
