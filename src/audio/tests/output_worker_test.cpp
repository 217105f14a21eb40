/*
 * Runs real output workers on virtual audio devices and checks how opening, playing, failing and
 * stopping look to the caller. A typical test describes a device, lets spawn_output_worker open
 * it, then compares the returned runtime or error with the log the host keeps of its streams.
 * Together the tests pin the order of a start: format query, engine build on the worker thread,
 * stream build, stream start, and last the spawner's receipt of the engine handoff. Hooks in the
 * options replace the clock, the thread starter or the engine build, so that a timeout or failure
 * comes at a chosen step. Where a worker may outlive the call, the test waits on WorkerEnd before
 * it reads the results.
 */
#include "audio/actor_audio/output_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/actor_audio/patch_instruments.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/virtual_audio_host.hpp"
#include "tambrelo/base/thread_name.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::DeviceAnswer;
using test::VirtualAudioHost;
using test::VirtualDeviceSpec;
using test::VirtualHostSpec;
using test::VirtualStreamLog;

// Without a device name the request goes to the host's default device. A frame count of 0 leaves
// the size to the buffer policy, which the table of buffer cases below expects to give 512. The
// library may go out of scope here because the request carries finished track specs.
OutputOpenRequest four_patch_request(std::optional<std::string> device = std::nullopt, std::uint32_t frames = 256) {
  const PianoLibrary library(
      BankDiscovery::Loaded{PianoSource{}, "built-in piano", BankStatus{BankStatus::Ready{BankSource::built_in()}}});
  OutputOpenRequest request;
  request.engine.tracks = collect_patch_instruments(PATCHES, library, PatchId::StudioGrand);
  request.engine.master_gain = 0.72f;
  request.stream.device_name = std::move(device);
  request.stream.buffer_frames = frames;
  request.command_capacity = 2048;
  return request;
}

// The single device has index 0 and is also the default, so tests can read its log with streams(0)
// whether or not the request names a device.
std::shared_ptr<VirtualAudioHost> host_with(VirtualDeviceSpec device) {
  VirtualHostSpec spec;
  spec.devices.push_back(std::move(device));
  spec.default_device = 0;
  return std::make_shared<VirtualAudioHost>(std::move(spec));
}

// Marks when the worker thread's body has returned; the thread may run
// detached, so the mark is shared.
struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable signal;
  bool ended = false;

  // The predicate makes this return true at once when the worker ended before the call, and
  // ignores spurious wakeups. False means that the limit passed first.
  bool wait(Duration limit) {
    std::unique_lock lock(mutex);
    return signal.wait_for(lock, limit, [&] { return ended; });
  }
};

// Wraps the thread body so that the mark is set by a destructor, on a normal return as well as
// when an exception unwinds the body. Both the starter and the thread hold a share of the
// WorkerEnd, so it stays valid even if the test has already returned.
ThreadStarter marking_starter(const std::shared_ptr<WorkerEnd>& end) {
  return [end](std::string name, ThreadBody body) {
    return Thread::spawn(std::move(name), [end, body = std::move(body)]() mutable {
      struct Mark {
        std::shared_ptr<WorkerEnd> end;
        ~Mark() {
          {
            std::lock_guard lock(end->mutex);
            end->ended = true;
          }
          // Notified after the lock is released, so a woken waiter can take the mutex straight
          // away. The share held by the mark keeps the condition variable alive during the call.
          end->signal.notify_all();
        }
      } mark{end};
      body();
      // Destroys what the body captured while the mark is still unset. The mark goes out of scope
      // after this, so a waiter that sees ended also knows that the worker's captured state is
      // gone.
      body.reset();
    });
  };
}

// Sets the host alone; a test then overrides just the options it is about, and the rest keep their
// defaults.
OutputWorkerOptions options_for(std::shared_ptr<AudioHost> host) {
  OutputWorkerOptions options;
  options.host = std::move(host);
  return options;
}

