// The kit's first controls per frame. The heavy frame (60 buttons of every
// kind, 8 segmented controls, 12 switches, 12 knob faces of dial 60, 8 stat
// tiles with 64-sample sparklines and 4 tab strips at 1280 x 620) is built,
// tessellated and painted by the OpenGL renderer in a window on the X
// server, finished with glFinish: mean and 99th percentile in µs, and the
// heap allocations of building and tessellating one frame, whose mean time
// is shown apart, and the renderer's draw calls (under Xvfb the renderer is
// Mesa's software rasteriser); the kit's heaviest frame (bench/
// kit_heavy_frame.hpp) goes the same way. An empty frame through the same
// window is the floor, and one and three full-screen textured, blended
// quads show what each screenful of fragments costs. Beside it, Button::show
// per button against the toolkit tests' plain button (a fill, a focus ring
// and a record), built without painting.

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_frame_input.hpp"
#include "kit_heavy_frame.hpp"

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/gl_present.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/runner.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/knob/knob.hpp"
#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"
#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"
#include "tambrelo/widgets/components/tabs/tabs.hpp"
#include "tambrelo/widgets/components/toggle_switch/toggle_switch.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "test_widgets.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Context;
using toolkit::Rect;
using toolkit::Region;

// The window, the screen size given to each frame, the viewport and the full-screen quads share
// these two numbers. The heavy frame's fixed positions fit inside them: its rows end at x 1276 and
// its knobs at y 560.
constexpr int kWidth = 1280;
constexpr int kHeight = 620;

// The screen size is the same for every frame, so callers only move t, which they step by 1/60 per
// frame.
toolkit::RawInput frame_input(double t) {
  return ::tambrelo::bench::frame_input(t, {static_cast<float>(kWidth), static_cast<float>(kHeight)});
}

// Everything the heavy frame shows; the values the controls edit live here.
struct Heavy {
  // Each pick indexes the four entries of segs in show(), so a value here must stay below 4.
  std::size_t segment_picks[8] = {0, 1, 2, 0, 1, 2, 0, 1};
  bool switches[12] = {};
  // Starts on 0 to 2 only, because entry 3 of the tabs table in show() is disabled.
  std::size_t tab_picks[4] = {0, 1, 2, 0};
  std::vector<float> samples;

  Heavy() {
    // The wave stays between 0.1 and 0.9. Filling it here, once, keeps its allocations out of the
    // measured frames.
    for (int i = 0; i < 64; ++i) samples.push_back(0.5f + 0.4f * std::sin(static_cast<float>(i) * 0.3f));
    for (int i = 0; i < 12; ++i) switches[i] = i % 2 == 0;
  }

