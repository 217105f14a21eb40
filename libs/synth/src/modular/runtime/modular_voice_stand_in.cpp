// The modular voice's block render and staged frame in their plainest form,
// until the voice runtime's render is built: while the envelope runs the
// render adds silence, the fade falls and a faded voice is reset. Nodes are
// not rendered here.

#include <algorithm>
#include <cstddef>
#include <span>

#include "tambrelo/synth/modular/runtime/modular_voice.hpp"

namespace tambrelo {

void ModularVoice::render(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n && sounds(); ++i) {
    envelope.tick();
    if (fading_byte != 0) {
      fade *= fade_coefficient;
      if (fade <= 0.001f) reset();
    }
  }
  if (sounds()) sounded = 1;
}

StagedFrameResult ModularVoice::render_staged_frame(float& left, float& right, RenderWork& /*work*/) noexcept {
  if (!sounds()) return StagedFrame{0};
  float l = 0.0f;
  float r = 0.0f;
  render({&l, 1}, {&r, 1});
  left = l;
  right = r;
  return StagedFrame{1};
}

}  // namespace tambrelo
