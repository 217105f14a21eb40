// The per-sample laws of the modular voice, in ns per call: both LFO laws, the
// envelope node, the musical clock, a curved segment in each form, input
// gathering over 1, 4 and 8 connections (binary32, binary64 plain and
// double-double), the tuning law with a steady and a moving pitch, and the
// graph return at index 2 (four sub-samples) with equal channels (one
// decimator) and different ones (two). At 48 kHz a sample lasts 20.8 us.
// Aims: a steady tuning at least 10x cheaper than a moving one, the mono
// graph return at most 0.6x the stereo one, the compensated gather within 4x
// the plain one.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/modular/curved_segment.hpp"
#include "tambrelo/synth/modular/envelope_node.hpp"
#include "tambrelo/synth/modular/graph_return.hpp"
#include "tambrelo/synth/modular/input_gathering.hpp"
#include "tambrelo/synth/modular/lfo_node.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/tuning.hpp"

namespace {

using namespace tambrelo;

void BM_LfoTick(benchmark::State& state) {
  LfoNode lfo = state.range(0) != 0 ? LfoNode{LfoBinary64Law{{0.0, 0.0, 48000.0}, 3.7f, LfoShape::Sine}}
                                    : LfoNode{LfoBinary32Law{0.0f, 3.7f / 48000.0f, LfoShape::Sine}};
  for (auto _ : state) benchmark::DoNotOptimize(lfo.tick());
  state.SetLabel(state.range(0) != 0 ? "binary64 law" : "binary32 law");
}
BENCHMARK(BM_LfoTick)->Arg(0)->Arg(1)->ArgName("binary64");

void BM_EnvelopeNodeTick(benchmark::State& state) {
  const std::array<float, 5> values{5.0f, 150.0f, 0.7f, 250.0f, 1.0f};
  EnvelopeNode node(48000.0f, values, ControlPrecision::Binary64);
  int i = 0;
  for (auto _ : state) {
    // Attack, decay and sustain for 0.4 s, then release for 0.6 s.
    const float gate = i < 19200 ? 1.0f : 0.0f;
    benchmark::DoNotOptimize(node.tick(gate, values, true));
    if (++i == 48000) i = 0;
  }
}
BENCHMARK(BM_EnvelopeNodeTick);

void BM_MusicalClockTick(benchmark::State& state) {
  MusicalClockNode clock(true);
  const std::array<float, 3> values{2.0f, 0.25f, 0.5f};
  std::array<float, 6> out{};
  VoiceTransport transport{0, 17.5, 128.0, 48000.0, 1};
  for (auto _ : state) {
    clock.tick(transport, values, out);
    benchmark::DoNotOptimize(out);
    ++transport.frames;
  }
}
BENCHMARK(BM_MusicalClockTick);

void BM_CurvedSegmentAdvance(benchmark::State& state) {
  const double curvature = state.range(0) != 0 ? 0.003 : -4.0;
  constexpr std::uint64_t kSteps = 1u << 20;
  WideCurvedSegment segment(-0.5, 0.75, kSteps, curvature);
  std::uint64_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(segment.advance());
    if (++k == kSteps - 1) {
      state.PauseTiming();
      segment = WideCurvedSegment(-0.5, 0.75, kSteps, curvature);
      k = 0;
      state.ResumeTiming();
    }
  }
  state.SetLabel(state.range(0) != 0 ? "series form" : "recurrence form");
}
BENCHMARK(BM_CurvedSegmentAdvance)->Arg(1)->Arg(0)->ArgName("series");

// One slot of n connections over eight signals.
std::vector<InputSlot> slot_of(int n) {
  std::vector<InputSlot> slots(1);
  for (int i = 0; i < n; ++i) {
    slots[0].connections.push_back(InputConnection{MappingValue::binary64(0.5 + 0.01 * i),
                                                   MappingValue::binary64(0.001 * i), static_cast<std::size_t>(i)});
  }
  return slots;
}

void BM_GatherInputs(benchmark::State& state) {
  const std::vector<InputSlot> slots = slot_of(static_cast<int>(state.range(1)));
  std::vector<float> signals(8);
  std::vector<double> wide_signals(8);
  for (int i = 0; i < 8; ++i) wide_signals[i] = signals[i] = 0.1f * static_cast<float>(i + 1);
  std::array<float, 1> narrow{};
  std::array<double, 1> wide{};
  const int domain = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (domain == 0) {
      gather_inputs(slots, signals, InputContext{}, narrow);
      benchmark::DoNotOptimize(narrow);
    } else {
      gather_inputs_wide(slots, wide_signals, WideInputContext{}, wide, domain == 2);
      benchmark::DoNotOptimize(wide);
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(domain == 0 ? "binary32" : domain == 1 ? "binary64 plain" : "binary64 compensated");
}
BENCHMARK(BM_GatherInputs)->ArgsProduct({{0, 1, 2}, {1, 4, 8}})->ArgNames({"domain", "connections"});

void BM_TuningFrequency(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  TuningCache cache;
  const std::array<float, 3> controls{1.0f, 0.0f, 7.0f};
  std::array<float, 3> inputs{261.6f, 3.0f, 0.0f};
  int step = 0;
  for (auto _ : state) {
    if (moving) {
      // A new semitone value every call (a vibrato's worth of distinct values).
      inputs[1] = 3.0f + 0.001f * static_cast<float>(step);
      if (++step == 1000) step = 0;
    }
    benchmark::DoNotOptimize(Tuning::frequency_hz(cache, inputs, controls));
    benchmark::ClobberMemory();
  }
  state.SetLabel(moving ? "moving pitch" : "steady pitch");
}
BENCHMARK(BM_TuningFrequency)->Arg(0)->Arg(1)->ArgName("moving");

void BM_GraphReturnSample(benchmark::State& state) {
  const bool stereo = state.range(0) != 0;
  const SharedBlock<HostReturnPlan> kernels(std::make_shared<const HostReturnPlan>(build_host_return_plan()));
  GraphReturn stage(2, &kernels, OutputLayout{true, 0});
  std::array<float, 4> left{0.1f, 0.2f, 0.3f, 0.4f};
  std::array<float, 4> right = left;
  if (stereo) right[3] = -0.4f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stage.sample(left, right, 0.8f, 1.0f));
    left[0] = -left[0];
    right[0] = -right[0];
  }
  state.SetLabel(stereo ? "stereo: two decimators" : "mono: one decimator");
}
BENCHMARK(BM_GraphReturnSample)->Arg(0)->Arg(1)->ArgName("stereo");

}  // namespace