// Steady time plus the jumps a test makes: a slow step "takes" many budgets
// at once without the test waiting for it, and a loaded machine only adds the
// little real time the steps take. Timed waits end at least every 2 ms (a
// clock's wait may end early), so a jump is seen at once.
class JumpClock final : public Clock {
 public:
  // The offset is atomic because device and build hooks jump the clock on the worker thread while
  // the spawner reads it on its own.
  Instant now() const noexcept override { return std::chrono::steady_clock::now() + Duration(offset_.load()); }
  void yield_now() const noexcept override { std::this_thread::yield(); }
  void wait_until(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                  Instant deadline) const override {
    // Deadlines are given in jumped time, but the condition variable waits in steady time, so the
    // offset is taken off again. With a deadline 5 s ahead and a jump of 60 s, the steady deadline
    // lies 55 s in the past and the wait returns at once.
    const Instant steady_deadline = deadline - Duration(offset_.load());
    signal.wait_until(lock, std::min(steady_deadline, std::chrono::steady_clock::now() + 2ms));
  }
  bool wait_for_ring(Doorbell& bell, Instant deadline) const override {
    // A deadline of Instant::max() means no deadline and is kept unshifted. The cap below still
    // ends the wait after 2 ms, so a false result does not prove that the deadline has passed; the
    // caller has to check the time and wait again.
    const Instant steady_deadline = deadline == Instant::max() ? deadline : deadline - Duration(offset_.load());
    return bell.wait_until(std::min(steady_deadline, std::chrono::steady_clock::now() + 2ms));
  }
  // Jumps add up: 2 s followed by 4 s puts the clock 6 s ahead of steady time.
  void jump(Duration by) noexcept { offset_.fetch_add(by.count()); }

 private:
  std::atomic<Duration::rep> offset_{0};
};

// Used for assertion messages, where the result may hold either side; error() is read only when
// there is no runtime.
std::string failure_text(const tl::expected<OutputRuntime, AudioStartError>& result) {
  return result ? std::string("(opened)") : display(result.error());
}

// The worker waits on these budgets; the engine build is outside them.
TEST(SpawnOutputWorker, OpensTheDefaultDeviceAndPlaysTheEngine) {
  VirtualDeviceSpec device;
  // Well above the 60 callbacks waited for below, so the buffers that follow the note are there
  // for the loudness scan.
  device.kept_buffers = 400;
  auto host = host_with(device);
  auto output = spawn_output_worker(four_patch_request(), options_for(host));
  ASSERT_TRUE(output.has_value()) << failure_text(output);
  EXPECT_EQ(output->ready(), (StreamReady{"Virtual Output", 48000, 256, 2}));
  EXPECT_EQ(output->stream_status_text(), std::nullopt);
  EXPECT_EQ(output_fault_text(*output), std::nullopt);

  const auto streams = host->streams(0);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->config(), (StreamConfig{2, 48000, 256u}));
  EXPECT_EQ(streams[0]->format(), SampleFormat::F32);

  // A note sent through the runtime is heard in later buffers.
  ASSERT_TRUE(streams[0]->wait_for_callbacks(4, test::kPatience));
  ASSERT_TRUE(output->send_command(EngineCommand::track_event(0, TrackEvent::note_on(69, 0.0f, 0.8f))));
  // 60 callbacks of 256 frames are 15360 frames, or 0.32 s at 48 kHz, which leaves the note time
  // to pass through the command queue and its attack.
  ASSERT_TRUE(streams[0]->wait_for_callbacks(60, test::kPatience));
  // Takes the peak over all kept buffers, since the buffer in which the note first sounds depends
  // on thread timing.
  float loudest = 0.0f;
  for (std::size_t b = 0; b < streams[0]->kept_buffers(); ++b) {
    for (float v : streams[0]->samples<float>(b)) loudest = std::max(loudest, std::fabs(v));
  }
  EXPECT_GT(loudest, 0.01f);
  // The audio callback has a deadline per buffer, and the heap can block it for an unbounded time.
  // The log therefore has to show neither an allocation nor a free, even with a note arriving in
  // between.
  EXPECT_EQ(streams[0]->callback_allocations(), 0u);
  EXPECT_EQ(streams[0]->callback_frees(), 0u);
  EXPECT_GT(output->engine().shared()->blocks_rendered(), 0u);

  // stop() returns only when the stream has ended, so the log can be checked without waiting. From
  // then on send_command reports false instead of queueing a command that nobody would read.
  output->stop();
  EXPECT_TRUE(streams[0]->stopped());
  EXPECT_TRUE(output->stopped());
  EXPECT_FALSE(output->send_command(EngineCommand::nop()));
}

