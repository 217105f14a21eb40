// The FM operator: its plain phase law in binary32 and binary64, the
// reconstructed source under it, note starts, resets and twin copies; the
// wavetable node on its point law.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"

namespace tambrelo {
namespace {

using test::node_of;
using test::storage_of;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Inputs: 0 frequency, 1 pitch offset, 2 linear offset, 3 phase modulation.
std::vector<float> in(float hz, float modulation = 0.0f) { return {hz, 0.0f, 0.0f, modulation}; }
// Controls: 0 ratio, 1 transpose, 2 fine, 3 level, 4 index, 5 start phase, 6 restart.
std::vector<float> controls(float level = 1.0f, float index = 1.0f) {
  return {1.0f, 0.0f, 0.0f, level, index, 0.0f, 0.0f};
}

// Only these two laws matter to the FM tests; the rest keep their defaults.
NodeLaws fm_laws(FmArithmetic arithmetic, SourceLaw law) {
  NodeLaws laws;
  laws.fm_arithmetic = arithmetic;
  laws.source_law = law;
  return laws;
}

TEST(FmOperator, TheFrequencyIsClampedToTheRateAndRunsBothWays) {
  const struct {
    float hz;
    // The expected advance in cycles per sample. 30000 Hz is cut to 0.45 of the rate, and 480 /
    // 48000 = 0.01 passes unchanged; the sign is kept.
    double step;
  } cases[] = {{30000.0f, 0.45}, {-30000.0f, -0.45}, {480.0f, 0.01}, {-480.0f, -0.01}};
  for (const auto& c : cases) {
    SourceNode s = SourceNode::make(0.0f);
    const std::vector<float> inputs = in(c.hz);
    const std::vector<float> cs = controls();
    double expected = 0.0;
    for (int n = 0; n < 7; ++n) {
      static_cast<void>(s.tick(inputs, cs, 48000.0f));
      // The step is first rounded to a binary32 frequency in Hz and then divided in double.
      // Leaving out the inner cast would give another last digit and break the exact comparison
      // below.
      expected = wrap_source_phase(expected + static_cast<double>(static_cast<float>(c.step * 48000.0f)) / 48000.0);
      ASSERT_EQ(s.phase, expected) << c.hz << " sample " << n;
      // Holds for negative frequencies too: the wrap has to bring a phase below 0 back up into the
      // unit interval.
      ASSERT_GE(s.phase, 0.0);
      ASSERT_LT(s.phase, 1.0);
    }
  }
  // Backwards from 0: just under 1.
  SourceNode s = SourceNode::make(0.0f);
  static_cast<void>(s.tick(in(-30000.0f), controls(), 48000.0f));
  // One step of -0.45 from phase 0 wraps to 0.55.
  EXPECT_NEAR(s.phase, 1.0 - 0.45, 1e-12);
}

TEST(FmOperator, NoteStartPhasesWrapIntoTheUnitInterval) {
  // Only the fraction above the next lower whole number is kept: -0.25 gives 0.75, 2.5 gives 0.5
  // and 1 gives 0. A NaN starts at 0. The binary32 and binary64 sources must agree on this.
  const struct {
    float start;
    double phase;
  } cases[] = {{-0.25f, 0.75}, {1.0f, 0.0}, {0.25f, 0.25}, {2.5f, 0.5}, {kNaN, 0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SourceNode::make(c.start).phase, c.phase) << c.start;
    NativeFmSource wide(48000.0f, static_cast<double>(c.start), SourceLaw::LegacyPoint, nullptr);
    EXPECT_EQ(wide.phase, c.phase) << c.start;
  }
}

TEST(FmOperator, ThePhaseModulationShiftsTheSine) {
  SourceNode plain = SourceNode::make(0.0f);
  SourceNode shifted = SourceNode::make(0.0f);
  for (int n = 0; n < 200; ++n) {
    // Taken before the tick, because a tick sounds the current phase and only then moves it on.
    const double phase = plain.phase;
    // The modulation input is 0.7, but an index of 0 removes it completely, so the sample can be
    // compared exactly.
    const float a = plain.tick(in(310.0f, 0.7f), controls(0.6f, 0.0f), 48000.0f);
    // Index 0: exactly the level times the sine of the phase.
    ASSERT_EQ(a, static_cast<float>(std::sin(phase * kTwoPi + 0.0)) * 0.6f) << n;
    // Input and index multiply to a phase shift in radians, and sin(x + pi/2) = cos(x). The
    // tolerance covers pi/2 rounded to binary32.
    const float b =
        shifted.tick(in(310.0f, static_cast<float>(std::numbers::pi / 2.0)), controls(0.6f, 1.0f), 48000.0f);
    // A quarter cycle ahead: the cosine.
    ASSERT_NEAR(b, 0.6 * std::cos(phase * kTwoPi), 1e-6) << n;
  }
}

// A NaN frequency for one sample: that sample sounds from the old phase, the
// phase does not move, and the next sample continues from it.
TEST(FmOperator, ANanFrequencyLeavesThePhaseWhereItWas) {
  SourceNode s = SourceNode::make(0.0f);
  for (int n = 0; n < 10; ++n) static_cast<void>(s.tick(in(1000.0f), controls(), 48000.0f));
  const double before = s.phase;
  const float heard = s.tick(in(kNaN), controls(), 48000.0f);
  EXPECT_EQ(heard, static_cast<float>(std::sin(before * kTwoPi + 0.0)));
  EXPECT_EQ(s.phase, before);
  // The sample after the NaN must advance by the normal 1000 / 48000; had the NaN entered the
  // phase, no later sample could recover from it.
  static_cast<void>(s.tick(in(1000.0f), controls(), 48000.0f));
  EXPECT_NEAR(s.phase, before + 1000.0 / 48000.0, 1e-12);
}

TEST(FmOperator, NativeFmStartsFromTheModulationAndPlays440ForABadFrequency) {
  const std::vector<double> c = {1.0, 0.0, 0.0, 0.8, 2.0, 0.0, 0.0};
  NativeFmSource s(48000.0f, 0.0, SourceLaw::LegacyPoint, nullptr);
  // 0.3 times the index of 2 is a shift of 0.6 radians, already heard in the first sample while
  // the phase is still 0.
  EXPECT_EQ(s.tick(std::vector<double>{1000.0, 0.0, 0.0, 0.3}, c), 0.8 * std::sin(0.6));
  EXPECT_EQ(s.phase, 1000.0 / 48000.0);
  // The binary64 source replaces a frequency that is not finite by 440 Hz and keeps running, where
  // the binary32 node holds its phase on a NaN. An infinity is replaced as well and not clamped to
  // the top frequency.
  for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    NativeFmSource t(48000.0f, 0.0, SourceLaw::LegacyPoint, nullptr);
    static_cast<void>(t.tick(std::vector<double>{bad, 0.0, 0.0, 0.0}, c));
    EXPECT_EQ(t.phase, 440.0 / 48000.0) << bad;
  }
  // Clamped both ways.
  NativeFmSource fast(48000.0f, 0.0, SourceLaw::LegacyPoint, nullptr);
  // A finite frequency is clamped instead: -1e6 Hz becomes -21600 Hz, and one step back from 0
  // lands on 0.55.
  static_cast<void>(fast.tick(std::vector<double>{-1e6, 0.0, 0.0, 0.0}, c));
  EXPECT_NEAR(fast.phase, 1.0 - 0.45, 1e-15);
}

TEST(FmOperator, NativeFmRunsOnlyThroughTheValidatedWideEntry) {
  const ProgramNode node =
      node_of(K::FmOperator{}, ControlPrecision::Binary64, fm_laws(FmArithmetic::Binary64, SourceLaw::LegacyPoint));
  NodeStorage storage = storage_of(node, ControlPrecision::Binary64);
  // Asserted first, so that the abort below is known to come from a native FM node and not from
  // some other kind of storage.
  ASSERT_EQ(storage.state.kind(), NodeStorageKind::NativeFm);
  EXPECT_DEATH(static_cast<void>(test::tick32(storage, in(440.0f), 1)), "native FM requires the validated wide entry");
  // The binary64 domain plays it: the first sample from phase 0 is sin(0).
  const std::vector<double> taps = test::tick64(storage, in(440.0f), 1);
  EXPECT_EQ(taps[0], 0.0);
  // The phase stands exactly one step on, so the aborted binary32 call left no trace: a death test
  // runs its statement in a child process.
  EXPECT_EQ(storage.state.boxed_as<NativeFmSource>().phase, 440.0 / 48000.0);
}

TEST(FmOperator, OnlyTheAllowedLawsBuild) {
  // Moment20 is refused outright, while Reconstructed20 is refused below only because the tables
  // pointer is null.
  EXPECT_DEATH(static_cast<void>(NativeFmSource(48000.0f, 0.0, SourceLaw::Moment20, nullptr)),
               "native FM does not grant Moment20");
  EXPECT_DEATH(static_cast<void>(NativeFmSource(48000.0f, 0.0, SourceLaw::Reconstructed20, nullptr)),
               "prepared native FM reconstruction plan");
  ProgramNode node = node_of(K::FmOperator{});
  node.laws.source_law = SourceLaw::Reconstructed20;
  // Planning succeeds without any tables; it is the build that aborts when the resources turn out
  // to be empty.
  const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
  ASSERT_TRUE(plan.has_value());
  EXPECT_DEATH(static_cast<void>(build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan)),
               "prepared reconstructed phase source plan");
  // Starts from a valid construction and changes the law alone, then calls build_node_state
  // directly, so the abort can only come from the builder's own check.
  NodeConstruction moment = plan->construction;
  moment.laws.source_law = SourceLaw::Moment20;
  const std::vector<float> values(7, 0.0f);
  EXPECT_DEATH(static_cast<void>(build_node_state(node, 48000.0, values, node.values, 1, NodeResources{}, moment)),
               "compiler restricts Moment20 to wavetables");
}

