#pragma once
// A scripted MIDI library behind the real port ids and selector: the test
// sets the raw port names (repeated, padded, unreadable, vanishing between
// listings), listing errors and connection failures; the backend records every
// call with its instant. A producer thread pushes raw messages into the
// connected port's sink as the library's callback thread would.

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/devices/midi_backend.hpp"
#include "tambrelo/concurrency/clock.hpp"

namespace tambrelo::test {

struct BackendCall {
  std::string what;  // "list", "connect <selector>", "disconnect"
  Instant at;
};

class FakeMidiLibrary : public std::enable_shared_from_this<FakeMidiLibrary> {
 public:
  explicit FakeMidiLibrary(std::shared_ptr<const Clock> clock = monotonic_clock()) : clock_(std::move(clock)) {}

  // None: a port whose name cannot be read.
  void set_ports(std::vector<std::optional<std::string>> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }
  void fail_listing(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  // The next connection attempts fail with these library texts, in order.
  void fail_connections(std::vector<std::string> errors) {
    std::lock_guard lock(mutex_);
    connect_errors_.assign(errors.begin(), errors.end());
  }
  // Runs inside connect, before it answers (as another thread's request would arrive).
  void during_connect(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    connect_hook_ = std::move(hook);
  }

  std::vector<BackendCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (const BackendCall& call : calls()) names.push_back(call.what);
    return names;
  }
  // Seconds after `origin` of each call whose text starts with `prefix`.
  std::vector<double> call_times(std::string_view prefix, Instant origin) const {
    std::vector<double> times;
    for (const BackendCall& call : calls()) {
      if (call.what.starts_with(prefix)) times.push_back(std::chrono::duration<double>(call.at - origin).count());
    }
    return times;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  bool connected() const {
    std::lock_guard lock(mutex_);
    return sink_.has_value();
  }
  // The connected port's sink, as its callback holds it.
  std::optional<MidiRecordSink> current_sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
  }
  std::optional<std::uint32_t> connected_tag() const {
    std::lock_guard lock(mutex_);
    return sink_ ? std::optional<std::uint32_t>(sink_->tag) : std::nullopt;
  }
  bool backend_alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  // Pushes the messages from another thread, as the library's callback thread
  // does, and waits until it is done. False when no port is connected.
  bool play(const std::vector<std::vector<std::uint8_t>>& messages) {
    std::optional<MidiRecordSink> sink = current_sink();
    if (!sink) return false;
    std::thread producer([&sink, &messages] {
      std::uint64_t timestamp = 0;
      for (const auto& message : messages) push_midi_record(*sink, timestamp++, message);
    });
    producer.join();
    return true;
  }

  // Held by a shared_ptr: each backend keeps the library alive.
  MidiBackendFactory factory();

 private:
  friend class FakeMidiBackend;

  class Ports final : public MidiPortSource {
   public:
    explicit Ports(std::vector<std::optional<std::string>> names) : names_(std::move(names)) {}
    std::size_t port_count() const override { return names_.size(); }
    std::optional<std::string> port_name(std::size_t handle) const override {
      return handle < names_.size() ? names_[handle] : std::nullopt;
    }

   private:
    std::vector<std::optional<std::string>> names_;
  };

  void record(std::string what) { calls_.push_back({std::move(what), clock_->now()}); }

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> names_;
  std::optional<std::string> list_error_;
  std::deque<std::string> connect_errors_;
  std::function<void()> connect_hook_;
  std::vector<BackendCall> calls_;
  std::optional<MidiRecordSink> sink_;
  bool alive_ = false;
};

class FakeMidiBackend final : public MidiBackend {
 public:
  explicit FakeMidiBackend(std::shared_ptr<FakeMidiLibrary> library) : library_(std::move(library)) {
    std::lock_guard lock(library_->mutex_);
    library_->alive_ = true;
  }
  ~FakeMidiBackend() override {
    std::lock_guard lock(library_->mutex_);
    library_->alive_ = false;
    library_->sink_.reset();
  }

  Result<std::vector<MidiPortEntry>> list_ports() override {
    std::lock_guard lock(library_->mutex_);
    library_->record("list");
    if (library_->list_error_) return fail(*library_->list_error_);
    return list_midi_inputs(FakeMidiLibrary::Ports(library_->names_));
  }

  Result<MidiPortEntry> connect(std::string_view selector, const MidiRing::Producer& ring, std::uint32_t tag) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(library_->mutex_);
      library_->record(fmt::format("connect {}", selector));
      hook = std::exchange(library_->connect_hook_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(library_->mutex_);
    Result<MidiPortDescriptor> port = resolve_midi_selector(FakeMidiLibrary::Ports(library_->names_), selector);
    if (!port) return tl::unexpected(port.error());
    if (!library_->connect_errors_.empty()) {
      std::string error = std::move(library_->connect_errors_.front());
      library_->connect_errors_.pop_front();
      return fail(fmt::format("could not connect MIDI device: {}", error));
    }
    library_->sink_ = MidiRecordSink{ring, tag};
    return MidiPortEntry{port->id, port->name};
  }

  void disconnect() override {
    std::lock_guard lock(library_->mutex_);
    library_->record("disconnect");
    library_->sink_.reset();
  }

 private:
  std::shared_ptr<FakeMidiLibrary> library_;
};

inline MidiBackendFactory FakeMidiLibrary::factory() {
  return [library = shared_from_this()] { return std::make_unique<FakeMidiBackend>(library); };
}

}  // namespace tambrelo::test
