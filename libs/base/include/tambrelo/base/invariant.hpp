#pragma once
// A broken internal invariant stops the program with a short English phrase.
// Never used for input errors, and never reached by valid input. The stop path
// formats into a fixed buffer and allocates nothing, so it may run anywhere,
// the audio thread included.

#include <cstddef>
#include <iterator>

#include <fmt/format.h>

namespace tambrelo {

[[noreturn]] void stop_program(const char* phrase) noexcept;
[[noreturn]] void stop_program(const char* phrase, std::size_t length) noexcept;

// Formats the phrase into a fixed buffer (truncating if need be), then stops.
template <class... Args>
[[noreturn]] void stop_program_fmt(fmt::format_string<Args...> format, Args&&... args) noexcept {
  char buffer[512];
  auto result = fmt::format_to_n(buffer, sizeof(buffer) - 1, format, std::forward<Args>(args)...);
  std::size_t length = result.size < sizeof(buffer) - 1 ? result.size : sizeof(buffer) - 1;
  buffer[length] = '\0';
  stop_program(buffer, length);
}

}  // namespace tambrelo

// Stops with the phrase when the condition is false.
#define TAMBRELO_INVARIANT(condition, phrase) \
  do {                                        \
    if (!(condition)) [[unlikely]] {          \
      ::tambrelo::stop_program(phrase);       \
    }                                         \
  } while (false)
