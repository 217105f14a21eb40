#include "tambrelo/synth/modular/curved_segment.hpp"

#include <algorithm>
#include <limits>

#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kSeriesTerms = 12;

bool same_pair(DoubleDouble a, DoubleDouble b) noexcept { return same_bits(a.hi, b.hi) && same_bits(a.lo, b.lo); }

// a_j = (b_(j+1) + ... + b_12) / S with S = sum of c^m / (m + 1)! (m = 0..13)
// and b_m = c^(m-1) / (m + 1)!: the straight line plus
// -(target - start) c t (1 - t) Q(t) is the curve.
std::array<DoubleDouble, kSeriesTerms> series_coefficients(double c) noexcept {
  constexpr std::size_t kSumTerms = kSeriesTerms + 2;  // m = 0..13
  std::array<DoubleDouble, kSumTerms> power{};         // c^m
  std::array<double, kSumTerms> factorial{};           // (m + 1)!, exact up to 14!
  power[0] = {1.0, 0.0};
  factorial[0] = 1.0;
  for (std::size_t m = 1; m < kSumTerms; ++m) {
    power[m] = dd_mul(power[m - 1], {c, 0.0});
    factorial[m] = factorial[m - 1] * static_cast<double>(m + 1);
  }
  DoubleDouble sum{0.0, 0.0};
  for (std::size_t m = 0; m < kSumTerms; ++m) dd_add_assign(sum, dd_div(power[m], {factorial[m], 0.0}));
  std::array<DoubleDouble, kSeriesTerms> a{};
  DoubleDouble suffix{0.0, 0.0};
  for (std::size_t j = kSeriesTerms; j-- > 0;) {
    const std::size_t m = j + 1;  // b_m = c^(m - 1) / (m + 1)!
    dd_add_assign(suffix, dd_div(power[m - 1], {factorial[m], 0.0}));
    a[j] = dd_div(suffix, sum);
  }
  return a;
}

}  // namespace

WideCurvedSegment::WideCurvedSegment(double start, double target, std::uint64_t count, double curvature) noexcept
    : start_(start), target_(target), count_(std::max<std::uint64_t>(count, 1)), curvature_(curvature) {
  // 1., 2. The step growth and the first step's progress.
  const double n = static_cast<double>(count_);
  const double d = curvature / n;
  growth_ = std::expm1(d);
  ratio_ = curvature != 0.0 ? (1.0 / n) * (growth_ / d) / (std::expm1(curvature) / curvature) : 1.0 / n;
  // 3. The series of a gentle curve.
  if (curvature != 0.0 && std::abs(curvature) <= kSeriesCurvatureLimit) coefficients_ = series_coefficients(curvature);
}

double WideCurvedSegment::advance() noexcept {
  // 1., 2.
  if (step_ != std::numeric_limits<std::uint64_t>::max()) ++step_;
  if (step_ >= count_ || same_bits(start_, target_)) return target_;
  return series_form() ? series_value() : recurrence_value();
}

double WideCurvedSegment::series_value() const noexcept {
  // 3. The straight line L = (start (n - k) + target k) / n, scaled.
  const double n = static_cast<double>(count_);
  const double k = static_cast<double>(step_);
  const double remaining = static_cast<double>(count_ - step_);
  const double start = start_ * kDoubleDoubleScale;
  const double target = target_ * kDoubleDoubleScale;
  DoubleDouble line = renormalized(two_product(start, remaining));
  dd_add_assign(line, two_product(target, k));
  line = dd_div(line, {n, 0.0});
  if (curvature_ == 0.0) return dd_to_binary64(line);

  // The correction -(target - start) c t u Q(t), Q by Horner's rule.
  const DoubleDouble t = dd_div({k, 0.0}, {n, 0.0});
  const DoubleDouble u = dd_div({remaining, 0.0}, {n, 0.0});
  DoubleDouble q = coefficients_[kSeriesTerms - 1];
  // Every operand is normalised already: the steps without renormalising.
  for (std::size_t j = kSeriesTerms - 1; j-- > 0;) {
    q = dd_detail::mul_normalised(q, t);
    dd_detail::add_normalised(q, coefficients_[j]);
  }
  const DoubleDouble rise = two_sum(target, -start);
  const DoubleDouble correction = dd_mul(dd_mul(dd_mul(dd_mul(rise, {-curvature_, 0.0}), t), u), q);
  DoubleDouble value = line;
  dd_add_assign(value, correction);
  if (!same_pair(value, line)) return dd_to_binary64(value);
  // A correction lost in the line's own precision: a tie goes to the curve's
  // side of the line.
  const bool below = (curvature_ > 0.0 && start_ < target_) || (curvature_ <= 0.0 && start_ >= target_);
  return dd_to_binary64_mode(value, below ? TieMode{-1} : TieMode{1});
}

double WideCurvedSegment::recurrence_value() noexcept {
  // 4. p <- p (1 + e) + r.
  const DoubleDouble grown = dd_mul(progress_, {growth_, 0.0});
  dd_add_assign(progress_, grown);
  progress_.add_double(ratio_);
  const DoubleDouble& p = progress_;
  if (p.hi > 1.0 || (p.hi == 1.0 && p.lo >= 0.0)) return target_;
  if (p.hi < 0.0 || (p.hi == 0.0 && p.lo <= 0.0)) return start_;
  const double start = start_ * kDoubleDoubleScale;
  DoubleDouble value{start, 0.0};
  dd_add_assign(value, dd_mul(two_sum(target_ * kDoubleDoubleScale, -start), p));
  return dd_to_binary64(value);
}

}  // namespace tambrelo
