// The kit's theme lookup as every control makes it each frame: with an
// installed theme (refreshed field by field against the region's style),
// beside a full derivation from the style, and in a child region whose style
// differs; then installing identical tokens again (the early return). Times
// in nanoseconds.

#include <benchmark/benchmark.h>

#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

ThemeTokens installed_tokens() {
  toolkit::Style s = toolkit::Style::dark();
  ThemeTokens t = theme_tokens_from_style(s);
  t.accent = toolkit::Color32::from_rgb(0x34, 0xD3, 0x99);
  return t;
}

void BM_CurrentThemeInstalled(benchmark::State& state) {
  toolkit::Harness h;
  install_theme(installed_tokens(), h.ctx());
  h.run_ui([&](toolkit::Region& root) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(current_theme(root));
    }
  });
}
BENCHMARK(BM_CurrentThemeInstalled);

void BM_CurrentThemeInChangedChild(benchmark::State& state) {
  toolkit::Harness h;
  install_theme(installed_tokens(), h.ctx());
  h.run_ui([&](toolkit::Region& root) {
    root.scope([&](toolkit::Region& child) {
      child.style_mut().visuals.panel_fill = toolkit::Color32::from_rgb(40, 20, 30);
      for (auto _ : state) {
        benchmark::DoNotOptimize(current_theme(child));
      }
    });
  });
}
BENCHMARK(BM_CurrentThemeInChangedChild);

void BM_ThemeTokensFromStyle(benchmark::State& state) {
  toolkit::Style s = toolkit::Style::dark();
  for (auto _ : state) {
    benchmark::DoNotOptimize(theme_tokens_from_style(s));
  }
}
BENCHMARK(BM_ThemeTokensFromStyle);

void BM_InstallIdenticalTheme(benchmark::State& state) {
  toolkit::Harness h;
  ThemeTokens t = installed_tokens();
  install_theme(t, h.ctx());
  for (auto _ : state) {
    install_theme(t, h.ctx());
  }
  state.counters["rebuilt"] = stored_theme(h.ctx())->style == h.ctx().style() ? 0 : 1;
}
BENCHMARK(BM_InstallIdenticalTheme);

}  // namespace
}  // namespace tambrelo::widgets
