// The noise and partial nodes. The noise node's tick in ns, both laws, at 1,
// 8 and 32 sections, with settled controls (the retune returns at once) and
// with a slope that moves every sample; one 32-section physical design per
// tier (aim: the AVX-512 and AVX designs at least 2x the scalar one); and
// voices through the engine at 48 kHz in 256-frame blocks, 32 voices on one
// track and 96 on two of 48, in ns per sounding voice-frame: a pink-noise
// voice (8 sections) under the amplitude ADSR (aim: no slower than
// scsynth's PinkNoise.ar voice under the same envelope, see
// bench/compare_modular_scsynth.sh). The additive node at 8 and 64
// partials in ns per partial and sample (aim: at most 2 ns), and an
// 8-partial additive voice, each partial under its own envelope (aim: within
// 1.5x scsynth's eight SinOsc.ar, each under its own EnvGen.ar, summed).
// The spectral morph node at 64 partials, its morph moving, per partial
// and sample (aim: at most 2 ns).

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "modular_tracks.hpp"
#include "support/program_builder.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace {

using namespace tambrelo;
using namespace tambrelo::bench;

// Args: law (0 bilinear, 1 physical), sections, moving slope.
void BM_NoiseTick(benchmark::State& state) {
  const auto law = static_cast<NoiseSpectrumLaw>(state.range(0));
  const bool moving = state.range(2) != 0;
  const std::vector<float> controls = {1.0f, -3.0103f, 20.0f, 20000.0f, 1000.0f, 0.0f, 0.0f, 0.0f};
  NoiseNode node = NoiseNode::make(kRate, static_cast<std::size_t>(state.range(1)), law, 1, controls);
  std::vector<float> inputs = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<float> taps(3);
  float offset = 0.0f;
  for (auto _ : state) {
    if (moving) {
      offset = offset > 2.0f ? -2.0f : offset + 1e-3f;
      inputs[1] = offset;
    }
    node.tick(inputs, controls, taps);
    benchmark::DoNotOptimize(taps.data());
  }
}
BENCHMARK(BM_NoiseTick)->ArgsProduct({{0, 1}, {1, 8, 32}, {0, 1}});

