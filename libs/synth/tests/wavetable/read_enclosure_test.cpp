// Enclosures of the wavetable oscillator over ranges: the trajectory's
// channels over a time range, and the band-limited read over ranges of phase,
// position and frequency, against exact rationals and MPFR.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "../phase_reconstruction/trajectory_check.hpp"
#include "support/enclosure_expect.hpp"
#include "support/trajectory_generator.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/wavetable/read_enclosure.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::test::same_bits;
using tambrelo::test::MpReal;

using test_trajectory::kTwoPi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using test_trajectory::Q;

// Compares in rationals, where a finite binary64 end converts exactly, so the test itself adds no
// rounding. Both ends count as inside.
bool holds(Enclosure e, mpq_ptr v) {
  Q lo(e.lower);
  Q hi(e.upper);
  return mpq_cmp(lo.get(), v) <= 0 && mpq_cmp(v, hi.get()) <= 0;
}

// The exact interpolant of channel c through the 20 nodes (at t = k − 9), at t.
void lagrange(const PhaseTrajectory& trajectory, std::size_t c, double t, mpq_ptr out) {
  // Sums the Lagrange basis: each node's value is multiplied by (t − t_m) / (t_j − t_m) for the
  // other 19 nodes. Since node m sits at m − 9, the interval [0, 1] runs from node 9 to node 10.
  // The out argument is the running sum, so it must not share storage with the inputs.
  mpq_set_ui(out, 0, 1);
  Q time(t);
  Q term;
  Q factor;
  for (std::size_t j = 0; j < kTrajectoryNodes; ++j) {
    mpq_set_d(term.get(), trajectory.nodes[j].channel(c));
    for (std::size_t m = 0; m < kTrajectoryNodes; ++m) {
      if (m == j) continue;
      mpq_set_d(factor.get(), static_cast<double>(m) - 9.0);
      mpq_sub(factor.get(), time.get(), factor.get());
      mpq_mul(term.get(), term.get(), factor.get());
      // The node times differ by j − m because the offset of 9 cancels. Both indices become signed
      // before the subtraction, which would wrap for j < m otherwise, and skipping m == j keeps
      // the divisor nonzero.
      mpq_set_si(factor.get(), static_cast<long>(j) - static_cast<long>(m), 1);
      mpq_div(term.get(), term.get(), factor.get());
    }
    mpq_add(out, out, term.get());
  }
}

// The phase in turns at t, the offset converted with the binary64 2π.
void exact_phase(const PhaseTrajectory& trajectory, double t, mpq_ptr out) {
  // A linear phase is read from one node and the advance alone, while the offset below is
  // interpolated in both cases.
  if (trajectory.linear_phase) {
    Q a(trajectory.advance);
    Q time(t);
    mpq_mul(a.get(), a.get(), time.get());
    mpq_set_d(out, trajectory.nodes[kIntervalStartNode].phase);
    mpq_add(out, out, a.get());
  } else {
    lagrange(trajectory, 0, t, out);
  }
  Q offset;
  lagrange(trajectory, 1, t, offset.get());
  // The divisor is the rounded 2π as an exact rational. A more precise π would move the reference
  // by the constant's own rounding error, enough to matter against enclosures only a few steps
  // wide.
  Q two_pi(kTwoPi);
  mpq_div(offset.get(), offset.get(), two_pi.get());
  mpq_add(out, out, offset.get());
}

PhaseTrajectory constant_trajectory(double phase, double offset, double amplitude, double position, double hz) {
  PhaseTrajectory t;
  // The values fill the node in channel order: 0 phase in turns, 1 offset in radians, 2 amplitude,
  // 3 position, 4 frequency. The lagrange calls in these tests rely on those numbers.
  for (TrajectoryNode& node : t.nodes) node = {phase, offset, amplitude, position, hz};
  return t;
}

TEST(HistoryHull, ConstantChannelsComeBackAsPointsWithTheOffsetInTurns) {
  const PhaseTrajectory t = constant_trajectory(0.3125, 1.5, 0.75, 0.4, 440.0);
  for (const Enclosure time : {Enclosure{0.0, 1.0}, Enclosure{0.25, 0.25}, Enclosure{0.5, 0.75}}) {
    const HistoryHull h = history_hull(t, time);
    // The interpolant of equal nodes is that same value, so these channels must come back bit for
    // bit, with no widening from the interpolation arithmetic.
    EXPECT_TRUE(same_bits(h.amplitude, {0.75, 0.75}));
    EXPECT_TRUE(same_bits(h.position, {0.4, 0.4}));
    EXPECT_TRUE(same_bits(h.frequency, {440.0, 440.0}));
    Q want(0.3125);
    Q offset(1.5);
    Q two_pi(kTwoPi);
    mpq_div(offset.get(), offset.get(), two_pi.get());
    mpq_add(want.get(), want.get(), offset.get());
    // The phase cannot be a point: 0.3125 + 1.5 / 2π is about 0.5512 and has no exact binary64
    // value. The test asks that the exact sum be held and that the width stay below 1e-15, roughly
    // nine steps at that size.
    EXPECT_TRUE(holds(h.phase, want.get()));
    EXPECT_LT(h.phase.upper - h.phase.lower, 1e-15);
  }
}

