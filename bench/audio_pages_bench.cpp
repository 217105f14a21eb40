// The settings pages and the opener: one pass of the Diagnostics section
// with every counter at its largest and one of the Audio output section, in
// time and heap allocations per pass (their texts are rebuilt each pass),
// beside the toolkit's tessellation of the shapes the Diagnostics pass gave;
// and open_external of a file (the opener on PATH is /bin/true) beside a bare
// posix_spawnp of /bin/true, so the checks' share of the start shows.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <benchmark/benchmark.h>

#include "bench_frame_input.hpp"

#include "app/shell_open.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "ui/foundation/app_strings.hpp"
#include "ui/settings/audio_section.hpp"
#include "ui/settings/diagnostics_panel.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespace, or it would
// name a different variable from the C library's.
extern char** environ;

namespace tambrelo::ui {
namespace {

using bench::frame_input;

// The data shown by the measured pages. Counters at their type's maximum give the longest numbers
// to format and lay out: 20 digits for 64 bits (18446744073709551615) and 10 for 32 bits
// (4294967295).
struct Records {
  RuntimeStatus status;
  AppSettings settings;
  UiFrameContext frame;
  Records() {
    RuntimeDiagnostics& d = status.diagnostics;
    for (std::uint64_t* f :
         {&d.ui_events_dropped, &d.midi_packets_dropped, &d.midi_overflows_handled, &d.queue_length,
          &d.queue_failed_sends, &d.engine_commands_dropped, &d.resyncs_started, &d.resyncs_completed,
          &d.opens_completed, &d.retry_in_ms, &d.scans_started, &d.blocks_rendered, &d.stream_worker_packets,
          &d.stream_underrun_frames, &d.stream_dropped_starts, &d.stream_dropped_cancels, &d.stream_decode_errors,
          &d.stream_callback_decodes, &d.output_stream_generation}) {
      *f = std::numeric_limits<std::uint64_t>::max();
    }
    // A separate loop because a braced list of pointers must have a single element type.
    for (std::uint32_t* f : {&d.open_attempts, &d.overrun_blocks, &d.skipped_note_ons, &d.stream_active_streams}) {
      *f = std::numeric_limits<std::uint32_t>::max();
    }
    AudioOutputState::Ready ready;
    ready.device = "Onboard Audio: Analog (hw:0,0)";
    ready.sample_rate_hz = 48000;
    status.output.value = ready;
    // Built last, since it is derived from the status and settings filled in above.
    frame = frame_of_status(status, settings);
  }
};

// Runs one settings section as the whole content of a frame and reports its time, allocations and
// vertices. The section is called with the root region, the palette and the frame context. The
// time covers begin_frame, the section and end_frame, while the allocation count covers the
// section's pass alone.
template <class Section>
void section_pass(benchmark::State& state, Section section) {
  toolkit::Context ctx;
  Records records;
  const AppPalette palette = AppPalette::dark();
  auto ui = [&](toolkit::Context& c) {
    toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(), c.screen_rect(),
                         c.style());
    section(root, palette, records.frame);
  };
  ctx.run(frame_input(0), ui);  // fonts and memory settle before timing
  double t = 0;
  double allocations = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    // The clock moves on 16 ms before each pass, so the first timed one runs at 0.016 s, after the
    // settling pass at 0.
    ctx.begin_frame(frame_input(t += 0.016));
    test::RealtimeGuard guard;
    ui(ctx);
    // Disarmed before end_frame, so that the toolkit's closing work is not counted as the
    // section's.
    guard.disarm();
    // Assigned, not summed: the counter shows the last pass.
    allocations = static_cast<double>(guard.allocations());
    toolkit::FullOutput out = ctx.end_frame();
    // Tessellation is here only to count vertices, so it runs with the timer paused; it has its
    // own benchmark below.
    state.PauseTiming();
    auto prims = ctx.tessellate(out.shapes, out.pixels_per_point);
    vertices = 0;
    for (const auto& p : prims) {
      if (const auto* mesh = std::get_if<toolkit::Mesh>(&p.primitive)) vertices += mesh->vertices.size();
    }
    state.ResumeTiming();
  }
  state.counters["allocs_per_pass"] = allocations;
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_DiagnosticsPass(benchmark::State& state) {
  section_pass(state, [](toolkit::Region& r, const AppPalette& p, const UiFrameContext& f) {
    diagnostics_panel(r, p, app_strings(UiLocale::English), f);
  });
}
BENCHMARK(BM_DiagnosticsPass)->Unit(benchmark::kMicrosecond);

void BM_AudioSectionPass(benchmark::State& state) {
  section_pass(state, [](toolkit::Region& r, const AppPalette& p, const UiFrameContext& f) {
    // A new list for each pass. An empty vector allocates nothing, so it adds to the count only if
    // the section puts an action in it.
    std::vector<UiAction> actions;
    audio_section(r, p, app_strings(UiLocale::English), f, actions);
  });
}
BENCHMARK(BM_AudioSectionPass)->Unit(benchmark::kMicrosecond);

void BM_TessellateDiagnosticsShapes(benchmark::State& state) {
  toolkit::Context ctx;
  Records records;
  const AppPalette palette = AppPalette::dark();
  toolkit::FullOutput out;
  // The second pass replaces the first one's output, so the shapes tessellated below come from a
  // context whose fonts have already been used once. The loop then works on that same output every
  // time.
  for (int i = 0; i < 2; ++i) {
    out = ctx.run(frame_input(i), [&](toolkit::Context& c) {
      toolkit::Region root(c, toolkit::Id::make("root"), toolkit::LayerId::background(), c.screen_rect(),
                           c.screen_rect(), c.style());
      diagnostics_panel(root, palette, app_strings(UiLocale::English), records.frame);
    });
  }
  for (auto _ : state) {
    auto prims = ctx.tessellate(out.shapes, out.pixels_per_point);
    benchmark::DoNotOptimize(prims.data());
  }
}
BENCHMARK(BM_TessellateDiagnosticsShapes)->Unit(benchmark::kMicrosecond);

// A PATH whose xdg-open is /bin/true, and a file to open.
struct QuietOpener {
  // The process id in the name keeps two runs at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tambrelo-bench-" + std::to_string(::getpid()));
  // Member initialisers run before the constructor's body, so this holds the PATH from before the
  // change. It is a copy because setenv may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  QuietOpener() {
    std::filesystem::create_directories(dir);
    // PATH is then set to this directory alone, so a search for xdg-open can find only this link
    // and no real desktop opener starts. The link's target is absolute and needs no PATH.
    std::filesystem::create_symlink("/bin/true", dir / "xdg-open");
    std::ofstream(dir / "NOTICE") << "credits";
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~QuietOpener() {
    ::setenv("PATH", old_path.c_str(), 1);
    // Removes the link itself, not the /bin/true it points to.
    std::filesystem::remove_all(dir);
  }
};

void BM_OpenExternalFile(benchmark::State& state) {
  // Must live through the whole loop: its destructor restores PATH and deletes the file being
  // opened.
  QuietOpener opener;
  const std::string notice = (opener.dir / "NOTICE").string();
  for (auto _ : state) {
    if (!open_external(notice)) state.SkipWithError("open_external failed");
  }
}
BENCHMARK(BM_OpenExternalFile)->Unit(benchmark::kMillisecond);

void BM_SpawnTrue(benchmark::State& state) {
  // The name contains a slash, so posix_spawnp does no PATH search. It is an array because argv
  // takes pointers to non-const characters.
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    // Only the start is timed. The child is still waited for, since otherwise each iteration would
    // leave a zombie process behind.
    state.PauseTiming();
    int status = 0;
    waitpid(child, &status, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambrelo::ui
