// Entry point of the desktop piano.

#include <cstdio>

#include "tambrelo/base/logging.hpp"

int main() {
  tambrelo::init_logging_from_env();
  std::fputs(
      "tambrelo: this build has no window, sound output or self-test modes yet; "
      "the engine libraries and their tests are what it holds so far\n",
      stderr);
  return 1;
}
