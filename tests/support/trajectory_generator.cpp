/*
 * Samples closed-form controls into trajectory nodes one output interval apart, with node 9 on the
 * output sample. steady_trajectory and sampled_trajectory measure time from node 9, and
 * seeded_trajectory feeds them random controls; note_trajectory and steady_sample_trajectory
 * measure it from the start of a note, so successive n give overlapping windows of one motion. No
 * phase is summed from node to node, so rounding does not build up along the window.
 */
#include "support/trajectory_generator.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace tambrelo::test {

using reconstruction::PhaseTrajectory;
using reconstruction::TrajectoryNode;

namespace {

// On a grid of 2^-32 turns, phase + t·advance is exact for phases below 2^21.
double on_grid(double turns) { return std::ldexp(std::nearbyint(std::ldexp(turns, 32)), -32); }

}  // namespace

PhaseTrajectory steady_trajectory(const TrajectoryControls& controls) {
  PhaseTrajectory trajectory;
  trajectory.linear_phase = true;
  // 440 Hz at 48 kHz becomes 39370534 steps of 2^-32 turns.
  trajectory.advance = on_grid(controls.frequency / controls.sample_rate);
  for (std::size_t k = 0; k < reconstruction::kTrajectoryNodes; ++k) {
    const double t = static_cast<double>(k) - 9.0;
    trajectory.nodes[k] = {on_grid(controls.phase) + t * trajectory.advance, controls.phase_offset, controls.amplitude,
                           controls.position, controls.frequency};
  }
  return trajectory;
}

PhaseTrajectory sampled_trajectory(TrajectoryShape shape, const TrajectoryControls& controls, double depth,
                                   double rate) {
  // A large phase is already in the controls, so both shapes are plain steady ones and ignore
  // depth and rate.
  if (shape == TrajectoryShape::Steady || shape == TrajectoryShape::LargePhase) return steady_trajectory(controls);
  PhaseTrajectory trajectory;
  trajectory.linear_phase = false;
  trajectory.advance = on_grid(controls.frequency / controls.sample_rate);
  const double f0 = controls.frequency;
  const double fs = controls.sample_rate;
  // Vibrato divides by w, so its rate must not be zero.
  const double w = 2.0 * std::numbers::pi * rate;  // radians per output interval
  for (std::size_t k = 0; k < reconstruction::kTrajectoryNodes; ++k) {
    const double t = static_cast<double>(k) - 9.0;
    // This is the steady node; each case below overrides only what its shape moves.
    TrajectoryNode node{controls.phase + t * f0 / fs, controls.phase_offset, controls.amplitude, controls.position, f0};
    switch (shape) {
      case TrajectoryShape::Vibrato:
        // f(t) = f0·(1 + depth·sin(w t)); the phase is its integral over t.
        node.frequency = f0 * (1.0 + depth * std::sin(w * t));
        // The 1 − cos term vanishes at t = 0, so node 9 keeps the phase of the controls.
        node.phase = controls.phase + (f0 * t + f0 * depth * (1.0 - std::cos(w * t)) / w) / fs;
        break;
      case TrajectoryShape::AmplitudeRamp:
        // t runs from −9 to 10, so the factor goes from 1 − 0.9·depth to 1 + depth.
        node.amplitude = controls.amplitude * (1.0 + depth * t / 10.0);
        trajectory.linear_phase = true;
        break;
      case TrajectoryShape::PositionSweep:
        node.position = std::fmin(1.0, std::fmax(0.0, controls.position + depth * t / 20.0));
        trajectory.linear_phase = true;
        break;
      case TrajectoryShape::FrequencySweep: {
        // f(t) = f0·2^(depth·t); phase = f0·(2^(depth·t) − 1) ÷ (depth·ln 2) ÷ fs.
        const double g = depth * std::numbers::ln2;
        node.frequency = f0 * std::exp2(depth * t);
        // expm1 keeps the digits that exp(x) − 1 would lose for small x. Depth must not be zero,
        // as g is a divisor.
        node.phase = controls.phase + f0 * std::expm1(g * t) / g / fs;
        break;
      }
      case TrajectoryShape::ModifiedNode:
        trajectory.linear_phase = true;
        if (k == 13) node.amplitude = controls.amplitude * (1.0 + depth);
        break;
      default: break;
    }
    trajectory.nodes[k] = node;
  }
  // The phases from the loop above use the unrounded f0/fs, which need not match the rounded
  // advance, so they are replaced.
  if (trajectory.linear_phase) {
    // Linear phase needs exact steps of `advance`.
    for (std::size_t k = 0; k < reconstruction::kTrajectoryNodes; ++k) {
      trajectory.nodes[k].phase = on_grid(controls.phase) + (static_cast<double>(k) - 9.0) * trajectory.advance;
    }
  }
  return trajectory;
}

