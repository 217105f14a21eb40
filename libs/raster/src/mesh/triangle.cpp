/*
 * Turns a triangle's float corners into what a row-by-row fill needs. setup_triangle converts them
 * to fixed point and yields a clipped pixel box with three edge equations evaluated at its first
 * pixel centre. prepare_edge_divisors derives from these the data for exact division without a
 * divide instruction per row, and span_for_row uses both to find the pixels covered in a row
 * without testing each one. The gradient functions read the same setup to spread vertex attributes
 * over the box. Coverage is thus settled in integers, while attributes stay in float.
 */
#include "tambrelo/raster/mesh/triangle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo::raster {
namespace {

// Negatives go first because the comparison with limit is unsigned: -3 gives 0, and 900 with limit
// 640 gives 640.
std::uint64_t clamp_to(std::int64_t v, std::size_t limit) {
  if (v <= 0) return 0;
  return static_cast<std::uint64_t>(v) < limit ? static_cast<std::uint64_t>(v) : limit;
}

std::int64_t clamp_signed(std::int64_t v, std::uint64_t lo, std::uint64_t hi) {
  const auto l = static_cast<std::int64_t>(lo);
  const auto h = static_cast<std::int64_t>(hi);
  return v < l ? l : (v > h ? h : v);
}

EdgeEquation edge(const std::array<std::int64_t, 3>& X, const std::array<std::int64_t, 3>& Y, int a, int b,
                  std::int64_t K, std::int64_t px, std::int64_t py, std::int8_t& bias) {
  const std::int64_t dx = X[b] - X[a];
  const std::int64_t dy = Y[b] - Y[a];
  // Right edges and bottom horizontal edges hold their centres, left and top
  // ones do not: a centre on a shared edge is drawn once.
  bias = dy > 0 || (dy == 0 && dx < 0) ? 0 : -1;
  // One pixel to the right adds K to px and so -dy * K to the value; one row down adds dx * K. A
  // bias of -1 later turns a value of exactly 0 negative, which leaves that centre out.
  return {-dy * K, dx * K, dx * (py - Y[a]) - dy * (px - X[a])};
}

float weighted(float w0, float w1, float w2, float c0, float c1, float c2) { return (w0 * c0 + w1 * c1) + w2 * c2; }

// The attribute at a pixel centre whose E12 and E20 values are given.
template <std::size_t Lanes, class Lane>
std::array<float, 4> attribute_at(std::int64_t e12, std::int64_t e20, float inverse_area, Lane lane) {
  // E12 is the edge opposite vertex 0 and E20 the one opposite vertex 1, so each value over the
  // doubled area is that vertex's weight; the third follows from the weights' sum of 1.
  const float w0 = static_cast<float>(e12) * inverse_area;
  const float w1 = static_cast<float>(e20) * inverse_area;
  const float w2 = (1.0f - w0) - w1;
  std::array<float, 4> out{};
  for (std::size_t c = 0; c < Lanes; ++c) out[c] = weighted(w0, w1, w2, lane(0, c), lane(1, c), lane(2, c));
  return out;
}

template <std::size_t Lanes, class Lane>
AttributeGradient gradient(const TriangleSetup& s, float inverse_area, Lane lane) {
  const EdgeEquation& e12 = s.edges[0];
  const EdgeEquation& e20 = s.edges[1];
  // The attribute is linear across the triangle, so differences between neighbouring centres serve
  // as steps for the whole box.
  const auto here = attribute_at<Lanes>(e12.value, e20.value, inverse_area, lane);
  const auto right = attribute_at<Lanes>(e12.value + e12.x_step, e20.value + e20.x_step, inverse_area, lane);
  const auto below = attribute_at<Lanes>(e12.value + e12.y_step, e20.value + e20.y_step, inverse_area, lane);
  AttributeGradient g;
  for (std::size_t c = 0; c < Lanes; ++c) {
    g.pixel_step[c] = right[c] - here[c];
    g.row_step[c] = below[c] - here[c];
  }
  g.row_value = here;
  g.running = here;
  return g;
}

// floor(n / D) as (n * r) >> 128 with r = ceil(2^128 / D), or a shift.
[[gnu::always_inline]] inline std::uint64_t divide(const EdgeDivisors& d, std::size_t edge, std::uint64_t n) {
  // Powers of two need their own path: for D = 1 the reciprocal 2^128 would not fit in 128 bits.
  if (d.power_of_two[edge]) return n >> d.shift[edge];
  const Uint128 r = d.reciprocal[edge];
  // n * r can be 192 bits wide, so r is multiplied in halves and the upper word of the low product
  // carried over. The 64 bits dropped can't alter the integer part.
  const Uint128 low = static_cast<Uint128>(n) * static_cast<std::uint64_t>(r);
  const Uint128 high = static_cast<Uint128>(n) * static_cast<std::uint64_t>(r >> 64);
  return static_cast<std::uint64_t>((high + (low >> 64)) >> 64);
}

}  // namespace

