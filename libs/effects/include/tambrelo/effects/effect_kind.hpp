#pragma once
// The kinds of effect node, the values their parameter slots fall back to and
// the frame a kernel hands back to the graph.

#include <array>
#include <cstdint>

namespace tambrelo {

enum class EffectKind : std::uint8_t {
  Input = 0,
  GainBalance = 1,
  Gain = 2,
  EqBand = 3,
  Delay = 4,
  PlateReverb = 5,
  StereoWidth = 6,
  Compressor = 7,
  MixCompressor = 8,
  Drive = 9,
  Chorus = 10,
  Phaser = 11,
};
inline constexpr std::uint8_t kEffectKindCount = 12;

// Only the first nine parameters of a node are smoothed and applied.
inline constexpr std::size_t kEffectSlots = 9;
// The smoothed parameter values of one frame; slots beyond a node's parameter
// count read 0.
using SlotValues = std::array<double, kEffectSlots>;

// Kernels compute in binary32 or binary64; the graph sanitises in binary64.
struct EffectFrame {
  double left = 0.0;
  double right = 0.0;
};

// The value a slot starts from when the graph is built without one, and the
// value a kernel uses for a slot that is not finite (where the kind has one).
double effect_slot_default(EffectKind kind, std::uint8_t shape, std::size_t slot) noexcept;

}  // namespace tambrelo
