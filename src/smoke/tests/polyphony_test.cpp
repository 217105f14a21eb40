/*
 * Plays the 24-note chord probe against a fake piano on virtual time and checks what it sends,
 * what it measures and when it fails. A script sets how the fake behaves, a shared log records
 * each call with the number of blocks rendered before it, and the clock counts pauses without
 * really waiting. The tests go from the velocity formula and the call schedule to the reported
 * counts, then spoil one condition at a time. The last two cover a piano that cannot be built and
 * a mode run whose discovery yields no streamed bank.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/polyphony.hpp"
#include "smoke/tests/smoke_fakes.hpp"

namespace tambrelo {
namespace {

using test::FakePianoScript;
using test::PianoCall;
using test::PianoLog;

// Keeps the log and the clock together with the outcome, so a test can still read them after the
// probe has returned.
struct Chord {
  ProbeOutcome outcome;
  std::shared_ptr<PianoLog> log = std::make_shared<PianoLog>();
  test::VirtualTime time;
};

// Runs the whole probe with a one-entry bank. The default script is the passing case, and a test
// overrides just the fields it wants to spoil.
std::unique_ptr<Chord> play_chord(FakePianoScript script = {}) {
  auto c = std::make_unique<Chord>();
  c->outcome = probe_chord(test::streamed_bank({{}}), test::fake_piano_factory(script, c->log), c->time.clock());
  return c;
}

TEST(PolyphonySmoke, ChordVelocitiesAreBinary32Steps) {
  // Exact comparison is meant here: the expected values are computed in float, so a formula
  // evaluated in double could differ in the last bit.
  EXPECT_EQ(chord_velocity(0), 0.48f);
  EXPECT_EQ(chord_velocity(1), 0.48f + 0.055f);
  EXPECT_EQ(chord_velocity(7), 0.48f + 0.055f * 7.0f);  // key 64, the last of block 0: 0.865
  EXPECT_NEAR(chord_velocity(7), 0.865f, 1e-6f);
  EXPECT_EQ(chord_velocity(8), 0.55f);             // key 67
  EXPECT_NEAR(chord_velocity(15), 0.935f, 1e-6f);  // key 89, k = 7
  EXPECT_EQ(chord_velocity(16), 0.55f);            // key 91, k = 8
  EXPECT_NEAR(chord_velocity(23), 0.935f, 1e-6f);  // key 106, k = 15
}

TEST(PolyphonySmoke, TheScheduleStrikesInStagesReleasesKeyByKeyAndLiftsThePedalAt260) {
  const auto c = play_chord();
  const std::vector<PianoCall>& calls = c->log->calls;
  // Pedal, 24 strikes, 24 releases, pedal, all sound off.
  ASSERT_EQ(calls.size(), 1u + 24u + 24u + 1u + 1u);
  EXPECT_EQ(calls[0].kind, PianoCall::Sustain);
  EXPECT_TRUE(calls[0].down);
  EXPECT_EQ(calls[0].blocks_before, 0u);
  // The log is addressed by position: strikes fill entries 1 to 24 and releases 25 to 48, both in
  // chord order.
  for (std::size_t j = 0; j < 24; ++j) {
    const PianoCall& on = calls[1 + j];
    EXPECT_EQ(on.kind, PianoCall::NoteOn) << j;
    EXPECT_EQ(on.key, kSmokeChord[j]) << j;
    EXPECT_EQ(on.velocity, chord_velocity(j)) << j;
    // The first eight keys are struck before any block is rendered. The others follow two blocks
    // apart: j = 8 after 3 blocks, j = 23 after 33.
    EXPECT_EQ(on.blocks_before, j < 8 ? 0u : 3u + 2u * (j - 8)) << j;
    const PianoCall& off = calls[25 + j];
    EXPECT_EQ(off.kind, PianoCall::NoteOff) << j;
    EXPECT_EQ(off.key, kSmokeChord[j]) << j;
    // Releases are also two blocks apart, from block 120 for j = 0 to block 166 for j = 23. The
    // pedal is still down during all of them.
    EXPECT_EQ(off.blocks_before, 120u + 2u * j) << j;
  }
  EXPECT_EQ(calls[49].kind, PianoCall::Sustain);
  EXPECT_FALSE(calls[49].down);
  EXPECT_EQ(calls[49].blocks_before, 260u);
  EXPECT_EQ(calls[50].kind, PianoCall::AllSoundOff);
  EXPECT_EQ(calls[50].blocks_before, 390u);
  EXPECT_TRUE(c->log->released);
  // 5 ms after every block and no pause before the first.
  EXPECT_EQ(c->time.sleeps, 390u);
  EXPECT_EQ(c->time.slept, std::chrono::milliseconds(5 * 390));
}

TEST(PolyphonySmoke, AFullChordPassesAndReportsItsFixedCounts) {
  const auto c = play_chord();
  const nlohmann::json& smoke = c->outcome.smoke;
  EXPECT_TRUE(c->outcome.pass) << smoke.dump(2);
  // The full member list is compared, so a passing report must not carry an error member.
  EXPECT_EQ(test::keys_of(smoke),
            (std::vector<std::string>{"absoluteEnergy", "decodeErrors", "droppedCancels", "droppedStarts",
                                      "lastDecodeError", "maxActiveVoices", "nonWorkerDecodeAttempts", "notes", "peak",
                                      "pedalUpBlock", "postPrefixEnergy", "renderedBlocks", "renderedFrames",
                                      "underrunFrames", "workerDecodePackets"}));
  EXPECT_EQ(smoke["notes"], 24u);
  EXPECT_EQ(smoke["renderedBlocks"], 390u);
  // 390 blocks of 256 frames.
  EXPECT_EQ(smoke["renderedFrames"], 99840u);
  EXPECT_EQ(smoke["pedalUpBlock"], 260u);
  EXPECT_EQ(smoke["maxActiveVoices"], 24u);
  // The fake's default script yields one worker packet for each of the 390 blocks.
  EXPECT_EQ(smoke["workerDecodePackets"], 390u);
  EXPECT_EQ(smoke["lastDecodeError"], "None");
  EXPECT_GT(smoke["absoluteEnergy"].get<double>(), smoke["postPrefixEnergy"].get<double>());
}

// Each case changes a single script field from the passing default, so a failure can be put down
// to that field alone.
TEST(PolyphonySmoke, EachConditionFailsTheChordOnItsOwn) {
  struct Case {
    const char* name;
    FakePianoScript script;
    const char* error;
  };
  // Six of the cases share this text; the error does not say which counter was at fault, but the
  // counts in the report do.
  const char* const counters = kStreamCountersNotCleanText;
  // A fully silent piano also has no sound after the prefixes, yet it must give the first message,
  // so the check for any sound takes precedence. In the second case 70 * 256 = 17920 frames are
  // loud before the silence.
  const Case cases[] = {
      {"silent", {.amplitude = 0.0f}, "the chord did not sound"},
      // Loud until block 70, then nothing: the sound must go on past the
      // attack prefixes.
      {"silent after the prefixes", {.silent_from_block = 70}, "the chord fell silent after its attack prefixes"},
      {"underrun frame", {.underrun_frames = 1}, counters},
      {"dropped start", {.dropped_starts = 1}, counters},
      {"dropped cancel", {.dropped_cancels = 1}, counters},
      {"decode error", {.decode_errors = 1}, counters},
      {"decode outside the worker", {.non_worker_decodes = 1}, counters},
      {"no worker packets", {.worker_packets_per_block = 0}, counters},
  };
  for (const Case& c : cases) {
    const auto run = play_chord(c.script);
    EXPECT_FALSE(run->outcome.pass) << c.name;
    EXPECT_EQ(run->outcome.smoke["error"], c.error) << c.name;
  }
}

// The voice count alone: a piano that never sounds more than 23 voices at
// once fails, one that reaches 24 with its one-shots passes (the check
// counts every active voice).
class CappedPiano final : public Instrument {
 public:
  // Takes ownership of the wrapped piano, which does all the playing.
  CappedPiano(std::unique_ptr<Instrument> inner, std::uint64_t cap) : inner_(std::move(inner)), cap_(cap) {}
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override {
    inner_->note_on(key, cents, velocity);
  }
  void note_off(std::uint8_t key) noexcept override { inner_->note_off(key); }
  void set_sustain(bool down) noexcept override { inner_->set_sustain(down); }
  void all_notes_off() noexcept override { inner_->all_notes_off(); }
  void all_sound_off() noexcept override { inner_->all_sound_off(); }
  void apply_event(const InstrumentEvent& event) noexcept override { inner_->apply_event(event); }
  void render(std::span<float> left, std::span<float> right) noexcept override { inner_->render(left, right); }
  bool is_silent() const noexcept override { return inner_->is_silent(); }
  // Only the reported count is limited. The inner piano goes on sounding every voice, so energy
  // and counters stay good and the voice check alone can fail.
  std::uint64_t active_voice_count() const noexcept override { return std::min(inner_->active_voice_count(), cap_); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return inner_->is_key_sounding(key); }
  void reset() noexcept override { inner_->reset(); }

 private:
  std::unique_ptr<Instrument> inner_;
  std::uint64_t cap_;
};

TEST(PolyphonySmoke, FewerThan24ActiveVoicesAfterEveryBlockFails) {
  // Runs the same piano on both sides of the limit: 23 must fail and 24 must pass.
  for (std::uint64_t cap : {23u, 24u}) {
    auto log = std::make_shared<PianoLog>();
    test::VirtualTime time;
    const StreamedPianoFactory inner = test::fake_piano_factory({}, log);
    // Captures inner and cap by reference, which holds because the probe runs and ends within this
    // iteration.
    const StreamedPianoFactory capped =
        [&](const PianoSource& source) -> tl::expected<std::unique_ptr<Instrument>, PcmError> {
      // Unwraps the inner result without testing it, so the inner factory has to succeed.
      return std::make_unique<CappedPiano>(std::move(*inner(source)), cap);
    };
    const ProbeOutcome outcome = probe_chord(test::streamed_bank({{}}), capped, time.clock());
    // The count is reported whether or not the chord passes.
    EXPECT_EQ(outcome.smoke["maxActiveVoices"], cap);
    EXPECT_EQ(outcome.pass, cap == 24u) << cap;
    if (cap == 23u) {
      EXPECT_EQ(outcome.smoke["error"], "at most 23 of the chord's 24 voices sounded at once");
    } else {
      EXPECT_FALSE(outcome.smoke.contains("error"));
    }
  }
}

// A construction failure ends the probe before any block, so the report holds the error alone. Its
// text is built in layers: the probe's own prefix, then the error category, then the message given
// here.
TEST(PolyphonySmoke, APianoThatCannotBeBuiltGivesTheConstructionError) {
  test::VirtualTime time;
  const StreamedPianoFactory refusing = [](const PianoSource&) -> tl::expected<std::unique_ptr<Instrument>, PcmError> {
    return tl::unexpected(PcmError::backend_unavailable("failed to spawn piano streaming worker: no threads"));
  };
  const ProbeOutcome outcome = probe_chord(test::streamed_bank({{}}), refusing, time.clock());
  EXPECT_FALSE(outcome.pass);
  EXPECT_EQ(outcome.smoke,
            (nlohmann::json{{"error",
                             "cannot construct streamed piano: backend unavailable: failed to spawn piano streaming "
                             "worker: no threads"}}));
}

TEST(PolyphonySmoke, TheModeWritesItsProgressLinesAndReportsTheBankNotReadyWithoutAStreamedBank) {
  std::vector<std::string> lines;
  test::VirtualTime time;
  auto log = std::make_shared<PianoLog>();
  PianoSmokeServices services;
  // Reports one progress step and then returns a modal piano, which is not a streamed one. The
  // reason in the Invalid status does not reach the report, which gives a fixed text instead.
  services.discover = [](const DiscoveryProgress& progress) {
    progress(100, "ready");
    return DiscoveredPiano{{PianoSource::Modal{}},
                           "tonewell modal piano fallback",
                           {BankStatus::Invalid{"/banks/grand", "piano bank manifest is not valid JSON"}}};
  };
  // A working factory is supplied on purpose: the zero render count at the end then shows that the
  // mode stopped before playing, not that it could not start.
  services.start_piano = test::fake_piano_factory({}, log);
  services.clock = time.clock();
  services.write_progress = [&](std::string_view line) { lines.emplace_back(line); };
  const ModeOutcome outcome = polyphony_smoke_report(services);
  EXPECT_FALSE(outcome.pass);
  EXPECT_EQ(render_report(outcome.report, "polyphony smoke report is serializable"),
            "{\n"
            "  \"healthy\": false,\n"
            "  \"schema\": \"tambrelo.polyphony-smoke.v1\",\n"
            "  \"smoke\": {\n"
            "    \"error\": \"the formal streamed Salamander bank is not ready\"\n"
            "  },\n"
            "  \"sourceReady\": false\n"
            "}\n");
  // Progress goes to the line writer and stays out of the report.
  EXPECT_EQ(lines, std::vector<std::string>{"tambrelo polyphony smoke: 100% ready\n"});
  EXPECT_EQ(log->renders, 0u);
}

}  // namespace
}  // namespace tambrelo
