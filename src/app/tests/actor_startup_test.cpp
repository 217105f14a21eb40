/*
 * Checks how the actor's start values are settled, from single texts up to a constructed actor.
 * The first tests cover the trimming of one variable and the strict number parser; the next puts
 * both together with the start record, where a usable variable wins and an unusable one leaves the
 * record's value. The ActorStart fixture then builds a PerformanceActor on an injected clock and
 * environment and reads the settled values back from it. Variables have to be set before build(),
 * because construction is when they are read.
 */
#include "app/controller_io/actor_startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/controller_io/engine_command_queue.hpp"
#include "app/controller_io/performance_actor.hpp"
#include "app/tests/actor_doubles.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using ::testing::ElementsAre;

// Neither byte can occur anywhere in valid UTF-8.
const std::string kInvalidUtf8 = "\xff\xfe";
// A decoder without the shortest-form check would read these two bytes as U+0020 and trim them as
// a blank.
const std::string kOverlongSpace = "\xc0\xa0";  // not valid UTF-8, never white space

// An unset variable and a blank one both read as none, so callers need a single fallback. Blanks
// inside the text survive, and one invalid sequence refuses the whole value instead of keeping the
// valid part before it.
TEST(EnvText, TrimsUnicodeWhiteSpaceAndRefusesBlankOrInvalidValues) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n\v\f", std::nullopt},
      {"\u00a0\u2003\u3000", std::nullopt},  // no-break, em and ideographic spaces
      {"USB DAC", "USB DAC"},
      {"  USB  DAC \n", "USB  DAC"},
      {"\u00a0Bühne\u2029", "Bühne"},
      {"\u200bZero", "\u200bZero"},  // a zero-width space is not white space
      {kInvalidUtf8, std::nullopt},
      {" valid then " + kInvalidUtf8, std::nullopt},
      {kOverlongSpace + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    FixedEnvironment environment;
    // The no-value row leaves the variable unset, which keeps it apart from the next row, where it
    // is set to an empty text.
    if (c.value) environment.set("TAMBRELO_AUDIO_DEVICE", *c.value);
    EXPECT_EQ(env_text(environment, "TAMBRELO_AUDIO_DEVICE"), c.text) << c.value.value_or("(unset)");
  }
}

// The parser does no trimming of its own: " 512" fails here, while a padded " 1024" passes in
// SettleStartValues because the blanks are gone by then.
TEST(ParseDecimalU32, TakesAnOptionalPlusThenDigitsOnly) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;
  };
  // The large values catch sums that wrap. 99999999999 cut to 32 bits would be 1215752191, and
  // 184467440737095516160 is ten times 2^64, so a wrapping 64-bit sum would end at a
  // harmless-looking 0.
  const Case cases[] = {
      {"0", 0u},
      {"+0", 0u},
      {"007", 7u},
      {"+1000", 1000u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt},
      {"184467440737095516160", std::nullopt},  // beyond 64 bits too
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-512", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {" 512", std::nullopt},
      {"512 frames", std::nullopt},
      {"1 024", std::nullopt},
      {"0x400", std::nullopt},
      {"1e3", std::nullopt},
      {"512.0", std::nullopt},
      {"\uff11\uff10\uff12\uff14", std::nullopt},  // full-width digits
  };
  for (const Case& c : cases) {
    // The quotes make empty and padded texts visible in a failure message.
    EXPECT_EQ(parse_decimal_u32(c.text), c.value) << '"' << c.text << '"';
  }
}

// The expected record is compared whole, so a row about one variable also checks that the other
// two values stay as they were.
struct StartCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> variables;
  ActorStartValues expected;
};

