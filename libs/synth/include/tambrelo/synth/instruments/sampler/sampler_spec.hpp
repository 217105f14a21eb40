#pragma once
// The sampler's shared sample and its settings record. Plain data; the model
// sanitises the record and fits the loop to the sample.

#include <cstdint>
#include <vector>

#include "tambrelo/synth/voice/adsr.hpp"

namespace tambrelo {

// Shared by reference count between the instrument and its voices. The frame
// count is the left channel's length.
struct SamplerSample {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t sample_rate = 0;
};

struct SamplerSpec {
  AdsrSettings envelope{};
  float tune_cents = 0.0f;  // -100..100
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;
  float gain = 1.0f;          // 0..4
  std::uint8_t root_key = 0;  // at most 127
  bool looping = false;
  friend bool operator==(const SamplerSpec&, const SamplerSpec&) = default;

  // Envelope, tuning and gain sanitised, the root key at most 127; the loop
  // stays only when loop_end <= the sample's frames and loop_start + 8 <
  // loop_end, otherwise it spans the whole sample.
  static SamplerSpec sanitize(const SamplerSpec& spec, const SamplerSample& sample) noexcept;
};

}  // namespace tambrelo