TEST(HistoryHull, ALinearPhaseIsNodeNinePlusTheAdvanceWhateverTheOtherNodesHold) {
  const double a = 0.0123;
  PhaseTrajectory t = constant_trajectory(0.0, 0.5, 1.0, 0.0, 590.4);
  t.linear_phase = true;
  t.advance = a;
  t.nodes[kIntervalStartNode].phase = 7.25;
  PhaseTrajectory scrambled = t;
  for (std::size_t k = 0; k < kTrajectoryNodes; ++k) {
    // The other nodes get phases thousands of turns apart. If any of them entered the linear case,
    // the bitwise comparison below would fail.
    if (k != kIntervalStartNode) scrambled.nodes[k].phase = 1e3 * static_cast<double>(k) - 123.0;
  }
  const HistoryHull h = history_hull(t, {0.0, 1.0});
  EXPECT_TRUE(same_bits(h.phase, history_hull(scrambled, {0.0, 1.0}).phase));
  // [p, p + a] plus 0.5 / 2π, and no wider than a few steps beyond it.
  for (const double at : {0.0, 1.0}) {
    // The phase is linear in time and the offset is constant here, so the two ends of the interval
    // are its extremes.
    Q want;
    exact_phase(t, at, want.get());
    EXPECT_TRUE(holds(h.phase, want.get())) << at;
  }
  // Near 7.33 turns one binary64 step is about 8.9e-16, so the slack of 1e-14 allows about eleven
  // steps beyond the advance.
  EXPECT_LT(h.phase.upper - h.phase.lower, a + 1e-14);
}

// Moving trajectories: at random times of random ranges every channel's
// enclosure holds the exact interpolant.
TEST(HistoryHull, MovingTrajectoriesHoldTheExactInterpolantAtRandomTimes) {
  using tambrelo::test::TrajectoryShape;
  std::mt19937_64 rng(0x51ab);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const TrajectoryShape shape :
       {TrajectoryShape::Vibrato, TrajectoryShape::AmplitudeRamp, TrajectoryShape::PositionSweep,
        TrajectoryShape::FrequencySweep, TrajectoryShape::ModifiedNode}) {
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
      PhaseTrajectory t = tambrelo::test::seeded_trajectory(shape, seed * 31 + 5);
      // A moving offset too, so that channel 1 is interpolated as well.
      if (seed % 2 == 1) {
        // A ramp of 0.01 radians per node moves the offset from about 0.09 to 0.10 over the
        // interval. Even seeds keep the offsets the generator made.
        for (std::size_t k = 0; k < kTrajectoryNodes; ++k) t.nodes[k].phase_offset = 0.01 * static_cast<double>(k);
      }
      for (int round = 0; round < 4; ++round) {
        double b = unit(rng);
        // Round 0 is a point range, where all four samples fall on the same time; later rounds
        // draw a second end and order the two.
        double e = round == 0 ? b : unit(rng);
        if (b > e) std::swap(b, e);
        const HistoryHull h = history_hull(t, {b, e});
        for (int sample = 0; sample < 4; ++sample) {
          // The first two samples are the ends themselves, where an enclosure that is too narrow
          // shows first on a monotone channel.
          const double at = sample == 0 ? b : sample == 1 ? e : b + (e - b) * unit(rng);
          SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << " seed " << seed << " t " << at);
          Q v;
          exact_phase(t, at, v.get());
          EXPECT_TRUE(holds(h.phase, v.get()));
          lagrange(t, 2, at, v.get());
          EXPECT_TRUE(holds(h.amplitude, v.get()));
          lagrange(t, 3, at, v.get());
          EXPECT_TRUE(holds(h.position, v.get()));
          lagrange(t, 4, at, v.get());
          EXPECT_TRUE(holds(h.frequency, v.get()));
        }
      }
    }
  }
}

