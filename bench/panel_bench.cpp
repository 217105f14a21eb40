// The panel stages of the partition: the panel Taylor record with and without
// packed rows, the amplitude solve on the Cauchy and on the majorant path with
// cold and warm caches, panel readers with the cached full-interval table
// against their own, one component reading, and the completion of a panel
// anchored against direct.
#include <benchmark/benchmark.h>

#include <numbers>

#include "support/mip_table_builder.hpp"
#include "support/trajectory_generator.hpp"
#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"
#include "tambrelo/synth/phase_reconstruction/completion.hpp"
#include "tambrelo/synth/phase_reconstruction/panel_reader.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace {

using namespace tambrelo::reconstruction;
using tambrelo::dsp::Enclosure;

// The fixed shape and seed give the benchmarks that call this the same curve, so their timings can
// be set against each other.
TrajectoryAnchors vibrato_anchors() {
  const auto prepared =
      prepare_trajectory(tambrelo::test::seeded_trajectory(tambrelo::test::TrajectoryShape::Vibrato, 5));
  return *build_trajectory_anchors(*prepared);
}

// Fast phase (30 turns over the output interval) with a moving amplitude,
// frequency and position, so that padded harmonics push the Cauchy estimate
// out of range.
TrajectoryAnchors fast_anchors() {
  // Each row holds one channel's coefficients in ascending powers. The first row is 0.3 + 30x +
  // 0.8x^2 - 0.4x^3, which goes from 0.3 at x = 0 to 30.7 at x = 1.
  const double channels[4][4] = {
      {0.3, 30.0, 0.8, -0.4}, {0.6, -0.5, 0.3, 0.0}, {1.5, 0.25, -0.125, 0.0}, {0.4, 0.3, 0.05, 0.0}};
  TrajectoryAnchors a{};
  for (std::size_t c = 0; c < 4; ++c) {
    ChannelPolynomial& p = a.channels[c];
    // channel_degree is given the whole array, so the places after the fourth must hold exact
    // zeros before the row is copied in.
    p.coefficients.fill(Enclosure{0.0, 0.0});
    for (std::size_t k = 0; k < 4; ++k) p.coefficients[k] = Enclosure::point(channels[c][k]);
    p.degree = channel_degree(p.coefficients);
    // The term in x^k gives k times its coefficient in x^(k-1), hence the shift by one place. The
    // first row becomes 30, 1.6, -1.2. A channel of degree 0 skips the loop and keeps the
    // value-initialised derivative.
    for (std::size_t k = 1; k <= p.degree; ++k) {
      p.derivative[k - 1] = Enclosure::mul(p.coefficients[k], Enclosure::point(static_cast<double>(k)));
    }
  }
  return a;
}

// A sine frame; padded harmonics make the Cauchy estimate decline.
WavetableFrame sine_frame(std::size_t harmonics) {
  // harmonics must be at least 1, because the first coefficient is written without a check. The
  // bounds below do not depend on the padding: frames of 1 and of 3000 harmonics get the same 25
  // values, and only the harmonic count tells them apart.
  WavetableFrame f;
  f.coefficients.assign(harmonics, HarmonicCoefficient{});
  f.coefficients[0] = {0.3, 0.2};
  // The coefficient (0.3, 0.2) has magnitude sqrt(0.13), about 0.36056, so 0.3606 is already
  // rounded up. The factor just above 1 lifts the product past its own rounding error, here and at
  // each step of the loop.
  double b = 2.0 * 0.3606 * (1.0 + 1e-12);
  for (std::size_t k = 0; k < 25; ++k) {
    f.taylor_bounds[k] = b;
    // Entry k comes out as the first bound times (2 pi)^k / k!, the growth of a sine's k-th Taylor
    // coefficient: about 0.7212, then 4.531, then 14.24.
    b = b * 2.0 * std::numbers::pi / static_cast<double>(k + 1) * (1.0 + 1e-12);
  }
  return f;
}