TEST(ReconstructedHistory, APushCleansItsLanesAndPrimesAllFrames) {
  // A request lists modulation, frequency, level and frame position. The level is held to 0..4
  // with NaN read as 1, the position to 0..1, a NaN modulation becomes 0 and a huge one stops at
  // 6.4e7, and the frequency follows the 440 Hz and 0.45-of-rate rules.
  const struct {
    const char* name;
    ReconstructedRequest request;
    double modulation, level, position, frequency;
  } cases[] = {
      {"level NaN", {0.0, 1000.0f, kNaN, 0.0f}, 0.0, 1.0, 0.0, 1000.0},
      {"frame position 3", {0.0, 1000.0f, 1.0f, 3.0f}, 0.0, 1.0, 1.0, 1000.0},
      {"level above range", {0.0, 1000.0f, 9.0f, -1.0f}, 0.0, 4.0, 0.0, 1000.0},
      {"modulation NaN, frequency NaN", {std::nan(""), kNaN, 0.5f, 0.5f}, 0.0, 0.5, 0.5, 440.0},
      {"huge modulation and frequency", {1e9, 1e6f, 0.5f, 0.5f}, 6.4e7, 0.5, 0.5, 21600.0},
  };
  for (const auto& c : cases) {
    ReconstructedHistory h;
    // A starting phase other than 0 shows that priming counts back from the history's own phase.
    h.phase = 0.1;
    const double increment = h.push(48000.0f, c.request);
    EXPECT_EQ(increment, c.frequency / 48000.0) << c.name;
    EXPECT_TRUE(h.primed);
    // The first push fills all the frames with the same cleaned values, and only their phases
    // differ. At 1000 Hz the increment is about 0.0208, so frame 18 stands near 0.079 and frame 0
    // at 0.1 - 0.396, wrapped to about 0.704.
    for (std::size_t k = 0; k < kReconstructedFrames; ++k) {
      const ReconstructedFrame& f = h.frames[k];
      EXPECT_EQ(f.phase_modulation, c.modulation) << c.name;
      EXPECT_EQ(f.level, c.level) << c.name;
      EXPECT_EQ(f.frame_position, c.position) << c.name;
      EXPECT_EQ(f.frequency, c.frequency) << c.name;
      EXPECT_EQ(f.increment, increment) << c.name;
      // As if running for 19 samples before the newest.
      EXPECT_EQ(f.phase, wrap_source_phase(0.1 - static_cast<double>(19 - k) * increment)) << c.name << " " << k;
    }
    // After a push the phase is already that of the next sample, one increment past the newest
    // frame.
    EXPECT_EQ(h.phase, wrap_source_phase(0.1 + increment)) << c.name;
  }
  // A primed history shifts: the newest frame starts at the phase before it.
  ReconstructedHistory h;
  static_cast<void>(h.push(48000.0f, {0.0, 1000.0f, 1.0f, 0.0f}));
  const double before = h.phase;
  static_cast<void>(h.push(48000.0f, {0.5, 2000.0f, 2.0f, 0.0f}));
  // The new frame takes the phase left by the first push, although its own frequency is 2000 Hz;
  // the higher frequency shows only in the phase after it.
  EXPECT_EQ(h.frames[19].phase, before);
  EXPECT_EQ(h.frames[19].level, 2.0);
  // The former newest frame has moved down one place and kept its level of 1, so later requests do
  // not rewrite the past.
  EXPECT_EQ(h.frames[18].level, 1.0);
}