// The point read's law on the reference waveform (the cells), with the
// binary64 band limit: the first level whose harmonics × f stay within it,
// faded toward the next by clamp((f − lower) / (upper − lower), 0, 1).
void read_law(const MipTable& table, double rate, double phase, double position, double hz, mpfr_ptr out) {
  // At 48 kHz the limit is 21600 Hz, so a level of 64 harmonics is alias-free up to 337.5 Hz.
  const double m = 0.45 * rate;
  const double f = std::fabs(hz);
  const std::size_t levels = table.levels.size();
  // When no level fits under the limit the last one is read, and the early return below leaves it
  // unfaded.
  std::size_t level = levels - 1;
  for (std::size_t i = 0; i < levels; ++i) {
    // Equality still selects the level: at 337.5 Hz the 64-harmonic level is chosen with a full
    // fade, which gives the same value as the next level alone. Stopping at the first match relies
    // on the harmonics falling from level to level.
    if (static_cast<double>(table.levels[i].harmonics) * f <= m) {
      level = i;
      break;
    }
  }
  MpReal theta(phase, tambrelo::test::kOracleBits);
  const auto frame_law = [&](std::size_t l, mpfr_ptr v) {
    const std::size_t frames = table.levels[l].frames.size();
    // The position is clamped before scaling, so the truncated index stays in range. At position 1
    // both indices are the last frame and the difference is zero; a single-frame table takes that
    // path for any position.
    MpReal x(std::min(1.0, std::max(0.0, position)), tambrelo::test::kOracleBits);
    mpfr_mul_ui(x.get(), x.get(), frames - 1, MPFR_RNDN);
    const auto j = static_cast<std::size_t>(mpfr_get_ui(x.get(), MPFR_RNDD));
    const std::size_t k = std::min(j + 1, frames - 1);
    MpReal a(tambrelo::test::kOracleBits), b(tambrelo::test::kOracleBits);
    tambrelo::test::cells_value(a.get(), table.source->views(l)[j].cells, theta.get());
    tambrelo::test::cells_value(b.get(), table.source->views(l)[k].cells, theta.get());
    mpfr_sub(b.get(), b.get(), a.get(), MPFR_RNDN);
    mpfr_sub_ui(x.get(), x.get(), j, MPFR_RNDN);
    // Forms a + (b − a)·fraction, where x has been reduced to its distance past frame j.
    mpfr_fma(v, b.get(), x.get(), a.get(), MPFR_RNDN);
  };
  frame_law(level, out);
  if (level + 1 == levels) return;
  const double upper = m / static_cast<double>(table.levels[level].harmonics);
  // The fade starts where the previous level stops being alias-free; level 0 has no previous level
  // and starts at half its own limit. For the saw at 48 kHz, level 0 fades over 168.75 to 337.5 Hz
  // and level 1 over 337.5 to 675 Hz.
  const double lower = level == 0 ? upper * 0.5 : m / static_cast<double>(table.levels[level - 1].harmonics);
  MpReal mix(f, tambrelo::test::kOracleBits), next(tambrelo::test::kOracleBits);
  mpfr_sub_d(mix.get(), mix.get(), lower, MPFR_RNDN);
  mpfr_div_d(mix.get(), mix.get(), upper - lower, MPFR_RNDN);
  // Below level 0's start the mix is negative, as at 100 Hz in the saw, where it is about −0.41,
  // and must count as no fade.
  if (mpfr_cmp_ui(mix.get(), 0) < 0) mpfr_set_ui(mix.get(), 0, MPFR_RNDN);
  if (mpfr_cmp_ui(mix.get(), 1) > 0) mpfr_set_ui(mix.get(), 1, MPFR_RNDN);
  frame_law(level + 1, next.get());
  // The next level's value is replaced by its difference from the current one, which the fused
  // step scales by the mix and adds to out.
  mpfr_sub(next.get(), next.get(), out, MPFR_RNDN);
  mpfr_fma(out, next.get(), mix.get(), out, MPFR_RNDN);
}

