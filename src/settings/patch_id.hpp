#pragma once
// The patch the user plays. The value is also the row of the patch table and
// the engine track of the patch.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tambrelo {

enum class PatchId : std::uint8_t {
  StudioGrand = 0,
  FeltRoom = 1,
  ClassicEp = 2,
  GlassPiano = 3,
};

// Stored texts, indexed by value.
inline constexpr std::array<std::string_view, 4> kPatchIdTexts = {"studio-grand", "felt-room", "classic-ep",
                                                                  "glass-piano"};

constexpr std::string_view patch_id_text(PatchId id) noexcept { return kPatchIdTexts[static_cast<std::size_t>(id)]; }

constexpr std::optional<PatchId> patch_id_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kPatchIdTexts.size(); ++i) {
    if (kPatchIdTexts[i] == text) return static_cast<PatchId>(i);
  }
  return std::nullopt;
}

}  // namespace tambrelo