PhaseTrajectory seeded_trajectory(TrajectoryShape shape, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TrajectoryControls controls;
  // The draw is uniform in octaves: 0.5 gives about 469 Hz, the geometric mean of 55 and 4000. The
  // order of the draws is part of what a seed means, so reordering them changes every seeded
  // trajectory.
  controls.frequency = 55.0 * std::exp2(unit(rng) * std::log2(4000.0 / 55.0));
  controls.amplitude = 4.0 * unit(rng);
  controls.position = unit(rng);
  controls.phase = unit(rng);
  // The added phase is 2^10 to 2^20 turns, which stays below the 2^21 limit of on_grid.
  if (shape == TrajectoryShape::LargePhase) controls.phase += std::ldexp(1.0, 10 + static_cast<int>(seed % 11));
  // The lower bounds keep depth and rate away from zero, where the sweep and the vibrato would
  // divide by it.
  const double depth = 0.001 + 0.05 * unit(rng);
  const double rate = 5.0 / 48000.0 + unit(rng) * 1e-3;
  return sampled_trajectory(shape, controls, depth, rate);
}

PhaseTrajectory note_trajectory(const NoteMotion& motion, double n) {
  PhaseTrajectory t;
  t.linear_phase = false;
  t.advance = motion.hz / motion.sample_rate;
  const double two_pi = 2.0 * std::numbers::pi;
  for (std::size_t k = 0; k < reconstruction::kTrajectoryNodes; ++k) {
    // Early samples reach back before the note: for n = 0, node 0 has m = −9 and a negative phase.
    const double m = n + static_cast<double>(k) - 9.0;  // samples since the note began
    TrajectoryNode& node = t.nodes[k];
    const double base = motion.hz / motion.sample_rate;  // turns per sample
    // A glide takes precedence, and the vibrato settings are then ignored.
    if (motion.octaves != 0.0) {
      // f = hz·2^(octaves·m/duration): phase = base·(2^(g m) − 1)/(g ln 2).
      const double g = motion.octaves / motion.duration * std::numbers::ln2;
      node.frequency = motion.hz * std::exp(g * m);
      node.phase = base * std::expm1(g * m) / g;
    } else {
      // f = hz·(1 + d·sin(w m)): phase = base·(m + d·(1 − cos(w m))/w).
      const double w = two_pi * motion.vibrato_hz / motion.sample_rate;
      const double d = motion.vibrato_depth;
      node.frequency = motion.hz * (1.0 + d * std::sin(w * m));
      // Without a vibrato rate w is zero, and the phase reduces to base·m.
      node.phase = base * (m + (w != 0.0 ? d * (1.0 - std::cos(w * m)) / w : 0.0));
    }
    const double tw = two_pi * motion.tremolo_hz / motion.sample_rate;
    node.amplitude = motion.amplitude * (1.0 - 0.5 * motion.tremolo_depth * (1.0 - std::cos(tw * m)));
    // The position holds its end values outside the ramp; duration must not be zero.
    const double along = std::fmin(1.0, std::fmax(0.0, m / motion.duration));
    node.position = motion.position + (motion.position_to - motion.position) * along;
  }
  return t;
}

// 440 Hz at 48 kHz becomes 2460658 steps of 2^-28 turns. That needs 22 bits, so products with
// sample counts up to 2^31 still fit the 53 bits of a double.
double grid_advance(double hz, double rate) { return std::ldexp(std::nearbyint(std::ldexp(hz / rate, 28)), -28); }

PhaseTrajectory steady_sample_trajectory(double advance, double amplitude, double position, double hz, double n) {
  PhaseTrajectory t;
  t.linear_phase = true;
  t.advance = advance;
  for (std::size_t k = 0; k < reconstruction::kTrajectoryNodes; ++k) {
    // hz is only recorded in the node; the phase follows advance alone, so the caller has to pass
    // a matching pair.
    t.nodes[k] = {(n + static_cast<double>(k) - 9.0) * advance, 0.0, amplitude, position, hz};
  }
  return t;
}

}  // namespace tambrelo::test