  template <class F>
  static void row(Context& ctx, int n, Rect place, F&& f) {
    // n sets the row's id apart from the others, so no two rows of one frame may share it: show()
    // uses 0 to 4 for the button rows and 10 to 13 for the rest.
    Region r(ctx, toolkit::Id::make("heavy").with(n), toolkit::LayerId::background(), place, ctx.screen_rect(),
             ctx.style());
    r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& items) {
      items.set_item_spacing({6.0f, 4.0f});
      f(items);
    });
  }

  void show(Context& ctx) {
    static const ButtonKind kinds[] = {ButtonKind::Primary, ButtonKind::Secondary, ButtonKind::Ghost,
                                       ButtonKind::SoftDanger, ButtonKind::Danger};
    // One row per button kind. The tops step by 36 for a height of 34, giving 4, 40, 76, 112 and
    // 148, so the last row ends at 182, above the segmented controls at 190.
    for (int k = 0; k < 5; ++k) {
      const float y = 4.0f + 36.0f * static_cast<float>(k);
      row(ctx, k, Rect({4, y}, {1276, y + 34}), [&](Region& r) {
        // The eight buttons go through size values 0 to 3 twice. Icons fall on i = 0, 3 and 6 (ids
        // 40, 43 and 46), the dot on 1 and the selected state on 5, so the variants mix within a
        // row.
        for (int i = 0; i < 8; ++i) {
          Button{.label = "Button",
                 .leading_icon = static_cast<IconId>(i % 3 == 0 ? 40 + i : kNoIcon),
                 .dot_tone = i == 1 ? Tone::Accent : Tone::None,
                 .kind = kinds[k],
                 .size = static_cast<ButtonSize>(i % 4),
                 .selected = i == 5}
              .show(r);
        }
        // Sizes run from 1 to 4 here, so the enumerator with value 0 is not drawn. Four of these
        // and eight buttons in each of five rows make the 60 buttons.
        for (int i = 0; i < 4; ++i) {
          IconButton{.tooltip = "Icon",
                     .icon = static_cast<IconId>(60 + i),
                     .badge = i == 2 ? Tone::Danger : Tone::None,
                     .kind = kinds[k],
                     .size = static_cast<IconButtonSize>(i + 1)}
              .show(r);
        }
      });
    }
    // Function-local statics are built on the first call, which is a warm-up frame, so their
    // construction never enters the timed frames or the counted one.
    static const Segment segs[] = {{"Grand"}, {"Upright", 41}, {"Electric"}, {"Organ"}};
    row(ctx, 10, Rect({4, 190}, {1276, 222}), [&](Region& r) {
      for (int i = 0; i < 8; ++i) {
        // All eight controls show the same segments in one row, so the salt is what tells them
        // apart.
        SegmentedControl{.id_salt = toolkit::Id::make("seg").with(i)}.show(r, segment_picks[i], segs);
      }
    });
    row(ctx, 11, Rect({4, 226}, {1276, 256}), [&](Region& r) {
      for (int i = 0; i < 12; ++i) ToggleSwitch{switches[i], "Switch", i % 3 == 0}.show(r);
    });
    static const TabItem tabs[] = {{.badge = "3", .label = "General", .icon = 50},
                                   {.label = "Audio"},
                                   {.label = "MIDI"},
                                   {.label = "About", .enabled = false}};
    row(ctx, 12, Rect({4, 260}, {1276, 298}), [&](Region& r) {
      for (int i = 0; i < 4; ++i) Tabs{tabs, toolkit::Id::make("tabs").with(i), tab_picks[i], i % 2 == 1}.show(r);
    });
    row(ctx, 13, Rect({4, 302}, {1276, 440}), [&](Region& r) {
      for (int i = 0; i < 8; ++i) {
        // Eight tiles of 150 and seven gaps of 6 take 1242 of the row's 1272, so a wider tile or a
        // ninth one would run past its end.
        StatTile{.width = 150.0f,
                 .pill = {"Live", static_cast<std::uint8_t>(i % 5)},
                 .label = "Voices",
                 .value = "24",
                 .footnote = "of 96",
                 .samples = samples}
            .show(r);
      }
    });
    // The knobs are painted straight onto the layer at fixed rectangles, without a Region, so the
    // theme tokens have to be fetched and handed over here.
    toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
    const ThemeTokens t = current_theme_for_context(ctx);
    for (int i = 0; i < 12; ++i) {
      const Rect rect = Rect::from_min_size({4.0f + 100.0f * static_cast<float>(i), 450}, {90, 110});
      // Values spread evenly from 0 at the first knob to 1 at the last. Hover, drag and focus are
      // passed in as flags, so those looks are drawn without any pointer or keyboard input.
      Knob{.label = "Volume",
           .label_color = t.text_muted,
           .label_band = 15,
           .dial_size = 60,
           .value = static_cast<float>(i) / 11.0f,
           .origin = 0.5f,
           .bipolar = i % 4 == 3,
           .hovered = i == 2,
           .dragged = i == 5,
           .focused = i == 7,
           .readout = "0.50",
           .label_max_width = 80}
          .show(p, rect, t);
    }
  }
};

// Owns the SDL window, its OpenGL context and the objects that draw through them. Construction
// does not throw on an SDL or renderer failure: it stops early, leaves renderer null and puts the
// reason in error, so callers must test renderer before using anything else.
struct Window {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::unique_ptr<toolkit::GlRenderer> renderer;
  std::unique_ptr<toolkit::GlPresenter> presenter;
  std::string error;