void BM_PreparePanelTaylor(benchmark::State& state) {
  const bool packed = state.range(0) != 0;
  if (packed && !tambrelo::reconstruction::table_features().avx2) {
    state.SkipWithError("packed rows need AVX2");
    return;
  }
  const TrajectoryAnchors anchors = vibrato_anchors();
  const WavetableFrame frame;
  // The weights depend only on the panel's ends, so they are made once, outside the timing.
  const PanelWeights w = bernstein_panel_weights(0.25, 0.75);
  for (auto _ : state) {
    // Fresh tables: every product the panel needs is made once, as in one interval.
    ControlTables tables{};
    // The controls are built on the fresh tables, so their construction has to sit in the loop and
    // is part of the measured time.
    const ValidatedControls controls = ValidatedControls::build(anchors, nullptr, frame, packed, tables);
    benchmark::DoNotOptimize(prepare_panel_taylor(controls, 13, 0.25, 0.75, w));
  }
}
BENCHMARK(BM_PreparePanelTaylor)->ArgName("packed")->Arg(0)->Arg(1);

// Arg 0: 0 Cauchy, 1 majorant. Arg 1: 0 cold caches, 1 warm.
void BM_SolvePanelAmplitude(benchmark::State& state) {
  const bool majorant = state.range(0) != 0;
  const bool warm = state.range(1) != 0;
  const TrajectoryAnchors anchors = fast_anchors();
  // The controls are built against this default frame; the frame that is solved for comes later
  // and differs between the two paths.
  const WavetableFrame reference;
  ControlTables tables{};
  const ValidatedControls controls = ValidatedControls::build(anchors, nullptr, reference, false, tables);
  const auto panel = prepare_panel_taylor(controls, 13, 0.0, 1.0, bernstein_panel_weights(0.0, 1.0));
  // Only the number of harmonics selects the path. The block below confirms the choice, so a
  // change to either count or to fast_anchors shows up as a skipped run and not as a wrong label.
  const WavetableFrame frame = sine_frame(majorant ? 3000 : 1);
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  // A span of fixed extent needs exactly 20 elements behind it and does not own them, so the panel
  // has to outlive its use.
  const std::span<const Enclosure, 20> phase(panel->series.phase.data(), 20);
  {
    // Check the path before timing it.
    const auto rows =
        build_amplitude_rows(panel->series.amplitude, panel->series.position, panel->series.frequency, terms, 2);
    std::array<tambrelo::dsp::CoefficientList, 3> lists{};
    // The lists are made from pointers into rows, which therefore stays in scope until the bound
    // has been taken.
    for (std::size_t i = 0; i < 3; ++i) lists[i] = tambrelo::dsp::CoefficientList(rows->rows[i].data(), 20);
    // The check has a cell of its own, so it leaves nothing in the cell that the warm runs use.
    tambrelo::dsp::PhasePlanCell probe;
    const bool cauchy = tambrelo::dsp::cauchy_bound(tambrelo::dsp::panel_phase_plan_cache(probe, phase), lists,
                                                    frame.taylor_bounds[0], frame.harmonic_count(), 1.0, 24, nullptr)
                            .has_value();
    // A value from cauchy_bound means that the Cauchy path applies. The flags must therefore
    // differ: both true means the estimate held where the majorant was wanted, both false that it
    // declined where Cauchy was wanted.
    if (cauchy == majorant) {
      state.SkipWithError("the frame does not take the path asked for");
      return;
    }
  }
  // These live across the iterations, so what one solve stores is there for the next. The first
  // iteration still meets them unfilled.
  tambrelo::dsp::PhasePlanCell warm_cell;
  tambrelo::dsp::RatioPowerCache warm_powers;
  tambrelo::dsp::PhasePlanCache& warm_plan = tambrelo::dsp::panel_phase_plan_cache(warm_cell, phase);
  for (auto _ : state) {
    if (warm) {
      benchmark::DoNotOptimize(
          solve_panel_amplitude(controls, *panel, frame, terms, 2, &warm_powers, warm_plan).has_value());
    } else {
      // New objects in each iteration keep one solve from helping the next. Their construction and
      // the plan lookup are timed here, whereas the warm runs do the lookup once before the loop.
      tambrelo::dsp::PhasePlanCell cell;
      tambrelo::dsp::RatioPowerCache powers;
      tambrelo::dsp::PhasePlanCache& plan = tambrelo::dsp::panel_phase_plan_cache(cell, phase);
      benchmark::DoNotOptimize(solve_panel_amplitude(controls, *panel, frame, terms, 2, &powers, plan).has_value());
    }
  }
}
BENCHMARK(BM_SolvePanelAmplitude)->ArgNames({"majorant", "warm"})->ArgsProduct({{0, 1}, {0, 1}});