// Buffer sizes go to the nearest of 256, 512, 1024 and 2048, and a tie goes to the lower one: 384
// is 128 away from both 256 and 512 and becomes 256, while 385 becomes 512. Values beyond the ends
// take the end preset, so 0 gives 256 and the largest u32 gives 2048.
TEST(SettleStartValues, TheEnvironmentOverridesTheStartRecord) {
  // 300 frames snaps to 256, so every fallback is told apart from a parsed value.
  const ActorStartConfig config{"desk", "keys", 300};
  // The field order differs between the two records: the start record has the buffer last, the
  // settled values have it in the middle.
  const ActorStartValues unchanged{"desk", 256, "keys"};
  // No device is a result of its own, not a fallback: "default" in any ASCII case clears the
  // record's "desk", whereas a blank or invalid value keeps it.
  auto with_device = [&](std::optional<std::string> device) {
    ActorStartValues v = unchanged;
    v.output_device = std::move(device);
    return v;
  };
  auto with_frames = [&](std::uint32_t frames) {
    ActorStartValues v = unchanged;
    v.buffer_frames = frames;
    return v;
  };
  // The selector is trimmed but otherwise taken as it is, so "default" stays a text to select by
  // and does not clear "keys".
  auto with_midi = [&](std::optional<std::string> selector) {
    ActorStartValues v = unchanged;
    v.midi_selector = std::move(selector);
    return v;
  };
  const char* device = "TAMBRELO_AUDIO_DEVICE";
  const char* frames = "TAMBRELO_AUDIO_BUFFER_FRAMES";
  const char* midi = "TAMBRELO_MIDI_DEVICE";
  const StartCase cases[] = {
      {"nothing set", {}, unchanged},
      // The output device.
      {"a device name", {{device, "USB DAC"}}, with_device("USB DAC")},
      {"a padded name", {{device, "\u00a0 USB DAC\t"}}, with_device("USB DAC")},
      {"Default", {{device, "Default"}}, with_device(std::nullopt)},
      {"DEFAULT in blanks", {{device, "  DEFAULT \t"}}, with_device(std::nullopt)},
      {"deFAULT", {{device, "deFAULT"}}, with_device(std::nullopt)},
      {"two words", {{device, "default device"}}, with_device("default device")},
      {"full-width letters", {{device, "\uff44efault"}}, with_device("\uff44efault")},
      {"a blank device", {{device, "   "}}, unchanged},
      {"an invalid device", {{device, kInvalidUtf8}}, unchanged},
      // The buffer, snapped to a preset.
      {"+1000", {{frames, "+1000"}}, with_frames(1024)},
      {"padded 1024", {{frames, " 1024\u3000"}}, with_frames(1024)},
      {"-512", {{frames, "-512"}}, unchanged},
      {"512 and a word", {{frames, "512 frames"}}, unchanged},
      {"empty", {{frames, ""}}, unchanged},
      {"blank", {{frames, " \t "}}, unchanged},
      {"overflowing", {{frames, "99999999999"}}, unchanged},
      {"one above u32", {{frames, "4294967296"}}, unchanged},
      {"the largest u32", {{frames, "4294967295"}}, with_frames(2048)},
      {"invalid UTF-8", {{frames, "512" + kInvalidUtf8}}, unchanged},
      {"a lone sign", {{frames, "+"}}, unchanged},
      {"hex", {{frames, "0x800"}}, unchanged},
      {"0", {{frames, "0"}}, with_frames(256)},
      {"384 is a tie", {{frames, "384"}}, with_frames(256)},
      {"385", {{frames, "385"}}, with_frames(512)},
      {"768 is a tie", {{frames, "768"}}, with_frames(512)},
      {"769", {{frames, "769"}}, with_frames(1024)},
      {"1536 is a tie", {{frames, "1536"}}, with_frames(1024)},
      {"1537", {{frames, "1537"}}, with_frames(2048)},
      // The MIDI selector has no special value.
      {"a selector", {{midi, " Roland\u2003"}}, with_midi("Roland")},
      {"default is a selector", {{midi, "default"}}, with_midi("default")},
      {"blank midi", {{midi, "   "}}, unchanged},
      {"invalid midi", {{midi, kInvalidUtf8}}, unchanged},
      {"all three", {{device, "default"}, {frames, "2048"}, {midi, "2"}}, ActorStartValues{std::nullopt, 2048, "2"}},
  };
  for (const StartCase& c : cases) {
    // A fresh environment for each row, so that no variable carries over from the row before.
    FixedEnvironment environment;
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    EXPECT_EQ(settle_start_values(config, environment), c.expected) << c.name;
  }

  // The record's own buffer is snapped too.
  EXPECT_EQ(settle_start_values(ActorStartConfig{std::nullopt, std::nullopt, 0}, FixedEnvironment{}),
            (ActorStartValues{std::nullopt, 256, std::nullopt}));
  // 1536 lies 512 from both 1024 and 2048, so the record's value follows the same tie rule as the
  // variable's.
  EXPECT_EQ(settle_start_values(ActorStartConfig{std::nullopt, std::nullopt, 1536}, FixedEnvironment{}).buffer_frames,
            1024u);
}