// Random ranges of phase (narrow and wide), position and frequency (from
// inside one band to across every crossfade): the enclosure holds the law at
// their ends and at random points inside.
TEST(BandLimitedReadEnclosure, HoldsThePointReadLawAtRandomPointsOfItsRanges) {
  struct Table {
    const char* what;
    test_tables::BuiltWavetable built;
  };
  // The saw has one frame and exercises the levels; the morph has five and brings in the blend
  // between frames as well.
  const Table tables[] = {{"saw", test_tables::build(test_tables::saw())},
                          {"morph", test_tables::build(test_tables::morph())}};
  std::mt19937_64 rng(0x7eb1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Table& t : tables) {
    const MipTable& table = *t.built.geometry.table;
    const double rate = t.built.geometry.sample_rate;
    int enclosed = 0;
    for (int round = 0; round < 120; ++round) {
      const double phase0 = 8.0 * unit(rng) - 4.0;
      // Every third round allows up to 0.3 turn of phase; the others stay within a thousandth of a
      // turn.
      const double phase_width = round % 3 == 0 ? 0.3 * unit(rng) : 1e-3 * unit(rng);
      double p0 = unit(rng);
      // Every fourth round holds the position to a point.
      double p1 = round % 4 == 0 ? p0 : unit(rng);
      if (p0 > p1) std::swap(p0, p1);
      // Log-uniform from 20 Hz to 20 kHz. Even rounds widen the range by at most a fifth, odd ones
      // by up to three octaves, so it can span several levels.
      const double f0 = 20.0 * std::pow(1000.0, unit(rng));
      const double f1 = f0 * (round % 2 == 0 ? 1.0 + 0.2 * unit(rng) : std::pow(8.0, unit(rng)));
      const Enclosure phase{phase0, phase0 + phase_width};
      const Enclosure position{p0, p1};
      const Enclosure frequency{f0, f1};
      const std::optional<Enclosure> read = band_limited_read_enclosure(table, phase, position, frequency, rate);
      ASSERT_TRUE(read) << t.what << " round " << round;
      ++enclosed;
      for (int sample = 0; sample < 6; ++sample) {
        const auto pick = [&](Enclosure e) {
          // Sample 0 takes all three lower ends and sample 1 all three upper ends; the rest draw
          // each coordinate independently.
          return sample < 2 ? (sample == 0 ? e.lower : e.upper) : e.lower + (e.upper - e.lower) * unit(rng);
        };
        const double at_phase = pick(phase);
        const double at_position = pick(position);
        const double at_frequency = pick(frequency);
        MpReal law(tambrelo::test::kOracleBits);
        read_law(table, rate, at_phase, at_position, at_frequency, law.get());
        EXPECT_TRUE(tambrelo::test::holds(*read, law.get()))
            << t.what << " round " << round << " phase " << at_phase << " position " << at_position << " hz "
            << at_frequency << ": [" << read->lower << ", " << read->upper << "] law "
            << mpfr_get_d(law.get(), MPFR_RNDN);
      }
    }
    EXPECT_EQ(enclosed, 120);
  }
}

// A hand-made table whose levels are constants 1, 10 and 100 (one frame each,
// harmonics 4, 2, 1), so the result shows which levels were read and how far
// the fade went; and one level of four frames 0, 1, 2, 3.
MipTable constant_levels(const std::vector<std::vector<double>>& levels, const std::vector<std::uint64_t>& harmonics) {
  // Each cell holds v as its constant term and zeros elsewhere, so the frame reads v at any phase.
  // The grids and stored hulls are parallel to the levels and must grow with them, and harmonics
  // needs an entry for each level. The source is not set, so read_law, which reads the cells
  // through it, cannot be used on these tables.
  MipTable table;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    MipLevel& level = table.levels.emplace_back();
    level.harmonics = harmonics[l];
    dsp::FrameGrid& grid = table.frame_grids.emplace_back();
    std::vector<Enclosure>& hulls = table.stored_hulls.emplace_back();
    for (const double v : levels[l]) {
      level.frames.emplace_back();
      grid.frames.push_back(std::vector<dsp::FrameCell>(8, dsp::FrameCell{{v, 0, 0, 0, 0, 0, 0, 0}}));
      hulls.push_back({v, v});
    }
  }
  return table;
}

