/*
 * Computes samples of a waveform from integrals over time instead of point readings. An interval
 * holds up to two segments, each with its own start phase and rate. The non-sine shapes are split
 * at their jumps and corners into linear pieces, while the sine uses closed-form moments.
 * paired_waveform_sample() joins the previous and the current interval with linear weights, and
 * sync_wave_segment_value() weighs one interval with four cubic kernels. No state is kept between
 * calls.
 */
#include "tambrelo/synth/sync/sync_laws.hpp"

#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::sync {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Value b and slope a in time of a linear shape at the wrapped phase w.
struct Linear {
  double b;
  double a;
};
Linear linear_at(SyncShape shape, double w, double width, double rate) noexcept {
  switch (shape) {
    case SyncShape::Saw: return {2.0 * w - 1.0, 2.0 * rate};
    case SyncShape::Pulse: return {w < width ? 1.0 : -1.0, 0.0};
    case SyncShape::Triangle: return {1.0 - 4.0 * std::abs(w - 0.5), w < 0.5 ? 4.0 * rate : -4.0 * rate};
    case SyncShape::Sine: break;
  }
  return {std::sin(kTwoPi * w), 0.0};
}

double shape_value(SyncShape shape, double w, double width) noexcept {
  if (shape == SyncShape::Sine) return std::sin(kTwoPi * w);
  return linear_at(shape, w, width, 0.0).b;
}

// The binary64 total order as a signed integer.
std::int64_t total_order_key(double x) noexcept {
  // Read as integers, negative doubles run backwards, so their low 63 bits are flipped. -0.0
  // becomes -1 and sorts just below +0.0, which is 0.
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ 0x7FFFFFFFFFFFFFFF : bits;
}

// g0 = ∫ cos(θx), g1 = ∫ x·sin(θx) over [0, 1].
void sine_moments_g(double theta, double& g0, double& g1) noexcept {
  // Near zero the closed forms below subtract nearly equal numbers and divide by theta, so a
  // series takes over; at theta = 0 it gives g0 = 1 and g1 = 0.
  if (std::abs(theta) < 0.125) {
    const double e = theta * theta;
    g0 = 1.0 +
         e * (-1.0 / 6.0 + e * (0.008333333333333333 +
                                e * (-0.0001984126984126984 +
                                     e * (2.7557319223985893e-6 + e * (-2.505210838544172e-8 + e / 6227020800.0)))));
    g1 = theta * (1.0 / 3.0 +
                  e * (-1.0 / 30.0 + e * (0.0011904761904761906 + e * (-2.2045855379188714e-5 +
                                                                       e * (2.505210838544172e-7 - e / 518918400.0)))));
    return;
  }
  const double s = std::sin(theta);
  const double k = std::cos(theta);
  g0 = s / theta;
  g1 = (s - theta * k) / (theta * theta);
}

// w0 = ∫ x²·cos(θx), w1 = ∫ x³·sin(θx) over [0, 1].
void sine_moments_w(double theta, double& w0, double& w1) noexcept {
  // The series is used up to a larger theta than for g0 and g1, as the higher powers in the
  // divisors magnify the cancellation. At theta = 0 it gives 1/3 and 0.
  if (std::abs(theta) < 0.5) {
    const double minus_sq = -(theta * theta);
    double tc = 1.0;
    double ts = theta;
    w0 = 0.0;
    w1 = 0.0;
    for (int n = 0; n <= 8; ++n) {
      const double dn = static_cast<double>(n);
      w0 = w0 + tc / (2.0 * dn + 3.0);
      w1 = w1 + ts / (2.0 * dn + 5.0);
      tc = tc * minus_sq / ((2.0 * dn + 1.0) * (2.0 * dn + 2.0));
      ts = ts * minus_sq / ((2.0 * dn + 2.0) * (2.0 * dn + 3.0));
    }
    return;
  }
  const double s = std::sin(theta);
  const double k = std::cos(theta);
  const double t2 = theta * theta;
  const double t3 = t2 * theta;
  w0 = s / theta + 2.0 * k / t2 - 2.0 * s / t3;
  w1 = -k / theta + 3.0 * s / t2 + 6.0 * k / t3 - 6.0 * s / (t3 * theta);
}

