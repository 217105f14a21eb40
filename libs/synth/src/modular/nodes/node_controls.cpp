/*
 * Builds and steps the smoothers that move a node's controls toward their targets, in binary32,
 * binary64 or scaled double-double form. Bit masks record which smoothers still move: the first 64
 * in active, later ones in active_words, with one summary bit per extra word. The advance methods
 * visit set bits, store the new value and clear the bit once a step changes nothing. A settled
 * smoother is therefore not looked at again until its bit is set, which a new target requires.
 */
#include "tambrelo/synth/modular/nodes/node_controls.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

namespace {

constexpr double kLargestBinary32 = 3.4028234663852886e38;
constexpr double kUnscale = 0x1p-512;

// The bound leaves ample room for the factor 2^512: a target near 2^128 becomes about 2^640, still
// finite in binary64.
bool snappable(double target) noexcept { return std::isfinite(target) && std::abs(target) <= kLargestBinary32; }

// Calls visit with the index of each marked smoother and clears its mark when visit returns true.
// The loops walk copies of the masks, so clearing bits on the way does not disturb them. One
// summary word limits the extra mask words to 64.
template <class Visit>
void for_each_active(NodeControls& c, Visit&& visit) noexcept {
  std::uint64_t bits = c.active;
  while (bits != 0) {
    const int b = std::countr_zero(bits);
    bits &= bits - 1;
    if (visit(static_cast<std::size_t>(b))) c.active &= ~(std::uint64_t{1} << b);
  }
  std::uint64_t words = c.active_summary;
  while (words != 0) {
    const int m = std::countr_zero(words);
    words &= words - 1;
    std::uint64_t& word = c.active_words[static_cast<std::size_t>(m)];
    std::uint64_t wbits = word;
    while (wbits != 0) {
      const int b = std::countr_zero(wbits);
      wbits &= wbits - 1;
      // Extra words start at index 64: word m = 1, bit b = 2 is smoother 64 * 2 + 2 = 130.
      if (visit(64 * (static_cast<std::size_t>(m) + 1) + static_cast<std::size_t>(b))) {
        word &= ~(std::uint64_t{1} << b);
      }
    }
    if (word == 0) c.active_summary &= ~(std::uint64_t{1} << m);
  }
}

// Steps smoother i, writes its value with `write`, says whether it settled.
template <class Rows, class Write>
bool step_and_write(Rows& rows, std::size_t i, Write&& write) noexcept {
  auto& row = rows[i];
  const auto before = row;
  const auto value = step_smoother(row);
  write(i, value);
  // Comparing bytes rather than values lets a row stuck at the same NaN count as settled; with ==
  // it would stay active for good.
  return std::bit_cast<std::array<std::uint8_t, sizeof(row)>>(before) ==
         std::bit_cast<std::array<std::uint8_t, sizeof(row)>>(row);
}

// Shifting a 64-bit word by 64 is undefined, hence the separate case; low_bits(3) is 7.
std::uint64_t low_bits(std::size_t n) noexcept { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Extra mask word k of n smoothers, all active.
std::uint64_t mask_word(std::size_t k, std::size_t n) noexcept {
  // With 150 smoothers, word 0 covers 64 to 127 and is full, word 1 starts at 128 and has its low
  // 22 bits set, and word 2 is zero.
  const std::size_t first = 64 * (k + 1);
  return n > first ? low_bits(n - first) : 0;
}

double authored(const ParameterValues& values, std::size_t i) noexcept { return values.at(i).wide(); }

}  // namespace

// Moves a fixed fraction of the remaining distance: from 0 toward 1 at coefficient 0.25 the values
// are 0.25, then 0.4375.
float step_smoother(Smoother32& s) noexcept {
  s.current = (s.target - s.current) * s.coefficient + s.current;
  return s.current;
}

double step_smoother(Smoother64& s) noexcept {
  if (s.coefficient == 1.0) {
    s.current = s.target;
  } else if (const double d = s.target - s.current; std::isfinite(d)) {
    s.current = s.current + s.coefficient * d;
  } else {
    // Reached when the difference is not finite. Target 1.5e308 and current -1.5e308 overflow when
    // subtracted, but weighting each first keeps both terms finite.
    s.current = s.target * s.coefficient + (1.0 - s.coefficient) * s.current;
  }
  return s.current;
}

double scaled_value(const ScaledSmoother& s) noexcept {
  // Above this limit the unscaled result is a normal number, so multiplying hi by 2^-512 is exact.
  // Smaller results may round, and then lo has to take part in that rounding.
  if (std::abs(s.hi) > 0x1p-510) return s.hi * kUnscale;
  return dd_to_binary64({s.hi, s.lo});
}

// hi and lo together hold the value times 2^512, which keeps very small values clear of the
// subnormal range while they are stepped. The return value is unscaled.
double step_smoother(ScaledSmoother& s) noexcept {
  if (s.coefficient == 1.0) {
    if (snappable(s.target)) {
      s.hi = s.target * kDoubleDoubleScale;
      s.lo = 0.0;
    }
    return s.target;
  }
  const DoubleDouble before{s.hi, s.lo};
  DoubleDouble current = renormalized(before);
  // 2^512 target - current, then coefficient x that, both error-free.
  DoubleDouble difference = two_sum(s.target * kDoubleDoubleScale, -current.hi);
  dd_add_assign(difference, {-current.lo, 0.0});
  DoubleDouble product = two_product(s.coefficient, difference.hi);
  product.lo += s.coefficient * difference.lo;
  dd_add_assign(current, product);
  s.hi = current.hi;
  s.lo = current.lo;
  const double value = scaled_value(s);
  const bool unchanged = std::bit_cast<std::uint64_t>(before.hi) == std::bit_cast<std::uint64_t>(s.hi) &&
                         std::bit_cast<std::uint64_t>(before.lo) == std::bit_cast<std::uint64_t>(s.lo);
  // Once the pair stops changing and already rounds to the target, the leftover in lo is dropped.
  // That can itself change the row, so the caller may need one more step to see it settle.
  if (unchanged && value == s.target) {
    if (snappable(s.target)) {
      s.hi = s.target * kDoubleDoubleScale;
      s.lo = 0.0;
    }
    return s.target;
  }
  return value;
}

std::vector<Smoother32> build_smoothers_f32(const ParameterValues& values, std::span<const ParameterDescriptor> rows,
                                            float sample_rate) {
  std::vector<Smoother32> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float v = values.at(i).narrow();
    // t is the smoothing time in samples: 10 ms at 48000 Hz gives 480 and a coefficient of about
    // 0.00208. A time of zero gives 1, which jumps straight to the target.
    const float t = std::max(sample_rate, 1.0f) * std::max(rows[i].smoothing_ms, 0.0f) / 1000.0f;
    const float coefficient = t <= 0x1p-23f ? 1.0f : 1.0f - std::exp(-1.0f / t);
    out[i] = {v, v, coefficient};
  }
  return out;
}

