#include "tambrelo/synth/sample/grain_settings.hpp"

#include <emmintrin.h>

#include <cstring>

namespace tambrelo {
namespace {

// Per float field, in record order.
alignas(16) constexpr float kDefaults[kGrainFloatFields] = {0.0f, 1.0f, 0.5f, 0.0f, 40.0f, 0.0f, 100.0f, 0.0f,
                                                            0.0f, 0.0f, 0.0f, 0.0f, 0.0f,  0.0f, 0.5f,   0.5f};
alignas(16) constexpr float kLower[kGrainFloatFields] = {0.0f, 0.0f, 0.0f, -4.0f, 0.0f, 0.0f, 1.0f,  0.0f,
                                                         0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.05f, 0.05f};
alignas(16) constexpr float kUpper[kGrainFloatFields] = {1.0f, 1.0f,    1.0f, 4.0f, 1000.0f, 1.0f,  2000.0f, 1.0f,
                                                         1.0f, 2400.0f, 1.0f, 1.0f, 1.0f,    24.0f, 1.0f,    0.95f};

}  // namespace

GrainSettings sanitize_grain_settings(const GrainSettings& settings) noexcept {
  alignas(16) float fields[kGrainFloatFields];
  std::memcpy(fields, &settings, sizeof fields);
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  for (std::size_t i = 0; i < kGrainFloatFields; i += 4) {
    const __m128 value = _mm_load_ps(fields + i);
    // All exponent bits set: infinite or not a number.
    const __m128 not_finite =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(value), exponent), exponent));
    const __m128 chosen =
        _mm_or_ps(_mm_and_ps(not_finite, _mm_load_ps(kDefaults + i)), _mm_andnot_ps(not_finite, value));
    // max(lower, v) is "v < lower ? lower : v" and min(upper, v) "v > upper ? upper : v", lane by lane.
    const __m128 raised = _mm_max_ps(_mm_load_ps(kLower + i), chosen);
    _mm_store_ps(fields + i, _mm_min_ps(_mm_load_ps(kUpper + i), raised));
  }
  GrainSettings out = settings;
  std::memcpy(&out, fields, sizeof fields);
  return out;
}

}  // namespace tambrelo