// Calls piece(A, B, C, D, b, a) for every linear piece of a non-empty segment.
template <class Piece>
void for_each_piece(const SyncSegment& seg, double width, double phase_offset, SyncShape shape,
                    Piece&& piece) noexcept {
  const double phase0 = sync_fract(seg.phase + phase_offset);
  const Breakpoints bp = sync_wave_breakpoints(seg, width, shape, phase0);
  for (std::size_t i = 0; i + 1 < bp.count; ++i) {
    const double A = bp.times[i];
    const double B = bp.times[i + 1];
    const double C = (A + B) * 0.5;
    const double D = (B - A) * 0.5;
    // The phase is read at the middle of the piece, away from its ends, where rounding could pick
    // the wrong side of a jump. So b is the value at C.
    const double w = sync_fract((C - seg.start) * seg.rate + phase0);
    const Linear l = linear_at(shape, w, width, seg.rate);
    piece(A, B, C, D, l.b, l.a);
  }
}

void check_count(const SyncInterval& interval) noexcept {
  TAMBRELO_INVARIANT(interval.segment_count <= 2, "a sync interval holds at most two segments");
}

}  // namespace

double sync_fract(double x) noexcept {
  if (!std::isfinite(x)) return 0.0;
  // fmod keeps the sign, so -0.25 becomes 0.75. A tiny negative such as -1e-20 rounds to 1.0 when
  // 1 is added, and the last line turns that into 0.
  double w = std::fmod(x, 1.0);
  if (w < 0.0) w += 1.0;
  return w < 1.0 ? w : 0.0;
}

// Each row is one cubic, constant term first. The four add up to 1 at every argument: the
// constants give 1/6 + 2/3 + 1/6 and the higher coefficients cancel.
CubicKernels bspline_kernels() noexcept {
  return {{{{1.0 / 6.0, -0.5, 0.5, -1.0 / 6.0},
            {2.0 / 3.0, 0.0, -1.0, 0.5},
            {1.0 / 6.0, 0.5, 0.5, -0.5},
            {0.0, 0.0, 0.0, 1.0 / 6.0}}}};
}

// Rewrites each cubic in x with argument m + h x, so a piece with midpoint m and half length h
// runs over x from -1 to 1.
std::array<Cubic, 4> CubicKernels::taylor_at(const CubicKernels& kernels, double m, double h) noexcept {
  std::array<Cubic, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Cubic& c = kernels.kernels[i];
    out[i][0] = ((c[3] * m + c[2]) * m + c[1]) * m + c[0];
    out[i][1] = (c[1] + (2.0 * c[2] + 3.0 * c[3] * m) * m) * h;
    out[i][2] = (c[2] + 3.0 * c[3] * m) * (h * h);
    out[i][3] = c[3] * (h * h * h);
  }
  return out;
}

Breakpoints sync_wave_breakpoints(const SyncSegment& seg, double width, SyncShape shape, double phase0) noexcept {
  Breakpoints bp;
  bp.times[0] = seg.start;
  bp.times[1] = seg.end;
  bp.count = 2;
  const double x = shape == SyncShape::Pulse ? width : 0.5;
  const auto consider = [&](double h) {
    // The time at which the phase reaches h, kept only strictly inside the segment so the ends are
    // not entered twice. With start 0, end 1, rate 0.5 and phase0 0.75, h = 1 lands at t = 0.5 and
    // h = 0 falls out at -1.5.
    const double t = (h - phase0) / seg.rate + seg.start;
    if (seg.start < t && t < seg.end) bp.times[bp.count++] = t;
  };
  if (seg.rate != 0.0) {
    if (shape == SyncShape::Saw) {
      consider(0.0);
      consider(1.0);
    } else if (shape == SyncShape::Pulse || shape == SyncShape::Triangle) {
      for (double h : {0.0, 1.0, x - 1.0, x, x + 1.0}) consider(h);
    }
  }
  // Insertion sort by the total order.
  for (std::size_t i = 1; i < bp.count; ++i) {
    const double v = bp.times[i];
    std::size_t j = i;
    while (j > 0 && total_order_key(bp.times[j - 1]) > total_order_key(v)) {
      bp.times[j] = bp.times[j - 1];
      --j;
    }
    bp.times[j] = v;
  }
  return bp;
}