TEST(BandLimitedReadEnclosure, LevelsFadesAndFramesItReads) {
  const MipTable levels = constant_levels({{1.0}, {10.0}, {100.0}}, {4, 2, 1});
  const MipTable frames = constant_levels({{0.0, 1.0, 2.0, 3.0}}, {1});
  // Rate 1000: band limit 450; level 0 alias-free to 112.5 Hz, fading from
  // 56.25; level 1 to 225 from 112.5; level 2 beyond.
  const double rate = 1000.0;
  const Enclosure phase{0.1, 0.2};
  // Level 0 fades toward level 1 as 1 + 9τ. At 60 Hz τ is 3.75 / 56.25, which gives 1.6; at 100 Hz
  // it is 43.75 / 56.25, which gives 8.
  constexpr double kFade60 = 1.0 + 9.0 * (60.0 - 56.25) / 56.25;
  constexpr double kFade100 = 1.0 + 9.0 * (100.0 - 56.25) / 56.25;
  struct Case {
    const char* what;
    const MipTable& table;
    Enclosure position;
    Enclosure frequency;
    double lowest;  // the result lies within [lowest, highest] and reaches both within 1e-12
    double highest;
  };
  const Case cases[] = {
      {"below level 0's fade: level 0 alone", levels, {0.0, 0.0}, {10.0, 50.0}, 1.0, 1.0},
      {"inside level 0's fade: toward level 1 by τ", levels, {0.0, 0.0}, {60.0, 100.0}, kFade60, kFade100},
      {"across 0, the magnitude [0, 100]", levels, {0.0, 0.0}, {-100.0, 30.0}, 1.0, kFade100},
      {"a negative range reads its magnitude", levels, {0.0, 0.0}, {-50.0, -10.0}, 1.0, 1.0},
      {"beyond every limit: the last level unfaded", levels, {0.0, 0.0}, {500.0, 9000.0}, 100.0, 100.0},
      {"from level 0 to the last level", levels, {0.0, 0.0}, {10.0, 9000.0}, 1.0, 100.0},
      {"inside one frame gap: two frames", frames, {0.4, 0.6}, {1.0, 1.0}, 1.2, 1.8},
      {"all positions: every frame", frames, {0.0, 1.0}, {1.0, 1.0}, 0.0, 3.0},
      {"positions clamp into [0, 1]", frames, {-3.0, 7.0}, {1.0, 1.0}, 0.0, 3.0},
      {"on a frame point", frames, {1.0 / 3.0, 1.0 / 3.0}, {1.0, 1.0}, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    const std::optional<Enclosure> read = band_limited_read_enclosure(c.table, phase, c.position, c.frequency, rate);
    ASSERT_TRUE(read) << c.what;
    // Each end is bounded on both sides: the result must cover the expected range, and may not
    // exceed it by more than 1e-12, so an enclosure that is merely wide fails.
    EXPECT_LE(read->lower, c.lowest + 1e-12) << c.what;
    EXPECT_GE(read->lower, c.lowest - 1e-12) << c.what;
    EXPECT_LE(read->upper, c.highest + 1e-12) << c.what;
    EXPECT_GE(read->upper, c.highest - 1e-12) << c.what;
  }
  // A range across 0 is the range [0, max(|lower|, |upper|)].
  EXPECT_TRUE(same_bits(*band_limited_read_enclosure(levels, phase, {0, 0}, {-100.0, 30.0}, rate),
                        *band_limited_read_enclosure(levels, phase, {0, 0}, {0.0, 100.0}, rate)));
}

TEST(BandLimitedReadEnclosure, UnusableRangesOrRatesGiveNothing) {
  const MipTable table = constant_levels({{1.0}, {10.0}}, {2, 1});
  const Enclosure ok{0.1, 0.2};
  struct Case {
    const char* what;
    Enclosure phase;
    Enclosure position;
    Enclosure frequency;
    double rate;
  };
  // Each case spoils one argument and leaves the rest usable, so a refusal can come only from the
  // one it names.
  const Case cases[] = {
      {"rate 0", ok, ok, ok, 0.0},
      {"negative rate", ok, ok, ok, -48000.0},
      {"NaN rate", ok, ok, ok, nan},
      {"infinite rate", ok, ok, ok, inf},
      {"infinite phase end", {0.0, inf}, ok, ok, 48000.0},
      {"NaN position end", ok, {nan, 0.5}, ok, 48000.0},
      {"infinite frequency end", ok, ok, {-inf, 10.0}, 48000.0},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(band_limited_read_enclosure(table, c.phase, c.position, c.frequency, c.rate)) << c.what;
  }
  EXPECT_FALSE(band_limited_read_enclosure(MipTable{}, ok, ok, ok, 48000.0)) << "no levels";
  // A stored hull that is not finite, read where the grid gives nothing.
  MipTable open = table;
  // At 0.1 to 0.2 Hz only level 0 is read, since its fade starts at 5400 Hz, and that level has a
  // single frame. The replaced hull is therefore the one this read depends on, with a phase range
  // of 50 turns.
  open.stored_hulls[0][0] = {-inf, inf};
  EXPECT_FALSE(band_limited_read_enclosure(open, {0.0, 50.0}, ok, ok, 48000.0)) << "an infinite hull";
}

}  // namespace
}  // namespace tambrelo::reconstruction
