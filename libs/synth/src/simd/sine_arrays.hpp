#pragma once
// The lane sines over arrays, a vector at a time with a padded last vector;
// included only by the per-tier sine files.

#include <cstddef>

#include "simd/sine.hpp"

namespace tambrelo::simd {
namespace {

// V: the lane type, T: its element type, sine: V -> V.
template <class V, class T, class Sine>
void sine_array(const T* x, T* out, std::size_t n, Sine&& sine) {
  for (std::size_t i = 0; i < n; i += V::kLanes) {
    alignas(64) T in[V::kLanes] = {};
    alignas(64) T result[V::kLanes];
    const std::size_t count = n - i < V::kLanes ? n - i : V::kLanes;
    for (std::size_t k = 0; k < count; ++k) in[k] = x[i + k];
    sine(V::load(in)).store(result);
    for (std::size_t k = 0; k < count; ++k) out[i + k] = result[k];
  }
}

template <class D>
void sine_f64_array(const double* x, double* out, std::size_t n) {
  sine_array<D>(x, out, n, [](D v) { return sin_f64(v); });
}

template <class F>
void sine_f32_array(const float* x, float* out, std::size_t n) {
  sine_array<F>(x, out, n, [](F v) { return sin_f32_lanes(v); });
}

}  // namespace
}  // namespace tambrelo::simd
