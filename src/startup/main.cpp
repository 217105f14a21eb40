// Entry point of the desktop piano.

#include <cstdio>
#include <string_view>
#include <vector>

#include "startup/self_tests.hpp"
#include "tambrelo/base/logging.hpp"

int main(int argc, char** argv) {
  tambrelo::init_logging_from_env();

  // A self-test runs before anything else of the program starts.
  const tambrelo::SelfTestSwitch* self_test = nullptr;
  {
    std::vector<std::string_view> arguments(argv, argv + argc);
    self_test = tambrelo::select_self_test(arguments);
  }
  if (self_test != nullptr) {
    if (self_test->run()) {
      return 0;
    }
    tambrelo::end_failed_self_test();
  }

  std::fputs("tambrelo: this build has no window yet; the self-tests run with --list-devices, "
             "--verify-resources, --smoke-audio, --smoke-polyphony, --smoke-runtime or --smoke-startup-cancel\n",
             stderr);
  return 1;
}
