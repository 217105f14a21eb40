#pragma once
// The four patches. The value is also the row of the patch table and the
// engine track that plays the patch.

#include <array>
#include <cstddef>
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

inline constexpr std::size_t kPatchCount = 4;

// "studio-grand", "felt-room", "classic-ep", "glass-piano".
constexpr std::string_view patch_name(PatchId patch) noexcept {
  switch (patch) {
    case PatchId::StudioGrand: return "studio-grand";
    case PatchId::FeltRoom: return "felt-room";
    case PatchId::ClassicEp: return "classic-ep";
    case PatchId::GlassPiano: return "glass-piano";
  }
  return "studio-grand";
}

constexpr std::uint8_t patch_index(PatchId patch) noexcept { return static_cast<std::uint8_t>(patch); }

// The stored texts of the settings record, indexed by value (the same texts as patch_name).
inline constexpr std::array<std::string_view, kPatchCount> kPatchIdTexts = {"studio-grand", "felt-room", "classic-ep",
                                                                            "glass-piano"};

constexpr std::string_view patch_id_text(PatchId id) noexcept { return patch_name(id); }

constexpr std::optional<PatchId> patch_id_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kPatchIdTexts.size(); ++i) {
    if (kPatchIdTexts[i] == text) return static_cast<PatchId>(i);
  }
  return std::nullopt;
}

}  // namespace tambrelo