// The worker follows the device's default format, here mono at 44100 Hz, and converts the engine's
// float output to each sample type. Rate and channel count reach the caller through ready().
TEST(SpawnOutputWorker, BuildsTheStreamInTheDevicesOwnSampleFormat) {
  for (SampleFormat format : {SampleFormat::I16, SampleFormat::U8, SampleFormat::F64}) {
    VirtualDeviceSpec device;
    device.default_format = StreamFormat{1, 44100, std::nullopt, format};
    auto host = host_with(device);
    auto output = spawn_output_worker(four_patch_request(), options_for(host));
    ASSERT_TRUE(output.has_value()) << failure_text(output);
    EXPECT_EQ(output->ready(), (StreamReady{"Virtual Output", 44100, 256, 1}));
    const auto streams = host->streams(0);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->format(), format) << sample_format_name(format);
    ASSERT_TRUE(streams[0]->wait_for_callbacks(2, test::kPatience));
    // 256 frames of one channel: 512 bytes for I16, 256 for U8 and 2048 for F64. The channel count
    // would have to be a factor here for any device that is not mono.
    const std::size_t bytes = 256 * visit_sample_format(format, [](auto sample) { return sizeof(sample); });
    // Reads the second buffer as raw bytes, whatever its format. A byte the callback skipped would
    // still hold the marker, so a count of zero shows that the conversion filled the buffer to its
    // end.
    const auto written = streams[0]->samples<std::uint8_t>(1);
    ASSERT_EQ(written.size(), bytes);
    EXPECT_EQ(std::count(written.begin(), written.end(), static_cast<std::uint8_t>(test::kUnwrittenByte)), 0)
        << sample_format_name(format);
  }
}

TEST(SpawnOutputWorker, ReportsTheBufferPolicysFramesAndTheDeviceName) {
  struct Case {
    const char* what;
    std::optional<std::string> device_name;
    std::optional<BufferSizeRange> range;
    std::uint32_t requested;
    std::optional<std::string> fixed_error;
    StreamReady ready;
    std::optional<std::uint32_t> fixed_frames;  // what the stream was built with
  };
  // In the second row 256 lies below the range 480..960 and is raised to 480, both in the report
  // and in the stream. In the last row the fixed size is refused and the stream is built with the
  // device's own buffer, so fixed_frames is empty while ready still reports the 256 frames of the
  // policy.
  const Case cases[] = {
      {"the policy's default", "Desk", std::nullopt, 0, std::nullopt, {"Desk", 48000, 512, 2}, 512u},
      {"into the device's range", "Desk", BufferSizeRange{480, 960}, 256, std::nullopt, {"Desk", 48000, 480, 2}, 480u},
      {"an empty range says nothing",
       "Desk",
       BufferSizeRange{0, 0},
       2048,
       std::nullopt,
       {"Desk", 48000, 2048, 2},
       2048u},
      {"an unreadable name", std::nullopt, std::nullopt, 1024, std::nullopt, {"default", 48000, 1024, 2}, 1024u},
      {"only the default buffer works",
       "Desk",
       std::nullopt,
       256,
       "buffer size refused",
       {"Desk", 48000, 256, 2},
       std::nullopt},
  };
  for (const Case& c : cases) {
    VirtualDeviceSpec device;
    device.name = c.device_name;
    device.default_format.buffer_range = c.range;
    device.fixed_buffer_error = c.fixed_error;
    auto host = host_with(device);
    auto output = spawn_output_worker(four_patch_request(std::nullopt, c.requested), options_for(host));
    ASSERT_TRUE(output.has_value()) << c.what << ": " << failure_text(output);
    EXPECT_EQ(output->ready(), c.ready) << c.what;
    const auto streams = host->streams(0);
    // One stream even where the fixed buffer was refused: a failed build attempt leaves no entry
    // in the log, so only the fallback stream is counted.
    ASSERT_EQ(streams.size(), 1u) << c.what;
    EXPECT_EQ(streams[0]->config().fixed_buffer_frames, c.fixed_frames) << c.what;
    EXPECT_TRUE(streams[0]->wait_for_callbacks(2, test::kPatience)) << c.what;
  }
}

