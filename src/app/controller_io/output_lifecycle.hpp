#pragma once
// The actor's output opening and device-scan lifecycles. Opening runs on an
// opener thread and listing on a scan thread, at most one of each at a time;
// the actor polls both once per iteration without waiting, installs what
// arrives and retries failed opens after 250 ms, doubling up to 8 s. A start
// timeout is not retried until the user asks again or changes the device or
// buffer. Results of a superseded request are dropped, and an output opened
// for one is retired: the next opener stops it before it opens its own.
// Actor thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/controller_io/actor_seams.hpp"
#include "audio/actor_audio/audio_opener.hpp"
#include "tambrelo/concurrency/thread.hpp"

namespace tambrelo {

class PerformanceActor;

inline constexpr Duration kLongestRetryDelay = std::chrono::seconds(8);
inline constexpr std::uint64_t kOutputCommandCapacity = 2048;

// The output that plays, as the status snapshot sees it.
class InstalledOutput final : public InstalledOutputPort {
 public:
  explicit InstalledOutput(OutputRuntime runtime) : runtime_(std::move(runtime)) {}

  InstalledOutputFacts facts() const override;
  OutputRuntime& runtime() noexcept { return runtime_; }
  const OutputRuntime& runtime() const noexcept { return runtime_; }

 private:
  OutputRuntime runtime_;
};

// The open request for the actor's current device, buffer, patch and gain.
OutputOpenRequest build_output_open_request(const PerformanceActor& actor);

class OutputLifecycle final : public OutputLifecyclePort {
 public:
  OutputLifecycle(std::shared_ptr<const OutputOpener> opener, std::shared_ptr<const OutputDeviceLister> lister,
                  ThreadStarter start_thread = &Thread::spawn);
  // Whatever the exit path left: outputs are stopped, threads joined.
  ~OutputLifecycle() override;

  void poll_device_scan(PerformanceActor& actor) override;
  void poll_output_open(PerformanceActor& actor, Instant now) override;
  void stop_outputs(PerformanceActor& actor) override;
  const InstalledOutputPort* installed_output() const override { return installed_ ? &*installed_ : nullptr; }
  bool opener_running() const override { return opener_.has_value(); }
  std::optional<std::uint64_t> running_scan_generation() const override;

  std::size_t retired_count() const noexcept { return retired_.size(); }

 private:
  void take_open_result(PerformanceActor& actor, std::uint64_t generation, OpenResult result, Instant now);
  void install(PerformanceActor& actor, OutputRuntime runtime);
  void start_opener(PerformanceActor& actor, Instant now);
  void retire_faulted_output(PerformanceActor& actor, Instant now);
  void drain_into_installed(PerformanceActor& actor);

  std::shared_ptr<const OutputOpener> opener_fn_;
  std::shared_ptr<const OutputDeviceLister> lister_;
  ThreadStarter start_thread_;
  std::optional<AudioOpener> opener_;
  std::optional<InstalledOutput> installed_;
  RetiredOutputs retired_;
  std::optional<OutputDeviceScan> scan_;
};

// The actor's lifecycles on the system's audio host.
std::unique_ptr<OutputLifecyclePort> make_system_output_lifecycle();

}  // namespace tambrelo
