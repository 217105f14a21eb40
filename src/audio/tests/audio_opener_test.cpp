/*
 * Drives AudioOpener and OutputDeviceScan through scripted doubles, so that no real audio device
 * is touched. A test spawns the work with a generation number, lets a scripted opener or lister
 * run on the spawned thread, and collects the outcome by polling or by joining at shutdown. The
 * outputs of VirtualOutputs record whether they were stopped, which shows when retired or
 * unclaimed outputs ended. Replaced thread starters stand for a thread that cannot start or that
 * ends without doing its work.
 */
#include "audio/actor_audio/audio_opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/actor_audio/patch_instruments.hpp"
#include "audio/tests/output_doubles.hpp"
#include "tambrelo/base/thread_name.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::eventually_value;
using test::Gate;
using test::open_error;
using test::ScriptedLister;
using test::ScriptedOpener;
using test::VirtualOutputs;

// The library is built from an empty Loaded result, so the request carries instrument tracks
// without any bank on disk.
OutputOpenRequest patch_request() {
  const PianoLibrary library(BankDiscovery::Loaded{});
  OutputOpenRequest request;
  request.engine.tracks = collect_patch_instruments(PATCHES, library, PatchId::ClassicEp);
  return request;
}

// Outputs playing on a virtual device, to be retired.
RetiredOutputs playing_outputs(const VirtualOutputs& device, std::size_t count) {
  RetiredOutputs outputs;
  for (std::size_t i = 0; i < count; ++i) {
    auto output = device.step()(patch_request());
    // EXPECT is used because the ASSERT macros cannot return from a function with a result. A
    // failed open is recorded and left out of the list, so callers check the size themselves.
    EXPECT_TRUE(output.has_value());
    if (output) outputs.push_back(std::move(*output));
  }
  return outputs;
}

TEST(AudioOpener, StopsTheRetiredOutputsBeforeItOpensAndHandsOverAfterItEnded) {
  VirtualOutputs device;
  RetiredOutputs retired = playing_outputs(device, 2);
  ASSERT_EQ(retired.size(), 2u);
  // The script runs on the opener's thread and writes through these shared pointers, which keep
  // the values alive even if an ASSERT ends the test early. They are read without a lock only
  // after poll has delivered, when that thread has ended.
  auto seen = std::make_shared<std::vector<bool>>();
  auto thread_name = std::make_shared<std::string>();
  auto requested_device = std::make_shared<std::optional<std::string>>();
  // The gate holds the opener's thread back after its result is sent, which separates "result
  // sent" from "thread ended" until the test releases it.
  auto linger = std::make_shared<Gate>();
  auto opener = std::make_shared<ScriptedOpener>(linger);
  opener->then([&device, seen, thread_name, requested_device](const OutputOpenRequest& request) {
    *seen = device.stopped();
    *thread_name = current_thread_name();
    *requested_device = request.stream.device_name;
    return open_error("scripted");
  });
  // The test keeps only a weak pointer: the lock below passes a temporary owner to spawn and the
  // reset drops the test's own. If the pointer has expired at the end, the thread let go of the
  // last reference.
  std::weak_ptr<ScriptedOpener> watch = opener;
  OutputOpenRequest request;
  request.stream.device_name = "Desk";
  auto spawned = AudioOpener::spawn(7, std::move(request), watch.lock(), std::move(retired));
  opener.reset();
  ASSERT_TRUE(spawned.has_value());
  EXPECT_EQ(spawned->generation(), 7u);

  // The result is sent, but the thread has not ended: nothing yet.
  std::this_thread::sleep_for(50ms);
  // The closed gate makes this check independent of timing: the pause only gives an early handover
  // the chance to show itself.
  EXPECT_FALSE(spawned->poll().has_value());
  linger->release();
  auto result = eventually_value([&] { return spawned->poll(); });
  ASSERT_TRUE(result.has_value());
  // Two layers are unpacked here: the outer one says that poll delivered, the inner one whether
  // the opening succeeded.
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(display(result->error()), "audio device error: scripted");
  EXPECT_EQ(*seen, (std::vector<bool>{true, true}));
  EXPECT_EQ(*thread_name, "tambrelo audio opener");
  EXPECT_EQ(*requested_device, "Desk");
  EXPECT_TRUE(watch.expired());  // the thread released the opener
}

