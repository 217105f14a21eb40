/*
 * Implements the host, device and stream interfaces from scripted specs, with one clock thread per
 * started stream in place of hardware. Building a stream leaves a log with its device; starting it
 * launches the thread, which runs the callback, records the buffer and sleeps until the next
 * period. Host, devices and streams share one DeviceState per device, and its atomic flag is how a
 * removal reaches streams that are already running. Destroying a stream joins its thread, so no
 * callback runs afterwards.
 */
#include "support/virtual_audio_host.hpp"

#include <atomic>

#include "support/realtime_guard.hpp"
#include "tambrelo/audio-device/stream_fault_route.hpp"
#include "tambrelo/base/thread_name.hpp"

namespace tambrelo::test {

// ---- VirtualStreamLog ------------------------------------------------------

bool VirtualStreamLog::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool VirtualStreamLog::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::uint64_t VirtualStreamLog::callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

std::uint64_t VirtualStreamLog::callback_allocations() const {
  std::lock_guard lock(mutex_);
  return allocations_;
}

std::uint64_t VirtualStreamLog::callback_frees() const {
  std::lock_guard lock(mutex_);
  return frees_;
}

std::thread::id VirtualStreamLog::callback_thread() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

bool VirtualStreamLog::wait_for_callbacks(std::uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is tested under the mutex before any sleep, so callbacks that ran before this call
  // are included and n = 0 returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return callbacks_ >= n; });
}

std::size_t VirtualStreamLog::kept_buffers() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

void VirtualStreamLog::mark_started(std::thread::id thread) {
  std::lock_guard lock(mutex_);
  started_ = true;
  thread_ = thread;
}

void VirtualStreamLog::mark_stopped() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void VirtualStreamLog::record(std::vector<std::byte> bytes, std::uint64_t allocations, std::uint64_t frees,
                              std::size_t keep) {
  {
    std::lock_guard lock(mutex_);
    ++callbacks_;
    allocations_ += allocations;
    frees_ += frees;
    // Only the first buffers are kept while the counters go on: with keep at 64, the 65th callback
    // raises callbacks_ to 65 and its bytes are discarded.
    if (buffers_.size() < keep) buffers_.push_back(std::move(bytes));
  }
  changed_.notify_all();
}

// ---- devices and streams ---------------------------------------------------

struct VirtualAudioHost::DeviceState {
  explicit DeviceState(VirtualDeviceSpec s) : spec(std::move(s)) {}

  // The spec never changes after construction, so clock threads read it without a lock; the mutex
  // below guards just the stream list.
  const VirtualDeviceSpec spec;
  std::atomic<bool> gone{false};
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<VirtualStreamLog>> streams;

  // Runs on the caller's thread with none of this file's mutexes held, so a hook that blocks here
  // does not stall running streams or calls to streams().
  void answer_slowly(DeviceAnswer answer) const {
    if (spec.answer_delay.count() > 0) std::this_thread::sleep_for(spec.answer_delay);
    if (spec.on_answer) spec.on_answer(answer);
  }
};

namespace {

std::size_t sample_size(SampleFormat format) {
  return visit_sample_format(format, [](auto sample) { return sizeof(sample); });
}

class VirtualOutputStream final : public OutputStream {
 public:
  VirtualOutputStream(std::shared_ptr<VirtualAudioHost::DeviceState> device, StreamConfig config, SampleFormat format,
                      std::unique_ptr<OutputCallback> callback, StreamFaultRoute route,
                      std::shared_ptr<VirtualStreamLog> log)
      : device_(std::move(device)),
        config_(config),
        format_(format),
        callback_(std::move(callback)),
        route_(std::move(route)),
        log_(std::move(log)) {}

  ~VirtualOutputStream() override {
    {
      // Setting the flag under the mutex keeps the clock from missing it between testing its
      // predicate and going to sleep.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // The thread is not joinable when start() was never called or failed. The log is marked after
    // the join, so stopped() being true means that the last callback has returned.
    if (clock_.joinable()) clock_.join();
    log_->mark_stopped();
  }

  Status start() override {
    device_->answer_slowly(DeviceAnswer::Start);
    if (device_->spec.start_error) return fail(*device_->spec.start_error);
    clock_ = std::thread([this] { run_clock(); });
    return {};
  }

 private:
  // A nonzero callback_frames wins over the requested buffer: with 100 there and a fixed buffer of
  // 256, callbacks get 100 frames. With 0 they get 256, or the device's default when no fixed size
  // was asked for.
  std::uint32_t frames_per_callback() const {
    if (device_->spec.callback_frames != 0) return device_->spec.callback_frames;
    return config_.fixed_buffer_frames.value_or(device_->spec.default_buffer_frames);
  }

  void run_clock() {
    set_current_thread_name("virtual audio clock");
    log_->mark_started(std::this_thread::get_id());
    const std::uint32_t frames = frames_per_callback();
    const std::size_t samples = std::size_t{frames} * std::max<std::uint16_t>(config_.channels, 1);
    // 480 frames at 48000 Hz give a period of 10 ms, and a clock_speed of 2 halves it to 5 ms. The
    // lower bound of 1 on the rate avoids a division by zero.
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(
        1e9 * frames / std::max<std::uint32_t>(config_.sample_rate, 1) / device_->spec.clock_speed));
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t tick = 0;; ++tick) {
      // The flag is read once per tick, so a removal takes effect after the current wait, at most
      // about one period later.
      if (device_->gone.load()) {
        // As a library whose error path names no stream: through the route.
        report_stream_fault(route_.slot(), StreamErrorKind::DeviceNotAvailable);
        return;
      }
      // Allocated before the guard is armed, so it does not count against the callback. The fill
      // pattern lets a test tell samples the callback left untouched from silence.
      std::vector<std::byte> bytes(samples * sample_size(format_), kUnwrittenByte);
      // Stream time is derived from the tick and not from the real clock, so it gathers no
      // rounding error and ignores clock_speed: tick 3 with 480 frames at 48000 Hz is 30 ms.
      const auto callback_at = std::chrono::nanoseconds(static_cast<std::int64_t>(
          1e9 * static_cast<double>(tick) * frames / std::max<std::uint32_t>(config_.sample_rate, 1)));
      const CallbackInfo info{callback_at, callback_at + device_->spec.latency};
      std::uint64_t allocations = 0;
      std::uint64_t frees = 0;
      {
        RealtimeGuard guard;
        callback_->on_buffer(DeviceBuffer(format_, bytes.data(), samples), info);
        guard.disarm();
        allocations = guard.allocations();
        frees = guard.frees();
      }
      // Counted before the callback is logged, so a test that saw the
      // callback also sees its underrun.
      if (device_->spec.underrun_every != 0 && (tick + 1) % device_->spec.underrun_every == 0) {
        route_.cell().count_device_underrun();
      }
      log_->record(std::move(bytes), allocations, frees, device_->spec.kept_buffers);

      // Each deadline follows from the previous one and not from the present time, so a slow
      // callback does not shift the schedule; later ticks run without sleeping until they have
      // caught up.
      next += period;
      std::unique_lock lock(mutex_);
      // Yields true only when stop_ is set; reaching the deadline yields false and the next tick
      // begins.
      if (wake_.wait_until(lock, next, [&] { return stop_; })) return;
    }
  }

