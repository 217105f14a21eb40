#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {
namespace {

// The binary32 0.45 (0x3EE66666).
constexpr float kBandShare = std::bit_cast<float>(std::uint32_t{0x3EE66666});

// floor(x) as an index: negative and NaN give 0, too large the largest. For
// the non-negative values that reach it, truncation is the floor; below 2^63
// the signed conversion is the fast one.
[[gnu::always_inline]] inline std::size_t floor_index(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x < 0x1p63) return static_cast<std::size_t>(static_cast<std::int64_t>(x));
  if (x >= 0x1p64) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// Sizes of frames and levels, exact in binary64 and binary32 as any count below 2^24 is.
[[gnu::always_inline]] inline double as_double(std::size_t n) noexcept {
  return n < (std::size_t{1} << 63) ? static_cast<double>(static_cast<std::int64_t>(n)) : static_cast<double>(n);
}

// fmod(phase, 1.0) plus 1 if negative. x − trunc(x) is exact, so it is the
// remainder itself; from 2^52 on every value is whole (infinities and NaN
// give NaN), and a zero takes the sign fmod gives it.
[[gnu::always_inline]] inline double reduce_phase(double phase) noexcept {
  double phi =
      std::fabs(phase) < 0x1p52 ? phase - static_cast<double>(static_cast<std::int64_t>(phase)) : phase - phase;
  if (phi == 0.0) phi = std::copysign(0.0, phase);
  return phi < 0.0 ? phi + 1.0 : phi;
}

[[gnu::always_inline]] inline float catmull_rom(std::span<const float> frame, double phase) noexcept {
  const std::size_t m = frame.size();
  TAMBRELO_INVARIANT(m != 0, "wavetable frame without samples");
  const double x = as_double(m) * phase;
  const std::size_t i = floor_index(x);
  const auto c = static_cast<float>(x - as_double(i));
  const std::size_t mask = m - 1;
  const float ym1 = frame[(i - 1) & mask];
  const float y0 = frame[i & mask];
  const float y1 = frame[(i + 1) & mask];
  const float y2 = frame[(i + 2) & mask];
  return ((((y0 - y1) * 3.0f + y2 - ym1) * c + (4.0f * y1 + (-5.0f * y0 + 2.0f * ym1) - y2)) * c + (y1 - ym1)) *
             (0.5f * c) +
         y0;
}

// The level at a reduced phase; a second frame equal to the first is read once.
[[gnu::always_inline]] inline float read_reduced(std::span<const std::span<const float>> frames, double phi,
                                                 float position) noexcept {
  const std::size_t n = frames.size();
  TAMBRELO_INVARIANT(n != 0, "wavetable level without frames");
  // Frames: the position in frame units, binary32 (never negative).
  const float p = std::min(1.0f, std::max(0.0f, position)) * static_cast<float>(as_double(n - 1));
  const std::size_t j = floor_index(static_cast<double>(p));
  TAMBRELO_INVARIANT(j < n, "wavetable level without frames");
  const std::size_t k = std::min(j + 1, n - 1);
  const float yj = catmull_rom(frames[j], phi);
  const float yk = k == j ? yj : catmull_rom(frames[k], phi);
  return yj + (yk - yj) * (p - static_cast<float>(as_double(j)));
}

// The harmonic count as binary32.
[[gnu::always_inline]] inline float harmonics_of(const WavetableLevel& level) noexcept {
  return level.harmonics < (std::uint64_t{1} << 63) ? static_cast<float>(static_cast<std::int64_t>(level.harmonics))
                                                    : static_cast<float>(level.harmonics);
}

}  // namespace

float WavetableLevel::read(std::span<const std::span<const float>> frames, double phase, float position) noexcept {
  return read_reduced(frames, reduce_phase(phase), position);
}

float WavetableBank::read_band_limited(const WavetableBank& bank, double phase, float position, float frequency,
                                       float sample_rate) noexcept {
  const std::size_t count = bank.levels.size();
  TAMBRELO_INVARIANT(count != 0, "wavetable bank without levels");
  const float limit = sample_rate * kBandShare;
  const float f = std::fabs(frequency);
  // The richest level under the limit, else the last.
  std::size_t i = 0;
  while (i + 1 < count && !(harmonics_of(bank.levels[i]) * f <= limit)) ++i;
  const double phi = reduce_phase(phase);
  const float v = read_reduced(bank.levels[i].frames, phi, position);
  if (i + 1 == count) return v;
  // The crossfade towards the next level over the level's own band.
  const float upper = limit / harmonics_of(bank.levels[i]);
  const float lower = i > 0 ? limit / harmonics_of(bank.levels[i - 1]) : upper * 0.5f;
  float mix = (f - lower) / (upper - lower);
  // A NaN passes.
  if (mix < 0.0f) mix = 0.0f;
  if (mix > 1.0f) mix = 1.0f;
  const float next = read_reduced(bank.levels[i + 1].frames, phi, position);
  return v + (next - v) * mix;
}

}  // namespace tambrelo::reconstruction
