/*
 * Fits a sampler spec to its sample by limiting tuning, gain and root key and by replacing a loop
 * the sample cannot hold with one over its full length.
 */
#include "tambrelo/synth/instruments/sampler/sampler_spec.hpp"

#include <algorithm>
#include <limits>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

SamplerSpec SamplerSpec::sanitize(const SamplerSpec& spec, const SamplerSample& sample) noexcept {
  SamplerSpec out = spec;
  out.envelope = spec.envelope.sanitized();
  out.tune_cents = tambrelo::sanitize(spec.tune_cents, 0.0f, -100.0f, 100.0f);
  out.gain = tambrelo::sanitize(spec.gain, 1.0f, 0.0f, 4.0f);
  out.root_key = std::min<std::uint8_t>(spec.root_key, 127);
  const std::uint64_t frames = sample.left.size();
  // A loop has to span more than 8 frames and end within the left channel: from 100, an end of 108
  // fails and 109 passes. The 64-bit sum keeps a start near the 32-bit maximum from wrapping.
  const bool fits = spec.loop_end <= frames && std::uint64_t{spec.loop_start} + 8 < spec.loop_end;
  if (!fits) {
    out.loop_start = 0;
    out.loop_end =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
  }
  return out;
}

}  // namespace tambrelo
