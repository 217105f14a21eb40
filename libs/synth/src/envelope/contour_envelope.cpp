/*
 * Steps a delay, attack, hold, decay, sustain and release envelope by at most one sample per
 * advance call. Entering a stage turns its time into a sample count and aims a curved ramp from
 * the current level, so releases and live edits carry on from where the level stands. A settings
 * change re-aims only when it touches the stage in progress. Callers may pass a cache that spares
 * recomputing curve coefficients and sanitised settings; null works too.
 */
#include "tambrelo/synth/envelope/contour_envelope.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr double kMaxStageLength = 4294967296.0;  // 2^32

bool is_ramp(ContourStage stage) noexcept {
  return stage == ContourStage::Attack || stage == ContourStage::Decay || stage == ContourStage::Release;
}

// At least 1, so that a ramp has a step to divide by: length 100 with 30 elapsed gives 70, length
// 20 with 30 elapsed gives 1.
std::uint64_t remaining_steps(std::uint64_t length, std::uint64_t elapsed) noexcept {
  return length > elapsed ? length - elapsed : 1;
}

}  // namespace

ContourSettings ContourSettings::from_values(std::span<const float> v) noexcept {
  return {checked_at(v, 0), checked_at(v, 1), checked_at(v, 2), checked_at(v, 3), checked_at(v, 4),
          checked_at(v, 5), checked_at(v, 6), checked_at(v, 7), checked_at(v, 8)};
}

ContourSettings ContourSettings::sanitized() const noexcept {
  return {sanitize(delay_ms, 0.0f, 0.0f, 20000.0f),      sanitize(attack_ms, 5.0f, 0.0f, 20000.0f),
          sanitize(hold_ms, 0.0f, 0.0f, 20000.0f),       sanitize(decay_ms, 150.0f, 0.0f, 20000.0f),
          sanitize(sustain, 0.7f, 0.0f, 1.0f),           sanitize(release_ms, 250.0f, 0.0f, 30000.0f),
          sanitize(attack_curvature, 0.0f, -8.0f, 8.0f), sanitize(decay_curvature, 0.0f, -8.0f, 8.0f),
          sanitize(release_curvature, 0.0f, -8.0f, 8.0f)};
}

// Comparing bits lets a NaN match itself, so the memo still hits, while 0 and -0 differ. The cast
// needs the struct to be exactly nine floats wide.
bool ContourSettings::same_bits(const ContourSettings& o) const noexcept {
  return std::bit_cast<std::array<std::uint32_t, 9>>(*this) == std::bit_cast<std::array<std::uint32_t, 9>>(o);
}

std::uint64_t contour_stage_length(float ms, double sample_rate) noexcept {
  // Rounding up gives a time above zero at least one sample: 0.01 ms at 48000 Hz is 0.48, which
  // becomes 1.
  const double n = std::ceil(static_cast<double>(ms) * sample_rate / 1000.0);
  if (!(n > 0.0)) return 0;  // negative or NaN
  return static_cast<std::uint64_t>(std::min(n, kMaxStageLength));
}

CurveCoefficients ContourCurveCache::coefficients(std::uint64_t steps, float curvature) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(curvature);
  // The latest result is tried first, then one of eight slots picked by hash. A colliding key
  // overwrites its slot, which costs a recomputation but no accuracy.
  if (recent_.steps == steps && recent_.curvature_bits == bits) return {recent_.factor, recent_.increment};
  Slot& slot = slots_[(bits ^ steps ^ (steps >> 32)) & 7];
  if (slot.steps != steps || slot.curvature_bits != bits) {
    const CurveCoefficients c = curve_coefficients(steps, curvature);
    slot = {c.factor, c.increment, steps, bits};
  }
  recent_ = slot;
  return {slot.factor, slot.increment};
}

// The reference points into the memo, which the next call with different raw settings overwrites,
// so copy the result to keep it.
const ContourSettings& ContourCurveCache::sanitized(const ContourSettings& raw) noexcept {
  if (!memo_valid_ || !raw.same_bits(memo_raw_)) {
    memo_raw_ = raw;
    memo_sanitized_ = raw.sanitized();
    memo_valid_ = true;
  }
  return memo_sanitized_;
}

ContourEnvelopeState::ContourEnvelopeState(float rate, const ContourSettings& raw) noexcept
    : sample_rate(std::isfinite(rate) ? static_cast<double>(std::clamp(rate, 8000.0f, 1536000.0f)) : 48000.0),
      settings(raw.sanitized()) {}

void ContourEnvelopeState::ramp_to(double target, float curvature, ContourCurveCache* cache) noexcept {
  // elapsed is 0 on a fresh stage but kept on a live edit, so an edited stage spreads its curve
  // over the samples left.
  const std::uint64_t steps = std::max<std::uint64_t>(remaining_steps(length, elapsed), 1);
  const CurveCoefficients c =
      cache != nullptr ? cache->coefficients(steps, curvature) : curve_coefficients(steps, curvature);
  ramp.aim(level, target, c);
}

