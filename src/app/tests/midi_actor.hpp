#pragma once
// A performance actor with the real MIDI intake and lifecycle worker over a
// given backend, and the recording engine-command double: what MIDI input
// makes of the key state shows as queued commands. The actor is driven
// iteration by iteration on the test thread; the worker runs on its own.

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/tests/actor_doubles.hpp"
#include "input/intake/midi_intake.hpp"
#include "support/eventually.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo::test {

class MidiActor {
 public:
  MidiActor(MidiBackendFactory backend, std::optional<std::string> selector, PatchId patch) {
    auto channel = bounded_channel<PerformanceAction>(512, clock_);
    sender_.emplace(std::move(channel.sender));
    slot_ = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
    control_ = std::make_shared<ActorControlBlock>(RepaintCallback{}, 0.72f);
    ActorServices services;
    services.clock = clock_;
    services.make_command_queue = [this] { return std::make_unique<RecordingQueue>(trace_); };
    services.make_midi_intake = [this, backend = std::move(backend)](std::optional<std::string> chosen) {
      auto made = std::make_unique<MidiIntake>(std::move(chosen), MidiIntakeOptions{backend});
      intake_ = made.get();
      return made;
    };
    ActorStartConfig config;
    config.preferred_midi_port = std::move(selector);
    actor_.emplace(std::move(channel.receiver), slot_, control_, patch, 0.72f, config, nullptr, services);
    actor_->start();
  }

  ~MidiActor() {
    if (actor_) actor_->exit_path();
  }

  void post(ActorRequest request) {
    auto pending = control_->pending.lock();
    apply_request(*pending, std::move(request));
  }

  // Iterates until `done` holds.
  template <class Predicate>
  bool iterate_until(Predicate done) {
    return test::eventually([&] {
      if (done()) return true;
      actor_->iterate();
      return false;
    });
  }
  void iterate() { actor_->iterate(); }

  bool connected_to(const std::string& name) {
    return iterate_until([&] { return intake_->status() == MidiInputStatus::connected(name); });
  }
  bool traced(const std::string& line) {
    return iterate_until([&] { return std::find(trace_->begin(), trace_->end(), line) != trace_->end(); });
  }

  // The queued commands since the last call.
  Trace take_trace() { return std::exchange(*trace_, {}); }
  const MidiIntake& intake() const { return *intake_; }
  PerformanceActor& actor() { return *actor_; }

 private:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
  std::optional<Sender<PerformanceAction>> sender_;
  StatusSlot slot_;
  std::shared_ptr<ActorControlBlock> control_;
  MidiIntake* intake_ = nullptr;
  std::optional<PerformanceActor> actor_;
};

inline std::string queued_note_on(int note, int velocity, int patch) {
  return fmt::format("queue note-on {} v{} p{}", note, static_cast<float>(velocity) / 127.0f, patch);
}

}  // namespace tambrelo::test
