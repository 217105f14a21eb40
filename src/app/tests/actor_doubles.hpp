/*
 * Lets a test watch the actor's calls as plain text and steer its answers through public fields.
 * The queue, MIDI and outputs doubles append to the one Trace they are given, so a test can check
 * the order of calls across them, not just within each. RecordingSink keeps its own list of taken
 * commands, which describe() turns into lines, while the installed output and the library only
 * hand back values. The trace is an unlocked vector, so all of these belong on a single thread.
 */
#pragma once
// Scripted collaborators of the performance actor for its tests. Each records
// what the actor asked of it, in order, into one shared trace, and answers
// what the test scripted.

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller_io/actor_seams.hpp"
#include "app/controller_io/performance_actor.hpp"

namespace tambrelo::test {

using Trace = std::vector<std::string>;

// The velocity is printed for note-on only, and a sustain entry prints its key field. Unset, or a
// value outside the enumerators, falls through to the last return.
inline std::string describe(const NoteAction& entry) {
  switch (entry.op) {
    case NoteActionOp::NoteOn: return fmt::format("note-on {} v{}", entry.key, entry.velocity);
    case NoteActionOp::NoteOff: return fmt::format("note-off {}", entry.key);
    case NoteActionOp::Sustain: return fmt::format("sustain {}", entry.key);
    case NoteActionOp::AllNotesOff: return "all-notes-off";
    case NoteActionOp::Reset: return "reset";
    case NoteActionOp::Unset: break;
  }
  return "unset";
}

// An engine command as one line: "t2 note-on 60 v0.5", "t0 gain 1",
// "master 0.72".
inline std::string describe(const EngineCommand& command) {
  // The payload's type follows from the tag, so the tag is settled before read() is called with a
  // matching type.
  switch (static_cast<EngineCommandTag>(command.tag)) {
    case EngineCommandTag::Track: {
      const auto event = command.read<TrackEvent>();
      switch (static_cast<TrackEvent::Kind>(event.kind)) {
        case TrackEvent::Kind::NoteOn:
          // The cents always end the line, so an expected text needs them as well: "t2 note-on 60
          // v0.5 c0".
          return fmt::format("t{} note-on {} v{} c{}", command.track, event.key, event.velocity, event.cents);
        case TrackEvent::Kind::NoteOff: return fmt::format("t{} note-off {}", command.track, event.key);
        case TrackEvent::Kind::Sustain: return fmt::format("t{} sustain {}", command.track, event.pedal);
        case TrackEvent::Kind::AllNotesOff: return fmt::format("t{} all-notes-off", command.track);
        case TrackEvent::Kind::AllSoundOff: return fmt::format("t{} all-sound-off", command.track);
      }
      // Reached when the raw kind matches no enumerator; the number is printed so that a failing
      // test shows it.
      return fmt::format("t{} track event {}", command.track, event.kind);
    }
    // fmt prints a float in its shortest exact form: 0.9f reads "0.9" and 1.0f reads "1", without
    // trailing zeros.
    case EngineCommandTag::TrackGain:
      return fmt::format("t{} gain {}", command.track, command.read<GainPayload>().gain);
    case EngineCommandTag::MasterGain: return fmt::format("master {}", command.read<GainPayload>().gain);
    default: return fmt::format("tag {}", command.tag);
  }
}

// An engine that takes what its script says: `refusals` refusals first, then
// accepts until `capacity` commands are taken. Keeps what it took.
class RecordingSink final : public EngineCommandSink {
 public:
  // Refusals are used up before the capacity is looked at: with refusals 2 and capacity 1, four
  // calls answer false, false, true, false. A refused command is not kept here.
  bool try_send(EngineCommand command) override {
    if (refusals > 0) {
      --refusals;
      return false;
    }
    if (taken.size() >= capacity) {
      return false;
    }
    taken.push_back(command);
    return true;
  }

  Trace trace() const {
    Trace lines;
    for (const EngineCommand& command : taken) lines.push_back(describe(command));
    return lines;
  }

  std::size_t refusals = 0;
  // Minus one converts to the largest size_t, so by default the capacity sets no limit.
  std::size_t capacity = static_cast<std::size_t>(-1);
  std::vector<EngineCommand> taken;
};

// Counts commands the way the engine queue does: one per single-track entry,
// four for the entries that reach every track.
class RecordingQueue final : public EngineCommandPort {
 public:
  explicit RecordingQueue(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}