  Window() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      error = std::string("SDL could not reach the X server: ") + SDL_GetError();
      return;
    }
    // SDL applies OpenGL attributes only to windows created after they are set, so this has to
    // precede SDL_CreateWindow.
    toolkit::request_opengl_attributes();
    window = SDL_CreateWindow("kit controls bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (window) gl = SDL_GL_CreateContext(window);
    // One test covers both failures: without a window no context is tried, and gl stays null.
    if (!gl) {
      error = SDL_GetError();
      return;
    }
    SDL_GL_MakeCurrent(window, gl);
    auto r = toolkit::GlRenderer::create();
    if (!r) {
      error = r.error().message;
      return;
    }
    renderer = std::move(*r);
    presenter = std::make_unique<toolkit::GlPresenter>(window);
  }
  // The presenter and renderer go first, while the context still exists. Left to the members' own
  // destruction they would outlive it, since that happens after this body has run SDL_Quit. The
  // null checks serve a window whose construction stopped halfway.
  ~Window() {
    presenter.reset();
    renderer.reset();
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

template <class Ui>
void frame_through_opengl(benchmark::State& state, Ui show) {
  Window w;
  if (!w.renderer) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  // One context serves every frame, so state built up in the warm-up frames carries over into the
  // timed ones.
  Context ctx;
  auto ui = [&](Context& c) {
    // Installed on every frame, the empty one included, so its cost is part of the floor too.
    install_theme(theme_tokens_from_style(*c.style()), c);
    show(c);
  };
  double t = 0.0;
  double build_sum = 0.0;
  // Builds, tessellates, paints and finishes one frame. The guard counts heap allocations of the
  // first two steps only, and is disarmed at once when no count is wanted; allocations may be
  // null.
  auto frame = [&](bool count_allocations, std::uint64_t* allocations) {
    const auto start = std::chrono::steady_clock::now();
    test::RealtimeGuard guard;
    if (!count_allocations) guard.disarm();
    toolkit::FullOutput out = ctx.run(frame_input(t += 1.0 / 60.0), ui);
    auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    guard.disarm();
    if (allocations) *allocations = guard.allocations();
    // The clock is read before painting, so build_sum holds only the building and tessellating
    // share of a frame.
    build_sum += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    // As the runner paints: what changed, in place and copied out where the
    // window can keep its back buffer, else through the kept picture and a swap.
    const std::array<std::uint32_t, 2> size{kWidth, kHeight};
    const std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
    if (w.presenter->copies()) {
      w.presenter->present(size, w.renderer->paint_in_place(size, out.pixels_per_point, primitives, out.textures_delta,
                                                            clear, w.presenter->holds(size)));
    } else {
      w.renderer->paint_kept(size, out.pixels_per_point, primitives, out.textures_delta, clear);
      SDL_GL_SwapWindow(w.window);
    }
    // OpenGL may return before its work is done; without this wait the caller's clock would stop
    // with drawing still queued.
    glFinish();
  };
  frame(false, nullptr);  // the font atlas goes up once
  frame(false, nullptr);
  // Drops what the two warm-up frames added, so that the sum matches the frames in micros.
  build_sum = 0.0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame(false, nullptr);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // Taken before the counting frame below, which adds its own time to build_sum but is not among
  // the frames the sum is divided by.
  const double built = build_sum;
  std::uint64_t allocations = 0;
  frame(true, &allocations);
  std::sort(micros.begin(), micros.end());
  double sum = 0.0;
  for (double m : micros) sum += m;
  state.counters["mean_us"] = micros.empty() ? 0.0 : sum / static_cast<double>(micros.size());
  // With 200 frames the index is 198, the second largest time; with 100 or fewer it is the
  // largest.
  state.counters["p99_us"] = micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["build_tessellate_us"] = micros.empty() ? 0.0 : built / static_cast<double>(micros.size());
  state.counters["allocs_per_frame"] = static_cast<double>(allocations);
  state.counters["draw_calls"] = static_cast<double>(w.renderer->draw_calls());
}

void BM_HeavyFrameOpenGl(benchmark::State& state) {
  Heavy heavy;
  frame_through_opengl(state, [&](Context& c) { heavy.show(c); });
}
BENCHMARK(BM_HeavyFrameOpenGl)->Unit(benchmark::kMicrosecond);

// The kit's heaviest frame (an open select, a modal dialog over 40 buttons)
// through the same window.
void BM_KitHeaviestFrameOpenGl(benchmark::State& state) {
  // This is the Heavy of the bench namespace, not the struct of the same name above.
  bench::Heavy heavy;
  frame_through_opengl(state, [&](Context& c) { heavy.show(c); });
}
BENCHMARK(BM_KitHeaviestFrameOpenGl)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrameOpenGl(benchmark::State& state) {
  frame_through_opengl(state, [](Context&) {});
}
BENCHMARK(BM_EmptyFrameOpenGl)->Unit(benchmark::kMicrosecond);

constexpr int kButtons = 100;

// A frame of kButtons buttons built by `show`; the time is per button.
template <class Show>
void per_button(benchmark::State& state, Show show) {
  Context ctx;
  // One empty frame before the loop keeps first-frame setup out of the timing.
  ctx.run(frame_input(0), [](Context&) {});
  double t = 0.0;
  for (auto _ : state) {
    ctx.begin_frame(frame_input(t += 1.0 / 60.0));
    Region root(ctx, toolkit::Id::make("root"), toolkit::LayerId::background(), ctx.screen_rect(), ctx.screen_rect(),
                ctx.style());
    root.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& r) {
      for (int i = 0; i < kButtons; ++i) show(r, i);
    });
    // The output is neither tessellated nor painted, so the time covers building the frame alone.
    benchmark::DoNotOptimize(ctx.end_frame());
  }
  state.SetItemsProcessed(state.iterations() * kButtons);
  // The library multiplies the count by the iterations, divides by the time and inverts: a frame
  // of 10 µs with 100 buttons reads as 100 ns.
  state.counters["ns_per_button"] = benchmark::Counter(
      static_cast<double>(kButtons), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KitButtonShow(benchmark::State& state) {
  per_button(state, [](Region& r, int) { Button{.label = "Button", .kind = ButtonKind::Secondary}.show(r); });
}
BENCHMARK(BM_KitButtonShow)->Unit(benchmark::kMicrosecond);

void BM_ToolkitTestButton(benchmark::State& state) {
  // The labels are made before the loop, so that building strings is not timed as part of the
  // button.
  std::vector<std::string> names;
  names.reserve(kButtons);
  for (int i = 0; i < kButtons; ++i) names.push_back("Button " + std::to_string(i));
  per_button(state, [&](Region& r, int i) { toolkit::test::button(r, names[static_cast<std::size_t>(i)]); });
}
BENCHMARK(BM_ToolkitTestButton)->Unit(benchmark::kMicrosecond);

// The floor of any frame on llvmpipe: the clear and finish alone, then one
// and three full-screen quads, blended and sampling a 256 x 256 texture.
void BM_FullScreenPassesOpenGl(benchmark::State& state) {
  Window w;
  if (!w.renderer) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  toolkit::ImageDelta image;
  image.image = toolkit::ColorImage(256, 256);
  for (std::size_t i = 0; i < image.image.pixels.size(); ++i) {
    // Red takes the low byte of the index and green the next one: pixel 513 gets red 1 and green
    // 2. The texture therefore varies across the whole quad.
    image.image.pixels[i] = toolkit::Color32::from_rgba_premultiplied(static_cast<std::uint8_t>(i),
                                                                      static_cast<std::uint8_t>(i / 256), 200, 255);
  }
  toolkit::TexturesDelta delta;
  delta.set.push_back({toolkit::kFontTexture, image});
  std::vector<toolkit::ClippedPrimitive> primitives;
  // Each pass is a half-transparent quad over the full 1280 x 620, or 793600 pixels, stacked on
  // the one before. With 0 passes the list stays empty and only the clear and finish are timed.
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    toolkit::Mesh m;
    const toolkit::Color32 c = toolkit::Color32::from_rgba_premultiplied(20, 20, 20, 128);
    m.vertices.push_back({{0, 0}, {0, 0}, c});
    m.vertices.push_back({{kWidth, 0}, {1, 0}, c});
    m.vertices.push_back({{kWidth, kHeight}, {1, 1}, c});
    m.vertices.push_back({{0, kHeight}, {0, 1}, c});
    m.add_triangle(0, 1, 2);
    m.add_triangle(0, 2, 3);
    primitives.push_back({Rect({0, 0}, {kWidth, kHeight}), std::move(m)});
  }
  // Uploads the texture once, drawing nothing; the timed paints pass an empty delta, so no upload
  // is measured.
  w.renderer->paint({kWidth, kHeight}, 1.0f, {}, delta);
  for (auto _ : state) {
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    w.renderer->paint({kWidth, kHeight}, 1.0f, primitives, {});
    glFinish();
  }
}
BENCHMARK(BM_FullScreenPassesOpenGl)->ArgName("passes")->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::widgets
