#pragma once
// The per-voice record of a node's modulation overlay: saved bases, clamp
// bounds and the shared expression values. Its layout is what the storage plan
// counts; the overlay's operations live with the voice's modulation runtime.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tambrelo/synth/modular/modulation_kernel.hpp"

namespace tambrelo {

enum class OffsetLaw : std::uint8_t { Legacy = 0, Native = 1 };

struct EffectiveOverlay {
  OffsetLaw offset_law = OffsetLaw::Legacy;
  std::optional<std::vector<double>> offsets;  // Legacy: one per expression; Native: hi, lo pairs
  std::vector<float> bases;
  std::vector<std::pair<float, float>> bounds;
  std::optional<std::vector<double>> wide_bases;
  bool pending_bases = false;
  ModulationKernelTier kernel = ModulationKernelTier::Scalar;
};

// Bytes of the record itself; each array adds its elements.
inline constexpr std::uint64_t kEffectiveOverlayRecordBytes = sizeof(EffectiveOverlay);

}  // namespace tambrelo
