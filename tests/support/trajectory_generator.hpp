#pragma once
// Trajectories of one output interval sampled from analytic controls, seeded:
// the phase integrates the frequency, so every node is what a source that
// followed those controls would have accumulated. For the trajectory,
// integration and moment-source tests and benchmarks.

#include <cstdint>

#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"

namespace tambrelo::test {

enum class TrajectoryShape : std::uint8_t {
  Steady,          // constant controls, linear phase
  Vibrato,         // sinusoidal frequency modulation
  AmplitudeRamp,   // amplitude moving linearly
  PositionSweep,   // position across frames
  FrequencySweep,  // exponential glide
  ModifiedNode,    // steady, one node's amplitude changed
  LargePhase,      // steady with a large integer phase
};

struct TrajectoryControls {
  double sample_rate = 48000.0;
  double frequency = 440.0;  // Hz at node 9
  double amplitude = 0.5;
  double position = 0.0;
  double phase = 0.0;  // turns at node 9
  double phase_offset = 0.0;
};

// Seeded random controls for that shape (frequency 55 Hz to 4 kHz, amplitude
// 0 to 4, random phases and positions), sampled into 20 nodes.
reconstruction::PhaseTrajectory seeded_trajectory(TrajectoryShape shape, std::uint64_t seed);

// The steady trajectory of those controls: linear phase on a grid of 2^-32
// turns, so every node is exactly node 9 + (k − 9) × advance.
reconstruction::PhaseTrajectory steady_trajectory(const TrajectoryControls& controls);

// The controls of `shape` sampled at nodes t = k − 9 (in output intervals).
reconstruction::PhaseTrajectory sampled_trajectory(TrajectoryShape shape, const TrajectoryControls& controls,
                                                   double depth, double rate);

// A note's advance on a grid of 2^-28 turns, so that node k of output sample
// n, (n + k − 9) × advance, is exact in binary64 far into the note.
double grid_advance(double hz, double rate);

// A note that moves from its first sample on: an exponential glide of
// `octaves` over `duration` samples, or a vibrato (a glide of 0 octaves), a
// tremolo, and a position ramp from `position` to `position_to` over
// `duration`. Phases integrate the frequency in closed form from phase 0.
struct NoteMotion {
  double sample_rate = 48000.0;
  double hz = 440.0;
  double amplitude = 0.5;
  double octaves = 0.0;        // the glide over `duration`
  double vibrato_depth = 0.0;  // of the frequency, 0.01 = 1 %
  double vibrato_hz = 0.0;
  double tremolo_depth = 0.0;  // 0.5: the amplitude swings between 50 % and 100 %
  double tremolo_hz = 0.0;
  double position = 0.0;
  double position_to = 0.0;
  double duration = 48000.0;  // samples
};

// The trajectory of output sample n of that note (node k at sample n + k − 9).
reconstruction::PhaseTrajectory note_trajectory(const NoteMotion& motion, double n);

// The trajectory of output sample n of a steady note that starts at phase 0.
reconstruction::PhaseTrajectory steady_sample_trajectory(double advance, double amplitude, double position, double hz,
                                                         double n);

}  // namespace tambrelo::test
