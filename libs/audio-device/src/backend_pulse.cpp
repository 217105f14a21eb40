// The audio host over the PulseAudio client library's asynchronous API.
//
// Owner threads (listing, building, dropping a stream) drive a private
// mainloop themselves until an answer or a deadline. A started stream hands
// its mainloop to a thread of its own, which waits for the server's requests
// and renders each one into the server's buffer; only the stop flag and the
// mainloop's wake-up cross over to it, so nothing there locks.
#include "tambrelo/audio-device/backend_pulse.hpp"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tambrelo {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A local server answers at once; a hung one must not hold the output worker
// past its start budget.
constexpr auto kServerBudget = std::chrono::milliseconds(2000);

constexpr const char* kClientName = "Tambrelo";

// Owns one mainloop and the context on it, without a thread: the library's callbacks run on
// whichever thread is driving the loop at the time, so exactly one thread may drive it.
class PulseClient {
 public:
  // Either allocation may fail; the null stays in place and connect() turns it into an error.
  PulseClient() : loop_(pa_mainloop_new()) {
    if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
  }

  ~PulseClient() {
    if (context_ != nullptr) {
      // Disconnecting changes the context's state, so the callback comes off first. The loop is
      // freed last because the context works through its API table.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  pa_mainloop* loop() const noexcept { return loop_; }
  pa_context* context() const noexcept { return context_; }

  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Runs the mainloop on this thread until `done` or the deadline.
  template <class Done>
  bool run_until(Done done, SteadyClock::time_point deadline) {
    // The condition is tested before the clock, so an answer already in hand counts even when time
    // is up. A broken loop returns false just as a timeout does.
    while (!done()) {
      const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
      // Zero or less must not reach prepare, where a negative timeout means to block without
      // limit. The cap below keeps the microseconds within an int; 2000 ms is 2,000,000.
      if (remaining.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<std::int64_t>(remaining.count(), INT32_MAX))) < 0)
        return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  Status connect(SteadyClock::time_point deadline) {
    if (loop_ == nullptr || context_ == nullptr) return fail("the sound server's client library could not start");
    // The null name means the library's default server. The flag keeps a mere question from
    // starting a server where none runs.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(fmt::format("could not connect to the sound server: {}", error_text()));
    }
    // Waits for either outcome, ready or failed; the intermediate connecting states keep the loop
    // turning. The state check afterwards tells the two apart.
    const bool settled = run_until(
        [&] {
          return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                 pa_context_get_state(context_) == PA_CONTEXT_READY;
        },
        deadline);
    if (!settled) return fail("the sound server did not answer");
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return fail(fmt::format("could not connect to the sound server: {}", error_text()));
    }
    return {};
  }

