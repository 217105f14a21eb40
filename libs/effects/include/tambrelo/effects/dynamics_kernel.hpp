#pragma once
// The compressor node (an optional compressor stage and the limiter that is
// always on) and the mix compressor (a compressor blended with its input).
// Both detect the louder channel's peak in dB. Audio thread only.

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"

namespace tambrelo {

// The settings and the detector state both compressors share.
struct CompressorDetector {
  float threshold = -20.0f;  // dB
  float ratio = 4.0f;
  float attack_ms = 10.0f;
  float release_ms = 120.0f;
  float knee = 6.0f;  // dB
  float makeup_db = 0.0f;
  float sample_rate = 48000.0f;
  float attack_coefficient = 1.0f;
  float release_coefficient = 1.0f;
  float makeup = 1.0f;     // linear
  float reduction = 0.0f;  // dB, 0 or negative

  // Slots threshold, ratio, attack, release, knee, make-up from `first` on.
  void configure(const SlotValues& slots, std::size_t first, float rate) noexcept;

  // Gain reduction toward the wanted one at a level in dB; the linear gain.
  float follow(float level_db) noexcept {
    const float over = level_db - threshold;
    const float r = 1.0f / ratio - 1.0f;
    float wanted = 0.0f;
    if (knee > 0.0f && knee / 2.0f > std::abs(over)) {
      const float into = over + knee / 2.0f;
      wanted = r * into * into / (2.0f * knee);
    } else if (over > 0.0f) {
      wanted = r * over;
    }
    reduction += (wanted - reduction) * (wanted < reduction ? attack_coefficient : release_coefficient);
    reduction = flush_tiny(reduction);
    return db_to_gain(reduction) * makeup;
  }

  // 20 log10 and 10^(dB / 20) through base 2, which costs far less per frame.
  static float gain_to_db(float gain) noexcept { return 6.0205999f * std::log2(gain); }
  static float db_to_gain(float db) noexcept { return std::exp2(db * 0.16609640f); }
};

struct CompressorKernel {
  static constexpr EffectKind kind = EffectKind::Compressor;

  std::uint8_t stage_on = 0;
  CompressorDetector stage;
  float ceiling = 0.95f;
  float limiter_release = 1.0f;
  float limiter_gain = 1.0f;
  float sample_rate = 48000.0f;  // fixed at build
  std::array<float, 9> applied{};

  static CompressorKernel* carve(BlockCarver& carver) noexcept;

  void step_slots(const SlotValues& slots) noexcept;
  void apply(const std::array<float, 9>& values) noexcept;
  void reset() noexcept {
    limiter_gain = 1.0f;
    if (stage_on != 0) stage.reduction = 0.0f;
  }

  EffectFrame process(float in_left, float in_right) noexcept {
    float l = std::isfinite(in_left) ? in_left : 0.0f;
    float r = std::isfinite(in_right) ? in_right : 0.0f;
    // Compressor stage.
    if (stage_on != 0) {
      const float peak = std::max(std::abs(l), std::abs(r));
      const float gain = stage.follow(CompressorDetector::gain_to_db(std::max(peak, 0.000001f)));
      l *= gain;
      r *= gain;
      if (!std::isfinite(l)) l = 0.0f;
      if (!std::isfinite(r)) r = 0.0f;
    }
    // Limiter: instant attack, exponential release, never above the ceiling.
    const float peak = std::max(std::abs(l), std::abs(r));
    const float need = ceiling / std::max(ceiling, peak);
    const float released = limiter_gain + (1.0f - limiter_gain) * limiter_release;
    limiter_gain = std::isnan(released) ? need : std::min(need, released);
    if (need == 1.0f && limiter_gain > 0.999999f) limiter_gain = 1.0f;
    return {std::clamp(l * limiter_gain, -ceiling, ceiling), std::clamp(r * limiter_gain, -ceiling, ceiling)};
  }
};

struct MixCompressorKernel {
  static constexpr EffectKind kind = EffectKind::MixCompressor;

  std::array<float, 6> applied{};
  CompressorDetector detector;
  float mix = 1.0f;

  static MixCompressorKernel* carve(BlockCarver& carver) noexcept;

  void step_slots(const SlotValues& slots) noexcept;
  void reset() noexcept { detector.reduction = 0.0f; }

  EffectFrame process(float in_left, float in_right) noexcept {
    const float peak = std::max(std::abs(in_left), std::abs(in_right));
    const float level = std::isinf(peak) ? -120.0f : CompressorDetector::gain_to_db(std::max(peak, 0.000001f));
    const float gain = detector.follow(level);
    if (mix == 0.0f) return {in_left, in_right};
    const float wet_left = in_left * gain;
    const float wet_right = in_right * gain;
    if (mix == 1.0f) return {wet_left, wet_right};
    return {wet_left * mix + in_left * (1.0f - mix), wet_right * mix + in_right * (1.0f - mix)};
  }
};

}  // namespace tambrelo
