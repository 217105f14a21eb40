// The stage at 1280 x 720 with the program's fonts: the first frame after
// switching to a language (the atlas gaining that language's glyphs) and a
// later one, in Japanese beside English, in milliseconds; the atlas growth of
// the first frame; and the static size of the ten text tables. A later
// Japanese frame should cost no more than 1.2 times an English one.

#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "app/tests/status_builders.hpp"
#include "app/workspace/workspace.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo {
namespace {

const std::optional<FoundFont>& cjk_font() {
  static const std::optional<FoundFont> font = find_cjk_fallback_font();
  return font;
}

// A stage that has drawn a few English frames.
struct Stage {
  Stage() : h(toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, toolkit::Theme::Dark}) {
    install_app_fonts(h.ctx(), cjk_font());
    palette = install_app_theme(h.ctx(), ThemeMode::Dark, 1.0f, true);
    status.status = test::StageStatus::ready_status();
    status.software_host = true;
    frame = status.frame();
    for (int i = 0; i < 3; ++i) pass();
  }
  void pass() {
    h.advance(1.0 / 60.0);
    h.run_ui([&](toolkit::Region& root) {
      benchmark::DoNotOptimize(show_workspace(root, palette, frame, draft, WindowHooks{}));
    });
  }
  toolkit::Harness h;
  AppPalette palette;
  test::StageStatus status;
  UiFrameContext frame;
  UiDraft draft;
};

UiLocale locale_of(const benchmark::State& state) {
  return state.range(0) == 0 ? UiLocale::English : UiLocale::Japanese;
}

// The first frame in the language, on a stage that drew only English so far.
void BM_FirstFrameAfterSwitch(benchmark::State& state) {
  if (!cjk_font()) {
    state.SkipWithError("no CJK font on this machine");
    return;
  }
  double glyphs = 0.0, bytes = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Stage>();
    const std::size_t glyphs_before = s->h.ctx().font_atlas_glyph_count();
    const auto [w0, h0] = s->h.ctx().font_atlas_size();
    s->frame.locale = locale_of(state);
    state.ResumeTiming();
    s->pass();
    state.PauseTiming();
    const auto [w1, h1] = s->h.ctx().font_atlas_size();
    glyphs = static_cast<double>(s->h.ctx().font_atlas_glyph_count() - glyphs_before);
    bytes = static_cast<double>(w1 * h1 - w0 * h0) * 4.0;
    s.reset();
    state.ResumeTiming();
  }
  state.counters["atlas_new_glyphs"] = glyphs;
  state.counters["atlas_new_texture_bytes"] = bytes;
}
BENCHMARK(BM_FirstFrameAfterSwitch)->ArgName("japanese")->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// Frames once the language's glyphs are in the atlas.
void BM_LaterFrame(benchmark::State& state) {
  Stage s;
  s.frame.locale = locale_of(state);
  s.pass();
  s.pass();
  for (auto _ : state) s.pass();
  const auto [w, h] = s.h.ctx().font_atlas_size();
  state.counters["atlas_glyphs"] = static_cast<double>(s.h.ctx().font_atlas_glyph_count());
  state.counters["atlas_texture_bytes"] = static_cast<double>(w * h * 4);
}
BENCHMARK(BM_LaterFrame)->ArgName("japanese")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The ten tables' records and the bytes of their texts, as built into the program.
void BM_CatalogStaticSize(benchmark::State& state) {
  constexpr UiLocale kTen[] = {UiLocale::English,
                               UiLocale::SimplifiedChinese,
                               UiLocale::TraditionalChinese,
                               UiLocale::Japanese,
                               UiLocale::Korean,
                               UiLocale::German,
                               UiLocale::French,
                               UiLocale::Spanish,
                               UiLocale::Portuguese,
                               UiLocale::Russian};
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    text_bytes = 0;
    for (const UiLocale locale : kTen) {
      const ui::AppStrings& table = ui::app_strings(locale);
      for (const std::string_view text : table.entries) text_bytes += text.size();
    }
    benchmark::DoNotOptimize(text_bytes);
  }
  state.counters["record_bytes"] = static_cast<double>(10 * sizeof(ui::AppStrings));
  state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_CatalogStaticSize);

}  // namespace
}  // namespace tambrelo