PixelClip pixel_clip_of(const toolkit::Rect& clip, std::size_t width, std::size_t height) noexcept {
  // The maxima are exclusive, so a fractional one is rounded up to keep its last, partly covered
  // pixel: 7.2 becomes 8.
  return {clamp_to(saturating_cast<std::int64_t>(clip.min.x), width),
          clamp_to(saturating_cast<std::int64_t>(clip.min.y), height),
          clamp_to(saturating_cast<std::int64_t>(std::ceil(clip.max.x)), width),
          clamp_to(saturating_cast<std::int64_t>(std::ceil(clip.max.y)), height)};
}

template <std::int64_t K>
std::int64_t to_fixed(float coordinate) noexcept {
  return saturating_cast<std::int64_t>(coordinate * static_cast<float>(K));
}

template <std::int64_t K>
std::optional<TriangleSetup> setup_triangle(const PixelClip& clip, const std::array<toolkit::Pos2, 3>& p) noexcept {
  static_assert(K == kFineScale || K == kCoarseScale);
  constexpr int shift = std::countr_zero(static_cast<std::uint64_t>(K));
  for (const toolkit::Pos2& v : p) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return std::nullopt;
  }
  const auto [min_x, max_x] = std::minmax({p[0].x, p[1].x, p[2].x});
  const auto [min_y, max_y] = std::minmax({p[0].y, p[1].y, p[2].y});
  if (max_x - min_x > kLargestTriangleSide || max_y - min_y > kLargestTriangleSide) return std::nullopt;

  // Fixed point and the doubled area.
  const std::array<std::int64_t, 3> X{to_fixed<K>(p[0].x), to_fixed<K>(p[1].x), to_fixed<K>(p[2].x)};
  const std::array<std::int64_t, 3> Y{to_fixed<K>(p[0].y), to_fixed<K>(p[1].y), to_fixed<K>(p[2].y)};
  // Corners (0, 0), (4, 0), (0, 4) give 4K * 4K, twice the area of 8 pixels; the reverse order
  // gives the negative and is rejected along with degenerate triangles.
  const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area <= 0) return std::nullopt;

  // The pixels whose centres may lie inside, within the clip.
  TriangleSetup s;
  // Pixel x has its centre at x * K + K / 2, and the shift rounds down, negatives included. A left
  // side at 2.5 gives x0 = 2, whose centre lies on it; a right side at 5.25 gives the exclusive x1
  // = 5, as pixel 5's centre at 5.5 is outside.
  s.x0 = clamp_signed((std::min({X[0], X[1], X[2]}) - K / 2) >> shift, clip.x0, clip.x1);
  s.y0 = clamp_signed((std::min({Y[0], Y[1], Y[2]}) - K / 2) >> shift, clip.y0, clip.y1);
  s.x1 = clamp_signed((std::max({X[0], X[1], X[2]}) + K / 2) >> shift, clip.x0, clip.x1);
  s.y1 = clamp_signed((std::max({Y[0], Y[1], Y[2]}) + K / 2) >> shift, clip.y0, clip.y1);
  if (s.x1 - s.x0 < 1 || s.y1 - s.y0 < 1) return std::nullopt;

  // Edge equations at the centre of the box's first pixel.
  const std::int64_t px = s.x0 * K + K / 2;
  const std::int64_t py = s.y0 * K + K / 2;
  // The order matters: gradient takes edges[0] as E12 and edges[1] as E20.
  s.edges[0] = edge(X, Y, 1, 2, K, px, py, s.biases[0]);
  s.edges[1] = edge(X, Y, 2, 0, K, px, py, s.biases[1]);
  s.edges[2] = edge(X, Y, 0, 1, K, px, py, s.biases[2]);
  s.inverse_area = 1.0f / static_cast<float>(area);
  return s;
}

