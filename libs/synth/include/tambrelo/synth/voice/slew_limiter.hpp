#pragma once
// A value that follows its target at a limited speed: linearly (units per
// second, compensated so slow slews do not drift) or exponentially (a one-pole
// time constant in ms). A rising reset gate or a jump moves it at once. Audio
// thread; coefficients are recomputed only when a setting changes.

#include <cstdint>

namespace tambrelo {

enum class SlewMode : std::uint8_t { Linear = 0, Exponential = 1 };

// Linear: rise and fall in units per second, 0..1e9 (defaults 24 and 36).
// Exponential: time constants in ms, 0.01..60000 (defaults 120 and 250).
// Reset value: non-finite -> 0, clamped to +-1e6.
struct SlewSettings {
  float rise = 24.0f;
  float fall = 36.0f;
  float reset_value = 0.0f;

  // Sanitised for the mode.
  SlewSettings sanitized(SlewMode mode) const noexcept;
  friend bool operator==(const SlewSettings&, const SlewSettings&) = default;
};

struct SlewInput {
  double target = 0.0;
  bool gate = false;  // a rising edge resets the value
  bool hold = false;  // keep the value
  bool jump = false;  // take the target at once
};

struct SlewStep {
  double value = 0.0;
  double change = 0.0;  // value after the step minus value before
};

class SlewLimiter {
 public:
  // Rate: non-finite -> 48000, clamped to 1..1,536,000. Starts at the reset value.
  SlewLimiter(float sample_rate, SlewMode mode, SlewSettings settings) noexcept;
  SlewLimiter() noexcept : SlewLimiter(48000.0f, SlewMode::Linear, SlewSettings{}) {}

  // New settings for the current mode; each coefficient is computed again only
  // when its sanitised setting changed. The value stays.
  void set_times(SlewSettings settings) noexcept;
  // A new mode recomputes both coefficients and drops the rounding carry.
  void configure(SlewMode mode, SlewSettings settings) noexcept;
  SlewStep tick(const SlewInput& input) noexcept;

  double value() const noexcept { return value_; }
  double compensation() const noexcept { return compensation_; }
  double sample_rate() const noexcept { return sample_rate_; }
  SlewMode mode() const noexcept { return mode_; }
  double rise_coefficient() const noexcept { return rise_coefficient_; }
  double fall_coefficient() const noexcept { return fall_coefficient_; }
  SlewSettings settings() const noexcept { return {rise_, fall_, reset_value_}; }

 private:
  // Sanitises for the current mode, stores and computes both coefficients.
  void adopt(SlewSettings settings) noexcept;
  double coefficient_for(float setting) const noexcept;
  double step(double coefficient, double target) noexcept;

  double rise_coefficient_ = 0.0;
  float rise_setting_ = 0.0f;
  double fall_coefficient_ = 0.0;
  float fall_setting_ = 0.0f;
  double sample_rate_;
  double value_ = 0.0;
  double compensation_ = 0.0;
  float rise_ = 0.0f;
  float fall_ = 0.0f;
  float reset_value_ = 0.0f;
  SlewMode mode_;
  bool reset_latch_ = false;  // the reset gate was already high
};

}  // namespace tambrelo