// Crosses two ways of ending without a result, a throw and a body that never ran, with two ways of
// collecting it, poll and join_at_shutdown. The collecting call decides whether the text ends in
// "during shutdown".
TEST(AudioOpener, AnOpenerWithoutAResultIsReportedByItsEnd) {
  struct Case {
    const char* what;
    bool throws;
    bool at_shutdown;
    std::string text;
  };
  const Case cases[] = {
      {"panicked", true, false, "audio stream error: audio output opener panicked"},
      {"panicked, at shutdown", true, true, "audio stream error: audio output opener panicked during shutdown"},
      {"no result", false, false, "audio stream error: audio output opener exited without a result"},
      {"no result, at shutdown", false, true,
       "audio stream error: audio output opener exited without a result during shutdown"},
  };
  for (const Case& c : cases) {
    auto opener = std::make_shared<ScriptedOpener>();
    // The script throws in all rows, but it is reached only where the starter passes the real body
    // on.
    opener->then([](const OutputOpenRequest&) -> OpenResult { throw std::runtime_error("boom"); });
    // A body that never runs leaves the thread without a result.
    ThreadStarter starter = [throws = c.throws](std::string name, ThreadBody body) {
      if (throws) return Thread::spawn(std::move(name), std::move(body));
      return Thread::spawn(std::move(name), [] {});
    };
    auto spawned = AudioOpener::spawn(1, OutputOpenRequest{}, opener, {}, starter);
    ASSERT_TRUE(spawned.has_value()) << c.what;
    // join_at_shutdown gives the result directly, while poll gives an optional one that has to be
    // waited for and unwrapped.
    OpenResult result =
        c.at_shutdown ? spawned->join_at_shutdown() : *eventually_value([&] { return spawned->poll(); });
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(display(result.error()), c.text) << c.what;
  }
}

TEST(AudioOpener, ASpawnFailureHandsTheRetiredOutputsBack) {
  VirtualOutputs device;
  auto opener = std::make_shared<ScriptedOpener>();
  // Refuses before any thread exists, so neither the opener nor the stopping of the retired
  // outputs may have begun.
  ThreadStarter refuse = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("no threads left");
  };
  auto spawned = AudioOpener::spawn(1, OutputOpenRequest{}, opener, playing_outputs(device, 1), refuse);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(display(spawned.error().error), "audio stream error: cannot start audio output opener: no threads left");
  // The error of a failed spawn owns the retired outputs next to the message. Without that they
  // would be destroyed with the failed call.
  ASSERT_EQ(spawned.error().retired.size(), 1u);
  EXPECT_EQ(device.stopped(), std::vector<bool>{false});  // still playing, for the next opener
  EXPECT_TRUE(opener->requests().empty());
}

TEST(AudioOpener, AnOutputOpenedForNobodyIsStopped) {
  VirtualOutputs later;
  auto opener = std::make_shared<ScriptedOpener>();
  // One step for each of the two spawns below. Both open on the same virtual device, so its list
  // of stopped flags grows by one per opened output.
  opener->then(later.step());
  opener->then(later.step());
  {
    auto spawned = AudioOpener::spawn(1, patch_request(), opener, {});
    ASSERT_TRUE(spawned.has_value());
    // The polled result is a temporary, so the opened output is destroyed at the end of this
    // statement, before the device is checked.
    EXPECT_TRUE(eventually_value([&] { return spawned->poll(); })->has_value());
  }
  // Taken and dropped with the result; then one dropped while still running.
  EXPECT_EQ(later.stopped(), std::vector<bool>{true});
  {
    auto spawned = AudioOpener::spawn(2, patch_request(), opener, {});
    ASSERT_TRUE(spawned.has_value());
  }
  // There is no waiting here: by the time the scope is left, the second output must have been
  // opened and stopped again, so dropping the opener has to wait for its thread.
  EXPECT_EQ(later.stopped(), (std::vector<bool>{true, true}));
}

TEST(OutputDeviceScan, ListsOnItsOwnThreadAndReportsItsEnd) {
  auto name = std::make_shared<std::string>();
  const AudioDeviceList list{{"CI", true}, {"Desk", false}};
  // The name is shared and the list is copied into the script, because the script runs on the
  // scan's thread while the test holds its own copies.
  auto good = std::make_shared<ScriptedLister>([name, list]() -> ScanResult {
    *name = current_thread_name();
    return list;
  });
  auto scan = OutputDeviceScan::spawn(3, good);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->generation(), 3u);
  auto result = eventually_value([&] { return scan->poll(); });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, list);
  EXPECT_EQ(*name, "tambrelo audio device scan");

  auto failing = std::make_shared<ScriptedLister>([]() -> ScanResult {
    return tl::unexpected(AudioOutputError::device("could not enumerate output devices: no server"));
  });
  scan = OutputDeviceScan::spawn(4, failing);
  ASSERT_TRUE(scan.has_value());
  result = eventually_value([&] { return scan->poll(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(display(result->error()), "audio device error: could not enumerate output devices: no server");

  // A throw in the lister comes back as a device error, whereas a throw in the opener is reported
  // as a stream error.
  auto panicking = std::make_shared<ScriptedLister>([]() -> ScanResult { throw std::runtime_error("boom"); });
  scan = OutputDeviceScan::spawn(5, panicking);
  ASSERT_TRUE(scan.has_value());
  result = eventually_value([&] { return scan->poll(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(display(result->error()), "audio device error: audio output device scanner panicked");

  ThreadStarter refuse = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("no threads left");
  };
  // A scan takes over no outputs, so the error of its failed spawn is the plain audio error with
  // nothing to hand back.
  auto refused = OutputDeviceScan::spawn(6, good, refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "audio device error: cannot start audio output device scanner: no threads left");
}

}  // namespace
}  // namespace tambrelo
