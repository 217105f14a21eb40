#pragma once
// A waveform rendered as the sync node assembles it: each interval's four
// cubic B-spline contributions land on four neighbouring outputs.

#include <cmath>
#include <vector>

#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync::test {

// One unbroken segment per interval, from the phase at each interval's start
// and its rate (turns per interval); rates has three more entries than the
// output has samples.
inline std::vector<double> bspline_render(SyncShape shape, const std::vector<double>& rates, double width) {
  const CubicKernels k = bspline_kernels();
  std::vector<std::array<double, 4>> parts(rates.size());
  double phase = 0.0;
  for (std::size_t n = 0; n < rates.size(); ++n) {
    SyncInterval iv;
    iv.state = 0;
    iv.segment_count = 1;
    iv.segments[0] = {0.0, 1.0, phase, rates[n]};
    parts[n] = sync_wave_segment_value(width, 0.0, shape, iv, k);
    phase = std::fmod(phase + rates[n], 1.0);
  }
  std::vector<double> y(rates.size() - 3);
  for (std::size_t m = 0; m < y.size(); ++m) y[m] = parts[m][3] + parts[m + 1][2] + parts[m + 2][1] + parts[m + 3][0];
  return y;
}

}  // namespace tambrelo::sync::test
