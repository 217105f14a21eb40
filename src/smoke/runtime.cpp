/*
 * Drives a performance actor through two timed scenarios and condenses each into a JSON report
 * with a pass flag. Both spawn the actor through the injected services and take all times and
 * sleeps from the injected clock, so the same code can run against fakes. The longer scenario
 * polls until output and library are ready, plays and releases one note, copies the status and
 * only then stops the actor. The shorter one stops the actor almost at once and times the whole
 * run. Each prints its report before it lets go of the actor.
 */
#include "smoke/runtime.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/controller_io/performance_actor_handle.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

constexpr PatchId kSmokePatch = PatchId::StudioGrand;
constexpr float kSmokeMasterGain = 0.72f;
constexpr std::uint32_t kSmokeBufferFrames = 512;
// kStartupTimeoutText spells out this limit as 20 seconds, so the two have to change together.
constexpr Duration kStartupLimit = 20s;
constexpr Duration kPollPeriod = 10ms;
constexpr std::uint8_t kTestNote = 60;
// About 0.819 on a scale from 0 to 1.
constexpr float kTestVelocity = 104.0f / 127.0f;
constexpr Duration kHoldWindow = 1050ms;
// With the wait after the pedal this leaves 180 + 320 = 500 ms between the key's release and the
// final snapshot, by which time no note may still be sounding.
constexpr Duration kWaitAfterNoteOff = 180ms;
constexpr Duration kWaitAfterPedalUp = 320ms;
constexpr Duration kStopWait = 3s;
constexpr Duration kCancelDelay = 15ms;
constexpr Duration kCancelStopWait = 1s;
// The limit covers the spawn, the 15 ms delay and the stop together, so a stop that uses up its
// full one-second wait cannot pass.
constexpr std::uint64_t kCancelLimitMillis = 1000;

const char* const kNoteLabel = "runtime-smoke-note";
const char* const kPedalLabel = "runtime-smoke-pedal";

// Forwards to a handle it owns by value, so destroying the adapter also destroys the handle.
class HandleActor final : public SmokeActor {
 public:
  explicit HandleActor(PerformanceActorHandle handle) : handle_(std::move(handle)) {}

  void refresh_status() override { handle_.refresh_status(); }
  const RuntimeStatus& status() const override { return handle_.status(); }
  bool send_action(PerformanceAction action) override { return handle_.send_action(std::move(action)); }
  bool shutdown(Duration timeout) override { return handle_.shutdown(timeout); }
  bool started_actor_thread() const override { return handle_.started_actor_thread(); }

 private:
  PerformanceActorHandle handle_;
};

// Both scenarios start here and therefore use the same patch, gain and buffer size.
std::unique_ptr<SmokeActor> spawn_smoke_actor(const RuntimeSmokeServices& services) {
  return services.spawn_headless(kSmokePatch, kSmokeMasterGain,
                                 ActorStartConfig{std::nullopt, std::nullopt, kSmokeBufferFrames});
}

// Only Ready counts. A degraded or invalid library does not end the start-up wait early; the loop
// then polls until its deadline unless the output fails first.
bool library_ready(const RuntimeStatus& status) {
  return std::holds_alternative<BankStatus::Ready>(status.piano_library.value);
}

bool output_ready(const RuntimeStatus& status) {
  return std::holds_alternative<AudioOutputState::Ready>(status.output.value);
}

// For a Sustain action the note argument carries the pedal position instead: 1 is down and 0 is
// up. The velocity is the same for every kind.
PerformanceAction smoke_action(PerformanceActionKind kind, std::uint8_t note, const char* label) {
  return PerformanceAction::named(kind, note, kTestVelocity, label);
}

}  // namespace