TEST(SpawnOutputWorker, FailuresGiveTheirTextsAndLeaveNoStreamOpen) {
  struct Case {
    const char* what;
    VirtualDeviceSpec device;
    std::optional<std::string> requested;
    std::string text;
    // Streams that got as far as being built. Only a failing start leaves one, and the worker then
    // has to stop it before the error reaches the caller.
    std::size_t streams_built;
  };
  // Names the device before applying the change, so that the "not found" texts have a name to list
  // and each row states only its own deviation.
  auto with = [](auto change) {
    VirtualDeviceSpec device;
    device.name = "Desk";
    change(device);
    return device;
  };
  // The first two rows fix that device names are matched exactly, with no case folding and no
  // trimming: neither "desk" nor "Desk " finds "Desk". The row with both buffers keeps both causes
  // in its text, the fixed one first, because the fallback's error alone would hide why it was
  // tried.
  const Case cases[] = {
      {"letter case", with([](auto&) {}), "desk",
       "audio device error: output device not found: desk; available output devices: Desk", 0},
      {"a trailing space", with([](auto&) {}), "Desk ",
       "audio device error: output device not found: Desk ; available output devices: Desk", 0},
      {"the format", with([](auto& d) { d.format_error = "no format"; }), std::nullopt,
       "audio device error: could not read the default output format: no format", 0},
      {"both buffers", with([](auto& d) {
         d.fixed_buffer_error = "fixed refused";
         d.default_buffer_error = "default refused";
       }),
       std::nullopt,
       "audio stream error: output stream failed with fixed buffer (audio stream error: fixed refused); default "
       "buffer also failed: audio stream error: default refused",
       0},
      {"the start", with([](auto& d) { d.start_error = "device busy"; }), std::nullopt,
       "audio stream error: could not start the output stream: device busy", 1},
  };
  for (const Case& c : cases) {
    auto host = host_with(c.device);
    auto output = spawn_output_worker(four_patch_request(c.requested), options_for(host));
    ASSERT_FALSE(output.has_value()) << c.what;
    EXPECT_EQ(display(output.error()), c.text) << c.what;
    // Callers tell a timeout from other failures by this flag, so an error the device itself
    // reported must not set it.
    EXPECT_FALSE(output.error().is_start_timeout());
    const auto streams = host->streams(0);
    ASSERT_EQ(streams.size(), c.streams_built) << c.what;
    for (const auto& stream : streams) EXPECT_TRUE(stream->stopped()) << c.what;
  }

  // No default device at all.
  auto empty = std::make_shared<VirtualAudioHost>(VirtualHostSpec{});
  auto output = spawn_output_worker(four_patch_request(), options_for(empty));
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()), "audio device error: no default output device available");
}

