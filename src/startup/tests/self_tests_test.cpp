#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "startup/self_tests.hpp"

namespace tambrelo {
namespace {

TEST(SelectSelfTest, FirstSwitchOfTheTableWinsWhereverItStands) {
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
      EXPECT_EQ(selected, nullptr) << (c.arguments.empty() ? "(none)" : c.arguments.back());
    } else {
      ASSERT_NE(selected, nullptr) << c.selected;
      EXPECT_EQ(selected->flag, c.selected);
    }
  }
}

TEST(SelectSelfTest, TheTableHoldsTheSixSwitchesInOrderOfPrecedence) {
  const char* expected[] = {"--list-devices",   "--verify-resources", "--smoke-audio",
                            "--smoke-polyphony", "--smoke-runtime",    "--smoke-startup-cancel"};
  for (std::size_t i = 0; i < kSelfTestSwitches.size(); ++i) {
    EXPECT_EQ(kSelfTestSwitches[i].flag, expected[i]);
    EXPECT_NE(kSelfTestSwitches[i].run, nullptr);
  }
}

}  // namespace
}  // namespace tambrelo