// The output for the requests at a constant 1000 Hz is the same sine, of
// the level's amplitude, played nine samples late through the decimator: the
// decimator fed the ideal sub-samples gives it, nine samples earlier.
TEST(ReconstructedSource, AConstantToneSettlesToTheDelayedSine) {
  const SharedBlock<reconstruction::ReconstructionTables>& tables = test::fixture_tables();
  ReconstructedSource source(48000.0f, 0.0, tables);
  // Keeps its filter memory from one output sample to the next, so it must live outside the loop.
  reconstruction::DecimatorState reference{};
  constexpr std::size_t kSamples = 2048;
  std::vector<double> y(kSamples);
  std::vector<double> z(kSamples);
  for (std::size_t n = 0; n < kSamples; ++n) {
    y[n] = source.render({0.0, 1000.0f, 0.7f, 0.0f});
    std::array<double, 32> sub{};
    for (std::size_t k = 1; k <= 32; ++k) {
      // The 32 sub-samples divide the step from n - 1 to n and the last of them falls on n itself,
      // which fixes what a lag of zero means in the search below.
      const double t = static_cast<double>(n) - 1.0 + static_cast<double>(k) / 32.0;
      sub[k - 1] = 0.7 * std::sin(kTwoPi * 1000.0 * t / 48000.0);
    }
    z[n] = *reconstruction::decimate32(reference, tables->decimator, sub);
  }
  // By correlation over one period of lags: the best is nine.
  std::size_t best = 0;
  double best_sum = -1e300;
  // At 48 kHz a 1000 Hz tone repeats every 48 samples, so searching further would find the same
  // peak again.
  for (std::size_t lag = 0; lag < 48; ++lag) {
    double sum = 0.0;
    // Starting at 1024 skips the settling of both paths and also keeps n - lag from going below
    // zero.
    for (std::size_t n = 1024; n < kSamples; ++n) sum += y[n] * z[n - lag];
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  EXPECT_EQ(best, 9u);
  double worst = 0.0;
  double energy = 0.0;
  for (std::size_t n = 1024; n < kSamples; ++n) worst = std::max(worst, std::fabs(y[n] - z[n - 9]));
  // The mean square of a sine over whole periods is half its squared amplitude. 960 samples are 20
  // periods of 48, so sqrt(2 * energy / 960) gives the level of 0.7 without an error from a
  // cut-off period.
  for (std::size_t n = 1024; n < 1024 + 960; ++n) energy += y[n] * y[n];  // 20 periods
  EXPECT_LT(worst, 1e-5);
  EXPECT_NEAR(std::sqrt(2.0 * energy / 960.0), 0.7, 1e-4);
}

// A heavily modulated operator at a high pitch: the legacy law aliases its
// sidebands onto bins off the harmonic grid, the reconstructed law far less.
TEST(ReconstructedSource, AHeavilyModulatedOperatorAliasesLessThanTheLegacyOne) {
  constexpr std::size_t kN = 8192;
  constexpr std::size_t kBin = 700;  // 4101.6 Hz, coherent
  // Exactly 700 cycles fit into the 8192 samples, so the tone falls on one bin and does not leak
  // into others that would be counted as aliases.
  constexpr double kHz = 48000.0 * kBin / kN;
  // Each call builds new sources, so neither law inherits a phase or a history from the other
  // render.
  const auto render = [&](bool reconstructed) {
    SourceNode legacy = SourceNode::make(0.0f);
    ReconstructedSourceNode box(48000.0f, 0.0, test::fixture_tables());
    std::vector<double> out;
    for (std::size_t n = 0; n < kN + 512; ++n) {
      // The modulator at the carrier's frequency, index 4.
      const auto modulation = static_cast<float>(std::sin(kTwoPi * kHz * static_cast<double>(n) / 48000.0));
      const std::vector<float> inputs = in(static_cast<float>(kHz), modulation);
      const std::vector<float> cs = controls(0.8f, 4.0f);
      const float y = reconstructed ? box.tick(inputs, cs, 48000.0f) : legacy.tick(inputs, cs, 48000.0f);
      // The first 512 samples are left out so that the start of the reconstruction is not
      // measured.
      if (n >= 512) out.push_back(y);
    }
    return out;
  };
  const double legacy = test::tone_figure(render(false), kBin);
  const double reconstructed = test::tone_figure(render(true), kBin);
  std::printf("off-harmonic level below the fundamental: legacy %.1f dB, reconstructed %.1f dB\n", legacy,
              reconstructed);
  // The figure tells how far the unwanted bins lie below the fundamental, so larger is better; 20
  // dB means a tenth of the amplitude.
  EXPECT_GT(reconstructed, legacy + 20.0);
}

// Note start with the restart on, reset and twin copy, on every law.
TEST(FmOperator, RestartResetAndCopyOnEveryLaw) {
  const struct {
    FmArithmetic arithmetic;
    SourceLaw law;
  } cases[] = {{FmArithmetic::Original, SourceLaw::LegacyPoint},
               {FmArithmetic::Original, SourceLaw::Reconstructed20},
               {FmArithmetic::Binary64, SourceLaw::LegacyPoint},
               {FmArithmetic::Binary64, SourceLaw::Reconstructed20}};
  for (const auto& c : cases) {
    // The binary64 arithmetic needs its controls in binary64 too; the original arithmetic is kept
    // with binary32 controls.
    const ControlPrecision precision =
        c.arithmetic == FmArithmetic::Binary64 ? ControlPrecision::Binary64 : ControlPrecision::Binary32;
    const ProgramNode node = node_of(K::FmOperator{}, precision, fm_laws(c.arithmetic, c.law));
    NodeStorage played = storage_of(node, precision);
    NodeStorage fresh = storage_of(node, precision);
    NodeStorage twin = storage_of(node, precision);
    // All four laws are played through the wide entry, which takes binary32 nodes as well, so one
    // helper serves the whole table.
    const auto play = [&](NodeStorage& s, int samples) {
      std::vector<double> out(static_cast<std::size_t>(samples));
      for (double& y : out) y = test::tick64(s, in(523.0f, 0.2f), 1)[0];
      return out;
    };
    // Moves the phase, and with the reconstructed law the stored frames, well away from their
    // starting state before the copy.
    static_cast<void>(play(played, 300));
    copy_node(twin, played);
    // The outputs are compared exactly over 100 samples, so the copy has to carry the whole state
    // and not only the phase.
    EXPECT_EQ(play(twin, 100), play(played, 100)) << debug(c.law);
    reset_node(played);
    // Fresh has not been played until here, so a reset must bring back the state of a newly built
    // node.
    EXPECT_EQ(play(played, 100), play(fresh, 100)) << debug(c.law) << " reset";
    // Restart on: the note starts at the start phase, like a fresh node.
    ProgramNode restarting = node;
    // The values are binary32 or binary64 depending on the law, so a generic visitor writes the
    // same two controls in either type.
    std::visit(
        [](auto& values) {
          values[kSourceStartPhase] = 0.3f;
          values[kSourceRestart] = 1.0f;
        },
        restarting.values.values);
    NodeStorage restarted = storage_of(restarting, precision);
    NodeStorage again = storage_of(restarting, precision);
    static_cast<void>(play(restarted, 77));
    start_node(restarted, restarting);
    // Since the whole run has to match, a restart must also clear the reconstructed law's frames
    // and not only set the phase back to 0.3.
    EXPECT_EQ(play(restarted, 100), play(again, 100)) << debug(c.law) << " restart";
  }
}

// Wavetable inputs: 0..2 pitch, 3 phase modulation, 4 frame position offset;
// controls 3 level, 4 frame position, 7 phase modulation index.
TEST(WavetableNode, ThePointLawReadsTheBankAtThePhaseAndPosition) {
  const reconstruction::WavetableBank& bank = *test::two_frame_wavetable().bank;
  const struct {
    const char* name;
    float hz, modulation, position_offset, level, position, index;
  } cases[] = {
      {"sine frame", 220.0f, 0.0f, 0.0f, 0.7f, 0.0f, 1.0f},
      {"saw frame", 220.0f, 0.0f, 0.0f, 0.7f, 1.0f, 1.0f},
      {"between, offset and modulated", 1500.0f, 0.9f, 0.3f, 1.2f, 0.4f, 2.0f},
      {"backwards, clamped", -40000.0f, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f},
  };
  // The loop works out the phase and the table read on its own and asks for the same bits from the
  // node at every sample.
  for (const auto& c : cases) {
    WavetableSourceNode node = WavetableSourceNode::make(bank, 0.125f);
    const std::vector<float> inputs = {c.hz, 0.0f, 0.0f, c.modulation, c.position_offset};
    const std::vector<float> cs = {1.0f, 0.0f, 0.0f, c.level, c.position, 0.0f, 0.0f, c.index};
    // The read is given the clamped frequency, sign included, so both the phase step and the
    // band-limited lookup depend on it: -40000 Hz acts as -21600.
    const float f = std::clamp(c.hz, -21600.0f, 21600.0f);
    double phase = 0.125;
    for (int n = 0; n < 50; ++n) {
      // Index times modulation is in radians and the bank is read in cycles, hence the division by
      // 2 pi: 2 * 0.9 / 6.283 is about 0.286 of a cycle. It shifts the read only and never enters
      // the running phase.
      const double read = phase + static_cast<double>(c.index) * static_cast<double>(c.modulation) / kTwoPi;
      const float want =
          reconstruction::WavetableBank::read_band_limited(bank, read, c.position + c.position_offset, f, 48000.0f) *
          c.level;
      ASSERT_EQ(node.tick(inputs, cs, 48000.0f), want) << c.name << " " << n;
      phase = wrap_source_phase(phase + static_cast<double>(f) / 48000.0);
      ASSERT_EQ(node.phase, phase) << c.name;
    }
  }
  // A NaN frequency keeps the phase.
  WavetableSourceNode node = WavetableSourceNode::make(bank, 0.5f);
  // The value of the sample is ignored here; only the phase is of interest, as in the FM test with
  // a NaN frequency.
  static_cast<void>(node.tick(std::vector<float>{kNaN, 0.0f, 0.0f, 0.0f, 0.0f}, std::vector<float>(8, 1.0f), 48000.0f));
  EXPECT_EQ(node.phase, 0.5);
}

TEST(WavetableNode, OnlyThePointLawBuildsWithoutItsMomentSource) {
  const ProgramNode node = node_of(K::Wavetable{WavetableId{0}});
  const auto plan = plan_node_storage(node, 48000.0f, ControlPrecision::Binary32);
  ASSERT_TRUE(plan.has_value());
  // The plan itself is valid, but with empty resources there is no bank for the node to read, and
  // the build stops there.
  EXPECT_DEATH(static_cast<void>(build_node_storage(node, 48000.0, 1, node.values, NodeResources{}, *plan)),
               "prepared wavetable bank");
  NodeConstruction reconstructed = plan->construction;
  reconstructed.laws.source_law = SourceLaw::Reconstructed20;
  // One value for each of the eight wavetable controls, one more than the FM operator has.
  const std::vector<float> values(8, 0.0f);
  EXPECT_DEATH(
      static_cast<void>(build_node_state(node, 48000.0, values, node.values, 1, NodeResources{}, reconstructed)),
      "compiler restricts Reconstructed20 to FM");
  // Restart, reset and copy.
  ProgramNode restarting = node;
  // Restart on with a start phase of 0.25 gives the note start a definite place to return to, away
  // from the neutral 0.
  std::visit(
      [](auto& v) {
        v[kSourceStartPhase] = 0.25f;
        v[kSourceRestart] = 1.0f;
      },
      restarting.values.values);
  NodeStorage played = storage_of(restarting);
  NodeStorage fresh = storage_of(restarting);
  NodeStorage twin = storage_of(restarting);
  const auto play = [&](NodeStorage& s, int samples) {
    std::vector<float> out(static_cast<std::size_t>(samples));
    for (float& y : out) y = test::tick32(s, {330.0f, 0.0f, 0.0f, 0.1f, 0.2f}, 1)[0];
    return out;
  };
  static_cast<void>(play(played, 123));
  copy_node(twin, played);
  // Both continue from sample 123 with the same input, so any state the copy missed would make
  // them part.
  EXPECT_EQ(play(twin, 50), play(played, 50));
  start_node(played, restarting);
  EXPECT_EQ(play(played, 50), play(fresh, 50));
  reset_node(twin);
  NodeStorage other = storage_of(restarting);
  // The twin is reset in the middle of a note and must then match a node that was just built,
  // start phase included. A new node is needed because fresh has already been played.
  EXPECT_EQ(play(twin, 50), play(other, 50));
}

}  // namespace
}  // namespace tambrelo