TEST(SpawnOutputWorker, EngineErrorsPassThroughUnchanged) {
  auto host = host_with(VirtualDeviceSpec{});
  OutputWorkerOptions options = options_for(host);
  // Stands in for the engine build and fails at once, before the worker has asked the device for a
  // stream.
  options.build_runtime = [](const EngineConfig&, std::uint64_t, std::uint32_t, bool,
                             const Sender<EngineHandoff>&) -> tl::expected<CallbackEnginePart, PcmError> {
    return tl::unexpected(PcmError::invalid_input("render diagnostics require a capacity in 1..=64"));
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_FALSE(output.has_value());
  // Compares the whole error, not just its text: it has to stay an engine error and not be
  // rewrapped as a device or stream error on its way from the worker to the spawner.
  EXPECT_EQ(output.error(),
            AudioStartError::engine(PcmError::invalid_input("render diagnostics require a capacity in 1..=64")));
  EXPECT_EQ(display(output.error()), "invalid input: render diagnostics require a capacity in 1..=64");
  EXPECT_EQ(debug(output.error()),
            "AudioStartError::Engine(" +
                debug(PcmError::invalid_input("render diagnostics require a capacity in 1..=64")) + ")");
  EXPECT_TRUE(host->streams(0).empty());
}

TEST(SpawnOutputWorker, ASlowEngineBuildStillEndsReady) {
  // The build takes twelve times the 5 s ready budget on the spawner's clock;
  // only the waits around it count. The clock jumps half a second into the
  // build: the spawner charges its wait for the build's start when it takes
  // the message, and a jump before that would be charged to that wait.
  auto host = host_with(VirtualDeviceSpec{});
  auto clock = std::make_shared<JumpClock>();
  OutputWorkerOptions options = options_for(host);
  options.clock = clock;
  options.build_runtime = [clock](EngineConfig config, std::uint64_t capacity, std::uint32_t rate, bool scope,
                                  Sender<EngineHandoff> handoff) {
    std::this_thread::sleep_for(500ms);
    clock->jump(60s);
    // After the jump the real build runs, so the worker goes on to open the stream and the spawner
    // has to receive a working output. If the build were charged to the 5 s budget, the 60 s would
    // already have ended the wait.
    return build_output_runtime(std::move(config), capacity, rate, scope, std::move(handoff));
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_TRUE(output.has_value()) << failure_text(output);
  EXPECT_EQ(output->ready().device_name, "Virtual Output");
}

TEST(SpawnOutputWorker, ADeviceThatHangsTimesOutAndTheWorkerEndsByItself) {
  VirtualDeviceSpec device;
  device.answer_delay = 300ms;  // the format query, before the engine build
  auto host = host_with(device);
  auto end = std::make_shared<WorkerEnd>();
  // Shared with the build hook, because the worker is still running when spawn_output_worker gives
  // up and returns.
  auto builds = std::make_shared<std::atomic<int>>(0);
  OutputWorkerOptions options = options_for(host);
  // On this clock the spawner's 5 s pass at once, while the device still answers.
  options.clock = std::make_shared<VirtualClock>();
  options.start_thread = marking_starter(end);
  options.build_runtime = [builds](EngineConfig config, std::uint64_t capacity, std::uint32_t rate, bool scope,
                                   Sender<EngineHandoff> handoff) {
    builds->fetch_add(1);
    return build_output_runtime(std::move(config), capacity, rate, scope, std::move(handoff));
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()), "audio stream start timed out after 5000 ms");
  EXPECT_EQ(output.error(), AudioStartError::output(AudioOutputError::start_timeout(5000)));
  EXPECT_TRUE(output.error().is_start_timeout());

  // Detached, it finds nobody waiting for its build and ends before building.
  ASSERT_TRUE(end->wait(test::kPatience));
  EXPECT_EQ(builds->load(), 0);
  EXPECT_TRUE(host->streams(0).empty());
}

TEST(SpawnOutputWorker, ABudgetUsedUpAfterTheBuildDropsTheStartedStreamAtOnce) {
  // On the spawner's clock the format query takes 2 s of the 5 s budget
  // before the build and the stream build 4 s after it; the stream starts
  // once the spawner has given up.
  auto clock = std::make_shared<JumpClock>();
  auto spawner_gave_up = std::make_shared<test::Gate>();
  // A null shared_ptr still runs its deleter when it is destroyed, so this works as a scope guard:
  // the gate opens even if the test leaves early, and the worker cannot stay blocked in the
  // device's start. On the usual path the gate is released twice, which it has to accept.
  const std::shared_ptr<void> give_at_end(nullptr, [spawner_gave_up](void*) { spawner_gave_up->release(); });
  VirtualDeviceSpec device;
  // Runs inside the device's answers. After the format query 3 s of the budget remain, enough for
  // the engine build to begin; the 4 s of the stream build then exceed them. The start blocks at
  // the gate, so the stream cannot come up before the spawner has returned.
  device.on_answer = [clock, spawner_gave_up](DeviceAnswer answer) {
    if (answer == DeviceAnswer::Format) clock->jump(2s);
    if (answer == DeviceAnswer::Build) clock->jump(4s);
    if (answer == DeviceAnswer::Start) spawner_gave_up->wait();
  };
  auto host = host_with(device);
  auto end = std::make_shared<WorkerEnd>();
  OutputWorkerOptions options = options_for(host);
  options.clock = clock;
  options.start_thread = marking_starter(end);
  auto output = spawn_output_worker(four_patch_request(), options);
  // Lets the blocked start go on now that the spawner has returned its error. The release comes
  // before the assertions because the worker cannot end without it.
  spawner_gave_up->release();
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()), "audio stream start timed out after 5000 ms");

  ASSERT_TRUE(end->wait(test::kPatience));
  const auto streams = host->streams(0);
  ASSERT_EQ(streams.size(), 1u);
  // Both flags matter: the stream did start although nobody was waiting, and the worker stopped it
  // by itself instead of playing on unowned.
  EXPECT_TRUE(streams[0]->started());
  EXPECT_TRUE(streams[0]->stopped());
}

