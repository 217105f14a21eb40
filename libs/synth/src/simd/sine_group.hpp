#pragma once
// The lane sines of several vectors side by side (see lane_group.hpp): each
// vector gets exactly what sin_f64 or sin_f32_lanes gives it alone.

#include <cstddef>

#include "simd/lane_group.hpp"
#include "simd/sine.hpp"

namespace tambrelo::simd {
namespace {

// x[j] = sin_f32_lanes(x[j]) for every j.
template <class F, std::size_t P>
TAMBRELO_LANE void sin_f32_side_by_side(F (&x)[P]) {
  using Parts = FloatParts<F>;
  Group<typename Parts::Doubles, Parts::kCount * P> g;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) Parts::to(x[j], g.v + j * Parts::kCount);
  g = sin_f32(g);
#pragma GCC unroll 8
  for (std::size_t j = 0; j < P; ++j) x[j] = Parts::from(g.v + j * Parts::kCount);
}

}  // namespace
}  // namespace tambrelo::simd
