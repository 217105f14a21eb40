#pragma once
// "--smoke-runtime" and "--smoke-startup-cancel": the performance actor
// started headless as the application starts it. The runtime smoke waits for
// the output and the piano bank, plays middle C with the pedal through the
// action path, releases both and checks the counters and a timely stop; the
// cancellation smoke asks the actor to stop 15 ms after its start and
// requires the whole run to take less than a second.

#include <functional>
#include <memory>

#include "app/controller_io/actor_request.hpp"
#include "app/controller_io/actor_seams.hpp"
#include "app/status/runtime_status.hpp"
#include "performance/patch_id.hpp"
#include "performance/performance_action.hpp"
#include "smoke/report.hpp"
#include "smoke/smoke_clock.hpp"

namespace tambrelo {

inline constexpr const char* kRuntimeSmokeSchema = "tambrelo.runtime-smoke.v1";
inline constexpr const char* kStartupCancelSchema = "tambrelo.startup-cancel-smoke.v1";
inline constexpr const char* kStartupTimeoutText = "runtime startup timed out after 20 seconds";

// The actor handle as the two smokes use it.
class SmokeActor {
 public:
  virtual ~SmokeActor() = default;
  virtual void refresh_status() = 0;
  virtual const RuntimeStatus& status() const = 0;
  virtual bool send_action(PerformanceAction action) = 0;
  virtual bool shutdown(Duration timeout) = 0;
  // Whether spawning started the actor's thread at all.
  virtual bool started_actor_thread() const = 0;
};

using SmokeActorSpawner =
    std::function<std::unique_ptr<SmokeActor>(PatchId patch, float master_gain, ActorStartConfig config)>;

struct RuntimeSmokeServices {
  SmokeActorSpawner spawn_headless;
  SmokeClock clock;
};

// The real handle over the given actor services (the program's by default)
// and the steady clock.
RuntimeSmokeServices runtime_smoke_services(ActorServices actor_services = default_actor_services());

// The diagnostics object of a snapshot, under the report's keys.
nlohmann::json runtime_diagnostics_object(const RuntimeDiagnostics& diagnostics);
nlohmann::json audio_output_object(const AudioOutputState& output);

// What prints a finished report; it runs before the handle is released.
using SmokeReportPrinter = std::function<void(const nlohmann::json& report)>;

ModeOutcome runtime_smoke_report(const RuntimeSmokeServices& services, const SmokeReportPrinter& print = {});
ModeOutcome startup_cancel_report(const RuntimeSmokeServices& services, const SmokeReportPrinter& print = {});

bool run_runtime_smoke();
bool run_startup_cancel_smoke();

}  // namespace tambrelo
