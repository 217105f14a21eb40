#include <cmath>
#include <cstdint>

#include "tambrelo/base/saturating.hpp"
#include "tambrelo/dsp/sample_sinc/window.hpp"

namespace tambrelo::dsp {

namespace {

constexpr double kHugePosition = 0x1p63;
constexpr double kTruncationLimit = 0x1p53;

// Row o (or level r) for a position p in rows: the top is taken when p reaches
// it, truncation otherwise, and 0 for p <= 0 or NaN.
std::uint32_t row_below(double p, std::uint32_t top) noexcept {
  if (p >= static_cast<double>(top)) return top;
  if (p > 0.0) return static_cast<std::uint32_t>(p);
  return 0;
}

}  // namespace

double normalise_sinc_position(double position, std::size_t length, bool looping) noexcept {
  if (!std::isfinite(position) || std::fabs(position) < kHugePosition) return position;
  const double l = static_cast<double>(length);
  if (looping) {
    const double remainder = std::fmod(position, l);
    return remainder < 0.0 ? remainder + l : remainder;
  }
  return position < 0.0 ? -64.0 : l + 64.0;
}

SincAddressing sinc_address(double position, double rate) noexcept {
  // Integer part and fraction: floor only where truncation would be wrong
  // (zero, negative, huge or non-finite positions).
  std::int64_t integer_part = 0;
  double fraction = 0.0;
  if (position > 0.0 && position < kTruncationLimit) {
    integer_part = static_cast<std::int64_t>(position);
    fraction = position - static_cast<double>(integer_part);
  } else {
    const double whole = std::floor(position);
    integer_part = saturating_cast<std::int64_t>(whole);
    fraction = position - whole;
  }

  // Phase and level positions; std::max would pass a NaN rate through.
  const double phase = fraction * static_cast<double>(kSincPhases);
  const double r = std::isnan(rate) ? 1.0 : rate;
  const double above_one = (r > 1.0 ? r : 1.0) - 1.0;
  const double level = 32.0 * (above_one < 1.0 ? (above_one > 0.0 ? above_one : 0.0) : 1.0);

  const std::uint32_t o = row_below(phase, kSincPhases - 1);
  const std::uint32_t l = row_below(level, kSincLevels - 2);
  SincAddressing out;
  out.address.row = l * static_cast<std::uint32_t>(kSincPhaseRows) + o;
  out.address.phase_fraction = phase - static_cast<double>(o);
  out.address.level_fraction = level - static_cast<double>(l);
  out.integer_part = integer_part;
  return out;
}

}  // namespace tambrelo::dsp