// A device that runs dry now and then: the stream plays on without a fault,
// and its status counts every such callback.
TEST(SpawnOutputWorker, DeviceUnderrunsAreCountedWithoutAFault) {
  VirtualDeviceSpec device;
  device.underrun_every = 2;
  auto host = host_with(device);
  auto output = spawn_output_worker(four_patch_request(), options_for(host));
  ASSERT_TRUE(output.has_value()) << failure_text(output);
  ASSERT_TRUE(host->streams(0).at(0)->wait_for_callbacks(6, test::kPatience));
  // With an underrun at every second callback, six callbacks hold three. More may have run by the
  // time the status is read, so the count is a lower bound.
  EXPECT_GE(output->worker().status().device_underruns(), 3u);
  EXPECT_EQ(output_fault_text(*output), std::nullopt);
}

// A superseded worker whose stream starts after the current one's, and is
// dropped at once since nobody waits for it, leaves the current output's
// faults where they belong.
TEST(SpawnOutputWorker, ALateSupersededStreamLeavesTheCurrentStreamsFaultsReported) {
  // The slow device's stream build takes twice the budget on the superseded
  // spawner's clock, and its start waits until the current output plays.
  auto clock = std::make_shared<JumpClock>();
  auto current_plays = std::make_shared<test::Gate>();
  // Given at the latest when the test ends, so that no worker is left waiting.
  const std::shared_ptr<void> give_at_end(nullptr, [current_plays](void*) { current_plays->release(); });
  VirtualHostSpec spec;
  VirtualDeviceSpec slow;
  slow.name = "Slow";
  slow.on_answer = [clock, current_plays](DeviceAnswer answer) {
    if (answer == DeviceAnswer::Build) clock->jump(10s);
    if (answer == DeviceAnswer::Start) current_plays->wait();
  };
  VirtualDeviceSpec current;
  current.name = "Current";
  // Slow has index 0 and Current index 1, which is how the log and the removal below address them.
  // No default device is set, so each request names its device.
  spec.devices = {slow, current};
  auto host = std::make_shared<VirtualAudioHost>(std::move(spec));

  auto superseded_end = std::make_shared<WorkerEnd>();
  OutputWorkerOptions superseded_options = options_for(host);
  superseded_options.clock = clock;
  superseded_options.start_thread = marking_starter(superseded_end);
  auto superseded = spawn_output_worker(four_patch_request("Slow"), superseded_options);
  ASSERT_FALSE(superseded.has_value());
  ASSERT_TRUE(superseded.error().is_start_timeout());

  // Uses the default clock and not the jumped one, so the 10 s charged to the superseded spawner
  // do not count against this open.
  auto output = spawn_output_worker(four_patch_request("Current"), options_for(host));
  ASSERT_TRUE(output.has_value()) << failure_text(output);
  ASSERT_TRUE(host->streams(1).at(0)->wait_for_callbacks(1, test::kPatience));
  // The current output has played at least one buffer by now, so the slow stream is certain to
  // start second. That order is the point of the test: a late start and stop must not take over or
  // clear the current stream's fault reporting.
  current_plays->release();
  // The superseded stream started after the current one and was dropped by
  // its worker.
  ASSERT_TRUE(superseded_end->wait(test::kPatience));
  ASSERT_EQ(host->streams(0).size(), 1u);
  EXPECT_TRUE(host->streams(0)[0]->started());
  EXPECT_TRUE(host->streams(0)[0]->stopped());
  EXPECT_EQ(output_fault_text(*output), std::nullopt);

  host->remove_device(1);
  // The fault is raised on the stream's side some time after the removal, so the status is polled.
  // A code of 0 stands for no fault.
  EXPECT_TRUE(test::eventually([&] { return output->worker().status().code() != 0; }));
  EXPECT_EQ(output_fault_text(*output), "audio output device is no longer available");
}

