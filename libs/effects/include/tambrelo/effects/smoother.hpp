#pragma once
// One-pole smoothers for gains and parameters. Both advance over many frames in
// closed form, which is how silent owners keep their gains moving without
// rendering. Audio thread only; no shared state.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tambrelo {

// binary64: track gains, old-tail gains, effect parameters.
class Smoother {
 public:
  Smoother() = default;
  // current = target = value (0 when not finite); coefficient from the time
  // constant at the rate, or 1 ("jump") for a zero or non-finite time or rate.
  Smoother(double value, double time_ms, double sample_rate) noexcept;

  static double coefficient_for(double time_ms, double sample_rate) noexcept;
  // current = target = value, stepping with the given coefficient.
  static Smoother with_coefficient(double value, double coefficient) noexcept {
    Smoother s;
    s.current_ = s.target_ = value;
    s.coefficient_ = coefficient;
    return s;
  }

  // Inline: effect graphs step up to nine of these per node and frame.
  double next() noexcept {
    current_ = step(current_);
    return current_;
  }
  double skip(std::uint64_t frames) noexcept;
  // When the next step lands where the one after it stays (settled, or stuck
  // a few ulps short of the target), next() returns that one value for every
  // frame while the target stays: takes the step and returns it. Else none.
  std::optional<double> hold() noexcept {
    const double first = step(current_);
    if (std::bit_cast<std::uint64_t>(step(first)) != std::bit_cast<std::uint64_t>(first)) return std::nullopt;
    current_ = first;
    return first;
  }

  void set_target(double target) noexcept { target_ = target; }
  void jump_to(double value) noexcept { current_ = target_ = value; }
  double current() const noexcept { return current_; }
  double target() const noexcept { return target_; }
  double coefficient() const noexcept { return coefficient_; }
  bool settled() const noexcept { return current_ == target_; }

 private:
  double step(double current) const noexcept {
    if (coefficient_ == 1.0) return target_;
    const double diff = target_ - current;
    if (std::isfinite(diff)) return current + coefficient_ * diff;
    return target_ * coefficient_ + (1.0 - coefficient_) * current;
  }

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
  // 1 - exp(-1 / (max(rate, 1) x seconds)) in binary32; 1 (a jump) when that
  // time is not above 2^-23 samples or not finite.
  static float coefficient_for(float seconds, float sample_rate) noexcept;
  static GainSmoother with_coefficient(float gain, float coefficient) noexcept {
    GainSmoother s;
    s.current_ = s.target_ = gain;
    s.coefficient_ = coefficient;
    return s;
  }

  float next() noexcept {
    current_ = step(current_);
    return current_;
  }
  float skip(std::uint64_t frames) noexcept;
  // As Smoother::hold.
  std::optional<float> hold() noexcept {
    const float first = step(current_);
    if (std::bit_cast<std::uint32_t>(step(first)) != std::bit_cast<std::uint32_t>(first)) return std::nullopt;
    current_ = first;
    return first;
  }

  void set_target(float target) noexcept { target_ = target; }
  void jump_to(float value) noexcept { current_ = target_ = value; }
  float current() const noexcept { return current_; }
  float target() const noexcept { return target_; }
  float coefficient() const noexcept { return coefficient_; }

 private:
  float step(float current) const noexcept { return (target_ - current) * coefficient_ + current; }

  float current_ = 0.0f;
  float target_ = 0.0f;
  float coefficient_ = 1.0f;
};

// into[i] += from[i] x g(i) on both channels, g(i) the gain's next() as a
// float, frame by frame; a gain that holds one value is taken once, so the
// frames do not wait on its steps. The spans are the frames' length.
template <class Gain>
void add_under_gain(Gain& gain, std::span<const float> from_left, std::span<const float> from_right,
                    std::span<float> into_left, std::span<float> into_right) noexcept {
  const std::size_t n = into_left.size();
  if (n == 0) return;
  if (const auto held = gain.hold()) {
    const float g = static_cast<float>(*held);
    for (std::size_t i = 0; i < n; ++i) {
      into_left[i] += from_left[i] * g;
      into_right[i] += from_right[i] * g;
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(gain.next());
    into_left[i] += from_left[i] * g;
    into_right[i] += from_right[i] * g;
  }
}

}  // namespace tambrelo