// Arg 0: 1 the whole sub-interval, read from the cell built once; 0 a panel
// building its own table.
void BM_BuildPanelReader(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const TrajectoryAnchors anchors = vibrato_anchors();
  const WavetableFrame reference;
  ControlTables tables{};
  const ValidatedControls controls =
      ValidatedControls::build(anchors, nullptr, reference, tambrelo::reconstruction::table_features().avx2, tables);
  // The two zeros compare equal, so both runs cover the same interval from 0 to 1, and the sign
  // bit is all that can tell their panels apart. Writing 0.0 for both would make the two runs
  // identical.
  const double b = full ? 0.0 : -0.0;
  const auto panel = prepare_panel_taylor(controls, 13, b, 1.0, bernstein_panel_weights(b, 1.0));
  ReaderCache cache;
  // This untimed call also gives the cache its first use, so the loop measures later calls only.
  if (!build_panel_reader(*panel, cache)) {
    state.SkipWithError("no reader");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(build_panel_reader(*panel, cache).has_value());
}
BENCHMARK(BM_BuildPanelReader)->ArgName("full")->Arg(0)->Arg(1);

// The reader table alone, built for the whole sub-interval: what a reader of
// the whole sub-interval saves by taking it from the cell a first one filled
// (BM_BuildPanelReader/full:1 against full:0 shows the rest, the powers).
void BM_ReaderTable(benchmark::State& state) {
  const TrajectoryAnchors anchors = vibrato_anchors();
  const WavetableFrame reference;
  ControlTables tables{};
  const ValidatedControls controls =
      ValidatedControls::build(anchors, nullptr, reference, tambrelo::reconstruction::table_features().avx2, tables);
  const auto panel = prepare_panel_taylor(controls, 13, 0.0, 1.0, bernstein_panel_weights(0.0, 1.0));
  // The panel is tested first, since the second operand dereferences it.
  if (!panel || !build_panel_bernstein_reader(*panel)) {
    state.SkipWithError("no reader table");
    return;
  }
  // No cache is passed, so each iteration builds the table again.
  for (auto _ : state) benchmark::DoNotOptimize(build_panel_bernstein_reader(*panel).has_value());
}
BENCHMARK(BM_ReaderTable);

void BM_CompleteComponentReading(benchmark::State& state) {
  const TrajectoryAnchors anchors = vibrato_anchors();
  const WavetableFrame reference;
  ControlTables tables{};
  const ValidatedControls controls =
      ValidatedControls::build(anchors, nullptr, reference, tambrelo::reconstruction::table_features().avx2, tables);
  const auto panel = prepare_panel_taylor(controls, 13, 0.25, 0.75, bernstein_panel_weights(0.25, 0.75));
  const WavetableFrame frame = sine_frame(1);
  const AmplitudeTerm terms[2] = {{{0.5, 0.5}, {0.25, 0.25}, 1}, {{-0.75, -0.75}, {1.0, 1.0}, 2}};
  tambrelo::dsp::PhasePlanCell cell;
  tambrelo::dsp::PhasePlanCache& plan =
      tambrelo::dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(panel->series.phase.data(), 20));
  // This solve is only setup for the reading, so it goes without a power cache.
  const auto solution = solve_panel_amplitude(controls, *panel, frame, terms, 2, nullptr, plan);
  ReaderCache cache;
  const auto reader = build_panel_reader(*panel, cache);
  PeriodicTaylorSlot series;
  series.tag = PeriodicTaylorSlot::kPresent;
  // The coefficients fall as 1, 1/2, 1/3 down to 1/25 = 0.04, so no term of the series is zero.
  for (std::size_t i = 0; i < 25; ++i)
    series.series.coefficients[i] = Enclosure::point(1.0 / static_cast<double>(i + 1));
  // The order matters: solution and reader are tested before the trial reading dereferences them.
  // The loop then repeats that reading with the same inputs.
  if (!solution || !reader || !complete_component_reading(controls, *solution, frame, *reader, series)) {
    state.SkipWithError("no reading");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(complete_component_reading(controls, *solution, frame, *reader, series).has_value());
  }
}
BENCHMARK(BM_CompleteComponentReading);