// The actor as the program builds it: the real command queue from the
// default services, the environment injected.
class ActorStart : public ::testing::Test {
 protected:
  // Replaces only the clock, the environment and the MIDI intake; the other services stay the
  // defaults, which is how the command queue comes to be the real one. The sender is kept in the
  // fixture so that the channel still has a sender while the actor runs.
  void build(ActorStartConfig config) {
    auto channel = bounded_channel<PerformanceAction>(512, clock);
    sender.emplace(std::move(channel.sender));
    slot = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
    control = std::make_shared<ActorControlBlock>([] {}, 0.72f);
    ActorServices services = default_actor_services();
    services.clock = clock;
    services.environment = environment;
    // Notes the selector the actor settled on and makes no intake, so the tests open no MIDI
    // device.
    services.make_midi_intake = [this](std::optional<std::string> selector) -> std::unique_ptr<MidiIntakePort> {
      midi_selector = std::move(selector);
      return nullptr;
    };
    // The start gain of 2.0 is above the 1.25 that the actor settles on and differs from the
    // control block's 0.72, so a test can tell which of the values was taken.
    actor.emplace(std::move(channel.receiver), slot, control, PatchId::ClassicEp, 2.0f, config, nullptr, services);
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<FixedEnvironment> environment = std::make_shared<FixedEnvironment>();
  std::optional<Sender<PerformanceAction>> sender;
  StatusSlot slot;
  std::shared_ptr<ActorControlBlock> control;
  // Declared after the clock, environment, sender, slot and control block, and therefore destroyed
  // before them.
  std::optional<PerformanceActor> actor;
  std::optional<std::string> midi_selector;
};

TEST_F(ActorStart, TheStateStartsFromTheSettledValues) {
  // " Default " is trimmed and clears the device "desk"; "+1000" parses to 1000, which is 24 from
  // 1024 and 488 from 512; "  piano 2 " loses its outer blanks but keeps the inner one.
  environment->set("TAMBRELO_AUDIO_DEVICE", " Default ");
  environment->set("TAMBRELO_AUDIO_BUFFER_FRAMES", "+1000");
  environment->set("TAMBRELO_MIDI_DEVICE", "  piano 2 ");
  build(ActorStartConfig{"desk", "keys", 256});
  EXPECT_EQ(actor->output().requested_output_device, std::nullopt);
  EXPECT_EQ(actor->output().buffer_frames, 1024u);
  EXPECT_EQ(midi_selector, "piano 2");
  EXPECT_EQ(actor->master_gain(), 1.25f);  // the start gain sanitised again
  EXPECT_EQ(actor->patch(), PatchId::ClassicEp);
  // An exact match is possible because the test does not move the virtual clock after build().
  EXPECT_EQ(actor->last_publication(), clock->now());

  // The queue is the real one: empty, limit 1024, all counters 0.
  EngineCommandPort* queue = actor->command_queue();
  // The cast tells the real queue from a double. It is an ASSERT because the lines after it
  // dereference the pointer, and a null queue gives a null cast too.
  ASSERT_NE(dynamic_cast<EngineCommandQueue*>(queue), nullptr);
  EXPECT_EQ(queue->length(), 0u);
  EXPECT_EQ(queue->limit(), 1024u);
  const EngineQueueCounters counters = queue->counters();
  // The counters are unsigned, so a sum of 0 stands for each of them being 0.
  EXPECT_EQ(counters.dropped + counters.failed_sends + counters.resyncs_started + counters.resyncs_completed, 0u);
  EXPECT_EQ(actor->collect_runtime_diagnostics().queue_length, 0u);
}

TEST_F(ActorStart, WithoutOverridesTheStartRecordHolds) {
  // 2000 is 48 from 2048 and 976 from 1024, so snapping applies to the record without any variable
  // set.
  build(ActorStartConfig{"desk", "keys", 2000});
  EXPECT_EQ(actor->output().requested_output_device, "desk");
  EXPECT_EQ(actor->output().buffer_frames, 2048u);
  EXPECT_EQ(midi_selector, "keys");
}

// A full queue has no room for the new gain, so the actor has to resync: the waiting commands are
// given up and the engine's state is sent afresh, with the new master gain behind it.
TEST_F(ActorStart, AGainChangeWhileTheQueueIsFullReachesTheEngine) {
  build(ActorStartConfig{});
  EngineCommandPort& queue = *actor->command_queue();
  // A note-off counts as one command, so this loop fills the queue exactly to its limit of 1024.
  for (std::size_t i = 0; i < queue.limit(); ++i) {
    queue.enqueue_note_action(NoteAction{NoteActionOp::NoteOff, 60, 0.0f}, PatchId::ClassicEp, actor->adapter());
  }
  // The gain is stored before the flag that announces it; with a second thread reading, the other
  // order could show the flag together with the old gain.
  control->master_gain.store(0.9f);
  control->gain_changed.store(true);
  actor->iterate();

  test::RecordingSink engine;
  // Nine commands: four all-sound-offs, four track gains and the master gain. Only track 2 gets
  // gain 1, the one ClassicEp sounds on, and none of the 1024 note-offs comes through.
  EXPECT_EQ(queue.drain_engine_commands(PatchId::ClassicEp, actor->adapter(), engine), 9u);
  EXPECT_THAT(engine.trace(),
              ElementsAre("t0 all-sound-off", "t1 all-sound-off", "t2 all-sound-off", "t3 all-sound-off", "t0 gain 0",
                          "t1 gain 0", "t2 gain 1", "t3 gain 0", "master 0.9"));
  // The whole former content counts as dropped, and the single resync is both started and
  // completed by the time the drain has handed over its commands.
  EXPECT_EQ(queue.counters().dropped, 1024u);
  EXPECT_EQ(queue.counters().resyncs_started, 1u);
  EXPECT_EQ(queue.counters().resyncs_completed, 1u);
}

}  // namespace
}  // namespace tambrelo
