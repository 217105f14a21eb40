#pragma once
// A compiled spectral bank: a sequence of spectra (frames), each a list of
// partials with their frequency ratio, amplitude and phase, in polar and in
// Cartesian form, and each partial's phase step to the next frame. Read
// only; shared by the program's voices.

#include <vector>

namespace tambrelo {

struct SpectralPartial {
  double x = 0.0;           // sine amplitude
  double y = 0.0;           // cosine amplitude
  double phase = 0.0;       // cycles
  double phase_step = 0.0;  // cycles to the next frame's phase, unwrapped
  float ratio = 1.0f;       // frequency ratio
  float magnitude = 0.0f;
  float phase_f32 = 0.0f;  // cycles
};

struct SpectralBank {
  std::vector<std::vector<SpectralPartial>> frames;
};

}  // namespace tambrelo
