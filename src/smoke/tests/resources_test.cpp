/*
 * Checks the resource verification report for banks that are ready, missing, invalid or only
 * partly in order. A helper turns a chosen piano, status and label into a discovery service, runs
 * the report and returns the outcome with the progress lines. Some tests compare the entire
 * rendered text, others call the functions that turn a piano, status or source into its JSON
 * object. The final test expects the process to abort on a streamed bank that lacks its auxiliary
 * layers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/resources.hpp"
#include "smoke/tests/smoke_fakes.hpp"

namespace tambrelo {
namespace {

// The manifest lies inside the root directory, and both paths are reported separately.
const BankSource kExternal{BankSource::ExternalManifest{"/opt/banks/salamander-grand-v3",
                                                        "/opt/banks/salamander-grand-v3/tambrelo.bank.v1.json"}};

struct Verified {
  ModeOutcome outcome;
  std::vector<std::string> lines;
};

// Discovery makes one progress call and then returns the arguments as they are, so the tests can
// pair a piano with a status that contradicts it. The lambdas refer to locals, which is sound
// since the services are used up before the function returns.
Verified verify(PianoSource piano, BankStatus status, std::string label = "tonewell modal piano fallback") {
  Verified verified;
  ResourceVerificationServices services;
  services.discover = [&](const DiscoveryProgress& progress) {
    progress(1, "resolving piano bank location");
    return DiscoveredPiano{piano, label, status};
  };
  services.write_progress = [&](std::string_view line) { verified.lines.emplace_back(line); };
  verified.outcome = resource_verification_report(services);
  return verified;
}

TEST(ResourceVerification, ABankThatIsNotInstalledReportsTheBuiltInPiano) {
  // A missing bank gives a complete report, yet the outcome does not pass: falling back to the
  // built-in piano is not the same as being ready.
  const Verified v = verify(
      {PianoSource::Modal{}},
      {BankStatus::Degraded{"Salamander Grand V3 is not installed; using the built-in piano", BankSource::built_in()}});
  EXPECT_FALSE(v.outcome.pass);
  EXPECT_EQ(render_report(v.outcome.report, "verification report is serializable"),
            R"({
  "bank": {
    "kind": "built-in"
  },
  "label": "tonewell modal piano fallback",
  "ready": false,
  "schema": "tambrelo.resource-verification.v1",
  "status": {
    "kind": "degraded",
    "reason": "Salamander Grand V3 is not installed; using the built-in piano",
    "source": {
      "kind": "built-in"
    }
  }
}
)");
  // Discovery's progress appears as a line with the mode's own prefix.
  EXPECT_EQ(v.lines, std::vector<std::string>{"tambrelo resource verification:   1% resolving piano bank location\n"});
}

TEST(ResourceVerification, AReadyStreamedBankPassesWithItsDimensionsAndMemory) {
  // Two assets of 12001 frames take 2 * 12001 * 8 = 192016 prefix bytes. The tail rings add 64 *
  // 16384 * 16 = 16777216 and the command ring 1024 * 8 = 8192, which makes 16977424 resident
  // bytes.
  const auto bank = test::streamed_bank({{.prefix_frames = 12001}, {.prefix_frames = 12001, .key_low = 61}});
  const Verified v = verify(streamed_source(bank), {BankStatus::Ready{kExternal}}, "Salamander Grand V3");
  EXPECT_TRUE(v.outcome.pass);
  // 8 bytes per prefix frame; 64 voices of 16384 tail frames at 16 bytes;
  // a 1024-entry command ring at 8 bytes.
  EXPECT_EQ(render_report(v.outcome.report, "verification report is serializable"),
            R"({
  "bank": {
    "assets": 2,
    "attackPrefixBytes": 192016,
    "kind": "streamed",
    "maxVoices": 64,
    "pedalDownSamples": 1,
    "pedalUpSamples": 3,
    "releaseLayers": 1,
    "residentBytes": 16977424,
    "resonanceLayers": 2,
    "sustainLayers": 2,
    "tailRingBytes": 16777216
  },
  "label": "Salamander Grand V3",
  "ready": true,
  "schema": "tambrelo.resource-verification.v1",
  "status": {
    "kind": "ready",
    "source": {
      "kind": "external-manifest",
      "manifest": "/opt/banks/salamander-grand-v3/tambrelo.bank.v1.json",
      "root": "/opt/banks/salamander-grand-v3"
    }
  }
}
)");
}

// Three things must hold together: a streamed piano, a Ready status and an external manifest as
// its source. The first case has them all, and the next four each break exactly one.
TEST(ResourceVerification, ReadyNeedsAStreamedPianoAReadyStatusAndItsManifest) {
  const auto bank = test::streamed_bank({{}});
  struct Case {
    const char* name;
    PianoSource piano;
    BankStatus status;
    bool ready;
  };
  const Case cases[] = {
      {"streamed, ready, external", streamed_source(bank), {BankStatus::Ready{kExternal}}, true},
      {"ready without a source", streamed_source(bank), {BankStatus::Ready{BankSource::built_in()}}, false},
      {"degraded with a source", streamed_source(bank), {BankStatus::Degraded{"why", kExternal}}, false},
      {"built-in piano", {PianoSource::Modal{}}, {BankStatus::Ready{kExternal}}, false},
      {"resident piano", {PianoSource::Resident{}}, {BankStatus::Ready{kExternal}}, false},
      {"invalid", {PianoSource::Modal{}}, {BankStatus::Invalid{"/b", "bad"}}, false},
  };
  for (const Case& c : cases) {
    const Verified v = verify(c.piano, c.status);
    // The outcome and the ready member must agree, since one is read by the caller and the other
    // by whoever reads the report.
    EXPECT_EQ(v.outcome.pass, c.ready) << c.name;
    EXPECT_EQ(v.outcome.report["ready"], c.ready) << c.name;
  }
}

TEST(ResourceVerification, EveryStatusAndPianoKindHasItsObject) {
  // A piano that is not streamed gives its kind and no dimensions.
  EXPECT_EQ(bank_object({PianoSource::Resident{}}), (nlohmann::json{{"kind", "resident-sampled"}}));
  EXPECT_EQ(
      bank_status_object(BankStatus::loading("decoding 250 ms attack prefixes", 45)),
      (nlohmann::json{{"kind", "loading"}, {"progressPercent", 45}, {"stage", "decoding 250 ms attack prefixes"}}));
  EXPECT_EQ(bank_status_object({BankStatus::Invalid{"/opt/banks/grand", "piano bank manifest is missing"}}),
            (nlohmann::json{
                {"kind", "invalid"}, {"reason", "piano bank manifest is missing"}, {"root", "/opt/banks/grand"}}));
  // A degraded status nests the object of its source, in the same form as a ready one.
  EXPECT_EQ(bank_status_object({BankStatus::Degraded{"why", kExternal}})["source"]["kind"], "external-manifest");

  // Paths as they were formed, separators included, unnormalised.
  const BankSource odd{BankSource::ExternalManifest{"banks//grand/./", "banks//grand/./m.json"}};
  // Doubled separators and dot segments must survive, so the paths may not pass through any
  // normalising step.
  EXPECT_EQ(bank_source_object(odd),
            (nlohmann::json{
                {"kind", "external-manifest"}, {"manifest", "banks//grand/./m.json"}, {"root", "banks//grand/./"}}));
}

TEST(ResourceVerification, PathsThatAreNotUtf8StillGiveAReport) {
  // The bad byte is placed both in a path and in a free text, as the two reach the report by
  // different members.
  const Verified v = verify({PianoSource::Modal{}}, {BankStatus::Invalid{"/banks/\xff", "cannot read /banks/\xff"}});
  const std::string text = render_report(v.outcome.report, "verification report is serializable");
  // Parsing fails on invalid UTF-8, so this also proves that the rendered text is well formed.
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["status"]["root"], "/banks/\xEF\xBF\xBD");
  EXPECT_EQ(parsed["status"]["reason"], "cannot read /banks/\xEF\xBF\xBD");
}

TEST(ResourceVerificationDeathTest, AStreamedBankWithoutAuxiliaryLayersIsABrokenInvariant) {
  // Builds the bank without its auxiliary layers, which the report relies on for its pedal,
  // release and resonance counts.
  const auto bank = test::streamed_bank({{}}, /*with_aux=*/false);
  // The statement runs in a child process, and the text is matched against what that process
  // writes to standard error before it dies.
  EXPECT_DEATH(bank_object(streamed_source(bank)), "formal bank has auxiliary layers");
}

}  // namespace
}  // namespace tambrelo
