/*
 * Exercises Context on its own and through Harness: styles and themes, repaint requests, zoom,
 * input conversion and shortcut text. Most tests change something between frames or inside a frame
 * passed to h.run(), then read the result from the context, from the frame's output or inside the
 * next frame, so the order of runs and checks is part of what is tested. The input test supplies
 * its own RawInput and calls begin_frame() and end_frame() itself, reading the input state between
 * the two.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;

TEST(Style, StylesAreSharedAndIdentityTellsChanges) {
  Context ctx;
  auto a = ctx.style();
  EXPECT_EQ(ctx.style(), a);  // the very same object, read twice
  EXPECT_NE(ctx.style_of(Theme::Dark), ctx.style_of(Theme::Light));
  EXPECT_TRUE(ctx.style_of(Theme::Dark)->visuals.dark_mode);
  EXPECT_FALSE(ctx.style_of(Theme::Light)->visuals.dark_mode);

  Style copy = *a;
  ctx.set_style(copy);  // equal contents, new object
  EXPECT_NE(ctx.style(), a);
  EXPECT_EQ(*ctx.style(), *a);
  // Handing back the shared pointer, rather than a Style by value, installs that very object, so a
  // caller comparing identities sees no change.
  auto installed = ctx.style();
  ctx.set_style(installed);
  EXPECT_EQ(ctx.style(), installed);
  // Setting one theme's style leaves the other's alone.
  auto light = ctx.style_of(Theme::Light);
  ctx.set_style_of(Theme::Dark, Style::dark());
  EXPECT_EQ(ctx.style_of(Theme::Light), light);
}

TEST(Style, EffectiveThemeFollowsThePreference) {
  Harness h;
  Context& ctx = h.ctx();
  EXPECT_EQ(ctx.theme_preference(), ThemePreference::System);
  EXPECT_EQ(ctx.theme(), Theme::Dark);  // the system's theme is not known yet
  h.set_system_theme(Theme::Light);
  h.run([](Context& c) { EXPECT_EQ(c.theme(), Theme::Light); });
  EXPECT_EQ(ctx.style(), ctx.style_of(Theme::Light));
  // An explicit preference applies at once, with no frame in between. Going back to System finds
  // Light again, so the reported system theme was kept while the preference overrode it.
  ctx.set_theme_preference(ThemePreference::Dark);
  EXPECT_EQ(ctx.theme(), Theme::Dark);
  EXPECT_EQ(ctx.style(), ctx.style_of(Theme::Dark));
  ctx.set_theme_preference(ThemePreference::System);
  EXPECT_EQ(ctx.theme(), Theme::Light);
  // A system switch shows in the next frame.
  h.set_system_theme(Theme::Dark);
  h.run([](Context& c) { EXPECT_EQ(c.theme(), Theme::Dark); });
  // The numbers are pinned as well as the names, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(ThemePreference::Dark), 0);
  EXPECT_EQ(static_cast<int>(ThemePreference::Light), 1);
  EXPECT_EQ(static_cast<int>(ThemePreference::System), 2);
}

TEST(Style, TextStylesFallBack) {
  Style s = Style::dark();
  EXPECT_EQ(s.font_of(TextStyle::Monospace).family, FontFamily::monospace());
  // The lookup falls back in two steps: without its own entry Heading takes Body's font, and with
  // the whole map empty the 14-point proportional font is what remains.
  s.text_styles.erase(TextStyle::Heading);
  EXPECT_EQ(s.font_of(TextStyle::Heading), s.font_of(TextStyle::Body));
  s.text_styles.clear();
  EXPECT_EQ(s.font_of(TextStyle::Heading), FontId::proportional(14.0f));
}

TEST(Repaint, RequestsFromAnyThreadReachTheCallback) {
  Harness h;
  // Requests come from several threads, so whatever the callback writes is atomic. The delay
  // starts at -1, a value the expected 100 ms cannot be confused with.
  std::atomic<int> calls{0};
  std::atomic<std::int64_t> last_delay{-1};
  std::atomic<std::uint64_t> pass{0};
  h.ctx().set_request_repaint_callback([&](const RequestRepaintInfo& info) {
    last_delay = info.delay.count();
    pass = info.current_cumulative_pass_nr;
    ++calls;
  });
  // One frame first brings the pass number to 1, so the number the callback reports differs from
  // the initial 0. That frame asks for no repaint itself, or the count below would not be exactly
  // 1.
  h.run([](Context&) {});
  std::thread actor([&] { h.shared_ctx()->request_repaint_after(100ms); });
  actor.join();
  // No frame runs between the join and this check, so the callback has to be reached by the
  // request itself and not by a later frame.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(last_delay.load(), std::chrono::nanoseconds(100ms).count());
  EXPECT_EQ(pass.load(), h.ctx().cumulative_pass_nr());
  EXPECT_EQ(pass.load(), 1u);
  EXPECT_EQ(h.ctx().cumulative_pass_nr_for(ViewportId::null()), 1u);
  EXPECT_EQ(h.ctx().cumulative_pass_nr_for(Id::make("another window")), 0u);

  // Many threads at once: every request is seen.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) h.shared_ctx()->request_repaint();
    });
  }
  for (auto& t : threads) t.join();
  // The delayed request above plus 4 threads times 100 makes 401; merging requests that arrive
  // together would give fewer.
  EXPECT_EQ(calls.load(), 401);
}

TEST(Repaint, TheOutputCarriesTheEarliestDelayOfItsFrame) {
  Harness h;
  h.run([](Context&) {});
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);
  h.run([](Context& ctx) {
    ctx.request_repaint_after(1s);
    ctx.request_repaint_after(100ms);
    // Neither NaN nor 1e300 seconds fits a nanosecond count. Converted carelessly, either could
    // turn into a short or negative delay and win over the 100 ms.
    ctx.request_repaint_after_secs(std::numeric_limits<double>::quiet_NaN());
    ctx.request_repaint_after_secs(1e300);  // never
  });
  EXPECT_EQ(h.output().repaint_delay, 100ms);
  // A request made before a frame is answered by that frame.
  h.ctx().request_repaint();
  h.run([](Context&) {});
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);
  // A negative delay counts as now: -5 s comes out as 0 ns.
  h.run([](Context& ctx) { ctx.request_repaint_after(-5s); });
  EXPECT_EQ(h.output().repaint_delay, 0ns);
}

TEST(Repaint, ZoomChangesAskForAFrameAndApplyToIt) {
  Harness h;
  h.run([](Context& ctx) {
    ctx.set_zoom_factor(1.25f);
    ctx.set_zoom_factor(std::numeric_limits<float>::quiet_NaN());  // ignored
  });
  // The frame that changes the zoom still finishes at its old scale of 1.0 and asks for another
  // frame at once; the next one is the first to run at 1.25.
  EXPECT_EQ(h.output().repaint_delay, 0ns);
  EXPECT_EQ(h.output().pixels_per_point, 1.0f);
  h.run([](Context& ctx) {
    EXPECT_EQ(ctx.pixels_per_point(), 1.25f);
    EXPECT_EQ(ctx.screen_rect().width(), 800.0f);  // the harness scales its screen too
    ctx.set_zoom_factor(1.25f);
  });
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);  // unchanged zoom: no repaint
  EXPECT_EQ(h.output().pixels_per_point, 1.25f);
}

TEST(Input, EventsArriveInPointsWithThePointerAndKeyState) {
  HarnessOptions o;
  o.pixels_per_point = 2.0f;
  Harness h(o);
  h.ctx().set_zoom_factor(1.5f);
  RawInput raw;
  // The native scale 2.0 times the zoom 1.5 gives 3 pixels per point. So 1200 by 900 pixels become
  // 400 by 300 points, the press at (330, 180) lands on (110, 60) and the wheel's 30 becomes 10.
  raw.screen_size_px = Vec2{1200, 900};
  raw.time = 1.0;
  raw.events.push_back(event::PointerMoved{{300, 150}});
  raw.events.push_back(event::PointerButton{{330, 180}, PointerButton::Primary, true, {}});
  // The event names two keys and the state is kept under the first one: A reads as down and
  // pressed, Q does not.
  raw.events.push_back(event::Key{Key::A, Key::Q, true, false, Modifiers::ctrl_only()});
  raw.events.push_back(event::MouseWheel{{0, 30}, MouseWheelUnit::Point, {}});
  raw.events.push_back(event::Composition{event::Composition::Kind::Update, "ni"});
  raw.native_pixels_per_point = 2.0f;
  Context& ctx = h.ctx();
  ctx.begin_frame(raw);
  const InputState& in = ctx.input();
  EXPECT_EQ(in.pixels_per_point, 3.0f);
  EXPECT_EQ(in.screen_rect, Rect({0, 0}, {400, 300}));
  EXPECT_EQ(in.pointer.latest_pos, Pos2(110, 60));
  EXPECT_EQ(in.pointer.press_origin, Pos2(110, 60));
  EXPECT_TRUE(in.pointer.down[0]);
  EXPECT_TRUE(in.key_down(Key::A));
  EXPECT_TRUE(in.key_pressed(Key::A));
  EXPECT_FALSE(in.key_pressed(Key::Q));
  EXPECT_EQ(in.scroll_delta, Vec2(0, 10));
  ASSERT_EQ(in.events.size(), 5u);
  EXPECT_EQ(std::get<event::PointerMoved>(in.events[0]).pos, Pos2(100, 50));
  EXPECT_EQ(std::get<event::Composition>(in.events[4]).text, "ni");
  ctx.end_frame();

  // Focus loss lets go of every key; time steps give the frame's dt.
  raw = {};
  raw.time = 1.25;
  raw.events.push_back(event::WindowFocused{false});
  ctx.begin_frame(raw);
  EXPECT_FALSE(ctx.input().key_down(Key::A));
  EXPECT_FALSE(ctx.input().focused);
  // 1.25 minus the earlier frame's 1.0. Both are exact in binary, so plain equality holds.
  EXPECT_EQ(ctx.input().unstable_dt, 0.25f);
  EXPECT_EQ(ctx.input().screen_rect, Rect({0, 0}, {400, 300}));  // kept from the last frame
  ctx.end_frame();
  raw = {};
  ctx.begin_frame(raw);  // no time given: one predicted step on
  // The step is 1/60 as a float, widened to double. Writing 1.0 / 60.0 here would differ by more
  // than the comparison allows.
  EXPECT_DOUBLE_EQ(ctx.input_time(), 1.25 + static_cast<double>(1.0f / 60.0f));
  ctx.end_frame();
}

TEST(Input, ShortcutText) {
  struct Case {
    KeyboardShortcut shortcut;
    const char* text;
  };
  // A key with a symbol shows it, as Minus does with "-", and others show their name. In the case
  // with four modifier flags set, three names come out, so not every flag adds text.
  const Case cases[] = {
      {{Modifiers::ctrl_only(), Key::ArrowDown}, "Ctrl+Down"},
      {{Modifiers::ctrl_only(), Key::Minus}, "Ctrl+-"},
      {{Modifiers::ctrl_only(), Key::Enter}, "Ctrl+Enter"},
      {{{true, true, true, false, true}, Key::K}, "Ctrl+Alt+Shift+K"},
      {{{}, Key::PageUp}, "PageUp"},
      {{{}, Key::Comma}, ","},
      {{{}, Key::F5}, "F5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_shortcut(c.shortcut), c.text);
  }
  EXPECT_EQ(key_name(Key::Minus), "Minus");
  EXPECT_EQ(key_symbol_or_name(Key::Minus), "-");
  EXPECT_EQ(key_name(Key::ArrowLeft), "Left");
  EXPECT_EQ(key_from_name("Escape"), Key::Escape);
  EXPECT_FALSE(key_from_name("Hyper").has_value());
  // Each name has to lead back to its own key, so two keys sharing a name fail here, as does a new
  // key that key_from_name() does not know.
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    EXPECT_EQ(key_from_name(key_name(static_cast<Key>(k))), static_cast<Key>(k));
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
