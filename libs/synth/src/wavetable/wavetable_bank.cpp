#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {
namespace {

// The binary32 0.45 (0x3EE66666).
constexpr float kBandShare = std::bit_cast<float>(std::uint32_t{0x3EE66666});

// floor(x) as an index: negative and NaN give 0, too large the largest.
std::size_t floor_index(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= 0x1p64) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

float catmull_rom(std::span<const float> frame, double phase) noexcept {
  const std::size_t m = frame.size();
  TAMBRELO_INVARIANT(m != 0, "wavetable frame without samples");
  const double x = static_cast<double>(m) * phase;
  const std::size_t i = floor_index(std::floor(x));
  const auto c = static_cast<float>(x - static_cast<double>(i));
  const std::size_t mask = m - 1;
  const float ym1 = frame[(i - 1) & mask];
  const float y0 = frame[i & mask];
  const float y1 = frame[(i + 1) & mask];
  const float y2 = frame[(i + 2) & mask];
  return ((((y0 - y1) * 3.0f + y2 - ym1) * c + (4.0f * y1 + (-5.0f * y0 + 2.0f * ym1) - y2)) * c + (y1 - ym1)) *
             (0.5f * c) +
         y0;
}

}  // namespace

float WavetableLevel::read(std::span<const std::span<const float>> frames, double phase, float position) noexcept {
  const std::size_t n = frames.size();
  TAMBRELO_INVARIANT(n != 0, "wavetable level without frames");
  // Frames: the position in frame units, binary32.
  const float p = std::min(1.0f, std::max(0.0f, position)) * static_cast<float>(n - 1);
  const std::size_t j = floor_index(std::floor(static_cast<double>(p)));
  TAMBRELO_INVARIANT(j < n, "wavetable level without frames");
  const std::size_t k = std::min(j + 1, n - 1);
  // Phase, binary64, in [0, 1].
  double phi = std::fmod(phase, 1.0);
  if (phi < 0.0) phi += 1.0;
  const float yj = catmull_rom(frames[j], phi);
  const float yk = catmull_rom(frames[k], phi);
  return yj + (yk - yj) * (p - static_cast<float>(j));
}

float WavetableBank::read_band_limited(const WavetableBank& bank, double phase, float position, float frequency,
                                       float sample_rate) noexcept {
  const std::size_t count = bank.levels.size();
  TAMBRELO_INVARIANT(count != 0, "wavetable bank without levels");
  const float limit = sample_rate * kBandShare;
  const float f = std::fabs(frequency);
  // The richest level under the limit, else the last.
  std::size_t i = 0;
  while (i + 1 < count && !(static_cast<float>(bank.levels[i].harmonics) * f <= limit)) ++i;
  const float v = WavetableLevel::read(bank.levels[i].frames, phase, position);
  if (i + 1 == count) return v;
  // The crossfade towards the next level over the level's own band.
  const float upper = limit / static_cast<float>(bank.levels[i].harmonics);
  const float lower = i > 0 ? limit / static_cast<float>(bank.levels[i - 1].harmonics) : upper * 0.5f;
  float mix = (f - lower) / (upper - lower);
  // A NaN passes.
  if (mix < 0.0f) mix = 0.0f;
  if (mix > 1.0f) mix = 1.0f;
  const float next = WavetableLevel::read(bank.levels[i + 1].frames, phase, position);
  return v + (next - v) * mix;
}

}  // namespace tambrelo::reconstruction
