#pragma once
// One-pole smoothers for gains and parameters. Both advance over many frames in
// closed form, which is how silent owners keep their gains moving without
// rendering. Audio thread only; no shared state.

#include <cmath>
#include <cstdint>

namespace tambrelo {

// binary64: track gains, old-tail gains, effect parameters.
class Smoother {
 public:
  Smoother() = default;
  // current = target = value (0 when not finite); coefficient from the time
  // constant at the rate, or 1 ("jump") for a zero or non-finite time or rate.
  Smoother(double value, double time_ms, double sample_rate) noexcept;

  static double coefficient_for(double time_ms, double sample_rate) noexcept;

  // Inline: effect graphs step up to nine of these per node and frame.
  double next() noexcept {
    if (coefficient_ == 1.0) {
      current_ = target_;
      return current_;
    }
    const double diff = target_ - current_;
    if (std::isfinite(diff)) {
      current_ = current_ + coefficient_ * diff;
    } else {
      current_ = target_ * coefficient_ + (1.0 - coefficient_) * current_;
    }
    return current_;
  }
  double skip(std::uint64_t frames) noexcept;

  void set_target(double target) noexcept { target_ = target; }
  void jump_to(double value) noexcept { current_ = target_ = value; }
  double current() const noexcept { return current_; }
  double target() const noexcept { return target_; }
  double coefficient() const noexcept { return coefficient_; }
  bool settled() const noexcept { return current_ == target_; }

 private:
  double current_ = 0.0;
  double target_ = 0.0;
  double coefficient_ = 1.0;
};

// binary32: output gains of the piano and the synthesised models.
class GainSmoother {
 public:
  GainSmoother() = default;
  // current = target = gain, with the 15 ms coefficient at the rate.
  GainSmoother(float gain, float sample_rate) noexcept;

  static float coefficient_15ms(float sample_rate) noexcept;

  float next() noexcept {
    current_ = (target_ - current_) * coefficient_ + current_;
    return current_;
  }
  float skip(std::uint64_t frames) noexcept;

  void set_target(float target) noexcept { target_ = target; }
  void jump_to(float value) noexcept { current_ = target_ = value; }
  float current() const noexcept { return current_; }
  float target() const noexcept { return target_; }
  float coefficient() const noexcept { return coefficient_; }

 private:
  float current_ = 0.0f;
  float target_ = 0.0f;
  float coefficient_ = 1.0f;
};

}  // namespace tambrelo
