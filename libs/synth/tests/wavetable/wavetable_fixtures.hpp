#pragma once
// The wavetables of the wavetable tests, made by the mip-table builder, and
// bound geometries of them.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/mip_table_builder.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::reconstruction::test_tables {

using tambrelo::test::BuiltWavetable;
using tambrelo::test::Harmonics;

// A sine, one harmonic.
inline std::vector<Harmonics> sine() { return {tambrelo::test::sine_harmonics()}; }
// A saw of 64 harmonics: seven levels.
inline std::vector<Harmonics> saw() { return {tambrelo::test::saw_harmonics(64)}; }
// Five frames from a saw to a square.
inline std::vector<Harmonics> morph() { return tambrelo::test::morph_frames(); }
// A frame of four zero coefficients.
inline std::vector<Harmonics> silent() { return {Harmonics(4, 0.0)}; }
// Harmonic 64 alone.
inline std::vector<Harmonics> top_harmonic_alone() {
  Harmonics c(64, 0.0);
  c[63] = {0.3, -0.2};
  return {c};
}
// A saw scaled to 1e-300.
inline std::vector<Harmonics> tiny_saw() {
  Harmonics c = tambrelo::test::saw_harmonics(32);
  for (auto& v : c) v *= 1e-300;
  return {c};
}

inline BuiltWavetable build(const std::vector<Harmonics>& frames, double rate = 48000.0) {
  auto built = tambrelo::test::build_mip_table(frames, rate);
  if (!built) {
    ADD_FAILURE() << built.error();
    std::abort();
  }
  return std::move(*built);
}

// The geometry bound without a lease.
inline WavetableGeometry bound(const BuiltWavetable& built) {
  auto geometry = WavetableGeometry::bind_rate(built.geometry, std::nullopt);
  if (!geometry) {
    ADD_FAILURE() << "binding failed";
    std::abort();
  }
  return std::move(*geometry);
}

}  // namespace tambrelo::reconstruction::test_tables
