// The modular patch model per control event: the control law at 1, 8 and 64
// assignments on one parameter in both precisions (binary64 sums in
// double-double and finds each list's run by binary search, binary32 scans
// every assignment), key lookup by scan and by the group layout on a
// 64-partial additive node, the clamp, and the performance settings' field
// change and merge. At 48 kHz a 256-frame block lasts 5333 us; its 256
// commands should take well under 1 % of it.
// Aims: one law at 8 assignments under 200 ns; the column by the group layout
// at least 10x faster than the scan on the 64-partial additive node; the
// compensated law within 4x the plain one at equal counts.

#include <cstdint>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"

namespace {

using namespace tambrelo;

// A constant node (target) beside a filter; the assignments spread over the
// eight macros, each list also holding assignments to the filter.
ModularProgram law_program(ControlPrecision precision, int assignments) {
  test::ProgramBuilder b(precision);
  b.signals(2)
      .node(1, NodeKind::Constant{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, NodeKind::Filter{})
      .outputs(NodeId{2}, 1, 1);
  for (int i = 0; i < assignments; ++i) {
    const auto macro = static_cast<std::uint8_t>(i % 8);
    const double amount = 0.001 * (i + 1);
    b.assign(macro, 0, 0,
             precision == ControlPrecision::Binary64 ? MappingValue::binary64(amount)
                                                     : MappingValue::binary32(static_cast<float>(amount)));
    b.assign(macro, 1, 1, MappingValue::binary32(0.5f));
  }
  auto program = b.build_program();
  if (!program) throw std::runtime_error(program.error());
  return *program;
}

void BM_ResolveControlValue(benchmark::State& state) {
  const auto precision = state.range(0) != 0 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
  const ModularProgram program = law_program(precision, static_cast<int>(state.range(1)));
  const MacroValues macros = precision == ControlPrecision::Binary64 ? MacroValues::binary64({1, 2, 3, 4, 5, 6, 7, 8})
                                                                     : MacroValues::binary32({1, 2, 3, 4, 5, 6, 7, 8});
  const ParameterValue base =
      precision == ControlPrecision::Binary64 ? ParameterValue::binary64(0.25) : ParameterValue::binary32(0.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolve_control_value(program, base, macros, 48000.0f, 0, 0));
  }
  state.SetLabel(precision == ControlPrecision::Binary64 ? "binary64 compensated" : "binary32 plain");
}
BENCHMARK(BM_ResolveControlValue)->ArgsProduct({{0, 1}, {1, 8, 64}})->ArgNames({"binary64", "assignments"});

void BM_ParameterColumnByScan(benchmark::State& state) {
  const NodeKind kind = NodeKind::Additive{64};
  std::uint8_t group = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parameter_column_by_scan(kind, 184, group));
    group = static_cast<std::uint8_t>((group + 1) & 63);
  }
}
BENCHMARK(BM_ParameterColumnByScan);

void BM_ParameterColumnByLayout(benchmark::State& state) {
  const NodeKind kind = NodeKind::Additive{64};
  std::uint8_t group = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parameter_column(kind, 184, group));
    group = static_cast<std::uint8_t>((group + 1) & 63);
  }
}
BENCHMARK(BM_ParameterColumnByLayout);

void BM_Clamp(benchmark::State& state) {
  const ParameterDescriptor& cutoff = parameter_descriptors(NodeKind::Filter{})[0];
  float value = 15000.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cutoff.clamp(ParameterValue::binary32(value), 44100.0f));
    value += 1.0f;
  }
}
BENCHMARK(BM_Clamp);

void BM_SetField(benchmark::State& state) {
  PerformanceSettings settings =
      PerformanceSettings::from_state({}, MonoSettings{kGlideLawLinear, 24.0f, 36.0f}, {}, std::nullopt, 440.0);
  double rise = 24.0;
  for (auto _ : state) {
    rise = rise == 24.0 ? 48.0 : 24.0;
    benchmark::DoNotOptimize(settings.set_field(12, rise));
  }
}
BENCHMARK(BM_SetField);

void BM_MergeChanged(benchmark::State& state) {
  const PerformanceSettings base =
      PerformanceSettings::from_state({}, MonoSettings{kGlideLawLinear, 24.0f, 36.0f}, {}, std::nullopt, 440.0);
  PerformanceSettings live = base;
  PerformanceSettings staged = base;
  live.set_field(13, 50.0);
  live.set_field(19, 432.0);
  staged.set_field(12, 30.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PerformanceSettings::merge_changed(base, live, staged));
  }
}
BENCHMARK(BM_MergeChanged);

}  // namespace
