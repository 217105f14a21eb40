#pragma once
// What an MPE receiver is built with and what it reports after each command.

#include <cstdint>

namespace tambrelo {

struct MpeStatus {
  std::uint64_t rejected_notes = 0;
  std::uint64_t unmatched_note_offs = 0;
  std::uint8_t lower_members = 0;
  std::uint8_t upper_members = 0;
  std::uint8_t lower_member_range = 48;
  std::uint8_t upper_member_range = 48;
  std::uint8_t lower_manager_range = 2;
  std::uint8_t upper_manager_range = 2;
  std::uint32_t routed_notes = 0;
  bool identity_exhausted = false;
  friend bool operator==(const MpeStatus&, const MpeStatus&) = default;
};

struct MpeReceiverOptions {
  std::uint8_t lower_track = 0;
  std::uint8_t upper_track = 0;
  std::uint8_t lower_members = 15;  // default zone counts, restored by a reset
  std::uint8_t upper_members = 0;
  std::uint8_t identity_tag = 0;
};

}  // namespace tambrelo
