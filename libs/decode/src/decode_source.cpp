#include "tambrelo/decode/decode_source.hpp"

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

DecodeStep next_audio_block(DecodeSource& source) {
  while (true) {
    DecodeStep step = source.next();
    switch (step.kind) {
      case DecodeStepKind::ResetRequired: source.reset(); continue;
      case DecodeStepKind::OtherTrack: continue;
      case DecodeStepKind::Frames:
        if (step.block.frames == 0) continue;
        return step;
      case DecodeStepKind::EndOfStream:
      case DecodeStepKind::ReadError:
      case DecodeStepKind::DecodeError: return step;
    }
    return step;
  }
}

StereoFrame stereo_frame(const DecodedBlock& block, std::uint64_t i) noexcept {
  const float left = block.planes[0][i];
  const float right = block.channels > 1 ? block.planes[1][i] : left;
  return {finite_or(left, 0.0f), finite_or(right, 0.0f)};
}

}  // namespace tambrelo
