#pragma once
// The laws the key-tracked filter nodes share: the cutoff factor of key
// tracking and the decibel gain caches. Audio thread.

#include <cmath>

#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

// A clamp that lets NaN through.
template <class T>
constexpr T clamp_passing_nan(T x, T low, T high) noexcept {
  if (x < low) return low;
  if (x > high) return high;
  return x;
}

// The cutoff factor 2^(s/12) of key tracking with s = (pitch - 60) x
// tracking + modulation clamped to +-192 (NaN passes), computed again only
// when the bits of s change.
template <class T>
T tracked_cutoff_factor(T& semitones, T& factor, T pitch, T tracking, T modulation) noexcept {
  const T s = clamp_passing_nan((pitch - T(60)) * tracking + modulation, T(-192), T(192));
  if (!same_bits(s, semitones)) {
    semitones = s;
    factor = std::exp2(s / T(12));
  }
  return factor;
}

// That cache, starting at 0 semitones, factor 1.
template <class T>
struct CutoffTracking {
  T semitones = T(0);
  T factor = T(1);

  T factor_for(T pitch, T tracking, T modulation) noexcept {
    return tracked_cutoff_factor(semitones, factor, pitch, tracking, modulation);
  }
};

// A gain of dB, computed again only when the dB value changes: by its bits
// (`kBits`) or by value, where a NaN never matches. Starts at 0 dB, gain 1.
template <class T, bool kBits>
struct DecibelGain {
  T db = T(0);
  T gain = T(1);

  T gain_for(T value) noexcept {
    const bool same = kBits ? same_bits(value, db) : value == db;
    if (!same) {
      db = value;
      gain = std::pow(T(10), value / T(20));
    }
    return gain;
  }
};

// Non-finite dB is 0 dB, then clamped. For a finite dB and nonzero bounds
// the compares give fmin(fmax(db, low), high) without the library calls.
template <class T>
T sanitized_db(T db, T low, T high) noexcept {
  return std::isfinite(db) ? clamp_passing_nan(db, low, high) : T(0);
}

}  // namespace tambrelo