RuntimeSmokeServices runtime_smoke_services(ActorServices actor_services) {
  RuntimeSmokeServices services;
  // The services are moved into the lambda, which keeps them alive after this function returns and
  // lets it spawn more than once.
  services.spawn_headless = [actor_services = std::move(actor_services)](
                                PatchId patch, float gain, ActorStartConfig config) -> std::unique_ptr<SmokeActor> {
    return std::make_unique<HandleActor>(
        PerformanceActorHandle::spawn_headless(patch, gain, std::move(config), actor_services));
  };
  services.clock = SmokeClock::steady();
  return services;
}

nlohmann::json runtime_diagnostics_object(const RuntimeDiagnostics& diagnostics) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : diagnostic_report_fields(diagnostics)) {
    object[std::string(key)] = value;
  }
  // Set after the loop, so this text would replace a field of the same name. The cast turns the
  // stored code back into the enum that the formatter takes.
  object["streamLastError"] = fmt_stream_failure(static_cast<StreamFailure>(diagnostics.stream_last_decode_error));
  return object;
}

nlohmann::json audio_output_object(const AudioOutputState& output) {
  if (const auto* ready = std::get_if<AudioOutputState::Ready>(&output.value)) {
    return nlohmann::json{{"bufferFrames", ready->buffer_frames},
                          {"channels", ready->channels},
                          {"device", ready->device},
                          {"sampleRateHz", ready->sample_rate_hz},
                          {"state", "ready"}};
  }
  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&output.value)) {
    return nlohmann::json{{"error", failed->message}, {"state", "error"}};
  }
  // Whatever is neither Ready nor Failed is reported as connecting.
  return nlohmann::json{{"state", "connecting"}};
}

// A failed start does not return early. The playing is skipped, observed_pressed_note stays false
// and so healthy is false, but the stop is still measured and the full report still goes out.
ModeOutcome runtime_smoke_report(const RuntimeSmokeServices& services, const SmokeReportPrinter& print) {
  const SmokeClock& clock = services.clock;

  // Start.
  std::unique_ptr<SmokeActor> actor = spawn_smoke_actor(services);
  // Taken after the spawn, so time spent inside the spawn does not use up the 20 seconds.
  const Instant startup_deadline = deadline_after(clock.now(), kStartupLimit);

  // Start-up wait: the state is looked at before the deadline on every poll.
  std::optional<std::string> startup_error;
  while (true) {
    actor->refresh_status();
    // A copy, so that all the checks of one poll look at the same state.
    const RuntimeStatus status = actor->status();
    if (output_ready(status) && library_ready(status)) {
      break;
    }
    if (const auto* failed = std::get_if<AudioOutputState::Failed>(&status.output.value)) {
      startup_error = failed->message;
      break;
    }
    // Since readiness is tested first, a state that became ready during the last sleep is still
    // accepted after the deadline has passed.
    if (clock.now() >= startup_deadline) {
      startup_error = std::string(kStartupTimeoutText);
      break;
    }
    clock.sleep(kPollPeriod);
  }

  // Play and hold, then release the key and the pedal.
  bool observed_pressed_note = false;
  if (!startup_error) {
    actor->send_action(smoke_action(PerformanceActionKind::NoteOn, kTestNote, kNoteLabel));
    actor->send_action(smoke_action(PerformanceActionKind::Sustain, 1, kPedalLabel));
    const Instant hold_deadline = deadline_after(clock.now(), kHoldWindow);
    // The loop does not stop at the first sighting: the note is held for the whole window, and one
    // sighting is enough to keep the flag set.
    while (clock.now() < hold_deadline) {
      actor->refresh_status();
      if (actor->status().keyboard.key(kTestNote).state != KeyDrawState::Silent) {
        observed_pressed_note = true;
      }
      clock.sleep(kPollPeriod);
    }
    // The key goes up while the pedal is still down, so the two releases are exercised separately.
    actor->send_action(smoke_action(PerformanceActionKind::NoteOff, kTestNote, kNoteLabel));
    clock.sleep(kWaitAfterNoteOff);
    actor->send_action(smoke_action(PerformanceActionKind::Sustain, 0, kPedalLabel));
    clock.sleep(kWaitAfterPedalUp);
    // The snapshot below does not refresh by itself; without this call it would show the state
    // from the end of the hold, before either release.
    actor->refresh_status();
  }

  // Final snapshot, then the stop, measured alone.
  const RuntimeStatus final_status = actor->status();
  const Instant stop_start = clock.now();
  const bool acknowledged = actor->shutdown(kStopWait);
  const std::uint64_t stop_millis = whole_milliseconds(clock.now() - stop_start);

  // Refers to the copy taken before the stop, so nothing the shutdown does can change these
  // counters.
  const RuntimeDiagnostics& d = final_status.diagnostics;
  const std::uint64_t notes_after_release = final_status.keyboard.sounding_count();
  const bool source_ready = library_ready(final_status);
  // One event in one of these counters is enough to fail the run.
  const bool counters_clean = d.stream_underrun_frames == 0 && d.stream_decode_errors == 0 &&
                              d.stream_callback_decodes == 0 && d.overrun_blocks == 0 && d.ui_events_dropped == 0 &&
                              d.midi_packets_dropped == 0 && d.engine_commands_dropped == 0 && d.skipped_note_ons == 0;
  // Clean counters alone would also fit an actor that did nothing, hence the demand for rendered
  // blocks and worker packets that are not zero.
  const bool healthy = output_ready(final_status) && source_ready && observed_pressed_note && d.blocks_rendered != 0 &&
                       d.stream_worker_packets != 0 && counters_clean && notes_after_release == 0 && acknowledged;

  nlohmann::json report = nlohmann::json::object();
  report["audio"] = audio_output_object(final_status.output);
  report["diagnostics"] = runtime_diagnostics_object(d);
  report["healthy"] = healthy;
  report["observedPressedNote"] = observed_pressed_note;
  report["performanceNotesAfterRelease"] = notes_after_release;
  report["schema"] = kRuntimeSmokeSchema;
  report["shutdown"] = nlohmann::json{{"acknowledged", acknowledged}, {"elapsedMillis", stop_millis}};
  report["sourceReady"] = source_ready;
  report["startupError"] = startup_error ? nlohmann::json(*startup_error) : nlohmann::json(nullptr);

  // The report goes out first; releasing the handle then asks for a stop
  // again, which returns at once.
  if (print) print(report);
  actor.reset();
  return {healthy, std::move(report)};
}

