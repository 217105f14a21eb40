// The kit's forms per frame. The heaviest frame (an open select of 200
// options whose query changes every frame, a modal dialog with callouts and
// stat tiles over 40 buttons, a tab strip and a search field at 1280 x 620)
// is built, tessellated, painted by the OpenGL renderer in a window on the X
// server and read back: mean and 99th percentile in µs. An empty frame
// through the same window (the read-back included) is the floor; under Xvfb
// the renderer is Mesa's software rasteriser, so the same frame is also
// timed built and tessellated alone. Beside it, the select's filter
// over 200 options per keystroke against a plain std::string_view::find over
// the same texts lower-cased beforehand.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl_capture.hpp"
#include "kit_heavy_frame.hpp"
#include "tambrelo/widgets/components/select/select.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using namespace bench;

template <class Ui>
void frames(benchmark::State& state, Ui ui) {
  toolkit::test::GlCapture window("kit forms bench", kWidth, kHeight);
  if (!window.ok()) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  Context ctx;
  for (int i = 0; i < 3; ++i) window.draw(ctx, ui);  // the font atlas and the areas' sizes
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(window.draw(ctx, ui));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  double sum = 0.0;
  for (double m : micros) sum += m;
  state.counters["mean_us"] = micros.empty() ? 0.0 : sum / static_cast<double>(micros.size());
  state.counters["p99_us"] = micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_HeaviestFormsFrameOpenGl(benchmark::State& state) {
  Heavy heavy;
  frames(state, [&](Context& c) { heavy.show(c); });
}
BENCHMARK(BM_HeaviestFormsFrameOpenGl)->Unit(benchmark::kMicrosecond);

// The same frame built and tessellated only: the kit's and the toolkit's
// share of the frame, without the renderer and the read-back.
void BM_HeaviestFormsFrameBuildAndTessellate(benchmark::State& state) {
  Heavy heavy;
  Context ctx;
  double t = 0.0;
  auto frame = [&] {
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{static_cast<float>(kWidth), static_cast<float>(kHeight)};
    raw.native_pixels_per_point = 1.0f;
    raw.time = t += 1.0 / 60.0;
    toolkit::FullOutput out = ctx.run(raw, [&](Context& c) { heavy.show(c); });
    benchmark::DoNotOptimize(ctx.tessellate(out.shapes, out.pixels_per_point));
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_HeaviestFormsFrameBuildAndTessellate)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrameOpenGl(benchmark::State& state) {
  frames(state, [](Context& c) { install_theme(theme_tokens_from_style(*c.style()), c); });
}
BENCHMARK(BM_EmptyFrameOpenGl)->Unit(benchmark::kMicrosecond);

void BM_OptionMatchesPerKeystroke(benchmark::State& state) {
  const Options opts;
  std::size_t q = 0;
  for (auto _ : state) {
    const std::string filter = select_filter_query(kQueries[q++ % std::size(kQueries)]);
    benchmark::DoNotOptimize(matching_options(opts.options, filter));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOptions));
}
BENCHMARK(BM_OptionMatchesPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PlainFindPerKeystroke(benchmark::State& state) {
  const Options opts;
  std::vector<std::string> labels, details;
  for (const SelectOption& o : opts.options) {
    labels.push_back(select_filter_query(o.label));
    details.push_back(select_filter_query(*o.detail));
  }
  std::size_t q = 0;
  for (auto _ : state) {
    const std::string_view filter = kQueries[q++ % std::size(kQueries)];
    std::vector<std::size_t> out;
    out.reserve(kOptions);
    for (std::size_t i = 0; i < kOptions; ++i) {
      if (std::string_view(labels[i]).find(filter) != std::string_view::npos ||
          std::string_view(details[i]).find(filter) != std::string_view::npos) {
        out.push_back(i);
      }
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kOptions));
}
BENCHMARK(BM_PlainFindPerKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrelo::widgets
