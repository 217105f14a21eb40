// Entry point of the desktop piano.

#include <cstdio>
#include <string_view>
#include <vector>

#include "smoke/quiet_libraries.hpp"
#include "startup/self_tests.hpp"
#include "tambrelo/base/logging.hpp"

#ifdef TAMBRELO_FIXTURE_BANK_BUILD
// The fixture build: the program held to the fixture bank the build writes,
// for the tests of the bank-dependent self-tests. Never installed.
#include "fixture_bank/fixture_contract.hpp"
#include "audio/bank/program_contract.hpp"
#endif

int main(int argc, char** argv) {
  tambrelo::init_logging_from_env();
#ifdef TAMBRELO_FIXTURE_BANK_BUILD
  tambrelo::set_program_bank_contract(tambrelo::fixture_bank_contract());
#endif

  // A self-test runs before anything else of the program starts.
  const tambrelo::SelfTestSwitch* self_test = nullptr;
  {
    std::vector<std::string_view> arguments(argv, argv + argc);
    self_test = tambrelo::select_self_test(arguments);
  }
  if (self_test != nullptr) {
    tambrelo::silence_audio_library_chatter();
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
