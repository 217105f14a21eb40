// The fixture build with its bank: the bank-dependent self-tests as they run
// on an installation with the pinned bank, and the production program, which
// holds the same bank to the published set's contract and refuses it.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/tests/program/program_run.hpp"

namespace tambrelo {
namespace {

// A variable mapped to none is dropped from the child's environment, so an APPDIR inherited from
// the shell cannot reach the program.
const test::EnvironmentChanges kWithBank = {{"TAMBRELO_RESOURCE_DIR", TAMBRELO_SMOKE_BANK_DIR},
                                            {"APPDIR", std::nullopt}};

// Standard output must be one JSON value and nothing more: parse throws on text before or after
// it, which fails the calling test.
nlohmann::json report_of(const test::ProgramRun& run) {
  EXPECT_FALSE(run.out.empty());
  return nlohmann::json::parse(run.out);
}

// Standard error holds progress lines of the mode's prefix and nothing else.
void expect_only_progress_lines(const std::string& err, const std::string& prefix) {
  // Here start is the first character of the current line and end its newline, so the next line
  // begins at end + 1.
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    // A failed ASSERT returns from this helper only, and the calling test goes on. Without that
    // return, end + 1 would wrap from npos to 0 and the loop would start over.
    ASSERT_NE(end, std::string::npos) << "unterminated line: " << err.substr(start);
    EXPECT_EQ(err.compare(start, prefix.size() + 2, prefix + ": "), 0) << err.substr(start, end - start);
    // The percentage takes three characters: after the prefix come a colon and a space, then "100"
    // at offsets 2 to 4 and the sign at offset 5, so shorter numbers must be padded.
    EXPECT_EQ(err[start + prefix.size() + 5], '%') << err.substr(start, end - start);
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 3u);
  EXPECT_NE(err.find(prefix + ": 100% "), std::string::npos);
}

// A smoke renders in blocks paced by a 5 ms pause, which the decode worker
// keeps up with on an idle machine only; the pace itself is a benchmark's
// figure (bench/piano_stream_bench.cpp). Here the run is healthy, or its one
// failure is the worker falling behind: underruns, and nothing else amiss.
void expect_healthy_unless_only_behind(const test::ProgramRun& run, const nlohmann::json& report) {
  const nlohmann::json& smoke = report["smoke"];
  // Without underruns nothing excuses a failure, so the strict outcome is required.
  if (smoke["underrunFrames"] == 0u) {
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(report["healthy"], true);
    return;
  }
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_EQ(report["healthy"], false);
  EXPECT_EQ(report["sourceReady"], true);
  // The text names several causes at once and cannot show by itself that underruns were the
  // reason; the zero counters below rule out the others.
  EXPECT_EQ(smoke["error"],
            "the streaming counters show dropped work, decode errors, underruns or decoding outside the worker");
  EXPECT_GT(smoke["workerDecodePackets"].get<std::uint64_t>(), 0u);
  for (const char* zero : {"decodeErrors", "droppedCancels", "droppedStarts", "nonWorkerDecodeAttempts"}) {
    EXPECT_EQ(smoke[zero], 0u) << zero;
  }
}

TEST(FixtureProgram, VerifyResourcesFindsTheBankReady) {
  const test::ProgramRun run = test::run_program(TAMBRELO_FIXTURE_PROGRAM, {"--verify-resources"}, kWithBank);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const nlohmann::json report = report_of(run);
  EXPECT_EQ(report["schema"], "tambrelo.resource-verification.v1");
  EXPECT_EQ(report["ready"], true);
  EXPECT_EQ(report["bank"]["kind"], "streamed");
  EXPECT_EQ(report["bank"]["assets"], 641u);
  EXPECT_EQ(report["bank"]["maxVoices"], 64u);
  const std::uint64_t prefix = report["bank"]["attackPrefixBytes"];
  const std::uint64_t tails = report["bank"]["tailRingBytes"];
  // Prefix bytes follow the asset count and tail bytes the voice count: 641 * 12001 * 8 is
  // 61541128 and 64 * 16384 * 16 is 16777216. With the 8192 added below, residentBytes must be
  // 78326536.
  EXPECT_EQ(prefix, 641u * 12001u * 8u);
  EXPECT_EQ(tails, 64u * 16384u * 16u);
  EXPECT_EQ(report["bank"]["residentBytes"], prefix + tails + 1024u * 8u);
  EXPECT_EQ(report["status"]["kind"], "ready");
  // Compares the whole object, so a missing or additional key fails as well as a wrong value.
  EXPECT_EQ(report["status"]["source"],
            (nlohmann::json{{"kind", "external-manifest"},
                            {"manifest", std::string(TAMBRELO_SMOKE_BANK_DIR) + "/tambrelo.bank.v1.json"},
                            {"root", TAMBRELO_SMOKE_BANK_DIR}}));
  expect_only_progress_lines(run.err, "tambrelo resource verification");
}

TEST(FixtureProgram, TheProductionProgramRefusesABankOfAnotherContract) {
  const test::ProgramRun run = test::run_program(TAMBRELO_PROGRAM, {"--verify-resources"}, kWithBank);
  EXPECT_EQ(run.exit_status, 2);
  const nlohmann::json report = report_of(run);
  EXPECT_EQ(report["ready"], false);
  // After the refusal the bank object must hold its kind alone, while the status still names the
  // folder that was turned down.
  EXPECT_EQ(report["bank"], (nlohmann::json{{"kind", "built-in"}}));
  EXPECT_EQ(report["status"]["kind"], "invalid");
  EXPECT_EQ(report["status"]["root"], TAMBRELO_SMOKE_BANK_DIR);
}

TEST(FixtureProgram, AudioSmokePlaysMiddleCAtPitchWithCleanCounters) {
  const test::ProgramRun run = test::run_program(TAMBRELO_FIXTURE_PROGRAM, {"--smoke-audio"}, kWithBank);
  const nlohmann::json report = report_of(run);
  // Exit status and health are left to the helper, since underruns may change both; the checks
  // that follow must hold on either outcome.
  expect_healthy_unless_only_behind(run, report);
  EXPECT_EQ(report["sourceReady"], true);
  const nlohmann::json& smoke = report["smoke"];
  EXPECT_EQ(smoke["estimatedPitch"]["note"], "C4");
  EXPECT_EQ(smoke["estimatedPitch"]["expectedFrequencyHz"], 261.62554931640625);
  // The expected frequency is compared exactly, the measured one within 5 Hz: about 256.6 to 266.6
  // passes, which leaves out the neighbouring semitones near 246.9 and 277.2.
  EXPECT_LE(std::abs(smoke["estimatedPitch"]["frequencyHz"].get<double>() - 261.62554931640625), 5.0);
  EXPECT_EQ(smoke["layerTuneCents"], -6.0);
  EXPECT_EQ(smoke["rootPitch"], 60u);
  EXPECT_EQ(smoke["attackFrames"], 12001u);
  // This is 12001 + 1024, so the probe lies past the attack frames.
  EXPECT_EQ(smoke["tailProbeFrame"], 13025u);
  // This makes 235 blocks of 256 frames.
  EXPECT_EQ(smoke["mainRenderedFrames"], 60160u);
  // What the release phase rendered: 93 blocks of 256 frames.
  EXPECT_EQ(smoke["releaseRenderedFrames"], 23808u);
  EXPECT_GT(smoke["prefixAbsoluteEnergy"].get<double>(), 1.0);
  EXPECT_GT(smoke["streamedTailAbsoluteEnergy"].get<double>(), 1.0);
  EXPECT_GT(smoke["releaseAbsoluteEnergy"].get<double>(), 0.1);
  EXPECT_GT(smoke["peak"].get<double>(), 0.001);
  EXPECT_GT(smoke["workerDecodePackets"].get<std::uint64_t>(), 0u);
  for (const char* zero : {"decodeErrors", "droppedCancels", "droppedStarts", "nonWorkerDecodeAttempts"}) {
    EXPECT_EQ(smoke[zero], 0u) << zero;
  }
  expect_only_progress_lines(run.err, "tambrelo audio smoke");
}

TEST(FixtureProgram, PolyphonySmokeSustainsTheWholeChord) {
  const test::ProgramRun run = test::run_program(TAMBRELO_FIXTURE_PROGRAM, {"--smoke-polyphony"}, kWithBank);
  const nlohmann::json report = report_of(run);
  expect_healthy_unless_only_behind(run, report);
  const nlohmann::json& smoke = report["smoke"];
  // A lower bound matching the 24 notes: more voices pass, fewer mean the chord never sounded
  // whole.
  EXPECT_GE(smoke["maxActiveVoices"].get<std::uint64_t>(), 24u);
  EXPECT_EQ(smoke["nonWorkerDecodeAttempts"], 0u);
  EXPECT_EQ(smoke["notes"], 24u);
  EXPECT_EQ(smoke["renderedFrames"], 99840u);
  EXPECT_GT(smoke["postPrefixEnergy"].get<double>(), 1.0);
  expect_only_progress_lines(run.err, "tambrelo polyphony smoke");
}

TEST(FixtureProgram, WithoutItsBankTheFixtureBuildIsNotReadyEither) {
  // Removes both variables instead of using kWithBank. A bank that is not found gives "degraded",
  // one that is found and refused gives "invalid"; the exit status is 2 for both.
  const test::ProgramRun run = test::run_program(TAMBRELO_FIXTURE_PROGRAM, {"--verify-resources"},
                                                 {{"TAMBRELO_RESOURCE_DIR", std::nullopt}, {"APPDIR", std::nullopt}});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(report_of(run)["status"]["kind"], "degraded");
}

}  // namespace
}  // namespace tambrelo