// Integrates (c + d t) times the wave over the interval. The linear sums start at -0.0 because
// adding it leaves any number unchanged, even -0.0 itself.
double sync_wave_interval_integral(double width, double phase_offset, SyncShape shape, const SyncInterval& interval,
                                   double c, double d) noexcept {
  check_count(interval);
  if (interval.segment_count == 0) return -0.0;
  if (shape != SyncShape::Sine) {
    double total = -0.0;
    for (std::size_t s = 0; s < interval.segment_count; ++s) {
      const SyncSegment& seg = interval.segments[s];
      double sum = -0.0;
      if (seg.start < seg.end) {
        for_each_piece(seg, width, phase_offset, shape, [&](double A, double B, double C, double, double b, double a) {
          const double len = B - A;
          // Measured from the middle, the odd terms vanish. A pulse at 1 over [0, 1] with c = 1
          // and d = -1 gives (0.5 x -1 + 1) x 1 = 0.5.
          sum = sum + (a * d * (len * len) / 12.0 + (C * d + c) * b) * len;
        });
      }
      total = total + sum;
    }
    return total;
  }
  const auto term = [&](const SyncSegment& seg) {
    if (!(seg.start < seg.end)) return 0.0;
    const double H = (seg.end - seg.start) * 0.5;
    const double M = (seg.start + seg.end) * 0.5;
    const double theta = seg.rate * kTwoPi * H;
    const double phi = (M - seg.start) * seg.rate + sync_fract(seg.phase + phase_offset);
    double g0 = 0.0, g1 = 0.0;
    sine_moments_g(theta, g0, g1);
    // The sine is split by the addition theorem: its even part meets the weight's middle value
    // through g0, its odd part the weight's slope through g1.
    return 2.0 * H * (std::sin(kTwoPi * phi) * (c + d * M) * g0 + std::cos(kTwoPi * phi) * d * H * g1);
  };
  double result = term(interval.segments[0]);
  if (interval.segment_count == 2) result = result + term(interval.segments[1]);
  return result;
}

// phase_mid is in cycles and belongs to the middle of the span, not its start. Even powers of a
// kernel pair with g0 and w0, odd powers with g1 and w1.
std::array<double, 4> sine_kernel_integrals(double start, double end, double phase_mid, double rate,
                                            const CubicKernels& kernels) noexcept {
  const double C = (end - start) * 0.5;
  const double theta = rate * kTwoPi * C;
  const double m = (start + end) * 0.5;
  const auto P = CubicKernels::taylor_at(kernels, m, C);
  double g0 = 0.0, g1 = 0.0, w0 = 0.0, w1 = 0.0;
  sine_moments_g(theta, g0, g1);
  sine_moments_w(theta, w0, w1);
  const double s = std::sin(kTwoPi * phase_mid);
  const double k = std::cos(kTwoPi * phase_mid);
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = 2.0 * C * (s * (P[i][0] * g0 + P[i][2] * w0) + k * (P[i][1] * g1 + P[i][3] * w1));
  }
  return out;
}

std::array<double, 4> sync_wave_segment_value(double width, double phase_offset, SyncShape shape,
                                              const SyncInterval& interval, const CubicKernels& kernels) noexcept {
  check_count(interval);
  std::array<double, 4> out{};
  for (std::size_t s = 0; s < interval.segment_count; ++s) {
    const SyncSegment& seg = interval.segments[s];
    if (!(seg.start < seg.end)) continue;
    if (shape == SyncShape::Sine) {
      const double phase_mid =
          ((seg.start + seg.end) * 0.5 - seg.start) * seg.rate + sync_fract(seg.phase + phase_offset);
      const auto part = sine_kernel_integrals(seg.start, seg.end, phase_mid, seg.rate, kernels);
      for (std::size_t i = 0; i < 4; ++i) out[i] = out[i] + part[i];
      continue;
    }
    for_each_piece(seg, width, phase_offset, shape, [&](double, double, double C, double D, double b, double a) {
      const auto P = CubicKernels::taylor_at(kernels, C, D);
      for (std::size_t i = 0; i < 4; ++i) {
        // Over x from -1 to 1, x^2 averages 1/3, x^4 averages 1/5 and odd powers vanish; a * D is
        // the slope in x and 2 D the length.
        out[i] = out[i] + (P[i][3] * a * D / 5.0 + (P[i][1] * a * D + P[i][2] * b) / 3.0 + P[i][0] * b) * (2.0 * D);
      }
    });
  }
  return out;
}

// Weighs the previous interval with t and the current one with 1 - t, so a wave held at 1 over two
// unit intervals gives 0.5 + 0.5 = 1. Without a previous interval the start value stands in as if
// held: 0.8 adds 0.4.
double paired_waveform_sample(const SyncInterval* previous, double width, double phase_offset,
                              const SyncInterval& current, SyncShape shape) noexcept {
  double before = 0.0;
  if (previous == nullptr || previous->state == kSyncIntervalEmpty) {
    before = 0.5 * shape_value(shape, sync_fract(current.start_phase + phase_offset), width);
  } else {
    // The previous interval keeps its own width and phase offset, so a change in these starts with
    // the current interval; the shape is the current one for both.
    before = sync_wave_interval_integral(previous->width, previous->phase_offset, shape, *previous, 0.0, 1.0);
  }
  const double now = sync_wave_interval_integral(width, phase_offset, shape, current, 1.0, -1.0);
  const double sum = before + now;
  if (sum > 1.0) return 1.0;
  if (sum < -1.0) return -1.0;
  return sum;
}

}  // namespace tambrelo::sync
