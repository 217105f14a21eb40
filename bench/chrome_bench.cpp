// The window's own chrome headless at 1280 x 720: the top bar, the status
// bar and the settings window with its rail, each per pass in microseconds
// and heap allocations, beside the toolkit's tessellation of the same
// shapes; and the start's icon upload in milliseconds beside libpng
// decoding the same bytes alone (the upload should add little).

#include <png.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/chrome/status_bar.hpp"
#include "ui/chrome/top_bar.hpp"
#include "ui/settings/settings_window.hpp"
#include "ui/tests/frame_fixture.hpp"

namespace tambrelo {
namespace {

// A ready output at 48 kHz, ten keys sounding under the pedal.
struct Scene {
  toolkit::Harness h{toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, std::nullopt}};
  ui::test::FrameRecords records;
  UiFrameContext& frame = records.frame;
  ui::AboutIcons icons = ui::load_about_icons(h.ctx());
  UiDraft draft;
  AppPalette palette = AppPalette::dark();
  std::vector<UiAction> actions;

  Scene() {
    records.output = ui::test::FrameRecords::ready(48000, 10);
    for (std::uint8_t i = 0; i < 10; ++i) records.sound(static_cast<std::uint8_t>(51 + 3 * i));
    records.keyboard.pedal_down = true;
    frame.app.icons = &icons;
    draft.open_page = 0;
  }
  void top(toolkit::Region& root) {
    ui::top_bar(root, palette, ui::app_strings(UiLocale::English), frame, draft, actions, {});
  }
  void bottom(toolkit::Region& root) { ui::status_bar(root, palette, ui::app_strings(UiLocale::English), frame); }
  void settings_window(toolkit::Region& root) {
    ui::settings_window(root.ctx(), palette, ui::app_strings(UiLocale::English), frame, draft, actions);
  }
};

std::uint64_t allocations_of(const std::function<void()>& f) {
  test::RealtimeGuard guard;
  f();
  guard.disarm();
  return guard.allocations();
}

using Part = void (Scene::*)(toolkit::Region&);

void pass_of(benchmark::State& state, Part part) {
  Scene s;
  auto pass = [&] {
    s.actions.clear();
    s.h.advance(1.0 / 60.0);
    s.h.run_ui([&](toolkit::Region& root) { (s.*part)(root); });
  };
  pass();
  pass();
  for (auto _ : state) pass();
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(pass));
  state.counters["shapes"] = static_cast<double>(s.h.shapes().size());
}

void tessellation_of(benchmark::State& state, Part part) {
  Scene s;
  for (int i = 0; i < 2; ++i) s.h.run_ui([&](toolkit::Region& root) { (s.*part)(root); });
  const std::vector<toolkit::ClippedShape> shapes = s.h.shapes();
  std::vector<toolkit::ClippedPrimitive> out;
  auto tessellate = [&] { s.h.ctx().tessellate_into(shapes, 1.0f, out); };
  tessellate();
  for (auto _ : state) tessellate();
  std::size_t vertices = 0, indices = 0;
  for (const toolkit::ClippedPrimitive& p : out) {
    if (const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive)) {
      vertices += mesh->vertices.size();
      indices += mesh->indices.size();
    }
  }
  state.counters["allocs_per_pass"] = static_cast<double>(allocations_of(tessellate));
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["indices"] = static_cast<double>(indices);
}

void BM_TopBarPass(benchmark::State& state) { pass_of(state, &Scene::top); }
void BM_TopBarTessellation(benchmark::State& state) { tessellation_of(state, &Scene::top); }
void BM_StatusBarPass(benchmark::State& state) { pass_of(state, &Scene::bottom); }
void BM_StatusBarTessellation(benchmark::State& state) { tessellation_of(state, &Scene::bottom); }
void BM_SettingsRailPass(benchmark::State& state) { pass_of(state, &Scene::settings_window); }
void BM_SettingsRailTessellation(benchmark::State& state) { tessellation_of(state, &Scene::settings_window); }
BENCHMARK(BM_TopBarPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopBarTessellation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusBarPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusBarTessellation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsRailPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsRailTessellation)->Unit(benchmark::kMicrosecond);

// Decoded, premultiplied, uploaded and handed to the back ends' queue (which
// a frame empties), then dropped.
void BM_LoadAboutIcons(benchmark::State& state) {
  toolkit::Harness h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::load_about_icons(h.ctx()));
    benchmark::DoNotOptimize(h.ctx().textures().take_delta());
  }
  state.counters["png_bytes"] = static_cast<double>(ui::embedded_own_icon_png().size());
  state.counters["texture_bytes"] = 128.0 * 128.0 * 4.0;
}
BENCHMARK(BM_LoadAboutIcons)->Unit(benchmark::kMillisecond);

// libpng's simplified reader over the same bytes, nothing else.
void BM_DecodeOwnIconPngAlone(benchmark::State& state) {
  const std::span<const std::uint8_t> png = ui::embedded_own_icon_png();
  std::vector<std::uint8_t> rgba(128 * 128 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
    png_image_free(&image);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_DecodeOwnIconPngAlone)->Unit(benchmark::kMillisecond);

// The same with the toolkit's premultiplied image made from it.
void BM_DecodeOwnIconIntoImage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ui::decode_png_image(ui::embedded_own_icon_png()));
}
BENCHMARK(BM_DecodeOwnIconIntoImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrelo
