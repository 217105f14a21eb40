#pragma once
// The six-stage contour envelope (delay, attack, hold, decay, sustain,
// release) whose attack, decay and release are curved ramps of a fixed number
// of samples, each ending exactly on its target. Envelopes of one node may
// share a ContourCurveCache, so that equal settings and equal remaining
// lengths reuse one pair of expm1 results. Audio thread, but for construction.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/synth/envelope/curved_ramp.hpp"

namespace tambrelo {

// Nine values in this order; the defaults are the sanitising defaults.
struct ContourSettings {
  float delay_ms = 0.0f;
  float attack_ms = 5.0f;
  float hold_ms = 0.0f;
  float decay_ms = 150.0f;
  float sustain = 0.7f;
  float release_ms = 250.0f;
  float attack_curvature = 0.0f;
  float decay_curvature = 0.0f;
  float release_curvature = 0.0f;

  // The first nine values.
  static ContourSettings from_values(std::span<const float> values) noexcept;
  // Non-finite -> default; stage times clamped to 0..20000 ms (release
  // 0..30000), sustain 0..1, curvatures -8..8.
  ContourSettings sanitized() const noexcept;
  // Every value equal (NaN never equal).
  friend bool operator==(const ContourSettings&, const ContourSettings&) = default;
  // Every value bit for bit.
  bool same_bits(const ContourSettings& other) const noexcept;
};

enum class ContourStage : std::uint8_t {
  Idle = 0,
  Delay = 1,
  Attack = 2,
  Hold = 3,
  Decay = 4,
  Sustain = 5,
  Release = 6
};

// Samples of a stage of `ms` at the rate: ceil(ms x rate / 1000), negative or
// NaN giving 0, capped at 2^32; every entry, the note-start Delay included,
// uses it. (A bound of 4294967295 before the ceiling would differ only for
// products above 2^32 - 1, which stage times of at most 30 s at 1536 kHz
// never reach.)
std::uint64_t contour_stage_length(float ms, double sample_rate) noexcept;

class ContourCurveCache {
 public:
  struct Slot {
    double factor = 0.0;
    double increment = 0.0;
    std::uint64_t steps = 0;  // 0 is never asked for: an empty slot
    std::uint32_t curvature_bits = 0;
  };

  // The coefficients for (steps, curvature): the most recently used slot,
  // else the slot of the key's hash, computed again when it does not match.
  CurveCoefficients coefficients(std::uint64_t steps, float curvature) noexcept;
  // The sanitised form of `raw`, from the memo when `raw` is bit for bit the
  // memo's last raw settings.
  const ContourSettings& sanitized(const ContourSettings& raw) noexcept;

  const std::array<Slot, 8>& slots() const noexcept { return slots_; }
  const Slot& recent() const noexcept { return recent_; }

 private:
  std::array<Slot, 8> slots_{};
  Slot recent_{};
  bool memo_valid_ = false;
  ContourSettings memo_raw_{};
  ContourSettings memo_sanitized_{};
};

struct ContourEnvelopeState {
  double sample_rate = 48000.0;
  double level = 0.0;
  std::uint64_t elapsed = 0;
  std::uint64_t length = 0;    // N of the stage
  CurvedRamp ramp;             // start, target, progress sum, compensation, factor, increment
  ContourSettings settings{};  // sanitised
  ContourStage stage = ContourStage::Idle;
  bool gate = false;  // the gate latch

  ContourEnvelopeState() = default;
  // Rate: non-finite -> 48000, else 8000..1536000. Idle at level 0.
  ContourEnvelopeState(float sample_rate, const ContourSettings& raw) noexcept;

  // New raw settings; the running stage reacts when one of its own values
  // changed (Sustain goes back to Decay). Says whether they were new.
  bool set_settings_cached(const ContourSettings& raw, ContourCurveCache* cache) noexcept;
  // N of the current stage and its ramp from the level over the remaining
  // max(N - elapsed, 1) steps.
  void enter_stage_cached(ContourCurveCache* cache) noexcept;
  // From the current stage to the next (elapsed 0 and a fresh ramp).
  void next_stage(ContourCurveCache* cache = nullptr) noexcept;

  // A rising gate (any stage): the level to 0 when asked, then the Delay.
  void start(bool reset_level, ContourCurveCache* cache = nullptr) noexcept;
  // A falling gate: the Release, or Idle at once from a level of exactly 0.
  void release(ContourCurveCache* cache = nullptr) noexcept;
  // One sample of time: zero-length stages pass within it.
  void advance(ContourCurveCache* cache = nullptr) noexcept;
  // Idle at level 0 with every running field cleared and the latch low.
  void reset() noexcept;

 private:
  void ramp_to(double target, float curvature, ContourCurveCache* cache) noexcept;
  void clear_running() noexcept;
};

}  // namespace tambrelo
