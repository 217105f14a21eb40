/*
 * Checks how a self-test is chosen from the command line and which function each switch leads to.
 * One test feeds argument lists to select_self_test and compares the flag of the entry it returns;
 * the other compares kSelfTestSwitches with a written-out copy, entry by entry. The two depend on
 * each other's order: moving an entry in the table changes which switch wins when several are
 * given.
 */
#include <iterator>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/audio.hpp"
#include "smoke/devices.hpp"
#include "smoke/polyphony.hpp"
#include "smoke/resources.hpp"
#include "smoke/runtime.hpp"
#include "startup/self_tests.hpp"

namespace tambrelo {
namespace {

TEST(SelectSelfTest, FirstSwitchOfTheTableWinsWhereverItStands) {
  // With "--smoke-runtime", "--verify-resources" and "--smoke-audio" given in that order, the
  // second is selected, because it stands before the other two in the table.
  struct Case {
    std::vector<std::string_view> arguments;
    const char* selected;  // null: no self-test
  };
  const Case cases[] = {
      {{"tambrelo"}, nullptr},
      {{"tambrelo", "--list-devices"}, "--list-devices"},
      {{"tambrelo", "--smoke-runtime", "--list-devices"}, "--list-devices"},
      {{"tambrelo", "--list-devices", "--smoke-runtime"}, "--list-devices"},
      {{"tambrelo", "--list-devices", "--list-devices"}, "--list-devices"},
      {{"tambrelo", "--smoke-audio", "--list-devices"}, "--list-devices"},
      {{"tambrelo", "--smoke-startup-cancel", "--smoke-polyphony"}, "--smoke-polyphony"},
      {{"tambrelo", "--smoke-runtime", "--verify-resources", "--smoke-audio"}, "--verify-resources"},
      {{"tambrelo", "--smoke-startup-cancel"}, "--smoke-startup-cancel"},
      {{"tambrelo", "--smoke-runtime", "--smoke-startup-cancel"}, "--smoke-runtime"},
      // Only whole, exact, case-sensitive arguments count.
      {{"tambrelo", "--LIST-DEVICES"}, nullptr},
      {{"tambrelo", "--list-devices=yes"}, nullptr},
      {{"tambrelo", "-list-devices"}, nullptr},
      {{"tambrelo", "--list-devices "}, nullptr},
      {{"tambrelo", "--smoke"}, nullptr},
      {{"tambrelo", "--graphics-backend=software"}, nullptr},
      // The program path is an argument like the others.
      {{"--smoke-audio"}, "--smoke-audio"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    const SelfTestSwitch* selected = select_self_test(c.arguments);
    if (c.selected == nullptr) {
      // The case without arguments also comes here, and back() must not be called on an empty
      // vector.
      EXPECT_EQ(selected, nullptr) << (c.arguments.empty() ? "(none)" : c.arguments.back());
    } else {
      // Stops the test on null, since the next line reads through the pointer.
      ASSERT_NE(selected, nullptr) << c.selected;
      EXPECT_EQ(selected->flag, c.selected);
    }
  }
}

TEST(SelectSelfTest, TheTableHoldsTheSixSwitchesInOrderOfPrecedenceEachWithItsMode) {
  const SelfTestSwitch expected[] = {
      {"--list-devices", &run_device_list},    {"--verify-resources", &run_resource_verification},
      {"--smoke-audio", &run_audio_smoke},     {"--smoke-polyphony", &run_polyphony_smoke},
      {"--smoke-runtime", &run_runtime_smoke}, {"--smoke-startup-cancel", &run_startup_cancel_smoke},
  };
  // Sizes must agree before the loop, which indexes expected by the table's length.
  ASSERT_EQ(kSelfTestSwitches.size(), std::size(expected));
  for (std::size_t i = 0; i < kSelfTestSwitches.size(); ++i) {
    EXPECT_EQ(kSelfTestSwitches[i].flag, expected[i].flag);
    // Compares function addresses, so no self-test runs here.
    EXPECT_EQ(kSelfTestSwitches[i].run, expected[i].run) << expected[i].flag;
  }
}

}  // namespace
}  // namespace tambrelo
