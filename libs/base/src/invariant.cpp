/*
 * Writes a prefix, the phrase and a newline to standard error, then aborts.
 */
#include "tambrelo/base/invariant.hpp"

#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace tambrelo {

void stop_program(const char* phrase, std::size_t length) noexcept {
  // write(2) straight to standard error: no allocation, no locks.
  static constexpr char prefix[] = "tambrelo: stopped: ";
  // Write results are ignored: a failed write must not keep the program from stopping.
  ssize_t ignored = ::write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
  ignored = ::write(STDERR_FILENO, phrase, length);
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  std::abort();
}

void stop_program(const char* phrase) noexcept { stop_program(phrase, std::strlen(phrase)); }

}  // namespace tambrelo
