// The rasteriser's colour rows and texture sampling: pixels per second per
// SIMD level for the three row routines, and time per sample for each filter
// and wrap mode with the (0, 0) and texel-centre shortcuts beside the
// general case.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tambrelo/raster/color/blend.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"

namespace {

using namespace tambrelo::raster;

// The value is the third benchmark argument and also the index into kSourceNames, so the
// enumerators and the names must stay in the same order.
enum Source { kTransparent = 0, kOpaque = 1, kMixed = 2 };
const char* const kSourceNames[] = {"alpha 0", "alpha 255", "mixed"};

// Seeded with the length, so the runs of one length and kind blend the same pixels at each level.
// Colour bytes are drawn whatever the alpha, so a kTransparent pixel still carries colour.
std::vector<std::uint32_t> source_row(Source kind, std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_int_distribution<std::uint32_t> byte(0, 255);
  std::vector<std::uint32_t> row(n);
  for (auto& p : row) {
    const std::uint32_t alpha = kind == kTransparent ? 0 : kind == kOpaque ? 255 : byte(rng);
    p = byte(rng) | byte(rng) << 8 | byte(rng) << 16 | alpha << 24;
  }
  return row;
}

// Marks the run as skipped when the processor lacks the level. The caller must return on false,
// before a row routine is called at that level.
bool use_level(benchmark::State& state, SimdLevel level) {
  if (!simd_level_supported(level)) {
    state.SkipWithError("this processor lacks the level");
    return false;
  }
  return true;
}

// Shared frame of the three row benchmarks. It reads the arguments in the order row_args registers
// them (level, pixels, source) and leaves only the call to the body inside the timed loop.
template <class Body>
void row_bench(benchmark::State& state, Body body) {
  const auto level = static_cast<SimdLevel>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  const auto kind = static_cast<Source>(state.range(2));
  if (!use_level(state, level)) return;
  const auto src = source_row(kind, n);
  // Filled once and not reset, so from the second iteration on the body works on its own earlier
  // output. A refill inside the loop would be timed along with the blend.
  std::vector<std::uint32_t> dst(n, 0x80402010);
  for (auto _ : state) {
    body(level, src, dst);
    // Exposing the pointer and then clobbering memory makes the compiler treat the row as read, so
    // the writes cannot be dropped.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // One item is one pixel: 1000 iterations over 1280 pixels report 1,280,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(std::string(simd_level_name(level)) + ", " + kSourceNames[kind]);
}

void BM_BlendRow(benchmark::State& state) {
  row_bench(state, [](SimdLevel level, const auto& src, auto& dst) { blend_row(level, src, dst); });
}

void BM_BlendRowTinted(benchmark::State& state) {
  row_bench(state, [](SimdLevel level, const auto& src, auto& dst) { blend_row_tinted(level, src, 0xC0B0A090, dst); });
}

// Only src[0] is passed on, so the source kind acts through a single pixel here: with kMixed, one
// random alpha serves the whole span.
void BM_BlendGouraudSpan(benchmark::State& state) {
  row_bench(state, [](SimdLevel level, const auto& src, auto& dst) {
    AttributeGradient g{{0.0004f, -0.0003f, 0.0002f, 0.0001f}, {}, {}, {0.2f, 0.7f, 0.4f, 0.6f}};
    blend_gouraud_span(level, src[0], g, dst);
  });
}

// Registers 3 levels, 8 widths and 3 kinds, 72 runs for each benchmark it is applied to. Pairs
// such as 31 and 32 show what a width just short of a round one costs.
void row_args(benchmark::internal::Benchmark* b) {
  for (int level = 0; level <= 2; ++level) {
    for (int n : {1, 2, 3, 4, 31, 32, 64, 1280}) {
      for (int kind : {kTransparent, kOpaque, kMixed}) b->Args({level, n, kind});
    }
  }
  b->ArgNames({"level", "pixels", "source"});
}

BENCHMARK(BM_BlendRow)->Apply(row_args);
BENCHMARK(BM_BlendRowTinted)->Apply(row_args);
BENCHMARK(BM_BlendGouraudSpan)->Apply(row_args);

// These values index kCaseNames. The filter and wrap arguments likewise index their name tables
// and are cast to the toolkit enums, so those tables must follow the order of the enumerators.
enum SampleCase { kAtOrigin = 0, kTexelCentre = 1, kGeneral = 2 };
const char* const kCaseNames[] = {"(0, 0)", "texel centre", "general"};
const char* const kFilterNames[] = {"nearest", "linear"};
const char* const kWrapNames[] = {"clamp", "repeat", "mirrored repeat"};

void BM_SampleTexture(benchmark::State& state) {
  const auto filter = static_cast<tambrelo::toolkit::TextureFilter>(state.range(0));
  const auto wrap = static_cast<tambrelo::toolkit::TextureWrapMode>(state.range(1));
  const auto which = static_cast<SampleCase>(state.range(2));
  constexpr std::size_t kSide = 64;
  tambrelo::toolkit::ColorImage image(kSide, kSide);
  std::mt19937 rng(9);
  for (auto& c : image.pixels)
    c = tambrelo::toolkit::Color32::from_rgba_premultiplied(
        static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 255);
  TextureStore store(true);
  const tambrelo::toolkit::TextureId id = tambrelo::toolkit::TextureId::managed(1);
  // The same filter goes into both filter fields, so the one named in the label applies whichever
  // field the sampler consults.
  store.apply_texture_sets(std::vector<std::pair<tambrelo::toolkit::TextureId, tambrelo::toolkit::ImageDelta>>{
      {id, {image, {filter, filter, wrap, std::nullopt}, std::nullopt}}});
  // The reference points into the store, which therefore has to outlive the timed loop.
  const RasterTexture& texture = *store.texture(id);

  // Coordinates of the case, cycled so that no one value is learnt.
  std::vector<std::pair<float, float>> uv(256);
  std::uniform_int_distribution<int> texel(0, kSide - 1);
  // From -1 to 2 the coordinates reach one texture width beyond each side, so the wrap mode has
  // work to do.
  std::uniform_real_distribution<float> anywhere(-1.0f, 2.0f);
  for (auto& [u, v] : uv) {
    if (which == kAtOrigin) {
      u = v = 0.0f;
    } else if (which == kTexelCentre) {
      // Texel 10 gives 10.5 / 64 = 0.1640625. The side is a power of two, so the division is exact
      // in float and the coordinate lies right on the centre.
      u = (static_cast<float>(texel(rng)) + 0.5f) / kSide;
      v = (static_cast<float>(texel(rng)) + 0.5f) / kSide;
    } else {
      u = anywhere(rng);
      v = anywhere(rng);
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works because uv holds 256 entries, a power of two: index 256 wraps to 0. Another
    // length needs another way to wrap.
    const auto [u, v] = uv[i++ & 255];
    benchmark::DoNotOptimize(sample_texture(texture, u, v));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(kFilterNames[state.range(0)]) + ", " + kWrapNames[state.range(1)] + ", " +
                 kCaseNames[which]);
}

void sample_args(benchmark::internal::Benchmark* b) {
  for (int filter = 0; filter <= 1; ++filter) {
    for (int wrap = 0; wrap <= 2; ++wrap) {
      for (int which : {kAtOrigin, kTexelCentre, kGeneral}) b->Args({filter, wrap, which});
    }
  }
  b->ArgNames({"filter", "wrap", "case"});
}

BENCHMARK(BM_SampleTexture)->Apply(sample_args);

}  // namespace