  std::shared_ptr<VirtualAudioHost::DeviceState> device_;
  const StreamConfig config_;
  const SampleFormat format_;
  std::unique_ptr<OutputCallback> callback_;
  StreamFaultRoute route_;
  std::shared_ptr<VirtualStreamLog> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread clock_;
};

class VirtualDevice final : public AudioDevice {
 public:
  explicit VirtualDevice(std::shared_ptr<VirtualAudioHost::DeviceState> state) : state_(std::move(state)) {}

  std::optional<std::string> name() const override { return state_->spec.name; }

  Result<StreamFormat> default_output_format() const override {
    state_->answer_slowly(DeviceAnswer::Format);
    if (state_->spec.format_error) return fail(*state_->spec.format_error);
    return state_->spec.default_format;
  }

  Result<std::vector<StreamFormatRange>> supported_output_formats() const override {
    state_->answer_slowly(DeviceAnswer::Ranges);
    if (state_->spec.ranges_error) return fail(*state_->spec.ranges_error);
    return state_->spec.ranges;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            std::unique_ptr<OutputCallback> callback,
                                                            std::shared_ptr<StreamStatusCell> status) override {
    state_->answer_slowly(DeviceAnswer::Build);
    // Tested after the slow answer, so a device removed during the delay or by the hook already
    // fails this build.
    if (state_->gone.load()) return fail("the device has been removed");
    // Only the error for the requested kind of buffer is looked at, so a script can refuse fixed
    // sizes and still let a retry with the default succeed.
    const auto& error =
        config.fixed_buffer_frames ? state_->spec.fixed_buffer_error : state_->spec.default_buffer_error;
    if (error) return fail(*error);
    // The route is claimed before the log is listed, so a build that fails never appears in
    // streams().
    auto route = StreamFaultRoute::claim(std::move(status));
    if (!route) return fail(kNoStreamFaultRoute);
    auto log = std::make_shared<VirtualStreamLog>(config, format);
    {
      std::lock_guard lock(state_->mutex);
      state_->streams.push_back(log);
    }
    return std::unique_ptr<OutputStream>(std::make_unique<VirtualOutputStream>(
        state_, config, format, std::move(callback), std::move(*route), std::move(log)));
  }

 private:
  std::shared_ptr<VirtualAudioHost::DeviceState> state_;
};

}  // namespace

// ---- VirtualAudioHost ------------------------------------------------------

VirtualAudioHost::VirtualAudioHost(VirtualHostSpec spec)
    : default_device_(spec.default_device), enumeration_error_(std::move(spec.enumeration_error)) {
  for (auto& device : spec.devices) devices_.push_back(std::make_shared<DeviceState>(std::move(device)));
}

VirtualAudioHost::~VirtualAudioHost() = default;

std::shared_ptr<AudioDevice> VirtualAudioHost::default_output_device() {
  // An index beyond the device list is treated like having no default device.
  if (!default_device_ || *default_device_ >= devices_.size()) return nullptr;
  const auto& state = devices_[*default_device_];
  // No other device takes over when the default one is gone.
  if (state->gone.load()) return nullptr;
  return std::make_shared<VirtualDevice>(state);
}

Result<std::vector<std::shared_ptr<AudioDevice>>> VirtualAudioHost::output_devices() {
  if (enumeration_error_) return fail(*enumeration_error_);
  std::vector<std::shared_ptr<AudioDevice>> out;
  for (const auto& state : devices_) {
    // Each call makes new device objects over the shared state, so pointers from two calls differ
    // even for the same device.
    if (!state->gone.load()) out.push_back(std::make_shared<VirtualDevice>(state));
  }
  return out;
}

std::vector<std::shared_ptr<VirtualStreamLog>> VirtualAudioHost::streams(std::size_t device) const {
  // at() throws std::out_of_range for an unknown index. The returned copy of the list does not
  // grow with later builds.
  const auto& state = devices_.at(device);
  std::lock_guard lock(state->mutex);
  return state->streams;
}

// Returns at once without waiting for the clock threads, and nothing resets the flag, so a removed
// device stays gone.
void VirtualAudioHost::remove_device(std::size_t device) { devices_.at(device)->gone.store(true); }

}  // namespace tambrelo::test