void ContourEnvelopeState::enter_stage_cached(ContourCurveCache* cache) noexcept {
  const ContourSettings& s = settings;
  switch (stage) {
    case ContourStage::Delay:
      length = contour_stage_length(s.delay_ms, sample_rate);
      ramp_to(level, 0.0f, cache);
      return;
    case ContourStage::Attack:
      length = contour_stage_length(s.attack_ms, sample_rate);
      ramp_to(1.0, s.attack_curvature, cache);
      return;
    case ContourStage::Hold:
      length = contour_stage_length(s.hold_ms, sample_rate);
      ramp_to(level, 0.0f, cache);
      return;
    case ContourStage::Decay:
      length = contour_stage_length(s.decay_ms, sample_rate);
      ramp_to(static_cast<double>(s.sustain), s.decay_curvature, cache);
      return;
    case ContourStage::Release:
      length = contour_stage_length(s.release_ms, sample_rate);
      ramp_to(0.0, s.release_curvature, cache);
      return;
    case ContourStage::Idle:
    case ContourStage::Sustain: return;
  }
}

void ContourEnvelopeState::next_stage(ContourCurveCache* cache) noexcept {
  const auto enter = [&](ContourStage next) {
    stage = next;
    elapsed = 0;
    enter_stage_cached(cache);
  };
  switch (stage) {
    case ContourStage::Delay: enter(ContourStage::Attack); return;
    case ContourStage::Attack:
      // Attack and decay set their exact target before moving on, which drops the ramp's rounding
      // and gives a zero-length stage its end value.
      level = 1.0;
      enter(ContourStage::Hold);
      return;
    case ContourStage::Hold: enter(ContourStage::Decay); return;
    case ContourStage::Decay:
      level = static_cast<double>(settings.sustain);
      stage = ContourStage::Sustain;
      return;
    case ContourStage::Release:
      clear_running();
      stage = ContourStage::Idle;
      return;
    case ContourStage::Idle:
    case ContourStage::Sustain: return;
  }
}

// Returns whether the sanitised settings changed, not whether the stage reacted. A running stage
// keeps elapsed: a 100-sample decay edited to 200 after 40 samples reaches its target in 160 more.
bool ContourEnvelopeState::set_settings_cached(const ContourSettings& raw, ContourCurveCache* cache) noexcept {
  const ContourSettings s = cache != nullptr ? cache->sanitized(raw) : raw.sanitized();
  if (s == settings) return false;
  const ContourSettings old = settings;
  settings = s;
  bool reacts = false;
  switch (stage) {
    case ContourStage::Delay: reacts = s.delay_ms != old.delay_ms; break;
    case ContourStage::Attack:
      reacts = s.attack_ms != old.attack_ms || s.attack_curvature != old.attack_curvature;
      break;
    case ContourStage::Hold: reacts = s.hold_ms != old.hold_ms; break;
    case ContourStage::Decay:
      reacts = s.decay_ms != old.decay_ms || s.sustain != old.sustain || s.decay_curvature != old.decay_curvature;
      break;
    case ContourStage::Sustain:
      if (s.sustain != old.sustain) {
        // A new sustain level is approached by running the decay stage again from the current
        // level, for its full time.
        stage = ContourStage::Decay;
        elapsed = 0;
        reacts = true;
      }
      break;
    case ContourStage::Release:
      reacts = s.release_ms != old.release_ms || s.release_curvature != old.release_curvature;
      break;
    case ContourStage::Idle: break;
  }
  if (reacts) enter_stage_cached(cache);
  return true;
}

void ContourEnvelopeState::start(bool reset_level, ContourCurveCache* cache) noexcept {
  if (reset_level) level = 0.0;
  stage = ContourStage::Delay;
  elapsed = 0;
  enter_stage_cached(cache);
}

void ContourEnvelopeState::release(ContourCurveCache* cache) noexcept {
  if (stage == ContourStage::Idle) return;
  // At level 0 there is nothing to fade, so the release stage is skipped, as when a start from
  // zero is released during its delay.
  if (level == 0.0) {
    clear_running();
    stage = ContourStage::Idle;
    return;
  }
  stage = ContourStage::Release;
  elapsed = 0;
  enter_stage_cached(cache);
}

void ContourEnvelopeState::advance(ContourCurveCache* cache) noexcept {
  // Delay to Sustain is four changes: five bound the loop.
  for (int changes = 0; stage != ContourStage::Idle && stage != ContourStage::Sustain; ++changes) {
    // Stages with no samples left are passed without spending one: with delay 0 and attack 10, the
    // first call already steps the attack. A stage edited to be shorter than its elapsed time ends
    // the same way.
    if (elapsed < length) {
      ++elapsed;
      if (is_ramp(stage)) level = ramp.step();
      if (elapsed == length) next_stage(cache);
      return;
    }
    if (changes == 5) return;
    next_stage(cache);
  }
}

void ContourEnvelopeState::clear_running() noexcept {
  level = 0.0;
  elapsed = 0;
  length = 0;
  ramp = CurvedRamp{};
}

void ContourEnvelopeState::reset() noexcept {
  clear_running();
  stage = ContourStage::Idle;
  gate = false;
}

}  // namespace tambrelo
