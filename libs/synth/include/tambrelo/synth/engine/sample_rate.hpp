#pragma once
// One rule for every sample rate the engine and the factory receive: a
// non-finite rate becomes 48000, any other is clamped to 8000..384000 and
// rounded to a whole number (ties away from zero).

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

inline float sanitize_sample_rate(float rate) noexcept { return sanitize_rounded(rate, 48000.0f, 8000.0f, 384000.0f); }

}  // namespace tambrelo
