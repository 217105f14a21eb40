#pragma once
// Steady notes rendered through the road of one output sample: the phase
// kept exact in binary64 (the advance on a grid of 2^-28 turns, so node k of
// sample n is exactly (n + k − 9) × advance), and every sample inside its
// proven enclosure.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/sample_road.hpp"
#include "support/trajectory_generator.hpp"

namespace tambrelo::reconstruction::test_waveform {

inline double on_grid(double hz, double rate = 48000.0) { return tambrelo::test::grid_advance(hz, rate); }

inline PhaseTrajectory steady_sample(double advance, double amplitude, double position, double hz, double n) {
  return tambrelo::test::steady_sample_trajectory(advance, amplitude, position, hz, n);
}

struct Render {
  std::vector<double> samples;
  std::size_t failures = 0;
  std::size_t widest = 0;      // the sample with the widest enclosure
  double widest_radius = 0.0;  // its half-width
};

inline Render render_note(const WavetableGeometry& geometry, double hz, double amplitude, double position,
                          std::size_t count, double rate = 48000.0) {
  tambrelo::test::SampleRoad road(geometry, *IntegrationSettings::make({3.75e-7, 0.25, 4096, 4096, 64, 32}));
  const double advance = on_grid(hz, rate);
  Render out;
  out.samples.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto outcome = road.render(steady_sample(advance, amplitude, position, hz, static_cast<double>(n)));
    const auto* sample = std::get_if<tambrelo::test::RoadSample>(&outcome);
    if (sample == nullptr) {
      ++out.failures;
      out.samples.push_back(0.0);
      continue;
    }
    out.samples.push_back(sample->value);
    const double radius = 0.5 * (sample->bounds.upper - sample->bounds.lower);
    if (radius > out.widest_radius) {
      out.widest_radius = radius;
      out.widest = n;
    }
  }
  return out;
}

}  // namespace tambrelo::reconstruction::test_waveform
