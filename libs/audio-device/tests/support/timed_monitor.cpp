/*
 * Records through libpulse on a threaded mainloop: open() connects a context and then a record
 * stream, waiting for each to become ready. From then on on_read turns fragments into dated
 * chunks, and first_sound_after searches them by adding each sample's offset to its chunk's time.
 * The mainloop lock covers the libpulse objects and the State mutex covers chunks and answers;
 * where both are held, the mainloop lock is taken first, and new code must keep that order.
 */
#include "support/timed_monitor.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace tambrelo::test {

namespace {
// At 48000 Hz, 64 frames last about 1.33 ms and take 256 bytes as mono floats, which is the
// fragsize that open() requests.
constexpr std::size_t kFragmentFrames = 64;
}

struct TimedMonitor::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;

  struct Chunk {
    Instant first;  // when its first sample entered the monitor
    std::vector<float> samples;
  };
  mutable std::mutex mutex;
  std::vector<Chunk> chunks;
  std::chrono::microseconds latency{0};
  // The answer of a sink latency query, under the mutex: the mainloop's own
  // lock orders it too, but ThreadSanitizer does not see inside libpulse.
  bool sink_answered = false;
  std::optional<std::chrono::microseconds> sink_latency;

  // The mainloop's thread: a fragment came. The reported latency covers the
  // source and everything still unread, so it dates the fragment's first
  // sample.
  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<State*>(user);
    const Instant now = std::chrono::steady_clock::now();
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      pa_usec_t latency = 0;
      int negative = 0;
      // With no timing data yet, or a negative latency, the fragment is dated at the moment of the
      // callback.
      if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative != 0) latency = 0;
      Chunk chunk;
      if (data != nullptr) {
        const auto* samples = static_cast<const float*>(data);
        chunk.samples.assign(samples, samples + bytes / sizeof(float));
      } else {
        chunk.samples.assign(bytes / sizeof(float), 0.0f);  // a hole
      }
      chunk.first = now - std::chrono::microseconds(latency);
      // The drop comes after the copy, because it ends the validity of data, and after the latency
      // query, while the fragment still counts as unread.
      pa_stream_drop(stream);
      std::lock_guard lock(self->mutex);
      self->latency = std::chrono::microseconds(latency);
      self->chunks.push_back(std::move(chunk));
    }
  }

  // The signal only wakes the waiting thread, which reads the state again itself; the 0 means the
  // mainloop does not wait for the waiter to acknowledge.
  static void on_state(pa_context*, void* user) { pa_threaded_mainloop_signal(static_cast<State*>(user)->loop, 0); }
  static void on_stream_state(pa_stream*, void* user) {
    pa_threaded_mainloop_signal(static_cast<State*>(user)->loop, 0);
  }
};

TimedMonitor::TimedMonitor() : state_(std::make_unique<State>()) {}

TimedMonitor::~TimedMonitor() {
  if (state_->loop == nullptr) return;
  // Stopping the loop joins its thread, so no callback can run during the releases below. It must
  // be called without the mainloop lock, or the join could deadlock. The null checks cover an
  // open() that failed partway.
  pa_threaded_mainloop_stop(state_->loop);
  if (state_->stream != nullptr) {
    pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
  }
  if (state_->context != nullptr) {
    pa_context_disconnect(state_->context);
    pa_context_unref(state_->context);
  }
  pa_threaded_mainloop_free(state_->loop);
}

bool TimedMonitor::open(const std::string& source) {
  State& s = *state_;
  s.loop = pa_threaded_mainloop_new();
  if (s.loop == nullptr) return false;
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "tambrelo monitor");
  pa_context_set_state_callback(s.context, &State::on_state, &s);
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  if (pa_threaded_mainloop_start(s.loop) < 0) return false;

  // The mainloop thread is running from here on, so libpulse calls need this lock, and every
  // return below goes through unlock to release it.
  pa_threaded_mainloop_lock(s.loop);
  auto unlock = [&](bool result) {
    pa_threaded_mainloop_unlock(s.loop);
    return result;
  };
  // The wait gives up the lock while it sleeps and wakes for intermediate states too, hence the
  // loop; a failed or terminated context ends it with false.
  while (pa_context_get_state(s.context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context))) return unlock(false);
    pa_threaded_mainloop_wait(s.loop);
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSampleRate, 1};
  s.stream = pa_stream_new(s.context, "tambrelo monitor", &spec, nullptr);
  pa_stream_set_state_callback(s.stream, &State::on_stream_state, &s);
  pa_stream_set_read_callback(s.stream, &State::on_read, &s);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = kFragmentFrames * sizeof(float);
  // Timing is refreshed automatically and interpolated between updates, so on_read can ask for the
  // latency without a round trip to the server.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_record(s.stream, source.c_str(), &attr, flags) < 0) return unlock(false);
  while (pa_stream_get_state(s.stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream))) return unlock(false);
    pa_threaded_mainloop_wait(s.loop);
  }
  return unlock(true);
}

std::optional<TimedMonitor::Instant> TimedMonitor::first_sound_after(Instant after, float level) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& chunk : state_->chunks) {
    for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
      // Sample 48 of a chunk, for example, lies 48 * 1e6 / 48000 = 1000 microseconds after the
      // first.
      const Instant at = chunk.first + std::chrono::microseconds(static_cast<std::int64_t>(i * 1e6 / kSampleRate));
      if (at >= after && std::fabs(chunk.samples[i]) > level) return at;
    }
  }
  return std::nullopt;
}

std::chrono::microseconds TimedMonitor::source_latency() const {
  std::lock_guard lock(state_->mutex);
  return state_->latency;
}

std::optional<std::chrono::microseconds> TimedMonitor::sink_latency(const std::string& sink) const {
  State& s = *state_;
  if (s.context == nullptr) return std::nullopt;
  auto answered = [&s] {
    std::lock_guard lock(s.mutex);
    return s.sink_answered;
  };
  // The callback comes once with the sink's data and eol 0, then once more with eol set. An
  // unknown name brings only the latter, so the latency stays empty.
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* state = static_cast<State*>(user);
    {
      std::lock_guard lock(state->mutex);
      if (eol == 0 && info != nullptr) state->sink_latency = std::chrono::microseconds(info->latency);
      if (eol != 0) state->sink_answered = true;
    }
    pa_threaded_mainloop_signal(state->loop, 0);
  };
  pa_threaded_mainloop_lock(s.loop);
  {
    std::lock_guard lock(s.mutex);
    s.sink_answered = false;
    s.sink_latency.reset();
  }
  // An operation cancelled by a lost connection stops running without an answer, so the loop tests
  // its state as well as the flag.
  if (pa_operation* op = pa_context_get_sink_info_by_name(s.context, sink.c_str(), on_sink, &s)) {
    while (!answered() && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(s.loop);
    pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(s.loop);
  std::lock_guard lock(s.mutex);
  return s.sink_latency;
}

}  // namespace tambrelo::test
