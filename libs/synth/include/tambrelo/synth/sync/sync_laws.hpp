#pragma once
// Band-limited samples of a synced oscillator, whose phase runs along at most
// two straight segments per interval: the waveform integrated exactly against
// tent or cubic B-spline weights (saw, pulse and triangle piece by piece
// between breakpoints, the sine in closed form). Plain binary64; pure; audio thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrelo::sync {

enum class SyncShape : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };

struct SyncSegment {
  double start = 0.0;  // times inside the interval; start >= end is empty
  double end = 0.0;
  double phase = 0.0;  // at start, in turns, before the offset
  double rate = 0.0;   // turns per interval
};

inline constexpr std::uint8_t kSyncIntervalEmpty = 2;  // the state of a record that holds nothing

struct SyncInterval {
  std::uint8_t state = kSyncIntervalEmpty;
  double start_phase = 0.0;
  std::array<SyncSegment, 2> segments{};
  std::uint8_t segment_count = 0;  // 0..2
  double width = 0.5;
  double phase_offset = 0.0;
};

using Cubic = std::array<double, 4>;  // power coefficients c0..c3

struct CubicKernels {
  std::array<Cubic, 4> kernels{};

  // Per kernel, the coefficients of k(m + h·x) in x.
  static std::array<Cubic, 4> taylor_at(const CubicKernels& kernels, double m, double h) noexcept;
};

// The four pieces of the uniform cubic B-spline on [0, 1], as the sync node passes them.
CubicKernels bspline_kernels() noexcept;

// The phase wrap: non-finite → 0, then fmod into [0, 1).
double sync_fract(double x) noexcept;

struct Breakpoints {
  std::array<double, 7> times{};
  std::size_t count = 0;
};
Breakpoints sync_wave_breakpoints(const SyncSegment& segment, double width, SyncShape shape, double phase0) noexcept;

// ∫ waveform(t) · (c + d·t) dt over the interval's segments.
double sync_wave_interval_integral(double width, double phase_offset, SyncShape shape, const SyncInterval& interval,
                                   double c, double d) noexcept;
// ∫ waveform(t) · k_i(t) dt over the interval's segments, for the four kernels.
std::array<double, 4> sync_wave_segment_value(double width, double phase_offset, SyncShape shape,
                                              const SyncInterval& interval, const CubicKernels& kernels) noexcept;
// ∫ sin(2π(phase_mid + rate·(t − m))) · k_i(t) dt over [start, end], m the midpoint.
std::array<double, 4> sine_kernel_integrals(double start, double end, double phase_mid, double rate,
                                            const CubicKernels& kernels) noexcept;
// The tent-weighted sample: the previous interval weighted by t, the current
// one by 1 − t, clamped to [−1, 1] (a NaN passes).
double paired_waveform_sample(const SyncInterval* previous, double width, double phase_offset,
                              const SyncInterval& current, SyncShape shape) noexcept;

}  // namespace tambrelo::sync
