// Entry point of the desktop piano.

#include <string>
#include <string_view>
#include <vector>

#include "settings/environment.hpp"
#include "smoke/quiet_libraries.hpp"
#include "startup/command_line.hpp"
#include "startup/graphics.hpp"
#include "startup/launch.hpp"
#include "startup/quit_signals.hpp"
#include "startup/self_tests.hpp"
#include "startup/window.hpp"
#include "tambrelo/base/logging.hpp"

#ifdef TAMBRELO_FIXTURE_BANK_BUILD
// The fixture build: the program held to the fixture bank the build writes,
// for the tests of the bank-dependent self-tests. Never installed.
#include "audio/bank/program_contract.hpp"
#include "fixture_bank/fixture_contract.hpp"
#endif

int main(int argc, char** argv) {
  tambrelo::init_logging_from_env();
  for (const std::string& note : tambrelo::unusable_logging_notes(tambrelo::process_environment())) {
    tambrelo::log_target("tambrelo::startup")->warn("{}", note);
  }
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

  // "--help" and "--version" answer without a window; other switches are
  // named and ignored.
  const std::vector<std::string> arguments(argv, argv + argc);
  if (tambrelo::answer_command_line(tambrelo::read_command_line(arguments))) {
    return 0;
  }

  // The window, with one fallback back end.
  tambrelo::route_quit_signals_to_window();
  tambrelo::route_audio_library_messages_to_log();
  return tambrelo::run_window_program(
      arguments, tambrelo::process_environment(), [] { return tambrelo::prefer_software_rendering(); },
      tambrelo::launch_with_backend);
}
