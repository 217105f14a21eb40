// The application's look: one installation of theme and style (µs); reading
// and validating the CJK candidate beside a plain read of the same file
// (ms) and the validation alone (µs); and the font atlas at zoom 1.0 for the kit's text sizes with 500 CJK
// characters added (ms, with the atlas's texels and glyphs as counters).

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/runtime/app_fonts.hpp"
#include "app/runtime/app_theme.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/fonts.hpp"

namespace tambrelo {
namespace {

// A .ttc file holds several faces, and the second value is the index of the one to use. The
// benchmarks below share this constant, so their figures concern the same file and face.
const FontCandidate kNoto{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2};

// The mode flips on each iteration, dark first, so no installation repeats the mode that the
// previous one set.
void BM_InstallAppTheme(benchmark::State& state) {
  toolkit::Context ctx;
  bool light = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(install_app_theme(ctx, light ? ThemeMode::Light : ThemeMode::Dark, 1.0f, false));
    light = !light;
  }
}
BENCHMARK(BM_InstallAppTheme)->Unit(benchmark::kMicrosecond);

void BM_ReadAndValidateCjkFont(benchmark::State& state) {
  std::vector<FontCandidate> list = {kNoto};
  for (auto _ : state) {
    std::optional<FoundFont> f = first_readable_font(list);
    if (!f) {
      // Returning here also keeps the missing file away from file_size below, which would throw.
      state.SkipWithError("fonts-noto-cjk is not installed");
      return;
    }
    benchmark::DoNotOptimize(f->bytes.data());
  }
  // The rate is based on the file's size, as in the plain read, so the two can be compared
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(kNoto.path)));
}
BENCHMARK(BM_ReadAndValidateCjkFont)->Unit(benchmark::kMillisecond);

void BM_PlainReadCjkFont(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(kNoto.path, std::ios::binary);
    // The size query and the zero-filled buffer are inside the timed loop, so this baseline
    // includes them as well as the read.
    std::vector<char> bytes(std::filesystem::file_size(kNoto.path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(kNoto.path)));
}
BENCHMARK(BM_PlainReadCjkFont)->Unit(benchmark::kMillisecond);

// The validation alone: FreeType opening the face from bytes in memory.
void BM_OpenCjkFace(benchmark::State& state) {
  // Loaded once before the loop, which keeps the disk read out of the figure.
  std::optional<FoundFont> f = first_readable_font(std::vector<FontCandidate>{kNoto});
  if (!f) {
    state.SkipWithError("fonts-noto-cjk is not installed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(toolkit::inspect_font(f->bytes, kNoto.face_index));
  }
}
BENCHMARK(BM_OpenCjkFace)->Unit(benchmark::kMicrosecond);

// Returns count different ideographs in UTF-8, taking every seventh code point from U+4E00. All of
// them need three bytes: i = 1 gives U+4E07, encoded E4 B8 87. The three-byte form is hard-coded,
// and a count up to 2999 stays within the block that ends at U+9FFF; the 500 used here end at
// U+5BA5.
std::string cjk_text(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char32_t c = 0x4E00 + static_cast<char32_t>(i) * 7;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void BM_AtlasWithCjk(benchmark::State& state) {
  std::optional<FoundFont> noto = first_readable_font(std::vector<FontCandidate>{kNoto});
  if (!noto) {
    state.SkipWithError("fonts-noto-cjk is not installed");
    return;
  }
  std::string latin;
  // Printable ASCII, 0x20 to 0x7E: 95 characters.
  for (char c = 0x20; c < 0x7F; ++c) {
    latin += c;
  }
  const std::string cjk = cjk_text(500);
  std::array<std::size_t, 2> size{};
  std::size_t glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new context, since a used one would already have the glyphs in its
    // atlas. The font is copied while the timer is paused because the installation consumes it and
    // the original must last for the next iteration.
    toolkit::Context ctx;
    FoundFont copy = *noto;
    state.ResumeTiming();
    install_app_fonts(ctx, std::move(copy));
    install_app_theme(ctx, ThemeMode::Dark, 1.0f, false);
    toolkit::RawInput raw;
    raw.screen_size_px = toolkit::Vec2{1280.0f, 620.0f};
    raw.native_pixels_per_point = 1.0f;
    ctx.run(raw, [&](toolkit::Context& c) {
      // The Latin text is laid out once for each text style, the CJK text at the Body size only,
      // so the 500 ideographs enter the atlas at a single size.
      for (const auto& [style, font] : c.style()->text_styles) {
        c.layout_single_line(latin, font, toolkit::WHITE);
      }
      c.layout_single_line(cjk, c.style()->font_of(toolkit::TextStyle::Body), toolkit::WHITE);
    });
    // Overwritten each time: the counters describe the last iteration's atlas, with texels as
    // width times height.
    size = ctx.font_atlas_size();
    glyphs = ctx.font_atlas_glyph_count();
  }
  state.counters["texels"] = static_cast<double>(size[0] * size[1]);
  state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_AtlasWithCjk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrelo
