#pragma once
// The two short-lived threads through which the actor opens outputs and lists
// devices without ever waiting itself: an opener ("tambrelo audio opener")
// first stops the outputs it was handed, then opens one; a scan ("tambrelo
// audio device scan") lists the output devices. Each sends its one result on
// a channel and ends; the actor polls without waiting and takes the result
// only once the thread has ended, so the join never waits. Each carries the
// generation of the request it serves, so the actor can tell a stale result.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "audio/actor_audio/output_worker.hpp"
#include "tambrelo/audio-device/audio_host.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/concurrency/channel.hpp"
#include "tambrelo/concurrency/mutex.hpp"
#include "tambrelo/concurrency/thread.hpp"

namespace tambrelo {

inline constexpr const char* kAudioOpenerThreadName = "tambrelo audio opener";
inline constexpr const char* kDeviceScanThreadName = "tambrelo audio device scan";

using OpenResult = tl::expected<OutputRuntime, AudioStartError>;
using ScanResult = tl::expected<AudioDeviceList, AudioOutputError>;
using RetiredOutputs = std::vector<OutputRuntime>;

// The open function, shared (immutable) by the actor and every opener thread.
class OutputOpener {
 public:
  virtual ~OutputOpener() = default;
  virtual OpenResult open(OutputOpenRequest request) const = 0;
};

// The listing function, shared the same way.
class OutputDeviceLister {
 public:
  virtual ~OutputDeviceLister() = default;
  virtual ScanResult list_devices() const = 0;
};

// The program's opener: `spawn_output_worker` with the given options.
class WorkerOutputOpener final : public OutputOpener {
 public:
  explicit WorkerOutputOpener(OutputWorkerOptions options = {}) : options_(std::move(options)) {}
  OpenResult open(OutputOpenRequest request) const override {
    return spawn_output_worker(std::move(request), options_);
  }

 private:
  OutputWorkerOptions options_;
};

// The program's lister: `list_output_devices` on a host (none: the system's).
class HostDeviceLister final : public OutputDeviceLister {
 public:
  explicit HostDeviceLister(std::shared_ptr<AudioHost> host = nullptr) : host_(std::move(host)) {}
  ScanResult list_devices() const override { return host_ ? list_output_devices(*host_) : list_output_devices(); }

 private:
  std::shared_ptr<AudioHost> host_;
};

// One running thread with one result, polled without waiting. `texts` are
// what stands for a result the thread never sent: after an exception, or
// after a plain end.
template <class R>
class OneShotThread {
 public:
  struct Texts {
    const char* panicked;
    const char* no_result;
  };

  OneShotThread(std::uint64_t generation, Texts texts, Receiver<R> results, Thread thread)
      : generation_(generation), texts_(texts), results_(std::move(results)), thread_(std::move(thread)) {}
  OneShotThread(OneShotThread&& other) noexcept
      : generation_(other.generation_),
        texts_(other.texts_),
        results_(std::move(other.results_)),
        slot_(std::exchange(other.slot_, std::nullopt)),
        thread_(std::exchange(other.thread_, std::nullopt)) {}
  OneShotThread& operator=(OneShotThread&& other) noexcept {
    if (this != &other) {
      stop();
      generation_ = other.generation_;
      texts_ = other.texts_;
      results_ = std::move(other.results_);
      slot_ = std::exchange(other.slot_, std::nullopt);
      thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
  }
  // Joins a thread still attached; its result, if any, is dropped.
  ~OneShotThread() { (void)join(); }

  std::uint64_t generation() const noexcept { return generation_; }
  bool attached() const noexcept { return thread_.has_value(); }

  // None while the thread runs, even when its result has arrived.
  // `make_error` turns a text into the result's error.
  template <class MakeError>
  std::optional<R> poll(const MakeError& make_error) {
    // 1. A result waiting on the channel goes to the slot.
    take_waiting();
    // 2. Nothing is handed over before the thread has ended.
    if (thread_ && !thread_->is_finished()) return std::nullopt;
    // 3. Ended: this join does not wait.
    const bool panicked = join();
    take_waiting();
    // 4. The result, or what stands for a missing one.
    return take_slot(make_error, panicked, "");
  }

  // Blocking: for the exit path.
  template <class MakeError>
  R join_at_shutdown(const MakeError& make_error) {
    const bool panicked = join();
    take_waiting();
    return take_slot(make_error, panicked, " during shutdown");
  }

  // Blocking join; the result, if any, is dropped.
  void stop() {
    (void)join();
    slot_.reset();
  }

 private:
  void take_waiting() {
    if (slot_) return;
    if (auto received = results_.try_recv()) slot_.emplace(std::move(*received));
  }

  // True when the thread ended by an exception (which it logged itself).
  bool join() {
    if (!thread_) return false;
    Thread thread = std::move(*thread_);
    thread_.reset();
    return !thread.join().clean();
  }

  template <class MakeError>
  R take_slot(const MakeError& make_error, bool panicked, const char* suffix) {
    if (slot_) {
      R result = std::move(*slot_);
      slot_.reset();
      return result;
    }
    return tl::unexpected(make_error(std::string(panicked ? texts_.panicked : texts_.no_result) + suffix));
  }

  std::uint64_t generation_;
  Texts texts_;
  Receiver<R> results_;
  std::optional<R> slot_;
  std::optional<Thread> thread_;
};

class AudioOpener {
 public:
  struct SpawnFailure {
    AudioStartError error;
    RetiredOutputs retired;  // handed back unchanged
  };

  // Starts the opener for the actor's open generation. It stops the retired
  // outputs in list order before it opens the new one.
  static tl::expected<AudioOpener, SpawnFailure> spawn(std::uint64_t generation, OutputOpenRequest request,
                                                       std::shared_ptr<const OutputOpener> opener,
                                                       RetiredOutputs retired,
                                                       const ThreadStarter& start_thread = &Thread::spawn);

  std::uint64_t generation() const noexcept { return thread_.generation(); }
  // None until the opener thread has ended; then its result, or the error
  // that stands for a missing one.
  std::optional<OpenResult> poll();
  // Blocking.
  OpenResult join_at_shutdown();

 private:
  explicit AudioOpener(OneShotThread<OpenResult> thread) : thread_(std::move(thread)) {}
  OneShotThread<OpenResult> thread_;
};

class OutputDeviceScan {
 public:
  static tl::expected<OutputDeviceScan, AudioOutputError> spawn(std::uint64_t generation,
                                                                std::shared_ptr<const OutputDeviceLister> lister,
                                                                const ThreadStarter& start_thread = &Thread::spawn);

  std::uint64_t generation() const noexcept { return thread_.generation(); }
  std::optional<ScanResult> poll();
  // Blocking join; the result is dropped.
  void stop() { thread_.stop(); }

 private:
  explicit OutputDeviceScan(OneShotThread<ScanResult> thread) : thread_(std::move(thread)) {}
  OneShotThread<ScanResult> thread_;
};

}  // namespace tambrelo