  // Waits for an operation; false on a deadline or a lost connection.
  bool finish(pa_operation* operation, SteadyClock::time_point deadline) {
    // Null means the request could not even be issued. Past this point the caller's reference is
    // ours and is dropped once, whatever the outcome.
    if (operation == nullptr) return false;
    const bool done = run_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // After a cancel the operation's callback is not called any more, so it cannot write through a
    // user pointer, such as query_server's local view, that the caller is about to give up.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Copies of what is needed from the library's sink info, whose strings last only as long as the
// callback that receives them.
struct SinkView {
  std::string name;
  std::string description;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

struct ServerView {
  std::string default_sink;
  std::vector<SinkView> sinks;
};

// Opens a connection for one listing and drops it on return. One deadline spans all three steps:
// if connecting takes 1500 ms, both requests together have 500 ms left.
Result<ServerView> query_server() {
  const auto deadline = SteadyClock::now() + kServerBudget;
  PulseClient client;
  if (auto connected = client.connect(deadline); !connected) return tl::unexpected(connected.error());

  ServerView view;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    if (info != nullptr && info->default_sink_name != nullptr)
      static_cast<ServerView*>(user)->default_sink = info->default_sink_name;
  };
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    // A non-zero eol marks the end of the list or an error and brings no sink with it.
    if (eol != 0 || info == nullptr) return;
    static_cast<ServerView*>(user)->sinks.push_back(SinkView{info->name != nullptr ? info->name : "",
                                                             info->description != nullptr ? info->description : "",
                                                             info->sample_spec.rate, info->sample_spec.channels});
  };
  // The second request is issued once the first has finished. Both callbacks run inside finish()
  // on this thread, so the view needs no lock and outlives them.
  if (!client.finish(pa_context_get_server_info(client.context(), on_server, &view), deadline) ||
      !client.finish(pa_context_get_sink_info_list(client.context(), on_sink, &view), deadline)) {
    return fail(fmt::format("the sound server did not list its sinks: {}", client.error_text()));
  }
  return view;
}

// Native byte order, so samples need no swapping. A format without a match here makes
// build_output_stream fail before it opens a connection.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// A sink that went away, or a server that did, is a device no longer there.
StreamErrorKind error_kind(int error) noexcept {
  switch (error) {
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_CONNECTIONREFUSED: return StreamErrorKind::DeviceNotAvailable;
    default: return StreamErrorKind::BackendSpecific;
  }
}

// The owner opens the stream and drives its loop until it is ready; start() installs the callbacks
// and hands the loop to thread_; the destructor takes it back. In between, the loop, stream_ and
// callback_ belong to that thread, and the owner reads atomics and the status cell.
class PulseOutputStream final : public OutputStream {
 public:
  PulseOutputStream(std::unique_ptr<PulseClient> client, pa_stream* stream, std::unique_ptr<OutputCallback> callback,
                    std::shared_ptr<StreamStatusCell> status, SampleFormat format,
                    std::chrono::nanoseconds assumed_latency)
      : client_(std::move(client)),
        stream_(stream),
        callback_(std::move(callback)),
        status_(std::move(status)),
        format_(format),
        frame_bytes_(pa_frame_size(pa_stream_get_sample_spec(stream))),
        sample_bytes_(pa_sample_size(pa_stream_get_sample_spec(stream))),
        latency_ns_(assumed_latency.count()) {}

  ~PulseOutputStream() override {
    // The mainloop comes back to this thread once its own has ended.
    stop_.store(true, std::memory_order_release);
    // The thread may be asleep in a loop iteration that has no timeout, so the flag alone would go
    // unnoticed; it is set before the wake-up so that the woken thread sees it. A stream that was
    // not started has no thread to join.
    if (thread_.joinable()) {
      pa_mainloop_wakeup(client_->loop());
      thread_.join();
    }
    // The callbacks come off before the disconnect, or a deliberate close would be recorded in the
    // shared status cell as a lost device.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    pa_context_set_state_callback(client_->context(), nullptr, nullptr);
    // A stream that was not connected, has failed or has ended is just released. It goes before
    // the client that owns its context and loop, and callback_ goes last, when nothing can call
    // it.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    client_.reset();
    callback_.reset();
  }

  PulseOutputStream(const PulseOutputStream&) = delete;
  PulseOutputStream& operator=(const PulseOutputStream&) = delete;