ModeOutcome startup_cancel_report(const RuntimeSmokeServices& services, const SmokeReportPrinter& print) {
  const SmokeClock& clock = services.clock;
  // Read before the spawn, unlike the start-up deadline above, so a slow spawn counts against the
  // limit.
  const Instant start = clock.now();
  std::unique_ptr<SmokeActor> actor = spawn_smoke_actor(services);
  clock.sleep(kCancelDelay);
  const bool acknowledged = actor->shutdown(kCancelStopWait);
  const std::uint64_t elapsed_millis = whole_milliseconds(clock.now() - start);
  // A handle whose actor never started stops at once, with nothing stopped.
  const bool healthy = acknowledged && elapsed_millis < kCancelLimitMillis && actor->started_actor_thread();

  nlohmann::json report = nlohmann::json::object();
  report["acknowledged"] = acknowledged;
  report["elapsedMillis"] = elapsed_millis;
  report["healthy"] = healthy;
  report["schema"] = kStartupCancelSchema;

  if (print) print(report);
  actor.reset();
  return {healthy, std::move(report)};
}

bool run_runtime_smoke() {
  return runtime_smoke_report(
             runtime_smoke_services(),
             [](const nlohmann::json& report) { print_report(report, "runtime smoke report is serializable"); })
      .pass;
}

bool run_startup_cancel_smoke() {
  return startup_cancel_report(
             runtime_smoke_services(),
             [](const nlohmann::json& report) { print_report(report, "startup cancellation report is serializable"); })
      .pass;
}

}  // namespace tambrelo