TEST(SpawnOutputWorker, AWorkerThatEndsDuringTheBuildIsReportedWithoutHanging) {
  auto host = host_with(VirtualDeviceSpec{});
  OutputWorkerOptions options = options_for(host);
  options.build_runtime = [](const EngineConfig&, std::uint64_t, std::uint32_t, bool,
                             const Sender<EngineHandoff>&) -> tl::expected<CallbackEnginePart, PcmError> {
    // The exception ends the worker before it has reported anything. The spawner has to notice
    // that the worker is gone instead of waiting out its budget, and its error names the early
    // exit, not the exception's text.
    throw std::runtime_error("instrument table corrupted");
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()), "audio stream error: output worker exited before the stream became ready");
  EXPECT_TRUE(host->streams(0).empty());
}

TEST(SpawnOutputWorker, AWorkerThatCannotStartIsReported) {
  OutputWorkerOptions options = options_for(host_with(VirtualDeviceSpec{}));
  // The starter returns an error and never runs the body, so no worker exists. Its text is
  // appended to the reported error.
  options.start_thread = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("Resource temporarily unavailable");
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()),
            "audio stream error: could not spawn output worker: Resource temporarily unavailable");
}

TEST(SpawnOutputWorker, AMissingEngineHandoffStopsTheWorker) {
  auto host = host_with(VirtualDeviceSpec{});
  OutputWorkerOptions options = options_for(host);
  // Shortened so that the wait for a handoff that never comes takes little real time.
  options.handoff_budget = 50ms;
  // The product side goes to a channel nobody reads.
  auto stray = std::make_shared<std::optional<Receiver<EngineHandoff>>>();
  options.build_runtime = [stray](EngineConfig config, std::uint64_t capacity, std::uint32_t rate, bool scope,
                                  const Sender<EngineHandoff>&) {
    auto [sender, receiver] = unbounded_channel<EngineHandoff>();
    // Keeps the receiving end alive beyond the hook, so the build can send its handoff normally.
    // Only the spawner, listening on its own channel, is left without one while the stream starts
    // as usual.
    stray->emplace(std::move(receiver));
    return build_output_runtime(std::move(config), capacity, rate, scope, std::move(sender));
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(display(output.error()),
            "audio stream error: output stream started but the engine telemetry handoff never arrived");
  const auto streams = host->streams(0);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_TRUE(streams[0]->stopped());  // joined before the error returned
}

// Watches where and when the renderer, which owns the engine, goes.
class WatchedRenderer final : public CallbackRenderer {
 public:
  // Outlives the renderer and is written on the worker thread, so the mutex guards the ids and the
  // flag. The host has to be set before the worker starts, since the renderer's destructor
  // dereferences it.
  struct Record {
    std::mutex mutex;
    std::thread::id built_on;
    std::thread::id dropped_on;
    bool stream_stopped_first = false;
    std::shared_ptr<VirtualAudioHost> host;
  };

  WatchedRenderer(std::unique_ptr<CallbackRenderer> inner, std::shared_ptr<Record> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}
  ~WatchedRenderer() override {
    // The engine goes first, so that the thread and stream state recorded below are those at the
    // end of its destruction.
    inner_.reset();
    std::lock_guard lock(record_->mutex);
    record_->dropped_on = std::this_thread::get_id();
    // The stream's log is marked stopped once its clock has ended.
    const auto streams = record_->host->streams(0);
    record_->stream_stopped_first = !streams.empty() && streams[0]->stopped();
  }

  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override {
    inner_->set_playback_instant(instant);
  }
  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    inner_->render_stereo(left, right);
  }

 private:
  std::unique_ptr<CallbackRenderer> inner_;
  std::shared_ptr<Record> record_;
};

