#pragma once
// ADSR envelopes in two precisions driven by one settings record. Each stage
// is a one-pole step toward a target placed beyond the stage's end value, so
// the stage ends in finite time. Audio thread; coefficients are computed only
// when the settings change.

#include <cstddef>
#include <cstdint>

namespace tambrelo {

// Times in ms; every field is sanitised wherever it enters (non-finite ->
// default, then clamped).
struct AdsrSettings {
  float attack_ms = 5.0f;     // 0.5..20000
  float decay_ms = 150.0f;    // 1..20000
  float sustain = 0.7f;       // 0..1
  float release_ms = 250.0f;  // 2..30000

  AdsrSettings sanitized() const noexcept;
  friend bool operator==(const AdsrSettings&, const AdsrSettings&) = default;
};

enum class AdsrStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

// Single precision. The release ends at 0.0001 and then jumps to 0.
class LegacyAdsr {
 public:
  LegacyAdsr() : LegacyAdsr(48000.0f) {}
  // Idle at level 0.
  explicit LegacyAdsr(float sample_rate, AdsrSettings settings = {}) noexcept;

  // Sanitises the settings (writing them back into the caller's record) and
  // computes the coefficients; stage and level stay.
  void set_settings(AdsrSettings& settings) noexcept;
  // Level after one step, clamped to 0..1.
  float tick() noexcept;
  // Up to n steps, each level into out; stops after the step that makes the
  // envelope idle. Returns the steps taken. The same levels as n ticks.
  std::size_t tick_run(float* out, std::size_t n) noexcept;

  // A restarted envelope attacks from where it is.
  void start() noexcept { stage_ = AdsrStage::Attack; }
  void release() noexcept {
    if (stage_ != AdsrStage::Idle) stage_ = AdsrStage::Release;
  }
  // Idle at level 0.
  void reset() noexcept {
    stage_ = AdsrStage::Idle;
    level_ = 0.0f;
  }
  // Takes back a stage and level that lane rendering computed for it.
  void restore(AdsrStage stage, float level) noexcept {
    stage_ = stage;
    level_ = level;
  }

  AdsrStage stage() const noexcept { return stage_; }
  bool idle() const noexcept { return stage_ == AdsrStage::Idle; }
  float level() const noexcept { return level_; }
  float sample_rate() const noexcept { return sample_rate_; }
  const AdsrSettings& settings() const noexcept { return settings_; }
  float attack_coefficient() const noexcept { return attack_coefficient_; }
  float decay_coefficient() const noexcept { return decay_coefficient_; }
  float release_coefficient() const noexcept { return release_coefficient_; }

 private:
  float sample_rate_;
  AdsrSettings settings_;
  float level_ = 0.0f;
  float attack_coefficient_ = 1.0f;
  float decay_coefficient_ = 1.0f;
  float release_coefficient_ = 1.0f;
  AdsrStage stage_ = AdsrStage::Idle;
};

// Double precision with a compensated step, so long notes do not drift; its own
// sustain coefficient; the release ends at or below 0.
class Adsr {
 public:
  Adsr() : Adsr(48000.0) {}
  explicit Adsr(double sample_rate, const AdsrSettings& settings = {}) noexcept;

  void set_settings(const AdsrSettings& settings) noexcept;
  double tick() noexcept;

  void start() noexcept { stage_ = AdsrStage::Attack; }
  void release() noexcept {
    if (stage_ != AdsrStage::Idle) stage_ = AdsrStage::Release;
  }
  void reset() noexcept {
    stage_ = AdsrStage::Idle;
    level_ = 0.0;
    compensation_ = 0.0;
  }

  AdsrStage stage() const noexcept { return stage_; }
  bool idle() const noexcept { return stage_ == AdsrStage::Idle; }
  double level() const noexcept { return level_; }
  double compensation() const noexcept { return compensation_; }
  double sample_rate() const noexcept { return sample_rate_; }
  const AdsrSettings& settings() const noexcept { return settings_; }
  double attack_coefficient() const noexcept { return attack_coefficient_; }
  double decay_coefficient() const noexcept { return decay_coefficient_; }
  double sustain_coefficient() const noexcept { return sustain_coefficient_; }
  double release_coefficient() const noexcept { return release_coefficient_; }

 private:
  // One compensated one-pole step toward target.
  void step_toward(double target, double coefficient) noexcept;

  double sample_rate_;
  AdsrSettings settings_;
  double level_ = 0.0;
  double compensation_ = 0.0;
  double attack_coefficient_ = 1.0;
  double decay_coefficient_ = 1.0;
  double sustain_coefficient_ = 1.0;
  double release_coefficient_ = 1.0;
  AdsrStage stage_ = AdsrStage::Idle;
};

}  // namespace tambrelo
