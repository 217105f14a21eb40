#pragma once
// The MIDI intake as the performance actor sees it. The actor's tests put a
// scripted intake behind it. Each `bool` answer tells whether the MIDI sources
// 2..17 must be released. Actor thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/devices/midi_input_status.hpp"
#include "input/devices/midi_port.hpp"
#include "tambrelo/midi/input/channel/midi_ring.hpp"
#include "tambrelo/midi/input/state/input_event.hpp"

namespace tambrelo {

inline constexpr std::size_t kMidiDrainEvents = kMidiDrainLimit;

struct MidiIntakeCounters {
  std::uint64_t packets_dropped = 0;
  std::uint64_t overflows_handled = 0;
  std::uint64_t last_record_time = 0;
  std::uint64_t backend_operations = 0;
  bool backend_busy = false;
};

class MidiIntakePort {
 public:
  virtual ~MidiIntakePort() = default;
  // None: no port.
  virtual bool select_port(std::optional<std::string> selector) = 0;
  virtual bool has_worker() const = 0;
  virtual void refresh() = 0;
  // Records were lost since the last look: flush the ring and answer true.
  virtual bool handle_overflow() = 0;
  // Adopts the worker's latest report; true when it counted a new interruption.
  virtual bool poll_lifecycle() = 0;
  // Classified events of the waiting records, at most kMidiDrainEvents.
  virtual std::size_t drain(std::span<InputEvent, kMidiDrainEvents> events) = 0;
  virtual MidiInputStatus status() const = 0;
  virtual std::vector<MidiPortEntry> ports() const = 0;
  virtual MidiIntakeCounters counters() const = 0;
  // The reader's doorbell, rung for every record and every worker report;
  // none: nobody is woken.
  virtual void ring_on_records(Doorbell* /*bell*/) {}
};

}  // namespace tambrelo
