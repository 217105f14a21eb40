#pragma once
// Everything the interface and the self-tests can know about the performance
// actor. The actor builds a complete snapshot and swaps it into the shared
// slot; a snapshot is a plain value (texts and lists owned), so a copy can be
// read at leisure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/status/bank_status.hpp"
#include "app/status/device_records.hpp"
#include "performance/adapter/keyboard_snapshot.hpp"
#include "performance/patch_id.hpp"

namespace tambrelo {

struct AudioOutputState {
  struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
  };
  struct Ready {
    std::string device;
    std::optional<std::string> piano_label;  // piano patches only
    std::optional<std::string> stream_error;
    std::optional<BankStatus> piano_status;  // piano patches only
    std::uint32_t sample_rate_hz = 0;
    std::uint32_t buffer_frames = 0;
    std::uint32_t active_voices = 0;
    std::uint8_t patch_family = 0;  // 0 the two pianos, 1 classic-ep, 2 glass-piano
    PatchId patch = PatchId::StudioGrand;
    std::uint16_t channels = 0;
    // What the stream runs at, which a device or an override may make differ
    // from the saved setting; that setting when the stream told nothing.
    std::uint32_t running_buffer_frames(std::uint32_t configured) const {
      return buffer_frames != 0 ? buffer_frames : configured;
    }
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Connecting, Ready, Failed> value;

  static AudioOutputState connecting() { return {Connecting{}}; }
  static AudioOutputState failed(std::string message) { return {Failed{std::move(message)}}; }

  friend bool operator==(const AudioOutputState&, const AudioOutputState&) = default;
};

// Plain counters and flags; a change of these alone asks for no repaint.
struct RuntimeDiagnostics {
  std::uint64_t ui_events_dropped = 0;
  std::uint64_t midi_packets_dropped = 0;
  std::uint64_t midi_overflows_handled = 0;
  std::uint64_t midi_last_record_time = 0;
  std::uint64_t midi_backend_operations = 0;
  std::uint64_t queue_length = 0;
  std::uint64_t queue_failed_sends = 0;
  std::uint64_t engine_commands_dropped = 0;
  std::uint64_t resyncs_started = 0;
  std::uint64_t resyncs_completed = 0;
  std::uint64_t opens_completed = 0;
  std::uint64_t openers_started = 0;
  std::uint64_t retry_in_ms = 0;
  std::uint64_t scans_started = 0;
  std::uint64_t blocks_rendered = 0;
  std::uint64_t stream_worker_packets = 0;
  std::uint64_t stream_underrun_frames = 0;
  std::uint64_t stream_dropped_starts = 0;
  std::uint64_t stream_dropped_cancels = 0;
  std::uint64_t stream_decode_errors = 0;
  std::uint64_t stream_callback_decodes = 0;
  std::uint32_t open_attempts = 0;
  std::uint32_t overrun_blocks = 0;
  std::uint32_t skipped_note_ons = 0;
  std::uint32_t stream_active_streams = 0;
  std::uint8_t stream_last_decode_error = 0;
  bool midi_backend_busy = false;
  bool opener_running = false;
  bool retry_held = false;
  bool scan_running = false;
  bool scan_stale = false;
  // The open generation: the diagnostics panel shows it as the stream number.
  std::uint64_t output_stream_generation = 0;
  // Callbacks of the installed output in which its device reported running dry.
  std::uint64_t output_device_underruns = 0;

  friend bool operator==(const RuntimeDiagnostics&, const RuntimeDiagnostics&) = default;
};

// The ten diagnostics the runtime self-test reports, under their keys, in
// this order.
std::array<std::pair<std::string_view, std::uint64_t>, 10> diagnostic_report_fields(const RuntimeDiagnostics& d);

struct RuntimeStatus {
  MidiInputStatus midi;
  AudioDeviceList output_devices;
  std::vector<MidiPortEntry> midi_ports;
  AudioOutputState output;
  OutputScanState output_scan;
  BankStatus piano_library;
  RuntimeDiagnostics diagnostics;
  KeyboardSnapshot keyboard;

  // The snapshot before the actor has published: MIDI disconnected, no
  // devices or ports, output connecting, no scan, the library loading with
  // "waiting for performance actor" at 0 percent, counters 0, keys idle.
  static RuntimeStatus waiting();

  // A deep copy: texts and lists copied, key snapshot and counters as values.
  RuntimeStatus clone() const { return *this; }

  friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};

// Equal in every field but the diagnostics: what decides a repaint.
bool same_except_diagnostics(const RuntimeStatus& a, const RuntimeStatus& b);

}  // namespace tambrelo
