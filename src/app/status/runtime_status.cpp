/*
 * Builds the snapshot that stands in for the actor's first publication, compares two snapshots for
 * the repaint decision and pairs the reported counters with their keys.
 */
#include "app/status/runtime_status.hpp"

namespace tambrelo {

RuntimeStatus RuntimeStatus::waiting() {
  RuntimeStatus status;
  status.midi = MidiInputStatus{};
  status.output = AudioOutputState::connecting();
  status.output_scan = OutputScanState{OutputScanState::Idle{}};
  status.piano_library = BankStatus::loading("waiting for performance actor", 0);
  return status;
}

// Goes field by field because operator== includes the diagnostics and would differ as soon as
// blocks_rendered alone moved on. A field added to RuntimeStatus has to be added here too, or a
// change in it asks for no repaint.
bool same_except_diagnostics(const RuntimeStatus& a, const RuntimeStatus& b) {
  return a.midi == b.midi && a.output_devices == b.output_devices && a.midi_ports == b.midi_ports &&
         a.output == b.output && a.output_scan == b.output_scan && a.piano_library == b.piano_library &&
         a.keyboard == b.keyboard;
}

std::array<std::pair<std::string_view, std::uint64_t>, 10> diagnostic_report_fields(const RuntimeDiagnostics& d) {
  return {{
      {"uiEventsDropped", d.ui_events_dropped},
      {"midiPacketsDropped", d.midi_packets_dropped},
      {"engineCommandsDropped", d.engine_commands_dropped},
      {"blocksRendered", d.blocks_rendered},
      {"streamWorkerPackets", d.stream_worker_packets},
      {"streamUnderrunFrames", d.stream_underrun_frames},
      {"streamDecodeErrors", d.stream_decode_errors},
      {"streamCallbackDecodes", d.stream_callback_decodes},
      {"overrunBlocks", d.overrun_blocks},
      {"skippedNoteOns", d.skipped_note_ons},
  }};
}

}  // namespace tambrelo
