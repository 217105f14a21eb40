#pragma once
// Four-pole transistor-ladder low-pass solved without a unit delay in its
// feedback loop: each frame solves the four stages and the resonance together,
// in closed form for linear stages and by Newton's method when they saturate.
// Ten response taps come out of the four stage outputs. The binary32 path
// (`Ladder`) and the binary64 path (`PreciseLadder`) share one filter object.
// Audio thread only; nothing allocates.

#include <array>
#include <cstdint>

namespace tambrelo {

template <class T>
struct LadderSettingsOf {
  T cutoff_hz = T(1200);
  T resonance = T(0.2);  // 4 x resonance is the feedback gain; 1 self-oscillates
  T drive_db = T(0);
  T saturation = T(1);    // 0 linear stages .. 1 tanh stages
  T compensation = T(0);  // low-frequency compensation 0 .. 1
};
using LadderSettings = LadderSettingsOf<float>;
using PreciseLadderSettings = LadderSettingsOf<double>;

// Rows: low-pass 1..4 poles; high-pass 1..4 poles; band-pass 2 and 4 poles
// (the last two places of that row stay as they were: 0 in fresh taps).
template <class T>
using LadderTapsOf = std::array<std::array<T, 4>, 3>;
using LadderTaps = LadderTapsOf<float>;
using PreciseLadderTaps = LadderTapsOf<double>;

inline constexpr std::uint8_t kLadderIterationLimit = 16;

struct Ladder {
  // 0: `settings` holds the applied settings; 1: `precise_settings` does.
  std::uint32_t flags = 0;
  LadderSettings settings;
  PreciseLadderSettings precise_settings;
  double sample_rate = 48000.0;
  double g = 0.0;
  double k = 0.0;
  double input_gain = 1.0;
  std::array<double, 4> s{};  // integrator states
  std::array<double, 4> y{};  // last solution, the next solve's first guess
  double last_residual = 0.0;
  std::uint64_t non_convergence_count = 0;
  std::uint64_t fault_count = 0;
  std::uint8_t last_iterations = 0;

  Ladder() : Ladder(48000.0f) {}
  // Rate not finite: 48000; clamped to 8000 .. 1,536,000.
  explicit Ladder(float rate) noexcept;

  void update(const LadderSettings& raw) noexcept;
  LadderTaps process(float x) noexcept;
};

// The binary64 path of the same filter object.
struct PreciseLadder {
  static void update(Ladder& ladder, const PreciseLadderSettings& raw) noexcept;
  static PreciseLadderTaps process(Ladder& ladder, double x) noexcept;
};

// Picks or blends a tap row by slope (6, 12, 18, 24 dB per octave select the
// 1- to 4-pole taps; slopes between blend neighbours). Slope not finite: 24.
// A row beyond the table reads the last row.
float ladder_response(const LadderTaps& rows, std::uint8_t row, float slope_db) noexcept;
double ladder_response_f64(const PreciseLadderTaps& rows, std::uint8_t row, double slope_db) noexcept;

}  // namespace tambrelo