// Arg 0: harmonics of the saw frame; arg 1: 1 anchored (the anchor cache
// warm, as for the later panels of an output interval), 0 direct.
void BM_CompletePanelCandidate(benchmark::State& state) {
  const auto harmonics = static_cast<std::size_t>(state.range(0));
  const bool anchored = state.range(1) != 0;
  const auto built = tambrelo::test::build_mip_table({tambrelo::test::saw_harmonics(harmonics)});
  // This is a reference into the table that built holds, so built must stay alive through the
  // timed loop.
  const WavetableFrame& frame = built->geometry.table->levels[0].frames[0];
  // A 440 Hz note at 48 kHz, the panel beside the output interval's centre.
  TrajectoryAnchors anchors{};
  // Each row is a constant and a slope. The phase slope is 440 / 48000, about 0.00917 turns per
  // frame, so over this panel, from 0 to 0.25, the phase moves only from 0.3 to about 0.3023.
  const double channels[4][2] = {{0.3, 440.0 / 48000.0}, {0.5, -0.01}, {440.0, 0.0}, {0.0, 0.0}};
  for (std::size_t c = 0; c < 4; ++c) {
    ChannelPolynomial& p = anchors.channels[c];
    p.coefficients.fill(Enclosure{0.0, 0.0});
    p.coefficients[0] = Enclosure::point(channels[c][0]);
    p.coefficients[1] = Enclosure::point(channels[c][1]);
    p.degree = channel_degree(p.coefficients);
    // The derivative of a straight line is its slope, so the coefficient is copied without a
    // multiplication.
    if (p.degree >= 1) p.derivative[0] = p.coefficients[1];
  }
  const WavetableFrame reference;
  ControlTables tables{};
  const ValidatedControls controls =
      ValidatedControls::build(anchors, nullptr, reference, tambrelo::reconstruction::table_features().avx2, tables);
  const auto panel = prepare_panel_taylor(controls, 16, 0.0, 0.25, bernstein_panel_weights(0.0, 0.25));
  tambrelo::dsp::PhasePlanCell cell;
  tambrelo::dsp::PhasePlanCache& plan =
      tambrelo::dsp::panel_phase_plan_cache(cell, std::span<const Enclosure, 20>(panel->series.phase.data(), 20));
  // With no terms and a count of 0, the amplitude is solved from the panel and the frame alone.
  const auto solution = solve_panel_amplitude(controls, *panel, frame, {}, 0, nullptr, plan);
  if (!solution) {
    state.SkipWithError("no amplitude solution");
    return;
  }
  // solutions and frames run in parallel, one entry each, to match the count of 1 passed to the
  // completion.
  const std::array<AmplitudeSolution, 1> solutions{*solution};
  const std::array<const WavetableFrame*, 1> frames{&frame};
  const std::array<double, 8> bounds{};
  std::array<double, 8> allowances{};
  allowances.fill(1e-6);
  // The scratch is shared by the first completion and all the timed ones; making it anew in the
  // loop would lose the warm anchors.
  CompletionScratch scratch;
  scratch.anchors_enabled = anchored ? 1 : 0;
  // The anchor sits at the phase where the trajectory starts, 0.3, the constant term of the first
  // channel.
  scratch.anchor_phase = anchors.channels[0].coefficients[0];
  tambrelo::PhaseMixtureWork work;
  const CandidateOutcome first =
      complete_panel_candidate(controls, &*panel, solutions, frames, 1, bounds, allowances, scratch, work);
  // An anchored run is also refused when any derivative anchor fell back, since its time would
  // then mix the two paths. The direct run need only complete.
  if (first.tag != CandidateOutcome::Tag::Completed || (anchored && work.derivative_anchor_fallbacks != 0)) {
    state.SkipWithError("the panel does not complete on the path asked for");
    return;
  }
  for (auto _ : state) {
    // The counters start from zero for each completion, so they do not add up over the iterations.
    work = {};
    benchmark::DoNotOptimize(
        complete_panel_candidate(controls, &*panel, solutions, frames, 1, bounds, allowances, scratch, work).tag);
  }
}
BENCHMARK(BM_CompletePanelCandidate)->ArgNames({"harmonics", "anchored"})->ArgsProduct({{16, 64, 256}, {0, 1}});

}  // namespace