  Status start() override {
    // A repeated start succeeds without effect: the loop already belongs to the thread, and
    // touching the stream from here would race with it.
    if (thread_.joinable()) return {};
    // Nothing drives the loop between opening and starting, so this is the state last seen. A loss
    // since then shows up through the state callbacks once the thread iterates.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return fail(fmt::format("the stream is no longer open: {}", client_->error_text()));
    }
    // From here on every callback runs on the stream's own thread.
    pa_stream_set_state_callback(stream_, &PulseOutputStream::on_stream_state, this);
    pa_context_set_state_callback(client_->context(), &PulseOutputStream::on_context_state, this);
    pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutputStream::on_underflow, this);
    pa_stream_set_latency_update_callback(stream_, &PulseOutputStream::on_latency_update, this);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      // thread_ stays unjoinable here, so the destructor skips the wake-up and join, and the loop
      // still belongs to the owner.
      return fail(fmt::format("could not start the stream's thread: {}", e.what()));
    }
    return {};
  }

  // Lets build_output_stream drive the loop while it waits for the stream to open; not for use
  // after start().
  PulseClient& client() noexcept { return *client_; }

  // Asks the library nothing, so the owner may call it while the stream's thread is inside the
  // loop. Both latencies are 0 until the first timing update.
  PulseStreamTiming timing() const noexcept {
    PulseStreamTiming timing;
    timing.stream_latency = std::chrono::microseconds(reported_latency_us_.load(std::memory_order_relaxed));
    timing.sink_latency = std::chrono::microseconds(sink_latency_us_.load(std::memory_order_relaxed));
    timing.underruns = status_->device_underruns();
    timing.reported = reported_.load(std::memory_order_acquire);
    return timing;
  }

 private:
  // The stream's thread: fill the buffer, start playing, then answer requests.
  void run() noexcept {
    // Linux takes at most 15 characters and refuses a longer name; this one has 14.
    pthread_setname_np(pthread_self(), "tambrelo audio");
    // The stream was opened corked, so this first rendering is in place before playback begins.
    // Uncorking first would start on an empty buffer.
    fill(pa_stream_writable_size(stream_));
    // Nobody waits for the uncork to finish, so its handle is dropped at once.
    if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(uncork);
    while (!stop_.load(std::memory_order_acquire)) {
      // Blocks until there is something to dispatch; on_write and the other callbacks run inside
      // this call.
      if (pa_mainloop_iterate(client_->loop(), 1, nullptr) < 0) {
        // The loop itself broke: nothing will be played any more.
        record_stream_error(*status_, StreamErrorKind::BackendSpecific);
        // The ended thread remains joinable, so the destructor still joins it and a further
        // start() does not launch another.
        return;
      }
    }
  }

  // audio thread: renders `bytes` straight into the server's buffer.
  void fill(std::size_t bytes) noexcept {
    // The library's error value from pa_stream_writable_size.
    if (bytes == static_cast<std::size_t>(-1)) return;
    // The library may offer less room than was asked for, hence the loop. A remainder smaller than
    // one frame is not rendered.
    while (bytes >= frame_bytes_) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
      // Stays within the request and rounds down to whole frames. With stereo f32 (8 bytes a
      // frame), an offer of 4092 for a request of 4096 becomes 4088, or 1022 samples; the last 8
      // bytes take another pass.
      size = std::min(size, bytes) / frame_bytes_ * frame_bytes_;
      // Without room for a frame another pass would make no progress, and a write once begun has
      // to be either written or cancelled.
      if (size == 0) {
        pa_stream_cancel_write(stream_);
        return;
      }
      pa_usec_t latency = 0;
      int negative = 0;
      // Fails until timing data has arrived; latency_ns_ then keeps its last value, at first the
      // assumed latency. A negative latency counts as 0 so that the playback time does not lie
      // before now. Microseconds become nanoseconds: 20,000 gives 20,000,000.
      if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
        latency_ns_ = negative != 0 ? 0 : static_cast<std::int64_t>(latency) * 1000;
      }
      const auto now = SteadyClock::now().time_since_epoch();
      callback_->on_buffer(DeviceBuffer(format_, data, size / sample_bytes_),
                           CallbackInfo{now, now + std::chrono::nanoseconds(latency_ns_)});
      // Handing back the pointer from begin_write lets the library take the data without a copy.
      // The relative seek of 0 appends it to what was written before.
      if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= size;
    }
  }

  void report(int error) noexcept { record_stream_error(*status_, error_kind(error)); }

  static void on_write(pa_stream*, std::size_t bytes, void* user) {
    static_cast<PulseOutputStream*>(user)->fill(bytes);
  }

  // The server played out everything written: counted where the actor reads
  // the device's underruns. The stream plays on.
  static void on_underflow(pa_stream*, void* user) {
    static_cast<PulseOutputStream*>(user)->status_->count_device_underrun();
  }

  // Runs on the stream's thread whenever the timing updates requested by
  // PA_STREAM_AUTO_TIMING_UPDATE arrive, and publishes them for timing(). If the latency cannot be
  // read, the earlier values stand.
  static void on_latency_update(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0) return;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    self->reported_latency_us_.store(negative != 0 ? 0 : static_cast<std::int64_t>(latency), std::memory_order_relaxed);
    self->sink_latency_us_.store(info != nullptr ? static_cast<std::int64_t>(info->sink_usec) : 0,
                                 std::memory_order_relaxed);
    self->reported_.store(true, std::memory_order_release);
  }

  // A failed stream leaves its reason in the context. For a terminated one a fixed code is used,
  // which error_kind counts as a device no longer there.
  static void on_stream_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_FAILED: self->report(pa_context_errno(pa_stream_get_context(stream))); break;
      case PA_STREAM_TERMINATED: self->report(PA_ERR_KILLED); break;
      default: break;
    }
  }

  // One lost connection may be reported both here and by on_stream_state; the second report merely
  // stores the status byte again.
  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_FAILED: self->report(pa_context_errno(context)); break;
      case PA_CONTEXT_TERMINATED: self->report(PA_ERR_CONNECTIONTERMINATED); break;
      default: break;
    }
  }

  std::unique_ptr<PulseClient> client_;
  // Our one reference, taken over from build_output_stream and dropped in the destructor. It must
  // not be null, since the constructor reads its sample spec.
  pa_stream* stream_;
  std::unique_ptr<OutputCallback> callback_;
  std::shared_ptr<StreamStatusCell> status_;
  const SampleFormat format_;
  const std::size_t frame_bytes_;
  const std::size_t sample_bytes_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::int64_t latency_ns_;  // the stream's thread only
  std::atomic<std::int64_t> reported_latency_us_{0};
  std::atomic<std::int64_t> sink_latency_us_{0};
  std::atomic<bool> reported_{false};
};