std::vector<Smoother64> build_smoothers_f64(const ParameterValues& values, std::span<const ParameterDescriptor> rows,
                                            double sample_rate) {
  std::vector<Smoother64> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Smoother s(authored(values, i), rows[i].smoothing_ms, sample_rate);
    out[i] = {s.current(), s.current(), Smoother::coefficient_for(rows[i].smoothing_ms, sample_rate)};
  }
  return out;
}

std::vector<ScaledSmoother> build_smoothers_wide(const ParameterValues& values,
                                                 std::span<const ParameterDescriptor> rows, double sample_rate) {
  std::vector<ScaledSmoother> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double v = authored(values, i);
    if (!snappable(v)) v = 0.0;
    const double n = rows[i].smoothing_ms;
    double coefficient = 1.0;
    if (std::isfinite(n) && std::isfinite(sample_rate)) {
      const double t = std::max(n, 0.0) * 0.001 * std::max(sample_rate, 1.0);
      // expm1 keeps the digits that 1 - exp would lose when t is large and the coefficient tiny.
      // Without a usable time the coefficient stays 1.
      if (std::isfinite(t) && t > 0x1p-52) coefficient = -std::expm1(-1.0 / t);
    }
    out[i] = {v * kDoubleDoubleScale, 0.0, v, coefficient};
  }
  return out;
}

std::vector<std::uint64_t> lane_mask_words(std::size_t words, std::size_t parameters) {
  std::vector<std::uint64_t> out(words, 0);
  for (std::size_t k = 0; k < words; ++k) out[k] = mask_word(k, parameters);
  return out;
}

std::size_t NodeControls::smoother_count() const noexcept {
  return std::visit([](const auto& rows) { return rows.size(); }, smoothers);
}

// Summary bits are set even for words without smoothers; the next pass finds those words zero and
// clears the bits.
void NodeControls::mark_all_active() noexcept {
  const std::size_t n = smoother_count();
  active = low_bits(n);
  for (std::size_t m = 0; m < active_words.size(); ++m) active_words[m] = mask_word(m, n);
  active_summary = low_bits(active_words.size());
}

void NodeControls::advance_smoothers() noexcept {
  std::visit(
      [this](auto& rows) {
        for_each_active(*this, [&](std::size_t i) {
          return step_and_write(rows, i, [&](std::size_t k, auto v) { values32[k] = static_cast<float>(v); });
        });
      },
      smoothers);
}

// Writes values64, which must be present. values32 keeps its old contents until refresh_values32
// runs.
void NodeControls::advance_smoothers_wide() noexcept {
  std::vector<double>& wide = *values64;
  std::visit(
      [&](auto& rows) {
        for_each_active(*this, [&](std::size_t i) {
          return step_and_write(rows, i, [&](std::size_t k, auto v) { wide[k] = static_cast<double>(v); });
        });
      },
      smoothers);
}

void NodeControls::refresh_values32() noexcept {
  const std::vector<double>& wide = *values64;
  const std::size_t n = std::min(wide.size(), values32.size());
  for (std::size_t i = 0; i < n; ++i) values32[i] = static_cast<float>(wide[i]);
}

// Moves the smoothers to their targets without ramping; a target that is not finite leaves the
// current value in place. All are then marked active, and the next advance drops those that no
// longer move.
void NodeControls::snap_to_targets() noexcept {
  std::visit(
      [this](auto& rows) {
        const std::size_t limit = values64 ? values64->size() : values32.size();
        const std::size_t n = std::min(rows.size(), limit);
        for (std::size_t i = 0; i < n; ++i) {
          auto& row = rows[i];
          double value = 0.0;
          if constexpr (std::is_same_v<std::decay_t<decltype(row)>, ScaledSmoother>) {
            if (snappable(row.target)) {
              row.hi = row.target * kDoubleDoubleScale;
              row.lo = 0.0;
            }
            value = scaled_value(row);
          } else {
            if (std::isfinite(row.target)) row.current = row.target;
            value = static_cast<double>(row.current);
          }
          if (values64) {
            (*values64)[i] = value;
          } else {
            values32[i] = static_cast<float>(value);
          }
        }
        if (values64) refresh_values32();
      },
      smoothers);
  mark_all_active();
}

}  // namespace tambrelo
