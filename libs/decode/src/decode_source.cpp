/*
 * Passes on only the decode steps a caller must act on and keeps asking the source for the rest.
 */
#include "tambrelo/decode/decode_source.hpp"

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
    // Reached only by a kind outside the enumerators, since each case continues or returns.
    return step;
  }
}

}  // namespace tambrelo