template std::int64_t to_fixed<kFineScale>(float) noexcept;
template std::int64_t to_fixed<kCoarseScale>(float) noexcept;
template std::optional<TriangleSetup> setup_triangle<kFineScale>(const PixelClip&,
                                                                 const std::array<toolkit::Pos2, 3>&) noexcept;
template std::optional<TriangleSetup> setup_triangle<kCoarseScale>(const PixelClip&,
                                                                   const std::array<toolkit::Pos2, 3>&) noexcept;

EdgeDivisors prepare_edge_divisors(const TriangleSetup& setup) noexcept {
  EdgeDivisors d;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t step = setup.edges[i].x_step;
    // Negating as unsigned stays defined even for the most negative step.
    const std::uint64_t magnitude = step < 0 ? 0 - static_cast<std::uint64_t>(step) : static_cast<std::uint64_t>(step);
    // A zero step becomes 1 to keep the divisor valid; span_for_row doesn't divide by such an
    // edge.
    d.divisor[i] = magnitude < 1 ? 1 : magnitude;
    d.power_of_two[i] = std::has_single_bit(d.divisor[i]);
    if (d.power_of_two[i]) {
      d.shift[i] = static_cast<std::uint8_t>(std::countr_zero(d.divisor[i]));
    } else {
      // ceil(2^128 / D): n * r / 2^128 overshoots n / D by less than 1 / D
      // for every 64-bit n, so its integer part is the exact quotient.
      d.reciprocal[i] = ~Uint128{0} / d.divisor[i] + 1;
    }
  }
  return d;
}

std::uint64_t divide_by_edge(const EdgeDivisors& d, std::size_t edge, std::uint64_t n) noexcept {
  return divide(d, edge, n);
}

// Intersects the ranges where the three edges are non-negative, as offsets from the box's left
// side, end exclusive. With v = -7 and d = 3 the start is 6 / 3 + 1 = 3, where the value is 2;
// with v = 20 and d = -3 the end is 6 + 1 = 7, as the value is 2 at 6 and -1 at 7.
std::optional<std::pair<std::int64_t, std::int64_t>> span_for_row(const std::array<std::int64_t, 3>& biased_values,
                                                                  const std::array<EdgeEquation, 3>& edges,
                                                                  std::int64_t row_length,
                                                                  const EdgeDivisors& divisors) noexcept {
  std::int64_t start = 0;
  std::int64_t end = row_length;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t v = biased_values[i];
    const std::int64_t d = edges[i].x_step;
    if (v < 0) {
      // Outside at the row's start and getting no closer to the right, so the row holds no pixel.
      if (d <= 0) return std::nullopt;
      // First x with v + d x >= 0: ceil(-v / d) = floor((-v - 1) / d) + 1.
      const auto first = static_cast<std::int64_t>(divide(divisors, i, static_cast<std::uint64_t>(-v) - 1)) + 1;
      start = std::max(start, first);
    } else if (d < 0) {
      // Last x with v + d x >= 0 is floor(v / -d).
      const auto past = static_cast<std::int64_t>(divide(divisors, i, static_cast<std::uint64_t>(v))) + 1;
      end = std::min(end, past);
    }
  }
  if (start < end) return std::pair{start, end};
  return std::nullopt;
}

AttributeGradient colour_gradient(const TriangleSetup& setup, const std::array<FractionColor, 3>& colours,
                                  float inverse_area) noexcept {
  return gradient<4>(setup, inverse_area, [&](std::size_t v, std::size_t c) { return colours[v][c]; });
}

AttributeGradient uv_gradient(const TriangleSetup& setup, const std::array<toolkit::Pos2, 3>& uvs,
                              float inverse_area) noexcept {
  return gradient<2>(setup, inverse_area, [&](std::size_t v, std::size_t c) { return c == 0 ? uvs[v].x : uvs[v].y; });
}

}  // namespace tambrelo::raster
