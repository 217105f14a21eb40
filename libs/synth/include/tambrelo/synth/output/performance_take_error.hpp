#pragma once
// The error of recorded performances: their recording, takes, files and
// replay. Only the recording's creation is built; the texts of the other cases
// are fixed here for the take and replay code.

#include <cstdint>
#include <string>

namespace tambrelo {

enum class PerformanceTakeError : std::uint8_t {
  SampleRate = 0,
  Capacity = 1,
  WriterActive = 2,
  UnreadCommands = 3,
  InvalidTake = 4,
  RecordingGap = 5,
  PortableLimit = 6,
  InvalidFile = 7,
  UnsupportedVersion = 8,
  ReplayRate = 9,
  ReplayBlock = 10,
  ReplayCommandSlots = 11,
  GraphReplacementRefused = 12,
  RenderingStopped = 13,
};

inline constexpr std::uint8_t kPerformanceTakeErrorCases = 14;

const char* display(PerformanceTakeError error) noexcept;
std::string debug(PerformanceTakeError error);

}  // namespace tambrelo
