#pragma once
// One stereo sample pair.

namespace tambrelo {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};
static_assert(sizeof(StereoFrame) == 8);

}  // namespace tambrelo
