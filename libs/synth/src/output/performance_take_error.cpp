/*
 * Turns a take error into text in two forms: display gives a readable sentence, and debug gives
 * the type and case name. Both still return text for a value outside the listed cases. A new case
 * needs an entry in the switch and another in the name table.
 */
#include "tambrelo/synth/output/performance_take_error.hpp"

#include <fmt/format.h>

namespace tambrelo {

const char* display(PerformanceTakeError error) noexcept {
  // Without a default label, compilers that check enum switches can warn when a case is missing
  // here.
  switch (error) {
    case PerformanceTakeError::SampleRate: return "recording sample rate must be8..=384kHz";
    case PerformanceTakeError::Capacity: return "recording capacity exceeds16384 commands";
    case PerformanceTakeError::WriterActive: return "recording writer is still active";
    case PerformanceTakeError::UnreadCommands: return "recording queue has unread commands";
    case PerformanceTakeError::InvalidTake: return "take metadata, frame order or execution order is invalid";
    case PerformanceTakeError::RecordingGap: return "take contains an explicit recording gap";
    case PerformanceTakeError::PortableLimit: return "take exceeds the portable command/byte limit";
    case PerformanceTakeError::InvalidFile: return "invalid or truncated performance file";
    case PerformanceTakeError::UnsupportedVersion: return "unsupported performance file version";
    case PerformanceTakeError::ReplayRate: return "replay engine sample rate does not match the take";
    case PerformanceTakeError::ReplayBlock: return "replay block extends beyond the take or exhausts its frame clock";
    case PerformanceTakeError::ReplayCommandSlots: return "replay block needs more preallocated command slots";
    case PerformanceTakeError::GraphReplacementRefused:
      return "a saved graph replacement was refused; project replay cannot continue";
    case PerformanceTakeError::RenderingStopped:
      return "DSP rendering stopped after a committed frame and command prefix";
  }
  // Reached only by a value that matches none of the cases, such as one cast from an unlisted
  // number.
  return "unknown performance take error";
}

std::string debug(PerformanceTakeError error) {
  // Indexed by the numeric value, so the names must follow the enum's order; too few entries would
  // leave null pointers at the end.
  static constexpr const char* kNames[kPerformanceTakeErrorCases] = {
      "SampleRate",
      "Capacity",
      "WriterActive",
      "UnreadCommands",
      "InvalidTake",
      "RecordingGap",
      "PortableLimit",
      "InvalidFile",
      "UnsupportedVersion",
      "ReplayRate",
      "ReplayBlock",
      "ReplayCommandSlots",
      "GraphReplacementRefused",
      "RenderingStopped",
  };
  const auto index = static_cast<std::uint8_t>(error);
  // Checked before the table is read: index 3 gives PerformanceTakeError::UnreadCommands, while
  // 200 has no name and gives PerformanceTakeError(200).
  if (index >= kPerformanceTakeErrorCases) return fmt::format("PerformanceTakeError({})", index);
  return fmt::format("PerformanceTakeError::{}", kNames[index]);
}

}  // namespace tambrelo