// A snapshot of one sink from a listing, with no connection of its own. Every stream it builds
// opens a separate client, so streams neither share a loop nor depend on the device object.
class PulseDevice final : public AudioDevice {
 public:
  // No sink name: the stream goes wherever the server's default sink is.
  PulseDevice(std::optional<std::string> sink, SinkView info) : sink_(std::move(sink)), info_(std::move(info)) {}

  std::optional<std::string> name() const override { return info_.description; }

  Result<StreamFormat> default_output_format() const override {
    if (info_.rate == 0) return fail("the device reports no sample rate");
    return StreamFormat{channels(), info_.rate, std::nullopt, SampleFormat::F32};
  }

  // The server converts rate and format for the sink.
  Result<std::vector<StreamFormatRange>> supported_output_formats() const override {
    std::vector<StreamFormatRange> ranges;
    // Keep this list in step with pulse_format, which refuses whatever it does not map when a
    // stream is built.
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8}) {
      ranges.push_back({channels(), 1, PA_RATE_MAX, std::nullopt, format});
    }
    return ranges;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            std::unique_ptr<OutputCallback> callback,
                                                            std::shared_ptr<StreamStatusCell> status) override {
    const auto sample_format = pulse_format(format);
    if (!sample_format)
      return fail(fmt::format("the audio library has no {} sample format", sample_format_name(format)));
    const pa_sample_spec spec{*sample_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    // The count is tested before narrowing, because the 8-bit field in spec would wrap: 258
    // channels would look like a valid 2.
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return fail(
          fmt::format("the sound server cannot play {} channels at {} Hz", config.channels, config.sample_rate));
    }

    // One budget for connecting and for opening the stream together.
    const auto deadline = SteadyClock::now() + kServerBudget;
    auto client = std::make_unique<PulseClient>();
    if (auto connected = client->connect(deadline); !connected) return tl::unexpected(connected.error());
    pa_stream* stream = pa_stream_new(client->context(), kClientName, &spec, nullptr);
    if (stream == nullptr) return fail(client->error_text());

    // Two periods in the server's buffer, asked for one period at a time;
    // playback starts as soon as the thread has filled it.
    pa_buffer_attr attr{};
    pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
    std::chrono::nanoseconds assumed_latency{0};
    if (config.fixed_buffer_frames) {
      // For 480 frames of stereo f32 a period is 480 * 8 = 3840 bytes and the target 7680; at
      // 48000 Hz that makes an assumed latency of 20 ms. The -1 fields leave the choice to the
      // server, and prebuf 0 keeps it from holding playback back after an underrun until the
      // buffer refills.
      const auto period = static_cast<std::uint32_t>(*config.fixed_buffer_frames * pa_frame_size(&spec));
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = 2 * period;
      attr.minreq = period;
      attr.prebuf = 0;
      attr.fragsize = static_cast<std::uint32_t>(-1);
      // Makes tlength the target for the whole path, the sink's share included, which is why the
      // assumed latency can be derived from it.
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_ADJUST_LATENCY);
      assumed_latency = std::chrono::microseconds(pa_bytes_to_usec(attr.tlength, &spec));
    }
    // A chosen sink stays the choice: its stream ends with it.
    if (sink_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);

    // From here the stream object owns the client, the library's stream and the callback, so each
    // early return below cleans up through its destructor. `client` is moved from, hence the
    // reference.
    auto owned = std::make_unique<PulseOutputStream>(std::move(client), stream, std::move(callback), std::move(status),
                                                     format, assumed_latency);
    PulseClient& connection = owned->client();
    if (pa_stream_connect_playback(stream, sink_ ? sink_->c_str() : nullptr,
                                   config.fixed_buffer_frames ? &attr : nullptr, flags, nullptr, nullptr) < 0) {
      return fail(connection.error_text());
    }
    // No write callback is installed before start(), so nothing is rendered while this thread
    // waits for the stream to open.
    const bool settled = connection.run_until(
        [&] {
          const pa_stream_state_t state = pa_stream_get_state(stream);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        deadline);
    if (!settled) return fail("the sound server did not open the stream");
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return fail(connection.error_text());
    return std::unique_ptr<OutputStream>(std::move(owned));
  }

 private:
  // Offers mono or stereo whatever the sink has: 6 channels become 2, and a reported 0 becomes 1.
  std::uint16_t channels() const { return static_cast<std::uint16_t>(std::clamp<unsigned int>(info_.channels, 1, 2)); }

  std::optional<std::string> sink_;
  SinkView info_;
};

}  // namespace

