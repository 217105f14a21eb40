/*
 * Binds each self-test switch to its function, finds the one the command line asks for, and ends
 * the process when that test fails.
 */
#include "startup/self_tests.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "smoke/audio.hpp"
#include "smoke/devices.hpp"
#include "smoke/polyphony.hpp"
#include "smoke/resources.hpp"
#include "smoke/runtime.hpp"

namespace tambrelo {

const std::array<SelfTestSwitch, 6> kSelfTestSwitches = {{
    {"--list-devices", &run_device_list},
    {"--verify-resources", &run_resource_verification},
    {"--smoke-audio", &run_audio_smoke},
    {"--smoke-polyphony", &run_polyphony_smoke},
    {"--smoke-runtime", &run_runtime_smoke},
    {"--smoke-startup-cancel", &run_startup_cancel_smoke},
}};

const SelfTestSwitch* select_self_test(std::span<const std::string_view> arguments) noexcept {
  for (const SelfTestSwitch& candidate : kSelfTestSwitches) {
    for (std::string_view argument : arguments) {
      if (argument == candidate.flag) {
        // This points into the static table, so it stays valid after the caller's argument list is
        // gone.
        return &candidate;
      }
    }
  }
  return nullptr;
}

void end_failed_self_test() noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  // An exception leaving this noexcept function would terminate the program and lose the status 2.
  try {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
    // Nothing is left to report it to.
  }
  // _Exit skips exit handlers as well as destructors, hence the explicit flushes above.
  std::_Exit(2);
}

}  // namespace tambrelo
