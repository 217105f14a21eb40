#pragma once
// Stereo second-order EQ section on the audio-EQ cookbook formulas, binary64,
// direct form I. `set` may run every frame: it designs again only when a
// clamped input changed. Audio thread only; nothing allocates.

#include <array>
#include <cmath>
#include <cstdint>

namespace tambrelo {

enum class EqShape : std::uint8_t { Peaking = 0, LowShelf = 1, HighShelf = 2, LowPass = 3, HighPass = 4 };

struct EqFrame {
  double left;
  double right;
};

class EqBiquad {
 public:
  struct History {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };
  struct Coefficients {
    double b0, b1, b2, a1, a2;
  };

  // Rate not finite: 48000; at least 8000. Starts as the identity, undesigned.
  explicit EqBiquad(double rate) noexcept;

  // Shape bytes beyond 4 design the high-pass.
  void set(double frequency_hz, double gain_db, double q, std::uint8_t shape) noexcept;
  EqFrame process(double left, double right) noexcept { return {step(history_[0], left), step(history_[1], right)}; }
  void reset() noexcept { history_ = {}; }

  const Coefficients& coefficients() const noexcept { return c_; }
  double sample_rate() const noexcept { return sample_rate_; }
  double frequency() const noexcept { return frequency_; }
  double gain_db() const noexcept { return gain_db_; }
  double q() const noexcept { return q_; }
  std::uint8_t shape() const noexcept { return shape_; }

 private:
  double step(History& h, double x) noexcept {
    double y = c_.b0 * x + c_.b1 * h.x1 + c_.b2 * h.x2 - c_.a1 * h.y1 - c_.a2 * h.y2;
    // A decaying tail is kept out of the subnormal range, where the
    // arithmetic is slow; 1e-30 is far below anything audible.
    if (std::abs(y) < 1e-30) y = 0.0;
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
  }

  std::array<History, 2> history_{};
  double sample_rate_;
  Coefficients c_{1.0, 0.0, 0.0, 0.0, 0.0};
  // Last applied values; NaN until the first design so that it always runs.
  double frequency_;
  double gain_db_;
  double q_;
  std::uint8_t shape_ = 0;
};

}  // namespace tambrelo
