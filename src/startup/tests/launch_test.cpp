// The back-end choice, the launch with one fallback, the start-up failure
// log, and the window's attributes and drag and resize zones.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <limits>

#include <gtest/gtest.h>

#include "startup/graphics.hpp"
#include "startup/launch.hpp"
#include "startup/software/software_launch.hpp"
#include "startup/tests/storage_fixture.hpp"
#include "startup/window.hpp"

namespace tambrelo {
namespace {

using B = GraphicsBackend;

// A file that cannot be opened gives an empty string, so a missing log shows up as a mismatch in
// the comparison.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each expected pair is the back end to try first and the one to fall back on: Gpu and OpenGl fall
// back on Software, Software on Gpu. The first argument that starts with the switch and its equals
// sign decides alone, even when its value is empty or unknown, and the environment is passed over.
// A value that names no back end leaves the choice to prefer_software.
TEST(ChooseGraphicsBackend, TheFirstSwitchDecidesThenTheEnvironmentThenTheDefault) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    bool prefer_software;
    BackendChoice expected;
  };
  // Values are trimmed, Unicode spaces included, and compared without regard to case. For example,
  // metal is unknown, so the environment's software is passed over and the default, Gpu, stands;
  // gl is unknown as well, but with software preferred it gives Software.
  const Case cases[] = {
      {"empty switch beats the environment",
       {"tambrelo", "--graphics-backend="},
       "software",
       false,
       {B::Gpu, B::Software}},
      {"mixed case with white space", {"tambrelo", "--graphics-backend= SoFtWaRe "}, {}, false, {B::Software, B::Gpu}},
      {"unicode white space",
       {"tambrelo", "--graphics-backend=\u00a0opengl\u2003"},
       {},
       true,
       {B::OpenGl, B::Software}},
      {"the first of two",
       {"tambrelo", "--graphics-backend=opengl", "--graphics-backend=software"},
       {},
       false,
       {B::OpenGl, B::Software}},
      {"gpu word", {"tambrelo", "--graphics-backend=VULKAN"}, {}, true, {B::Gpu, B::Software}},
      {"no equals sign", {"tambrelo", "--graphics-backend", "software"}, {}, false, {B::Gpu, B::Software}},
      {"unknown word", {"tambrelo", "--graphics-backend=metal"}, "software", false, {B::Gpu, B::Software}},
      {"unknown word, software preferred", {"tambrelo", "--graphics-backend=gl"}, {}, true, {B::Software, B::Gpu}},
      {"not UTF-8", {"tambrelo", "--graphics-backend=soft\xffware"}, {}, false, {B::Gpu, B::Software}},
      {"environment", {"tambrelo"}, " OpenGL", false, {B::OpenGl, B::Software}},
      {"unknown environment", {"tambrelo"}, "direct3d", true, {B::Software, B::Gpu}},
      {"nothing", {"tambrelo"}, {}, false, {B::Gpu, B::Software}},
      {"the program path is an argument too", {"--graphics-backend=software"}, {}, false, {B::Software, B::Gpu}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_graphics_backend(c.arguments, c.environment, c.prefer_software), c.expected);
  }
  EXPECT_EQ(graphics_backend_text(B::OpenGl), "opengl");
  EXPECT_EQ(graphics_backend_text(B::Software), "software");
  EXPECT_EQ(graphics_backend_text(B::Gpu), "vulkan");
}

