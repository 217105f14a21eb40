/*
 * Checks the data exchanged between the interface and the performance actor, with a scripted
 * output and library in place of real ones. In one direction, actor state is gathered into a
 * RuntimeStatus, compared with its diagnostics left aside, and read through a mutex-guarded slot.
 * In the other, requests collect in PendingRequests and the gain passes through the control block,
 * with odd values brought to a preset, a bound or a default. The slot tests depend on their order
 * of steps: a thread that throws while holding the guard poisons the slot for good, so that step
 * comes after the ordinary ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_io/actor_control_block.hpp"
#include "app/controller_io/performance_actor.hpp"
#include "app/controller_io/performance_actor_handle.hpp"
#include "app/status/runtime_status.hpp"
#include "app/tests/actor_doubles.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/concurrency/parker.hpp"

namespace tambrelo {
namespace {

// The output begins as connecting and the library as loading at 0 percent, so an interface drawn
// before the first publication shows a start in progress, not a failure.
TEST(RuntimeStatus, WaitingIsTheSnapshotBeforeTheActorPublishes) {
  const RuntimeStatus waiting = RuntimeStatus::waiting();
  EXPECT_EQ(waiting.midi.tag, MidiInputStatus::Tag::Disconnected);
  EXPECT_TRUE(waiting.output_devices.empty());
  EXPECT_TRUE(waiting.midi_ports.empty());
  EXPECT_EQ(waiting.output, AudioOutputState::connecting());
  EXPECT_EQ(waiting.output_scan, OutputScanState{OutputScanState::Idle{}});
  EXPECT_EQ(waiting.piano_library, BankStatus::loading("waiting for performance actor", 0));
  EXPECT_EQ(waiting.diagnostics, RuntimeDiagnostics{});
  EXPECT_EQ(waiting.keyboard, KeyboardSnapshot{});
  EXPECT_EQ(waiting.keyboard.key(60).state, KeyDrawState::Silent);
}

TEST(RuntimeStatus, OnlyChangesOutsideTheDiagnosticsCount) {
  const RuntimeStatus base = RuntimeStatus::waiting();
  RuntimeStatus counters = base.clone();
  counters.diagnostics.blocks_rendered = 99;
  counters.diagnostics.retry_in_ms = 5;
  // The two comparisons must disagree here: full equality sees the changed counters, while
  // same_except_diagnostics ignores them. Counters alone therefore do not count as a change.
  EXPECT_TRUE(same_except_diagnostics(base, counters));
  EXPECT_NE(base, counters);

  // Seven copies of the base, each altered in exactly one field, so a field left out of the
  // comparison fails under its own index. A new status field needs its own copy here.
  std::vector<RuntimeStatus> changed(7, base);
  changed[0].midi = MidiInputStatus{MidiInputStatus::Tag::Connecting, "keys"};
  changed[1].output_devices.push_back({"CI", true});
  changed[2].midi_ports.push_back({"midi:keys", "keys"});
  changed[3].output = AudioOutputState::failed("gone");
  changed[4].output_scan = OutputScanState{OutputScanState::Done{}};
  // The stage text equals the base's; only the percentage moves from 0 to 1, which must already
  // count as a change.
  changed[5].piano_library = BankStatus::loading("waiting for performance actor", 1);
  changed[6].keyboard.pedal_down = true;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    EXPECT_FALSE(same_except_diagnostics(base, changed[i])) << i;
  }
}

TEST(RuntimeDiagnostics, TheTenReportedFieldsGoUnderTheirKeys) {
  RuntimeDiagnostics d;
  // Each counter gets a different value, its place in the report. Two counters swapped under each
  // other's keys would then fail on the value even though the keys are in order.
  d.ui_events_dropped = 1;
  d.midi_packets_dropped = 2;
  d.engine_commands_dropped = 3;
  d.blocks_rendered = 4;
  d.stream_worker_packets = 5;
  d.stream_underrun_frames = 6;
  d.stream_decode_errors = 7;
  d.stream_callback_decodes = 8;
  d.overrun_blocks = 9;
  d.skipped_note_ons = 10;
  const auto fields = diagnostic_report_fields(d);
  const std::vector<std::string> keys = {
      "uiEventsDropped",      "midiPacketsDropped", "engineCommandsDropped", "blocksRendered", "streamWorkerPackets",
      "streamUnderrunFrames", "streamDecodeErrors", "streamCallbackDecodes", "overrunBlocks",  "skippedNoteOns"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].first, keys[i]);
    EXPECT_EQ(fields[i].second, i + 1);
  }
}

TEST(OutputReadyStatus, PianoPatchesCarryTheLibraryAndTheOthersTheirFamily) {
  test::ScriptedOutput output;
  // The values are positional: the text after the channel count comes back as stream_error, and
  // the 12 as active_voices.
  output.facts_value = {"CI", 48000, 256, 2, std::string("audio output device is no longer available"), 12, 0, 0, 0};
  test::ScriptedLibrary library;
  struct Case {
    PatchId patch;
    bool piano;
    std::uint8_t family;
  };
  for (const Case c : {Case{PatchId::StudioGrand, true, 0}, Case{PatchId::FeltRoom, true, 0},
                       Case{PatchId::ClassicEp, false, 1}, Case{PatchId::GlassPiano, false, 2}}) {
    SCOPED_TRACE(std::string(patch_name(c.patch)));
    // The library is passed for every patch, so a missing label or status on the last two cases
    // comes from the patch and not from an absent library.
    const AudioOutputState state = output_ready_status(output, c.patch, &library);
    const auto& ready = std::get<AudioOutputState::Ready>(state.value);
    EXPECT_EQ(ready.device, "CI");
    EXPECT_EQ(ready.sample_rate_hz, 48000u);
    EXPECT_EQ(ready.buffer_frames, 256u);
    EXPECT_EQ(ready.channels, 2u);
    EXPECT_EQ(ready.active_voices, 12u);
    EXPECT_EQ(ready.stream_error, "audio output device is no longer available");
    EXPECT_EQ(ready.patch, c.patch);
    EXPECT_EQ(ready.patch_family, c.family);
    EXPECT_EQ(ready.piano_label.has_value(), c.piano);
    EXPECT_EQ(ready.piano_status.has_value(), c.piano);
    if (c.piano) {
      EXPECT_EQ(ready.piano_label, "built-in piano");
      EXPECT_EQ(ready.piano_status, library.status_value);
    }
  }
}

TEST(SnapBufferFrames, TakesTheNearestPresetAndTiesToTheSmaller) {
  // 384, 768 and 1536 lie exactly between two presets and go down; one frame more goes up. For
  // example 384 is 128 away from both 256 and 512 and gives 256, while 385 gives 512. The largest
  // 32-bit value checks that the distance does not wrap round to a small preset.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 256},    {255, 256},   {300, 256},   {384, 256},   {385, 512},     {768, 512},
      {769, 1024}, {1536, 1024}, {1537, 2048}, {2048, 2048}, {100000, 2048}, {4294967295u, 2048}};
  for (const auto& [frames, preset] : cases) {
    EXPECT_EQ(snap_buffer_frames(frames), preset) << frames;
  }
}

TEST(MasterGain, IsSanitisedToTheRangeWithNonFiniteAs072) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity is not clamped to the nearer bound: both infinities take the default 0.72, as NaN
  // does. Only finite values are clamped, to 0 below and 1.25 above, so 2.0 gives 1.25.
  const std::vector<std::pair<float, float>> cases = {{nan, 0.72f}, {inf, 0.72f},   {-inf, 0.72f}, {-1.0f, 0.0f},
                                                      {0.5f, 0.5f}, {1.25f, 1.25f}, {2.0f, 1.25f}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(sanitize_master_gain(in), out) << in;
  }
  // The control block sanitises on both ways in, at construction and in the setter, so whoever
  // loads the atomic need not check it again. The setter also raises gain_changed.
  ActorControlBlock control(nullptr, nan);
  EXPECT_EQ(control.master_gain.load(), 0.72f);
  control.set_master_gain(9.0f);
  EXPECT_EQ(control.master_gain.load(), 1.25f);
  EXPECT_TRUE(control.gain_changed.load());
}

TEST(PendingRequests, ALaterRequestOfAKindReplacesTheEarlierOne) {
  PendingRequests pending;
  apply_request(pending, SelectOutput{"hall"});
  apply_request(pending, SelectOutput{"desk"});
  // The optional is nested: the outer level says whether a request is waiting, the inner one holds
  // the device name. An outer value with an empty inner one asks for the system default and must
  // not be mistaken for no request.
  EXPECT_EQ(pending.output_device, std::optional<std::string>("desk"));
  apply_request(pending, SelectOutput{std::nullopt});
  ASSERT_TRUE(pending.output_device.has_value());  // a request for the system default
  EXPECT_FALSE(pending.output_device->has_value());

  apply_request(pending, SelectMidiPort{"keys"});
  apply_request(pending, SetBufferFrames{300});
  apply_request(pending, SetBufferFrames{1024});
  apply_request(pending, SelectPatch{PatchId::GlassPiano});
  apply_request(pending, RetryAudio{});
  apply_request(pending, RetryAudio{});
  apply_request(pending, RefreshOutputs{});
  apply_request(pending, RefreshMidi{});
  EXPECT_EQ(pending.midi_port, std::optional<std::string>("keys"));
  EXPECT_EQ(pending.buffer_frames, 1024u);
  // The pending patch is kept as a number, and GlassPiano's is 3.
  EXPECT_EQ(pending.patch, 3);
  EXPECT_TRUE(pending.retry_audio && pending.refresh_outputs && pending.refresh_midi);
  // Pins the position of SelectMidiPort among the request alternatives; inserting another before
  // it would shift the index.
  EXPECT_EQ(ActorRequest(SelectMidiPort{}).index(), 6u);
}

TEST(ReportStartupProgress, StoresTheLoadingStageCapsThePercentAndRepaintsOnChange) {
  auto slot = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
  int repaints = 0;
  const RepaintCallback repaint = [&repaints] { ++repaints; };
  // 150 is stored as 100. The cap comes before the comparison with the stored status, so the same
  // report of 150 afterwards counts as unchanged.
  report_startup_progress(slot, repaint, 150, "hashing audio files");
  EXPECT_EQ(slot->lock()->piano_library, BankStatus::loading("hashing audio files", 100));
  report_startup_progress(slot, repaint, 150, "hashing audio files");
  EXPECT_EQ(repaints, 1);  // the same report twice repaints once
  report_startup_progress(slot, repaint, 44, "hashing audio files");
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(slot->lock()->output, AudioOutputState::connecting());  // only its own field

  // The guard is released by the exception's unwinding, which poisons the mutex. The exception is
  // caught inside the thread, since one that left it would terminate the whole test program.
  std::thread([&slot] {
    try {
      auto guard = slot->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  report_startup_progress(slot, repaint, 45, "decoding attack prefixes");
  // A report to a poisoned slot is dropped whole: no repaint, and the percentage stays at 44
  // instead of 45. A plain lock() can still read the slot.
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(slot->lock()->piano_library, BankStatus::loading("hashing audio files", 44));
}

TEST(CopyStatusIfFree, NeverWaitsAndLeavesTheCopyWhenHeldOrPoisoned) {
  Mutex<RuntimeStatus> slot(RuntimeStatus::waiting());
  // The temporary guard is gone at the end of this statement, so the slot is free again before the
  // holder thread asks for it.
  slot.lock()->output = AudioOutputState::failed("audio actor stopped");
  RuntimeStatus copy = RuntimeStatus::waiting();

  Parker held, release;
  // The holder signals once it has the lock, then parks on its copy of release, which the test
  // wakes through the original. The slot is thus certainly held during the failed copy, without
  // any sleep.
  std::thread holder([&, signal = held.unparker(), wait = release]() mutable {
    auto guard = slot.lock();
    signal.unpark();
    wait.park();
  });
  held.park();
  EXPECT_FALSE(copy_status_if_free(slot, copy));
  EXPECT_EQ(copy.output, AudioOutputState::connecting());
  release.unparker().unpark();
  holder.join();

  EXPECT_TRUE(copy_status_if_free(slot, copy));
  EXPECT_EQ(copy.output, AudioOutputState::failed("audio actor stopped"));

  std::thread([&slot] {
    try {
      auto guard = slot.lock();
      // The write made before the throw reaches the slot, but the refused copy below keeps the
      // earlier failed state, so a half-finished update is not passed on.
      guard->output = AudioOutputState::connecting();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_FALSE(copy_status_if_free(slot, copy));
  EXPECT_EQ(copy.output, AudioOutputState::failed("audio actor stopped"));
}

}  // namespace
}  // namespace tambrelo
