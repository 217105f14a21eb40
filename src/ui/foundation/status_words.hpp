#pragma once
// The screens' words for the records the rest of the program keeps: the
// scan and library states, the keyboard's gesture source, the theme tokens
// and the button kinds by number, and the diagnostics counters. One header,
// so a screen never guesses which field a word means.

#include <cstdint>

#include "app/status/runtime_status.hpp"
#include "performance/performance_action.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::ui {

// The output-device scan: idle, scanning, finished, failed.
using DeviceScanState = OutputScanState;
namespace device_scan {
using Idle = OutputScanState::Idle;
using Scanning = OutputScanState::Pending;
using Finished = OutputScanState::Done;
using Failed = OutputScanState::Failed;
}  // namespace device_scan

// The piano library: loading, ready, not installed (the built-in piano
// plays), invalid. The folder of a ready library is its manifest's root.
using PianoLibraryState = BankStatus;
namespace piano_library {
using Loading = BankStatus::Loading;
using Ready = BankStatus::Ready;
using NotInstalled = BankStatus::Degraded;
using Invalid = BankStatus::Invalid;
}  // namespace piano_library

// Gestures of the on-screen keyboard and the sustain latch.
inline constexpr PerformanceSource kPointerSource = PerformanceSource::Pointer;

// Theme tokens: the screens' surface, raised surface, window, selection and
// info colours are the kit's background, surface, elevated surface, primary
// and primary text.
constexpr toolkit::Color32 token_surface(const widgets::ThemeTokens& t) { return t.background; }
constexpr toolkit::Color32 token_surface_raised(const widgets::ThemeTokens& t) { return t.surface; }
constexpr toolkit::Color32 token_window(const widgets::ThemeTokens& t) { return t.surface_elevated; }
constexpr toolkit::Color32 token_selection(const widgets::ThemeTokens& t) { return t.primary; }
constexpr toolkit::Color32 token_info(const widgets::ThemeTokens& t) { return t.primary_text; }

// Button kinds by number: 0 neutral, 1 accent, 2 ghost, 3 soft, 4 danger.
inline constexpr widgets::ButtonKind kNeutralButton = widgets::ButtonKind::Primary;
inline constexpr widgets::ButtonKind kAccentButton = widgets::ButtonKind::Secondary;
inline constexpr widgets::ButtonKind kGhostButton = widgets::ButtonKind::Ghost;
inline constexpr widgets::ButtonKind kSoftButton = widgets::ButtonKind::SoftDanger;
inline constexpr widgets::ButtonKind kDangerButton = widgets::ButtonKind::Danger;
static_assert(static_cast<std::uint8_t>(kSoftButton) == 3 && static_cast<std::uint8_t>(kAccentButton) == 1);

// The diagnostics counters by the names the pages show them under.
namespace diagnostics_field {
inline constexpr auto ui_events_dropped = &RuntimeDiagnostics::ui_events_dropped;
inline constexpr auto midi_packets_dropped = &RuntimeDiagnostics::midi_packets_dropped;
inline constexpr auto midi_recoveries = &RuntimeDiagnostics::midi_overflows_handled;
inline constexpr auto engine_commands_pending = &RuntimeDiagnostics::queue_length;
inline constexpr auto engine_send_failures = &RuntimeDiagnostics::queue_failed_sends;
inline constexpr auto engine_commands_dropped = &RuntimeDiagnostics::engine_commands_dropped;
inline constexpr auto engine_resyncs_requested = &RuntimeDiagnostics::resyncs_started;
inline constexpr auto engine_resyncs_completed = &RuntimeDiagnostics::resyncs_completed;
inline constexpr auto output_opens = &RuntimeDiagnostics::opens_completed;
inline constexpr auto retry_delay_ms = &RuntimeDiagnostics::retry_in_ms;
inline constexpr auto device_scans_started = &RuntimeDiagnostics::scans_started;
inline constexpr auto blocks_rendered = &RuntimeDiagnostics::blocks_rendered;
inline constexpr auto stream_packets = &RuntimeDiagnostics::stream_worker_packets;
inline constexpr auto stream_underrun_frames = &RuntimeDiagnostics::stream_underrun_frames;
inline constexpr auto stream_dropped_starts = &RuntimeDiagnostics::stream_dropped_starts;
inline constexpr auto stream_dropped_cancels = &RuntimeDiagnostics::stream_dropped_cancels;
inline constexpr auto stream_decode_errors = &RuntimeDiagnostics::stream_decode_errors;
inline constexpr auto stream_callback_decodes = &RuntimeDiagnostics::stream_callback_decodes;
inline constexpr auto reconnect_failures = &RuntimeDiagnostics::open_attempts;  // failures since the last success
inline constexpr auto overrun_blocks = &RuntimeDiagnostics::overrun_blocks;
inline constexpr auto skipped_note_ons = &RuntimeDiagnostics::skipped_note_ons;
inline constexpr auto active_decoders = &RuntimeDiagnostics::stream_active_streams;
inline constexpr auto output_opening = &RuntimeDiagnostics::opener_running;
inline constexpr auto retry_paused = &RuntimeDiagnostics::retry_held;
inline constexpr auto device_scan_running = &RuntimeDiagnostics::scan_running;
inline constexpr auto device_scan_pending = &RuntimeDiagnostics::scan_stale;
inline constexpr auto output_stream_generation = &RuntimeDiagnostics::output_stream_generation;
}  // namespace diagnostics_field

}  // namespace tambrelo::ui