TEST(SpawnOutputWorker, StoppingDropsTheEngineOnTheWorkerThreadAfterTheStream) {
  auto host = host_with(VirtualDeviceSpec{});
  auto record = std::make_shared<WatchedRenderer::Record>();
  record->host = host;
  OutputWorkerOptions options = options_for(host);
  options.build_runtime = [record](EngineConfig config, std::uint64_t capacity, std::uint32_t rate, bool scope,
                                   Sender<EngineHandoff> handoff) -> tl::expected<CallbackEnginePart, PcmError> {
    {
      std::lock_guard lock(record->mutex);
      record->built_on = std::this_thread::get_id();
      EXPECT_EQ(current_thread_name(), "tonewell output worker");
    }
    auto part = build_output_runtime(std::move(config), capacity, rate, scope, std::move(handoff));
    // Wraps the renderer only if the build succeeded; a failed build is passed on as it is. The
    // wrapper forwards its calls, so the stream plays as it would without it.
    if (part) part->renderer = std::make_unique<WatchedRenderer>(std::move(part->renderer), record);
    return part;
  };
  auto output = spawn_output_worker(four_patch_request(), options);
  ASSERT_TRUE(output.has_value()) << failure_text(output);
  const auto streams = host->streams(0);
  ASSERT_EQ(streams.size(), 1u);
  ASSERT_TRUE(streams[0]->wait_for_callbacks(2, test::kPatience));  // the callback owns the renderer now

  output->stop();
  // Locked only after stop() has returned. The renderer's destructor takes the same mutex on the
  // worker thread, and stop() waits for that thread, so holding the lock across the call would
  // leave both waiting for each other.
  std::lock_guard lock(record->mutex);
  // Built and dropped on the same thread, which is not the test's: the engine is freed neither by
  // the caller of stop() nor while a callback could still be using it.
  EXPECT_EQ(record->dropped_on, record->built_on);
  EXPECT_NE(record->dropped_on, std::this_thread::get_id());
  EXPECT_TRUE(record->stream_stopped_first);
}

}  // namespace
}  // namespace tambrelo
