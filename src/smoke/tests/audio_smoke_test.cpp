/*
 * Checks the streamed-piano probe and the audio smoke mode around it, using a scripted piano and
 * virtual time. The probe helper builds a bank from layer specs, runs the probe and returns its
 * outcome with the piano's call log and the clock's record, so tests can check both the report and
 * the behaviour behind it. Further tests pin the exact errors for bad mappings, lost decodes and
 * wrong pitch. The last group replaces discovery as well and checks when the mode starts the probe
 * and what makes it healthy.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/audio.hpp"
#include "smoke/tests/smoke_fakes.hpp"

namespace tambrelo {
namespace {

using test::BankLayerSpec;
using test::FakePianoScript;
using test::keys_of;
using test::PianoCall;
using test::PianoLog;

// The log is shared with the piano factory, so the recorded calls remain readable after the probe
// has destroyed its piano. The virtual time sits here for the same reason: its sleep totals are
// read after the run.
struct Probe {
  ProbeOutcome outcome;
  std::shared_ptr<PianoLog> log = std::make_shared<PianoLog>();
  test::VirtualTime time;
};

std::unique_ptr<Probe> probe(const std::vector<BankLayerSpec>& layers, FakePianoScript script = {}) {
  auto p = std::make_unique<Probe>();
  p->outcome =
      probe_streamed_piano(test::streamed_bank(layers), test::fake_piano_factory(script, p->log), p->time.clock());
  return p;
}

// The single empty spec means one layer with the helper's defaults, which the values below show to
// be root 60, tune -6 cents and a prefix of 12001 frames.
TEST(AudioSmokeProbe, AHealthyMiddleCPassesWithTheCountsOfWhatWasRendered) {
  const auto p = probe({{}});
  const nlohmann::json& smoke = p->outcome.smoke;
  EXPECT_TRUE(p->outcome.pass) << smoke.dump(2);
  // The list is exact and sorted, as JSON object keys are. It therefore also proves that a passing
  // run has no error key.
  EXPECT_EQ(keys_of(smoke), (std::vector<std::string>{"attackFrames",
                                                      "decodeErrors",
                                                      "droppedCancels",
                                                      "droppedStarts",
                                                      "estimatedPitch",
                                                      "lastDecodeError",
                                                      "layerTuneCents",
                                                      "mainRenderedFrames",
                                                      "nonWorkerDecodeAttempts",
                                                      "note",
                                                      "peak",
                                                      "pitchOffsetCents",
                                                      "prefixAbsoluteEnergy",
                                                      "releaseAbsoluteEnergy",
                                                      "releaseRenderedFrames",
                                                      "rootPitch",
                                                      "streamedTailAbsoluteEnergy",
                                                      "tailProbeFrame",
                                                      "underrunFrames",
                                                      "velocity",
                                                      "workerDecodePackets"}));
  EXPECT_EQ(smoke["attackFrames"], 12001u);
  // The tail is probed 1024 frames after the prefix ends: 12001 + 1024 = 13025.
  EXPECT_EQ(smoke["tailProbeFrame"], 13025u);
  // Rendering goes in whole blocks of 256 frames, so a target of 60000 frames takes 235 blocks,
  // and 235 * 256 = 60160.
  EXPECT_EQ(smoke["mainRenderedFrames"], 60160u);
  // The release phase renders 93 blocks of 256 frames.
  EXPECT_EQ(smoke["releaseRenderedFrames"], 23808u);
  EXPECT_EQ(smoke["note"], 60u);
  EXPECT_EQ(smoke["velocity"], 99u);
  EXPECT_EQ(smoke["rootPitch"], 60u);
  EXPECT_EQ(smoke["layerTuneCents"], -6.0);
  // The offset combines the distance from the root with the tune: (60 - 60) * 100 - 6 = -6 cents.
  EXPECT_EQ(smoke["pitchOffsetCents"], -6.0);
  // The fake counts one worker packet per rendered block, over 235 main and 93 release blocks.
  EXPECT_EQ(smoke["workerDecodePackets"], 235u + 93u);
  EXPECT_EQ(smoke["lastDecodeError"], "None");
  for (const char* zero :
       {"decodeErrors", "droppedCancels", "droppedStarts", "nonWorkerDecodeAttempts", "underrunFrames"}) {
    EXPECT_EQ(smoke[zero], 0u) << zero;
  }
  const nlohmann::json& pitch = smoke["estimatedPitch"];
  EXPECT_EQ(keys_of(pitch),
            (std::vector<std::string>{"cents", "confidence", "expectedFrequencyHz", "frequencyHz", "note"}));
  EXPECT_EQ(pitch["note"], "C4");
  // This value has an exact binary representation, so it can be compared for equality; the
  // measured frequency below needs a tolerance.
  EXPECT_EQ(pitch["expectedFrequencyHz"], 261.62554931640625);
  EXPECT_NEAR(pitch["frequencyHz"].get<double>(), 261.6256, 0.5);
  EXPECT_NEAR(smoke["peak"].get<double>(), 0.2, 0.001);
}

// Pins the order of the calls and the block at which each one falls. The strike and the pedal come
// before rendering, the key is released after the main blocks, and the final silence follows the
// last release block.
TEST(AudioSmokeProbe, StrikesWithThePedalReleasesAndPacesItself) {
  const auto p = probe({{}});
  const std::vector<PianoCall>& calls = p->log->calls;
  // An assertion that ends the test, because the lines below index all five entries.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, PianoCall::NoteOn);
  EXPECT_EQ(calls[0].key, 60);
  EXPECT_EQ(calls[0].velocity, 99.0f / 127.0f);
  EXPECT_EQ(calls[0].blocks_before, 0u);
  EXPECT_EQ(calls[1].kind, PianoCall::Sustain);
  EXPECT_TRUE(calls[1].down);
  EXPECT_EQ(calls[2].kind, PianoCall::NoteOff);
  EXPECT_EQ(calls[2].blocks_before, 235u);
  // The pedal is lifted before release block 20.
  EXPECT_EQ(calls[3].kind, PianoCall::Sustain);
  EXPECT_FALSE(calls[3].down);
  EXPECT_EQ(calls[3].blocks_before, 235u + 20u);
  EXPECT_EQ(calls[4].kind, PianoCall::AllSoundOff);
  // 235 main blocks plus 93 release blocks make 328.
  EXPECT_EQ(calls[4].blocks_before, 328u);
  EXPECT_EQ(p->log->renders, 328u);
  // The piano is already gone when the probe returns.
  EXPECT_TRUE(p->log->released);
  // 80 ms after the strike, then 4 ms after each block.
  EXPECT_EQ(p->time.sleeps, 1u + 328u);
  // One sleep of 80 ms and 328 of 4 ms add up to 1392 ms, all of it virtual.
  EXPECT_EQ(p->time.slept, std::chrono::milliseconds(80 + 4 * 328));
}

// A constant signal makes each energy equal to a frame count, so a window that is off by a single
// frame shows up as a wrong sum.
TEST(AudioSmokeProbe, TheGuardAfterThePrefixCountsInNeitherEnergy) {
  FakePianoScript constant;
  constant.constant = true;
  constant.amplitude = 0.5f;
  const auto p = probe({{.prefix_frames = 12001}}, constant);
  // Both channels at 0.5 give 1.0 per frame.
  EXPECT_DOUBLE_EQ(p->outcome.smoke["prefixAbsoluteEnergy"].get<double>(), 12001.0);
  // The tail sum runs from the probe frame to the end of the main rendering, 47135 frames. The
  // 1024 frames between prefix and probe frame are in neither sum.
  EXPECT_DOUBLE_EQ(p->outcome.smoke["streamedTailAbsoluteEnergy"].get<double>(), 60160.0 - 13025.0);
  EXPECT_EQ(p->outcome.smoke["tailProbeFrame"], 13025u);
}

// Each report is compared whole, so a missing or additional member fails as well. No block may
// have been rendered, which shows that these checks come before any playing.
TEST(AudioSmokeProbe, MappingAndWindowChecksEndTheProbeWithTheirErrors) {
  struct Case {
    const char* name;
    std::vector<BankLayerSpec> layers;
    nlohmann::json smoke;
  };
  // In the first case neither layer fits: one ends at velocity 98 and the other starts at key 61.
  // In the case with root 61, (60 - 61) * 100 + 94 = -6 cents gives the expected offset, so only
  // the root check can reject it. In the last, 58976 + 1024 = 60000 reaches the end of the planned
  // main frames.
  const Case cases[] = {
      {"no layer at velocity 99",
       {{.velocity_high = 98}, {.key_low = 61}},
       {{"error", "no C4 layer covers the default velocity 99"}}},
      {"tune 0",
       {{.tune = 0.0f}},
       {{"error", "C4 sample mapping does not preserve the recorded middle-C pitch"},
        {"layerTuneCents", 0.0},
        {"note", 60},
        {"pitchOffsetCents", 0.0},
        {"rootPitch", 60}}},
      {"root 61 tuned 94 is -6 cents but the wrong root",
       {{.root_key = 61, .tune = 94.0f}},
       {{"error", "C4 sample mapping does not preserve the recorded middle-C pitch"},
        {"layerTuneCents", 94.0},
        {"note", 60},
        {"pitchOffsetCents", -6.0},
        {"rootPitch", 61}}},
      // Layers sort by key range: the full-range layer is first in bank
      // order, so its tune is the one probed.
      {"the first layer in bank order is probed",
       {{.tune = -6.0f, .key_low = 60, .key_high = 60}, {.tune = 0.0f}},
       {{"error", "C4 sample mapping does not preserve the recorded middle-C pitch"},
        {"layerTuneCents", 0.0},
        {"note", 60},
        {"pitchOffsetCents", 0.0},
        {"rootPitch", 60}}},
      {"a prefix of 58976 frames leaves no tail window",
       {{.prefix_frames = 58976}},
       {{"attackFrames", 58976},
        {"error", "resident attack prefix leaves no streamed-tail probe window"},
        {"mainRenderFrames", 60000}}},
  };
  for (const Case& c : cases) {
    const auto p = probe(c.layers);
    EXPECT_FALSE(p->outcome.pass) << c.name;
    // JSON numbers compare by value, so the signed literals in the table match unsigned members.
    EXPECT_EQ(p->outcome.smoke, c.smoke) << c.name << ": " << p->outcome.smoke.dump();
    EXPECT_EQ(p->log->renders, 0u) << c.name;
  }
}

// The other side of the boundary: 58975 + 1024 = 59999 is still below 60000, so the whole run of
// 235 + 93 blocks takes place.
TEST(AudioSmokeProbe, APrefixOneFrameShorterStillProbes) {
  const auto p = probe({{.prefix_frames = 58975}});
  EXPECT_EQ(p->outcome.smoke["tailProbeFrame"], 59999u);
  EXPECT_EQ(p->log->renders, 328u);
}

TEST(AudioSmokeProbe, APianoThatCannotBeBuiltGivesTheConstructionError) {
  test::VirtualTime time;
  // Stands in for a piano whose voice request exceeds what its bank permits; no instrument is ever
  // created.
  const StreamedPianoFactory refusing = [](const PianoSource&) -> tl::expected<std::unique_ptr<Instrument>, PcmError> {
    return tl::unexpected(PcmError::invalid_input(
        "streamed piano requested 48 main + 8 auxiliary voices but bank permits at most 16 total voices"));
  };
  const ProbeOutcome outcome = probe_streamed_piano(test::streamed_bank({{}}), refusing, time.clock());
  EXPECT_FALSE(outcome.pass);
  // The probe puts its own text before the formatted error, and the report holds nothing else.
  EXPECT_EQ(outcome.smoke, (nlohmann::json{{"error",
                                            "cannot construct streamed piano: invalid input: streamed piano "
                                            "requested 48 main + 8 auxiliary voices but bank permits at most 16 "
                                            "total voices"}}));
}

// Each case spoils one counter and leaves the sound alone. The pitch still reads C4, so the
// failure can only come from the counters.
TEST(AudioSmokeProbe, OneLostOrMisplacedDecodeFailsAnOtherwiseGoodRun) {
  struct Case {
    const char* name;
    FakePianoScript script;
    const char* member;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"underrun frame", {.underrun_frames = 1}, "underrunFrames", 1},
      {"dropped start", {.dropped_starts = 1}, "droppedStarts", 1},
      {"dropped cancel", {.dropped_cancels = 1}, "droppedCancels", 1},
      {"decode error", {.decode_errors = 1}, "decodeErrors", 1},
      {"decode outside the worker", {.non_worker_decodes = 1}, "nonWorkerDecodeAttempts", 1},
      {"no worker packets", {.worker_packets_per_block = 0}, "workerDecodePackets", 0},
  };
  for (const Case& c : cases) {
    const auto p = probe({{}}, c.script);
    EXPECT_FALSE(p->outcome.pass) << c.name;
    EXPECT_EQ(p->outcome.smoke[c.member], c.value) << c.name;
    EXPECT_EQ(p->outcome.smoke["error"], kStreamCountersNotCleanText) << c.name;
    EXPECT_EQ(p->outcome.smoke["estimatedPitch"]["note"], "C4") << c.name;
  }
  // The error's name comes from the scripted failure, while the count beside it is what makes the
  // run fail.
  const auto failed = probe({{}}, {.decode_errors = 1, .failure = StreamFailure::Truncated});
  EXPECT_EQ(failed->outcome.smoke["lastDecodeError"], "Truncated");
}

TEST(AudioSmokeProbe, PitchOutsideTheToleranceOrNoneFails) {
  // 266.7 Hz is about 5.07 Hz above the expected pitch and fails, while 266.0 Hz further down is
  // about 4.37 Hz above it and passes. The nearest note is C4 in both, so the note name alone
  // would not tell them apart.
  const auto sharp = probe({{}}, {.frequency_hz = 266.7});
  EXPECT_FALSE(sharp->outcome.pass);
  // Only the start of the message is compared, since the digits after it come from a measurement.
  EXPECT_TRUE(sharp->outcome.smoke["error"].get<std::string>().starts_with("the estimated pitch C4 at 26"))
      << sharp->outcome.smoke["error"];
  EXPECT_EQ(sharp->outcome.smoke["estimatedPitch"]["note"], "C4");
  EXPECT_GT(sharp->outcome.smoke["estimatedPitch"]["frequencyHz"].get<double>(), 261.62554931640625 + 5.0);

  const auto within = probe({{}}, {.frequency_hz = 266.0});
  EXPECT_TRUE(within->outcome.pass);
  EXPECT_FALSE(within->outcome.smoke.contains("error"));

  // With no signal there is no pitch to report, so the member is null, and the error names the
  // silent prefix rather than the missing pitch.
  const auto silent = probe({{}}, {.amplitude = 0.0f});
  EXPECT_FALSE(silent->outcome.pass);
  EXPECT_TRUE(silent->outcome.smoke["estimatedPitch"].is_null());
  EXPECT_EQ(silent->outcome.smoke["peak"], 0.0);
  EXPECT_EQ(silent->outcome.smoke["error"], "the resident attack prefix did not sound");
}

// The last error is only a label for the report. With five worker packets and no counted errors
// the counters are clean even though a failure code is set.
TEST(StreamCounters, TheLastDecodeErrorAloneNeverFails) {
  PianoStreamCounters counters;
  counters.worker_decode_packets = 5;
  counters.last_decode_error = static_cast<std::uint8_t>(StreamFailure::Packet);
  EXPECT_TRUE(stream_counters_clean(counters));
  EXPECT_EQ(last_decode_error_name(counters), "Packet");
  // A code that matches no known failure is shown as None.
  counters.last_decode_error = 9;
  EXPECT_EQ(last_decode_error_name(counters), "None");
}

// ---- the mode around the probe ---------------------------------------------

struct ModeRun {
  ModeOutcome outcome;
  std::vector<std::string> progress;
  std::shared_ptr<PianoLog> log = std::make_shared<PianoLog>();
};

// Runs the whole mode with discovery replaced by a fixed result. The lambdas capture locals by
// reference, which works because audio_smoke_report uses them before this function returns.
std::unique_ptr<ModeRun> run_audio_mode(PianoSource piano, BankStatus status) {
  auto run = std::make_unique<ModeRun>();
  test::VirtualTime time;
  PianoSmokeServices services;
  services.discover = [&](const DiscoveryProgress& progress) {
    progress(1, "resolving piano bank location");
    progress(45, "decoding 250 ms attack prefixes");
    return DiscoveredPiano{piano, "label", status};
  };
  services.start_piano = test::fake_piano_factory({}, run->log);
  services.clock = time.clock();
  services.write_progress = [&](std::string_view line) { run->progress.emplace_back(line); };
  run->outcome = audio_smoke_report(services);
  return run;
}

BankStatus ready_external() {
  return {BankStatus::Ready{{BankSource::ExternalManifest{"/banks/grand", "/banks/grand/tambrelo.bank.v1.json"}}}};
}

// Separates the two conditions. Whether the source is ready depends on the status alone, while the
// probe runs for a streamed piano even if the source is not ready; healthy needs both and a
// passing probe.
TEST(AudioSmoke, HealthyNeedsAStreamedBankFoundThroughItsManifestAndAPassingProbe) {
  const auto bank = test::streamed_bank({{}});
  const auto streamed = [&] { return streamed_source(bank); };
  struct Case {
    const char* name;
    PianoSource piano;
    BankStatus status;
    bool source_ready;
    bool healthy;
    bool probed;
  };
  const Case cases[] = {
      {"ready streamed bank", streamed(), ready_external(), true, true, true},
      {"ready without a source", streamed(), {BankStatus::Ready{BankSource::built_in()}}, false, false, true},
      {"built-in piano",
       {PianoSource::Modal{}},
       {BankStatus::Degraded{"Salamander Grand V3 is not installed; using the built-in piano", BankSource::built_in()}},
       false,
       false,
       false},
      {"built-in piano with a ready status", {PianoSource::Modal{}}, ready_external(), true, false, false},
      {"resident piano", {PianoSource::Resident{}}, ready_external(), true, false, false},
  };
  for (const Case& c : cases) {
    const auto run = run_audio_mode(c.piano, c.status);
    const nlohmann::json& report = run->outcome.report;
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"healthy", "schema", "smoke", "sourceReady"})) << c.name;
    EXPECT_EQ(report["schema"], "tambrelo.audio-smoke.v1");
    EXPECT_EQ(report["sourceReady"], c.source_ready) << c.name;
    EXPECT_EQ(report["healthy"], c.healthy) << c.name;
    EXPECT_EQ(run->outcome.pass, c.healthy) << c.name;
    // The render count tells whether the probe ran, independently of what the report says.
    EXPECT_EQ(run->log->renders > 0, c.probed) << c.name;
    if (!c.probed) {
      EXPECT_EQ(report["smoke"], (nlohmann::json{{"error", "the formal streamed Salamander bank is not ready"}}));
    }
    // The percentage is padded to three characters, so 1 and 45 line up, and each line brings its
    // own prefix and line break.
    EXPECT_EQ(run->progress,
              (std::vector<std::string>{"tambrelo audio smoke:   1% resolving piano bank location\n",
                                        "tambrelo audio smoke:  45% decoding 250 ms attack prefixes\n"}));
  }
}

}  // namespace
}  // namespace tambrelo
