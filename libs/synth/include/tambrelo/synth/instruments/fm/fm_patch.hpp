#pragma once
// The FM settings record: the payload of an FM instrument spec and of
// instrument event kind 3. Plain data copied by memcpy; the FM model uses it
// only through FmPatch::sanitized. The values here are the defaults a
// non-finite field takes.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrelo {

struct FmOperator {
  float attack_ms = 5.0f;             // 0.5..20000
  float decay_ms = 150.0f;            // 1..20000
  float sustain = 0.7f;               // 0..1
  float release_ms = 250.0f;          // 2..30000
  float ratio = 1.0f;                 // 0.25..16, to the note frequency
  float detune_cents = 0.0f;          // -100..100
  float level = 1.0f;                 // 0..1
  float velocity_sensitivity = 0.0f;  // 0: level independent of velocity; 1: proportional
  friend bool operator==(const FmOperator&, const FmOperator&) = default;
};

// One of six fixed wirings of the four operators. Operator 0 is a carrier in
// every one; nothing but its own feedback modulates operator 3.
enum class FmAlgorithm : std::uint8_t {
  Chain = 0,         // 3 -> 2 -> 1 -> 0
  Branch = 1,        // 3 -> 2, then 2 and 1 together -> 0
  TwoStacks = 2,     // 1 -> 0 and 3 -> 2
  ThreeIntoOne = 3,  // 1, 2 and 3 -> 0
  StackAndTwo = 4,   // 3 -> 2 beside the plain carriers 0 and 1
  FourCarriers = 5,  // 0, 1, 2 and 3 in parallel
};
inline constexpr std::size_t kFmAlgorithmCount = 6;

struct FmPatch {
  std::array<FmOperator, 4> operators{};
  float feedback = 0.0f;  // 0..1, operator 3 only
  float gain = 1.0f;      // 0..4, through a 15 ms smoother
  FmAlgorithm algorithm = FmAlgorithm::Chain;

  // Every operator field, feedback and gain: non-finite -> default, then
  // clamped. An algorithm byte outside the six wirings becomes Chain.
  static FmPatch sanitized(const FmPatch& patch) noexcept;
  friend bool operator==(const FmPatch&, const FmPatch&) = default;
};

// Four modulator masks (bit j of byte k: operator j modulates operator k), then
// four carrier flags.
struct FmWiring {
  std::array<std::uint8_t, 4> modulators{};
  std::array<std::uint8_t, 4> carriers{};
};
// Per algorithm: modulator masks of operators 0..3, then carrier flags.
inline constexpr FmWiring kFmWirings[kFmAlgorithmCount] = {
    {{0x02, 0x04, 0x08, 0x00}, {1, 0, 0, 0}}, {{0x06, 0x00, 0x08, 0x00}, {1, 0, 0, 0}},
    {{0x02, 0x00, 0x08, 0x00}, {1, 0, 1, 0}}, {{0x0E, 0x00, 0x00, 0x00}, {1, 0, 0, 0}},
    {{0x00, 0x00, 0x08, 0x00}, {1, 1, 1, 0}}, {{0x00, 0x00, 0x00, 0x00}, {1, 1, 1, 1}},
};
// The algorithm must be one of the six (a sanitised patch's always is).
const FmWiring& fm_wiring(FmAlgorithm algorithm) noexcept;

// 137 bytes of fields, padded to 140: exactly the instrument event payload.
inline constexpr std::size_t kFmPatchBytes = offsetof(FmPatch, algorithm) + sizeof(FmAlgorithm);
static_assert(kFmPatchBytes == 137);
static_assert(sizeof(FmPatch) <= 140, "the FM patch must fit an instrument event payload");

}  // namespace tambrelo