// Arg: tier (0 scalar, 2 AVX, 4 AVX-512); a whole design with the poles.
void BM_PhysicalDesign(benchmark::State& state) {
  const auto tier = static_cast<SimdTier>(state.range(0));
  const CpuFeatures& cpu = cpu_features();
  if ((tier == SimdTier::Avx && !cpu.avx) || (tier == SimdTier::Avx512 && !cpu.avx512f)) {
    return state.SkipWithError("the processor lacks the tier");
  }
  const PhysicalDesignKernel kernel = tier == SimdTier::Avx512 ? design_physical_sections_avx512
                                      : tier == SimdTier::Avx  ? design_physical_sections_avx
                                                               : design_physical_sections;
  PhysicalNoiseSpectrum spectrum(kRate, 32, {});
  double r = 1.1;
  for (auto _ : state) {
    r = r > 1.5 ? 1.1 : r + 1e-6;
    kernel(spectrum, r, 0.004, true, 0);
    benchmark::DoNotOptimize(spectrum.sections.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(simd_tier_name(tier)));
}
BENCHMARK(BM_PhysicalDesign)->Arg(0)->Arg(2)->Arg(4);

// Pink noise of 8 sections at 0.3, under the amplitude ADSR.
ModularProgram pink_voice() {
  test::ProgramBuilder b;
  b.node(1, NodeKind::ColoredNoise{8})
      .inputs(NodeId{1}, {{}, {}, {}, {}, {}, test::by_default(InputDefault::One)})
      .outputs(NodeId{1}, 0, 3);
  b.value(NodeId{1}, 0, ParameterValue::binary32(0.3f));
  b.node(2, NodeKind::Output{}).inputs(NodeId{2}, {test::wire(0), test::wire(0)}).outputs(NodeId{2}, 3, 2);
  b.signals(5).amplitude({5.0f, 100.0f, 0.8f, 200.0f, 0.0f, 0.5f});
  auto program = b.build_program();
  if (!program) stop_program_fmt("pink voice: {}", program.error());
  return *program;
}

// Args: voices per track, tracks.
void BM_PinkNoiseVoice(benchmark::State& state) {
  run_held(state, pink_voice(), static_cast<std::size_t>(state.range(1)), static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_PinkNoiseVoice)->Args({32, 1})->Args({48, 2});

// The additive catalogue defaults with every partial sounding under its
// envelope (amount 1).
std::vector<float> sounding_partials(std::uint8_t partials) {
  std::vector<float> c;
  for (const ParameterDescriptor& row : parameter_descriptors(NodeKind::Additive{partials})) {
    c.push_back(row.default_value);
  }
  for (std::size_t k = 0; k < partials; ++k) {
    c[kAdditiveControls + kPartialControls * k + 1] = 1.0f / static_cast<float>(k + 1);
    c[kAdditiveControls + kPartialControls * k + 3] = 1.0f;
  }
  return c;
}

// Arg: partials. Held at the sustain, gate high.
void BM_AdditiveTick(benchmark::State& state) {
  const auto partials = static_cast<std::uint8_t>(state.range(0));
  const std::vector<float> controls = sounding_partials(partials);
  AdditiveNode node(partials, controls, kRate, partials >= kSharedCurvePartials);
  const std::vector<float> inputs = {55.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 48000; ++i) benchmark::DoNotOptimize(node.tick(inputs, controls, i == 0));
  for (auto _ : state) benchmark::DoNotOptimize(node.tick(inputs, controls, false));
  state.counters["per_partial_sample"] = benchmark::Counter(
      static_cast<double>(partials), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdditiveTick)->Arg(8)->Arg(64);

// Arg: interpolation (0 polar, 1 Cartesian); 64 partials over 8 frames, the
// morph swept by its CV input.
void BM_SpectralMorphTick(benchmark::State& state) {
  constexpr std::uint8_t kPartials = 64;
  std::vector<float> controls;
  for (const ParameterDescriptor& row : parameter_descriptors(NodeKind::SpectralMorph{kPartials})) {
    controls.push_back(row.default_value);
  }
  SpectralMorphNode node(kPartials, controls, kRate, true,
                         SharedBlock<SpectralBank>(std::make_shared<const SpectralBank>(test::harmonic_spectra(8, 64))),
                         static_cast<MorphInterpolation>(state.range(0)));
  std::vector<float> inputs = {30.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  for (auto _ : state) {
    inputs[5] = inputs[5] > 1.0f ? 0.0f : inputs[5] + 1e-4f;
    benchmark::DoNotOptimize(node.tick(inputs, controls, false));
  }
  state.counters["per_partial_sample"] =
      benchmark::Counter(kPartials, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpectralMorphTick)->Arg(0)->Arg(1);

// Eight partials at 1/k of the voice pitch's harmonics, each under its own
// envelope, under the amplitude ADSR.
ModularProgram additive_voice() {
  test::ProgramBuilder b;
  b.node(1, NodeKind::Additive{8})
      .inputs(NodeId{1}, {test::by_default(InputDefault::VoicePitch), {}, {}, {}, {}})
      .outputs(NodeId{1}, 0, 1);
  const std::vector<float> c = sounding_partials(8);
  for (std::size_t i = 0; i < c.size(); ++i) b.value(NodeId{1}, i, ParameterValue::binary32(c[i]));
  b.value(NodeId{1}, 3, ParameterValue::binary32(0.1f));
  b.node(2, NodeKind::Output{}).inputs(NodeId{2}, {test::wire(0), test::wire(0)}).outputs(NodeId{2}, 1, 2);
  b.signals(3).amplitude({5.0f, 100.0f, 0.8f, 200.0f, 0.0f, 0.5f});
  auto program = b.build_program();
  if (!program) stop_program_fmt("additive voice: {}", program.error());
  return *program;
}

// Args: voices per track, tracks.
void BM_AdditiveVoice(benchmark::State& state) {
  run_held(state, additive_voice(), static_cast<std::size_t>(state.range(1)),
           static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_AdditiveVoice)->Args({32, 1})->Args({48, 2});

}  // namespace