  // Only the count is kept, not the entry: a note-on followed by a reset leaves `queued` at 5.
  // Nothing is refused at limit(), so the count can run past it.
  void enqueue_note_action(const NoteAction& entry, PatchId patch, const PerformanceAdapter&) override {
    trace_->push_back(fmt::format("queue {} p{}", describe(entry), patch_index(patch)));
    const bool all_tracks = entry.op == NoteActionOp::AllNotesOff || entry.op == NoteActionOp::Reset;
    queued += all_tracks ? 4 : 1;
  }
  // Leaves `queued` and the sink untouched; a test that wants the queue to shrink sets `queued`
  // itself.
  std::size_t drain_engine_commands(PatchId patch, const PerformanceAdapter&, EngineCommandSink&) override {
    trace_->push_back(fmt::format("queue drain p{}", patch_index(patch)));
    return 0;
  }
  std::size_t length() const override { return queued; }
  std::size_t limit() const override { return 1024; }
  void count_dropped(std::uint64_t commands) override {
    trace_->push_back(fmt::format("queue dropped {}", commands));
    counters_.dropped += commands;
  }
  // Replaces the length instead of adding to it, so 1024 queued commands become 8. Only the
  // started counter moves; a test that needs a completed resync writes counters_ itself.
  void resync_engine(PatchId patch, const PerformanceAdapter&) override {
    trace_->push_back(fmt::format("queue resync p{}", patch_index(patch)));
    queued = resync_length;
    ++counters_.resyncs_started;
  }
  void push_master_gain(float gain) override {
    trace_->push_back(fmt::format("queue gain {}", gain));
    ++queued;
  }
  void switch_patch_live(PatchId from, PatchId to, const PerformanceAdapter&) override {
    trace_->push_back(fmt::format("queue switch p{} p{}", patch_index(from), patch_index(to)));
  }
  EngineQueueCounters counters() const override { return counters_; }

  std::size_t queued = 0;
  std::size_t resync_length = 8;  // four all-sound-offs and four gains
  EngineQueueCounters counters_;

 private:
  std::shared_ptr<Trace> trace_;
};

class RecordingMidi final : public MidiIntakePort {
 public:
  explicit RecordingMidi(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}

  // Unlike the overflow and lifecycle answers, this one stays as scripted over repeated calls. A
  // missing selector is traced as "(none)".
  bool select_port(std::optional<std::string> selector) override {
    trace_->push_back(fmt::format("midi select {}", selector.value_or("(none)")));
    return select_answer;
  }
  bool has_worker() const override { return worker; }
  void refresh() override { trace_->push_back("midi refresh"); }
  bool handle_overflow() override {
    trace_->push_back("midi overflow");
    // The exchange makes a scripted true good for one call; the next pass sees false again without
    // the test resetting it.
    return std::exchange(overflow_answer, false);
  }
  bool poll_lifecycle() override {
    trace_->push_back("midi lifecycle");
    return std::exchange(lifecycle_answer, false);
  }
  // Hands over events in arrival order, at most kMidiDrainEvents a call, and leaves the rest for
  // the next: with one more than that waiting, a second call returns 1.
  std::size_t drain(std::span<InputEvent, kMidiDrainEvents> events) override {
    trace_->push_back("midi drain");
    std::size_t count = 0;
    while (!waiting.empty() && count < events.size()) {
      events[count++] = waiting.front();
      waiting.pop_front();
    }
    return count;
  }
  MidiInputStatus status() const override { return status_value; }
  std::vector<MidiPortEntry> ports() const override { return ports_value; }
  MidiIntakeCounters counters() const override { return counters_value; }

  bool select_answer = false;
  bool overflow_answer = false;
  bool lifecycle_answer = false;
  bool worker = true;
  std::deque<InputEvent> waiting;
  MidiInputStatus status_value;
  std::vector<MidiPortEntry> ports_value;
  MidiIntakeCounters counters_value;

 private:
  std::shared_ptr<Trace> trace_;
};

class ScriptedOutput final : public InstalledOutputPort {
 public:
  InstalledOutputFacts facts() const override { return facts_value; }
  InstalledOutputFacts facts_value;
};

class RecordingOutputs final : public OutputLifecyclePort {
 public:
  explicit RecordingOutputs(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}

  void poll_device_scan(PerformanceActor&) override { trace_->push_back("outputs scan"); }
  void poll_output_open(PerformanceActor&, Instant) override { trace_->push_back("outputs open"); }
  void stop_outputs(PerformanceActor&) override { trace_->push_back("outputs stop"); }
  // The pointer leads into the optional below, so it is good only until the test resets
  // `installed`. An empty optional answers null, meaning no output is installed.
  const InstalledOutputPort* installed_output() const override { return installed ? &*installed : nullptr; }
  bool opener_running() const override { return opener; }
  std::optional<std::uint64_t> running_scan_generation() const override { return scan_generation; }

  std::optional<ScriptedOutput> installed;
  bool opener = false;
  std::optional<std::uint64_t> scan_generation;

 private:
  std::shared_ptr<Trace> trace_;
};

class ScriptedLibrary final : public PianoLibraryPort {
 public:
  BankStatus status() const override { return status_value; }
  std::optional<std::string> label() const override { return label_value; }
  std::optional<PianoStreamCounters> stream_counters() const override { return stream; }
  PianoSource piano_source() const override { return {}; }

  // The library starts out ready with the built-in source, so a test about loading or failure has
  // to set another status first.
  BankStatus status_value{BankStatus::Ready{BankSource{BankSource::BuiltIn{}}}};
  std::optional<std::string> label_value = "built-in piano";
  std::optional<PianoStreamCounters> stream;
};

}  // namespace tambrelo::test
