#pragma once
// The six command-line self-tests and how the entry picks one: a whole pass
// over the arguments per switch, in the table's order, comparing each
// argument byte for byte; the first switch that some argument equals wins,
// wherever it stands.

#include <array>
#include <span>
#include <string_view>

namespace tambrelo {

struct SelfTestSwitch {
  std::string_view flag;
  bool (*run)();
};

// In order of precedence.
extern const std::array<SelfTestSwitch, 6> kSelfTestSwitches;

// None when no argument selects a self-test; the program path is compared
// like every other argument.
const SelfTestSwitch* select_self_test(std::span<const std::string_view> arguments) noexcept;

// A failed self-test ends the process at once with status 2: standard output,
// standard error and the logger are flushed and no destructor runs, so no
// static object goes away under a thread that is still ending.
[[noreturn]] void end_failed_self_test() noexcept;

}  // namespace tambrelo