// Collects the warnings of one log target while it lives. The destructor takes off the last sink,
// whichever that is, so nothing else may add a sink to the same logger and leave it there in the
// meantime, and two collectors on one target must end in reverse order.
class LoggedWarnings {
 public:
  explicit LoggedWarnings(std::string_view target) : logger_(log_target(target)) { logger_->sinks().push_back(sink_); }
  ~LoggedWarnings() { logger_->sinks().pop_back(); }
  const std::vector<std::string>& messages() const { return sink_->messages; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<test::WarningSink> sink_ = std::make_shared<test::WarningSink>();
};

// Software is preferred unless at least one adapter has a kind other than Cpu. An empty list
// therefore means software, while a vague kind such as Other counts as a GPU.
TEST(PreferSoftwareRendering, OnlyARealGpuKeepsTheGpuFirst) {
  struct Case {
    const char* name;
    std::vector<GraphicsAdapter> adapters;
    bool software;
  };
  const Case cases[] = {
      {"no adapters", {}, true},
      {"a CPU device only", {{"llvmpipe (LLVM 15.0.6, 256 bits)", "Cpu", "Vulkan"}}, true},
      {"a CPU and a discrete device", {{"llvmpipe", "Cpu", "Vulkan"}, {"Radeon", "DiscreteGpu", "Vulkan"}}, false},
      {"an unknown kind counts", {{"Mystery", "Other", "Vulkan"}}, false},
      {"a virtual GPU counts", {{"virgl", "VirtualGpu", "Vulkan"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh collector for each case starts with no messages, so the count below must equal the
    // case's own adapters: one warning each, CPU devices included, in list order.
    LoggedWarnings warnings("tambrelo::startup::graphics");
    EXPECT_EQ(prefer_software_rendering(c.adapters), c.software);
    ASSERT_EQ(warnings.messages().size(), c.adapters.size());
    for (std::size_t i = 0; i < c.adapters.size(); ++i) {
      EXPECT_EQ(warnings.messages()[i], fmt::format("Tambrelo Linux graphics adapter: {} ({}, {})", c.adapters[i].name,
                                                    c.adapters[i].device_type, "Vulkan"));
    }
  }
}

TEST(PreferSoftwareRendering, TheProbeSeesTheMachinesDevicesWithoutAWindow) {
  // CI has Mesa's CPU device (lavapipe) at most: the probe finds no GPU there.
  for (const GraphicsAdapter& adapter : probe_graphics_adapters()) {
    EXPECT_EQ(adapter.backend, "Vulkan");
    EXPECT_FALSE(adapter.name.empty());
  }
}

class LaunchTest : public test::StorageTest {};

// The switch picks OpenGl, so Software is the fallback, and each is tried once in that order. The
// failures end in different places: the first text of both errors goes into the log file, the
// second text of the last error to standard error.
TEST_F(LaunchTest, WhenBothBackEndsFailTheLogHoldsBothAndTheProgramEndsWithOne) {
  FixedEnvironment environment{{"XDG_STATE_HOME", root().string()}};
  std::vector<B> tried;
  auto launch = [&](B backend) -> LaunchResult {
    tried.push_back(backend);
    return tl::unexpected(LaunchError{fmt::format("{} is broken", graphics_backend_text(backend)),
                                      fmt::format("Broken({})", graphics_backend_text(backend))});
  };
  testing::internal::CaptureStderr();
  const int status = run_window_program(
      std::vector<std::string>{"tambrelo", "--graphics-backend=opengl"}, environment, [] { return false; }, launch);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(tried, (std::vector<B>{B::OpenGl, B::Software}));
  EXPECT_NE(err.find("Error: Broken(software)\n"), std::string::npos) << err;

  const std::filesystem::path folder = root() / "Quorvane Software" / "Tambrelo" / "logs";
  EXPECT_EQ(read_all(folder / "startup.log"),
            "Tambrelo could not initialize a Linux graphics backend.\n\nopengl: opengl is broken\n\n"
            "software: software is broken\n");
  // The outermost folder made and the innermost one must both be open to the owner alone. The mask
  // drops the file type bits from the mode and leaves the permissions.
  for (const std::filesystem::path& made : {root() / "Quorvane Software", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
}

// LOCALAPPDATA is asked before XDG_STATE_HOME, so the log belongs in the folder prepared below
// root. Writing through the link would change victim.txt, and replacing the entry would remove the
// link; the test rules out both.
TEST_F(LaunchTest, ALinkAtTheLogsPathIsNotFollowed) {
  FixedEnvironment environment{{"LOCALAPPDATA", root().string()}, {"XDG_STATE_HOME", "/nonexistent"}};
  const std::filesystem::path folder = root() / "Quorvane Software" / "Tambrelo" / "logs";
  std::filesystem::create_directories(folder);
  const std::filesystem::path victim = root() / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  std::filesystem::create_symlink(victim, folder / "startup.log");
  write_startup_failure_log(environment, "vulkan", "a", "software", "b");
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "startup.log"));
}

TEST_F(LaunchTest, TheLogFolderComesFromTheEnvironmentInItsOrder) {
  struct Case {
    const char* name;
    FixedEnvironment environment;
    std::optional<std::filesystem::path> base;
  };
  const Case cases[] = {
      {"LOCALAPPDATA first", {{"LOCALAPPDATA", "/la"}, {"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}}, "/la"},
      {"then XDG_STATE_HOME", {{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}}, "/state"},
      {"a relative XDG_STATE_HOME is ignored",
       {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}},
       "/home/u/.local/state"},
      {"then the home folder", {{"HOME", "/home/u"}}, "/home/u/.local/state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startup_log_folder(c.environment), *c.base / "Quorvane Software" / "Tambrelo" / "logs");
  }
}

// Gpu fails and Software works, so the run counts as a success and ends with 0. The first warning
// names the choice and its fallback, the second gives the reason for the retry from the error's
// first text. Not even the log's outermost folder may be created.
TEST_F(LaunchTest, AWorkingFallbackLogsTwoWarningsAndWritesNoLog) {
  FixedEnvironment environment{{"XDG_STATE_HOME", root().string()}};
  LoggedWarnings warnings("tambrelo::startup::launch");
  std::vector<B> tried;
  auto launch = [&](B backend) -> LaunchResult {
    tried.push_back(backend);
    if (backend == B::Gpu) return tl::unexpected(LaunchError{"no device", "NoDevice"});
    return {};
  };
  const int status = run_window_program(
      std::vector<std::string>{"tambrelo"}, environment, [] { return false; }, launch);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tried, (std::vector<B>{B::Gpu, B::Software}));
  EXPECT_EQ(warnings.messages(),
            (std::vector<std::string>{"Tambrelo Linux graphics backend: vulkan (software fallback)",
                                      "Tambrelo vulkan startup failed; retrying with software: no device"}));
  EXPECT_FALSE(std::filesystem::exists(root() / "Quorvane Software"));
}

// A value that is not UTF-8 counts as unset, so the preference decides and gives Software. The
// callback is asked once in both cases, even though opengl settles the choice without it. The
// first launch succeeds, so tried holds a single entry and no fallback starts.
TEST_F(LaunchTest, TheEnvironmentsBackEndCountsOnlyWhenItIsUtf8AndSoftwareIsAskedAlways) {
  struct Case {
    const char* value;
    B first;
  };
  for (const Case& c : {Case{"opengl", B::OpenGl}, Case{"open\xffgl", B::Software}}) {
    FixedEnvironment environment{{"TAMBRELO_GRAPHICS_BACKEND", c.value}, {"XDG_STATE_HOME", root().string()}};
    std::vector<B> tried;
    int asked = 0;
    run_window_program(
        std::vector<std::string>{"tambrelo", "--list"}, environment,
        [&] {
          ++asked;
          return true;
        },
        [&](B backend) -> LaunchResult {
          tried.push_back(backend);
          return {};
        });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tried, std::vector<B>{c.first});
  }
}

// The scale is DPI / 96, at least 1, and applies to a window of 1280 by 620, which is clamped to
// the screen and centred. At 120 DPI the scale is 1.25: the size becomes 1600 by 775, so x = (1920
// - 1600) / 2 = 160 and y = (1080 - 775) / 2 = 152, rounded down. At 192 DPI the doubled size,
// 2560 by 1240, is cut to the screen.
TEST(WindowLaunch, TheSoftwareWindowIsSizedByTheScreenAndItsDpi) {
  struct Case {
    const char* name;
    ScreenMetrics screen;
    RevealRect rect;
  };
  const Case cases[] = {
      {"96 DPI", {1920, 1080, 96.0f}, {320, 230, 1280, 620}},
      {"192 DPI: clamped to the screen", {1920, 1080, 192.0f}, {0, 0, 1920, 1080}},
      {"120 DPI: a scale of 1.25", {1920, 1080, 120.0f}, {160, 152, 1600, 775}},
      {"72 DPI counts as 96", {1920, 1080, 72.0f}, {320, 230, 1280, 620}},
      {"a screen smaller than the window", {1024, 600, 96.0f}, {0, 0, 1024, 600}},
      {"no DPI that is a number counts as 96",
       {1280, 1024, std::numeric_limits<float>::quiet_NaN()},
       {0, 202, 1280, 620}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(software_window_rect(c.screen), c.rect);
  }
  // 72 / 96 would be 0.75 and is raised to 1; 144 / 96 is 1.5.
  EXPECT_EQ(software_scale(72.0f), 1.0f);
  EXPECT_EQ(software_scale(144.0f), 1.5f);
}

TEST(WindowLaunch, TheMainWindowIsBorderlessCentredAndCarriesTheIcon) {
  const toolkit::WindowOptions options = main_window_attributes();
  EXPECT_EQ(options.title, "Tambrelo");
  EXPECT_EQ(options.app_id, "com.quorvane.Tambrelo");
  EXPECT_EQ(options.inner_size, (toolkit::Vec2{1280.0f, 620.0f}));
  EXPECT_EQ(options.min_inner_size, (toolkit::Vec2{900.0f, 520.0f}));
  EXPECT_FALSE(options.decorations);
  EXPECT_TRUE(options.visible);
  EXPECT_TRUE(options.centered);
  ASSERT_TRUE(options.icon.has_value());
  EXPECT_EQ(options.icon->width, 256u);
  EXPECT_EQ(options.icon->height, 256u);
  // Opaque inside, transparent in the rounded corners.
  EXPECT_EQ(options.icon->at(128, 230).a, 255);
  EXPECT_EQ(options.icon->at(1, 1).a, 0);
  const std::span<const std::uint8_t> png = embedded_app_icon_png();
  // A PNG begins with an 8-byte signature whose second byte is P; the size check keeps the index
  // below in range.
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
}

// A corner needs the point within 12 of two edges and is tested before the edges, whose band is 7;
// both limits are inclusive. So {10, 5} is a corner although 5 alone would mean the top edge, and
// {10, 300} is nothing because 10 is over 7. The bands go before the widget under the pointer:
// {600, 6} resizes although the bar is there.
TEST(WindowLaunch, HitTestZonesFollowTheEdgesAndTheTitleBar) {
  using Z = toolkit::WindowHitTest;
  const toolkit::Rect content = toolkit::Rect::from_min_size({0.0f, 0.0f}, {1280.0f, 620.0f});
  // This id has to be the text that window_hit_test looks for, since it is what makes a point
  // draggable. Another id on top, such as a button's, gives Normal.
  const toolkit::Id bar = toolkit::Id::make("tambrelo-titlebar-drag");
  const toolkit::Id button = toolkit::Id::make("settings");
  struct Case {
    const char* name;
    toolkit::Pos2 point;
    bool maximised;
    std::optional<toolkit::Id> topmost;
    Z zone;
  };
  const Case cases[] = {
      {"corner band wins over the edge", {10, 5}, false, bar, Z::ResizeTopLeft},
      {"corner band is 12", {12, 12}, false, {}, Z::ResizeTopLeft},
      {"left edge band is 7", {7, 300}, false, {}, Z::ResizeLeft},
      {"10 from the left mid-height is nothing", {10, 300}, false, {}, Z::Normal},
      {"bottom left", {3, 610}, false, {}, Z::ResizeBottomLeft},
      {"top right", {1270, 3}, false, {}, Z::ResizeTopRight},
      {"bottom right", {1279, 619}, false, {}, Z::ResizeBottomRight},
      {"right", {1275, 300}, false, {}, Z::ResizeRight},
      {"top", {600, 6}, false, bar, Z::ResizeTop},
      {"bottom", {600, 615}, false, {}, Z::ResizeBottom},
      {"title bar", {600, 20}, false, bar, Z::Draggable},
      {"a button on the bar", {600, 20}, false, button, Z::Normal},
      {"maximised: no resizing, the bar still drags", {3, 3}, true, bar, Z::Draggable},
      {"maximised edge", {1279, 300}, true, {}, Z::Normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_hit_test(c.point, content, c.maximised, c.topmost), c.zone);
  }
}

}  // namespace
}  // namespace tambrelo
