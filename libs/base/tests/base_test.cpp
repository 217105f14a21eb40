/*
 * Checks the base helpers through their public functions, mostly by comparing exact results at
 * limits and for odd input. Several tests change state that outlives a single call, such as the
 * SIMD ceiling, the installed log filter and an environment variable. They end by setting a
 * neutral value, so that later tests in the same process do not depend on their order. The library
 * test is different: it leaves its library loaded.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "support/fp_state_guard.hpp"
#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/base/debug_text.hpp"
#include "tambrelo/base/environment_variable.hpp"
#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/loaded_libraries.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/base/thread_name.hpp"

namespace tambrelo {
namespace {

// The float row expects the shortest digits that identify a float; the same value widened to
// double would need more digits.
TEST(DebugText, RecordsTuplesAndNumbers) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {debug_number(1.0), "1.0"},
      {debug_number(-0.0), "-0.0"},
      {debug_number(0.1), "0.1"},
      {debug_number(1e17), "1e+17"},
      {debug_number(0.70710677f), "0.70710677"},
      {debug_number(std::nan("")), "NaN"},
      {debug_number(-std::numeric_limits<double>::infinity()), "-inf"},
      {debug_number(std::uint32_t{7}), "7"},
      {debug_number(std::int8_t{-3}), "-3"},
      {debug_number(true), "true"},
      {debug_tuple("NodeId", debug_number(7u)), "NodeId(7)"},
      {DebugStruct("Output").finish(), "Output"},
      {DebugStruct("FunctionGenerator").field("segments", 8u).text("mode", "Gated").finish(),
       "FunctionGenerator { segments: 8, mode: Gated }"},
      {DebugStruct("Outer").text("inner", DebugStruct("Inner").field("x", 2.0).finish()).finish(),
       "Outer { inner: Inner { x: 2.0 } }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Saturating, AddSubMulStopAtTheEnds) {
  constexpr auto max32 = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(saturating_add<std::uint32_t>(max32 - 1, 1), max32);
  // Plain unsigned addition would wrap to 4 here.
  EXPECT_EQ(saturating_add<std::uint32_t>(max32, 5), max32);
  EXPECT_EQ(saturating_sub<std::uint32_t>(3, 5), 0u);
  // The product is 2^70, whose low 64 bits are all zero, so a plain multiplication would give 0.
  EXPECT_EQ(saturating_mul<std::uint64_t>(1ull << 40, 1ull << 30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_mul<std::uint64_t>(7, 6), 42u);

  std::atomic<std::uint32_t> counter{max32 - 1};
  saturating_increment(counter);
  // The first call reaches the maximum; this one must leave it there instead of wrapping to 0.
  saturating_increment(counter);
  EXPECT_EQ(counter.load(), max32);
}

TEST(Saturating, FloatToIntegerTruncatesAndStopsAtTheLimits) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.7), -2);
  // Above the limit only by its fraction: truncation alone brings it to the maximum.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9), 2147483647);
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  // The float is 2^31, one past the maximum. The maximum itself rounds up to 2^31 as a float, so a
  // "greater than" test done in float would let this value through.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), 2147483647);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-0.5), 0u);
  // This is 2^64 - 2048, the largest double below 2^64, and must convert exactly; the next line
  // uses 2^64 itself, the first value that has to stop at the limit.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ull);
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
}

// Infinities take the default, not the nearer bound: plus infinity gives 48000, while the finite
// 1e9 is clamped to 384000. For 44100.5, rounding half to even would give 44100.
TEST(Sanitize, NonFiniteBecomesDefaultThenClamps) {
  struct Case {
    double in;
    double out;
  } cases[] = {
      {std::nan(""), 48000.0},
      {std::numeric_limits<double>::infinity(), 48000.0},
      {-std::numeric_limits<double>::infinity(), 48000.0},
      {100.0, 8000.0},
      {1e9, 384000.0},
      {44100.4, 44100.0},
      {44100.5, 44101.0},  // half away from zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_rounded(c.in, 48000.0, 8000.0, 384000.0), c.out) << c.in;
  }
  EXPECT_EQ(sanitize(std::nanf(""), 0.5f, 0.0f, 1.0f), 0.5f);
  // A finite value out of range goes to the bound it passed, not to the default 0.5.
  EXPECT_EQ(sanitize(-2.0f, 0.5f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(sanitize_sample(std::nanf(""), 1e6f), 0.0f);
}

TEST(ThreadName, OsGetsFifteenBytesLogsKeepTheFullName) {
  std::string os;
  std::string full;
  // A separate thread keeps the test runner's own name unchanged.
  std::thread t([&] {
    set_current_thread_name("tonewell-piano-stream");
    os = os_thread_name();
    full = std::string(current_thread_name());
  });
  // The strings are written on the other thread, so they may be read only after the join.
  t.join();
  EXPECT_EQ(os, "tonewell-piano-");
  EXPECT_EQ(full, "tonewell-piano-stream");
  // Never cut inside a UTF-8 character: "é" is two bytes at offset 14.
  EXPECT_EQ(os_thread_name_for("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
}

TEST(CpuFeatures, CeilingLowersTheTierButNeverRaisesIt) {
  SimdTier detected = detected_simd_tier();
  set_simd_tier_ceiling(SimdTier::Scalar);
  EXPECT_EQ(simd_tier(), SimdTier::Scalar);
  set_simd_tier_ceiling(SimdTier::Avx512);
  // Asking for the highest tier must give back what was detected, even on a machine without
  // AVX-512.
  EXPECT_EQ(simd_tier(), detected);
  const CpuFeatures& f = cpu_features();
  // The flags depend on the machine, so only the implications between them are checked.
  if (f.avx2) {
    EXPECT_TRUE(f.avx);
  }
  if (f.avx512f) {
    EXPECT_TRUE(f.avx);
  }
  if (f.avx512vl) {
    EXPECT_TRUE(f.avx512f);
  }
  // Below the avx-512 tier none of its forms may be used.
  set_simd_tier_ceiling(SimdTier::Avx2);
  EXPECT_FALSE(capped_cpu_features().avx512f);
  EXPECT_FALSE(capped_cpu_features().avx512vl);
  // Lifts the ceiling again, since it stays in force after this test.
  set_simd_tier_ceiling(SimdTier::Avx512);
}

// Each override leaves the default state, and the guard restores it; the
// sticky exception flags do not count.
TEST(FpState, DefaultMeansMaskedNearestWithoutFlushing) {
  // Stops the test at once if the thread does not start in the default state, because the
  // comparisons below would then mean nothing.
  ASSERT_TRUE(fp_state_is_default());
  for (test::FpOverride what : {test::FpOverride::FlushToZero, test::FpOverride::DenormalsAreZero,
                                test::FpOverride::RoundTowardZero, test::FpOverride::UnmaskedInvalid}) {
    {
      // The inner block ends the guard's life before the restored state is checked.
      test::FpStateGuard guard(what);
      EXPECT_FALSE(fp_state_is_default()) << static_cast<int>(what);
    }
    EXPECT_TRUE(fp_state_is_default()) << static_cast<int>(what);
  }
  // volatile keeps the compiler from folding the division, so it runs and really raises the flag.
  volatile double zero = 0.0;
  volatile double quotient = 1.0 / zero;  // raises the sticky divide-by-zero flag
  EXPECT_TRUE(std::isinf(quotient));
  EXPECT_TRUE(fp_state_is_default());
}

TEST(Logging, FilterTakesTheLongestMatchingTarget) {
  // The bare level sets the default, and spaces around entries are dropped.
  LogFilter f = parse_log_filter("info, tambrelo::app=debug ,tambrelo::app::runtime=error,bogus=nonsense");
  EXPECT_EQ(f.default_level, spdlog::level::info);
  EXPECT_EQ(f.level_for("tambrelo::startup::launch"), spdlog::level::info);
  EXPECT_EQ(f.level_for("tambrelo::app"), spdlog::level::debug);
  // With no entry of its own, this target inherits from tambrelo::app; the next one has a longer
  // match, which wins.
  EXPECT_EQ(f.level_for("tambrelo::app::ui"), spdlog::level::debug);
  EXPECT_EQ(f.level_for("tambrelo::app::runtime"), spdlog::level::err);
  EXPECT_EQ(f.level_for("tambrelo::application"), spdlog::level::info);  // not a sub-target
  EXPECT_EQ(f.level_for("bogus"), spdlog::level::info);                  // unknown level ignored

  LogFilter empty = parse_log_filter("");
  EXPECT_EQ(empty.default_level, spdlog::level::warn);
  EXPECT_EQ(parse_log_style("never"), LogStyle::Never);
  EXPECT_EQ(parse_log_style("always"), LogStyle::Always);
  EXPECT_EQ(parse_log_style("sometimes"), LogStyle::Auto);
}

TEST(Logging, InstalledFilterAppliesToExistingAndNewLoggers) {
  init_logging(std::string_view("error,tambrelo::test=debug"), std::nullopt);
  EXPECT_EQ(log_target("tambrelo::test::a")->level(), spdlog::level::debug);
  EXPECT_EQ(log_target("tambrelo::other")->level(), spdlog::level::err);
  // Without a filter the level falls back to warn, and the logger fetched above must follow
  // although it already exists.
  init_logging(std::nullopt, std::nullopt);
  EXPECT_EQ(log_target("tambrelo::test::a")->level(), spdlog::level::warn);
}

// A single space still counts as a value; only the zero-length string reads as unset.
TEST(EnvironmentVariable, EmptyCountsAsUnset) {
  struct Case {
    const char* value;  // none: unset
    std::optional<std::string> read;
  } cases[] = {{nullptr, std::nullopt}, {"", std::nullopt}, {" ", " "}, {"warn", "warn"}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ASSERT_EQ(::unsetenv("TAMBRELO_TEST_VARIABLE"), 0);
    } else {
      ASSERT_EQ(::setenv("TAMBRELO_TEST_VARIABLE", c.value, 1), 0);
    }
    EXPECT_EQ(environment_variable("TAMBRELO_TEST_VARIABLE"), c.read) << (c.value ? c.value : "(unset)");
  }
  ASSERT_EQ(::unsetenv("TAMBRELO_TEST_VARIABLE"), 0);
}

// A library a driver loaded and closed again stays mapped once kept, and a
// library never loaded is not loaded by the keeping.
TEST(LoadedLibraries, AKeptLibraryOutlivesItsLastClose) {
  constexpr const char* kLibrary = "libogg.so.0";
  // RTLD_NOLOAD returns a handle only for a library already in the process, so it probes without
  // loading.
  ASSERT_EQ(::dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the test needs a library not yet loaded";
  EXPECT_GT(keep_loaded_libraries(), 0u);
  EXPECT_EQ(::dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr);

  void* handle = ::dlopen(kLibrary, RTLD_LAZY);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  keep_loaded_libraries();
  // Gives up the handle opened above, so the library can stay mapped only through what the keeping
  // call did.
  ASSERT_EQ(::dlclose(handle), 0);
  EXPECT_NE(::dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "unloaded at its last close";
}

TEST(InvariantDeathTest, StopPrintsThePhraseAndAborts) {
  // The statement runs in a child process, so the abort does not end the test run; the second
  // argument is a pattern matched against the child's stderr.
  EXPECT_DEATH(stop_program("scheduler emits ordered in-range host offsets"),
               "scheduler emits ordered in-range host offsets");
  EXPECT_DEATH(stop_program_fmt("invalid instrument latency: {}", 70000.5), "invalid instrument latency: 70000.5");
}

}  // namespace
}  // namespace tambrelo