// Matches the server's default name against its list; null when the server fails to answer or no
// sink bears that name. Built without a sink name, the device's streams are not pinned by
// PA_STREAM_DONT_MOVE.
std::shared_ptr<AudioDevice> PulseAudioHost::default_output_device() {
  auto view = query_server();
  if (!view) return nullptr;
  for (auto& sink : view->sinks) {
    if (sink.name == view->default_sink) return std::make_shared<PulseDevice>(std::nullopt, std::move(sink));
  }
  return nullptr;
}

Result<std::vector<std::shared_ptr<AudioDevice>>> PulseAudioHost::output_devices() {
  auto view = query_server();
  if (!view) return tl::unexpected(view.error());
  std::vector<std::shared_ptr<AudioDevice>> devices;
  devices.reserve(view->sinks.size());
  for (auto& sink : view->sinks) {
    // The device keeps the name twice, as the connection target and within its info, so it is
    // copied before the sink is moved.
    std::string name = sink.name;
    devices.push_back(std::make_shared<PulseDevice>(std::move(name), std::move(sink)));
  }
  return devices;
}

// Makes a full connection and drops it again, so a hung server can hold the caller for the whole
// budget.
bool pulse_server_answers() {
  PulseClient client;
  return client.connect(SteadyClock::now() + kServerBudget).has_value();
}

// None for a stream that another host built.
std::optional<PulseStreamTiming> pulse_stream_timing(const OutputStream& stream) {
  const auto* ours = dynamic_cast<const PulseOutputStream*>(&stream);
  if (ours == nullptr) return std::nullopt;
  return ours->timing();
}

}  // namespace tambrelo
