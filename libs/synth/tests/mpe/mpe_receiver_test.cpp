/*
 * Checks how MPE channel messages turn into identified notes and expressions on the tracks of a
 * lower and an upper zone. Rig builds an engine whose instruments are NoteLogs, which record what
 * reaches them. Feed drives a receiver standing beside that engine, while the dispatch tests send
 * commands to receivers the engine owns. Results are read both from the logs and from the
 * receiver's status. Much depends on the order of messages, because channel state, parameter
 * selection, note routes and counters carry over from one to the next.
 */
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/mpe/mpe_receiver.hpp"

namespace tambrelo {
namespace {

// An instrument of identified notes without a voice limit; a test can end a
// note "by itself" as a voice that decayed would.
class NoteLog final : public Instrument {
 public:
  // One identified event flattened for comparison. In values the tests find the bend in semitones
  // at 0, the pressure at 1 and the timbre at 3.
  struct Event {
    IdentifiedEvent::Kind kind;
    std::uint64_t identity;
    std::uint8_t key;
    std::array<float, 4> values;
  };
  // The recording calls run while allocations are being counted in the last test, so the vectors
  // get their room up front.
  NoteLog() {
    events.reserve(4096);
    held.reserve(512);
    expressions.reserve(512);
    sustain.reserve(64);
  }
  bool accepts_identified_notes() const noexcept override { return true; }
  bool set_expression(const ChannelExpression& x) noexcept override {
    expressions.push_back(x);
    return true;
  }
  bool identified_event(const IdentifiedEvent& e) noexcept override {
    const std::uint64_t id = e.identity();
    // Logged before the refusal below, so a refused start still appears in events but never in
    // held. A start carries its values in its start record, the other kinds in the event itself.
    events.push_back({e.kind, id, e.start.key, e.is_start() ? e.start.base_expression : e.values});
    if (e.is_start()) {
      if (refuse_starts) return false;
      held.push_back(id);
    } else if (e.is_end()) {
      end_by_itself(id);
    }
    return true;
  }
  bool identified_key_held(std::uint64_t identity) const noexcept override {
    return std::find(held.begin(), held.end(), identity) != held.end();
  }
  // Drops the note without logging an End. From outside this shows only in identified_key_held and
  // active_voice_count.
  void end_by_itself(std::uint64_t identity) { std::erase(held, identity); }
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void set_sustain(bool down) noexcept override { sustain.push_back(down); }
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {
    ++sound_offs;
    // Notes cut by all-sound-off vanish without End events, so a test can tell them from notes
    // ended one by one.
    held.clear();
  }
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override {}
  bool is_silent() const noexcept override { return true; }
  // Counts the held notes, so the engine's voice cap has a true number to work with in the
  // admission test.
  std::uint64_t active_voice_count() const noexcept override { return held.size(); }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}

  // Returns copies, so a test may clear the log and still compare with what it took out earlier.
  std::vector<Event> ends() const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind == IdentifiedEvent::Kind::End) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> of_kind(IdentifiedEvent::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  std::vector<Event> events;
  std::vector<std::uint64_t> held;
  std::vector<ChannelExpression> expressions;
  std::vector<bool> sustain;
  int sound_offs = 0;
  bool refuse_starts = false;
};

// An engine with one NoteLog for each track. With no receivers given, the tests bring their own
// and reach the engine's tracks through context().
struct Rig {
  // Plain pointers to instruments that the engine owns. The list is declared before the engine
  // because the builder fills it while the engine is being built.
  std::vector<NoteLog*> logs;
  std::optional<SynthEngine> engine;
  std::uint32_t refused = 0, refused_for_work = 0;

  explicit Rig(std::vector<MpeReceiverOptions> receivers = {}, std::size_t tracks = 2, std::uint64_t voice_cap = 1024) {
    EngineConfig config;
    config.tracks.resize(tracks);
    config.voice_cap = voice_cap;
    EngineOptions options;
    options.mpe_receivers = std::move(receivers);
    options.instrument_builder = [this](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                        bool) -> InstrumentResult {
      auto log = std::make_unique<NoteLog>();
      // Noted before ownership passes to the caller. The tests rely on tracks being built in
      // order, so that entry i belongs to track i.
      logs.push_back(log.get());
      return log;
    };
    engine.emplace(std::move(*build_engine(48000.0f, std::move(config), nullptr, std::move(options))));
  }
  DispatchContext context() {
    return DispatchContext{engine->work_budget(), engine->tracks(), engine->voice_cap(), refused, refused_for_work};
  }
  NoteLog& track(std::size_t i) { return *logs.at(i); }
};

using K = MpeKind;
constexpr std::uint32_t on(std::uint8_t ch, std::uint8_t key, std::uint8_t vel = 100) {
  return pack_mpe(K::NoteOn, ch, key, vel);
}
constexpr std::uint32_t off(std::uint8_t ch, std::uint8_t key) { return pack_mpe(K::NoteOff, ch, key, 0); }
constexpr std::uint32_t cc(std::uint8_t ch, std::uint8_t controller, std::uint8_t value) {
  return pack_mpe(K::Control, ch, controller, value);
}

// Data entry of registered parameter (0, lsb) on a channel.
std::vector<std::uint32_t> rpn(std::uint8_t ch, std::uint8_t lsb, std::uint8_t value) {
  // Controllers 101 and 100 select the parameter and controller 6 gives it a value. The tests use
  // lsb 0 for the bend range and lsb 6 for the number of zone members.
  return {cc(ch, 101, 0), cc(ch, 100, lsb), cc(ch, 6, value)};
}

struct Feed {
  MpeReceiver receiver;
  Rig& rig;
  bool send(std::uint32_t message) {
    auto context = rig.context();
    return receiver.handle_message(message, context);
  }
  // Returns only the answer to the last message. For rpn that is the data entry, the one that can
  // be refused.
  bool send_all(const std::vector<std::uint32_t>& messages) {
    bool last = false;
    for (std::uint32_t m : messages) last = send(m);
    return last;
  }
};

// The lower zone plays on track 0 and the upper one on track 1.
MpeReceiverOptions zones(std::uint8_t lower, std::uint8_t upper, std::uint8_t tag = 0) {
  return {.lower_track = 0, .upper_track = 1, .lower_members = lower, .upper_members = upper, .identity_tag = tag};
}

TEST(MpeZones, LayoutCutsTheOtherZone) {
  struct Case {
    std::uint8_t lower, upper;
    bool configure_upper;
    std::uint8_t count;
    std::optional<MpeZoneCounts> expected;
  };
  // Of 16 channels two are managers while both zones exist, which leaves 14 members. Five for the
  // upper zone cut the lower to 14 - 5 = 9, and twelve for the lower cut the upper to 2. Fifteen
  // take the other manager's channel as well and end that zone, and 16 is refused.
  const Case cases[] = {
      {15, 0, true, 5, MpeZoneCounts{9, 5}},   {15, 0, true, 15, MpeZoneCounts{0, 15}},
      {15, 0, true, 16, std::nullopt},         {3, 0, true, 0, MpeZoneCounts{3, 0}},
      {0, 7, false, 15, MpeZoneCounts{15, 0}}, {4, 4, false, 12, MpeZoneCounts{12, 2}},
      {0, 0, false, 15, MpeZoneCounts{15, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mpe_zone_layout(c.lower, c.upper, c.configure_upper, c.count), c.expected)
        << int(c.lower) << "/" << int(c.upper) << " -> " << int(c.count);
  }
}

TEST(MpeZones, BendReachesBothExtremesExactly) {
  // The centre is 8192, with 8191 steps above it and 8192 below. One divisor of 8192 for both
  // sides would stop at 48 * 8191 / 8192, just short of 48.
  EXPECT_EQ(mpe_bend_semitones(16383, 48), 48.0f);
  EXPECT_EQ(mpe_bend_semitones(0, 48), -48.0f);
  EXPECT_EQ(mpe_bend_semitones(8192, 48), 0.0f);
  EXPECT_EQ(mpe_bend_semitones(0, 2), -2.0f);
  EXPECT_EQ(mpe_bend_semitones(16383, 96), 96.0f);
}

TEST(MpeReceiver, InvalidMessagesAnswerFalseAndChangeNothing) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  const MpeStatus before = feed.receiver.status();
  const std::uint32_t cases[] = {
      7u | (1u << 8) | (60u << 16),          // kind 7
      0xffu,                                 // kind 255
      pack_mpe(K::NoteOn, 16, 60, 100),      // channel 16
      pack_mpe(K::NoteOn, 1, 128, 100),      // data byte 128
      pack_mpe(K::NoteOn, 1, 60, 128),       // velocity 128
      pack_mpe(K::Control, 0, 74, 128),      // controller value 128
      pack_mpe(K::ChannelPressure, 1, 128),  // pressure 128
      pack_mpe_bend(1, 16384),               // bend out of range
      pack_mpe(K::PolyPressure, 1, 60, 10),  // not taken
      pack_mpe(K::Program, 0, 3),            // not taken
  };
  for (std::uint32_t m : cases) EXPECT_FALSE(feed.send(m)) << std::hex << m;
  EXPECT_EQ(feed.receiver.status(), before);
  EXPECT_TRUE(rig.track(0).events.empty());
  EXPECT_TRUE(rig.track(0).expressions.empty());
  // Program change and channel pressure test only their first data byte.
  EXPECT_TRUE(feed.send(pack_mpe(K::ChannelPressure, 1, 5, 200)));
}

TEST(MpeReceiver, ChannelsOutsideTheZonesAreIgnored) {
  Rig rig;
  Feed feed{MpeReceiver(zones(3, 0)), rig};
  // With three members the lower zone covers channels 0 to 3, and there is no upper zone, so 4 to
  // 15 belong to nobody.
  for (std::uint8_t ch = 4; ch < 16; ++ch) {
    for (std::uint32_t m : {on(ch, 60), off(ch, 60), cc(ch, 1, 5), cc(ch, 64, 127), cc(ch, 74, 9), cc(ch, 121, 0),
                            cc(ch, 123, 0), pack_mpe(K::ChannelPressure, ch, 9), pack_mpe_bend(ch, 100)}) {
      EXPECT_FALSE(feed.send(m)) << "channel " << int(ch);
    }
    // Registered-parameter controllers are taken on any channel, but a bend
    // range outside both zones is refused.
    EXPECT_TRUE(feed.send(cc(ch, 101, 0)));
    EXPECT_TRUE(feed.send(cc(ch, 100, 0)));
    EXPECT_FALSE(feed.send(cc(ch, 6, 12)));
  }
  EXPECT_TRUE(rig.track(0).events.empty());
  // An ignored note-off must not count as unmatched, although no note was there for it.
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 0u);

  // A second receiver on the same rig. With all 15 members channel 15 is an ordinary member of the
  // lower zone and no manager.
  Feed wide{MpeReceiver(zones(15, 0)), rig};
  EXPECT_TRUE(wide.send(on(15, 60)));
  EXPECT_EQ(rig.track(0).of_kind(IdentifiedEvent::Kind::Start).size(), 1u);
  EXPECT_EQ(wide.receiver.channel(15).timbre, 64);  // a member channel
}

TEST(MpeReceiver, ZoneConfigurationCutsResetsAndRefuses) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  ASSERT_TRUE(feed.send(on(12, 60)));
  // Channel 15 manages the upper zone. Five members take channels 10 to 14 and leave 1 to 9 to the
  // lower zone, so channel 12, which holds a note, changes sides.
  EXPECT_TRUE(feed.send_all(rpn(15, 6, 5)));
  MpeStatus s = feed.receiver.status();
  EXPECT_EQ(s.lower_members, 9);
  EXPECT_EQ(s.upper_members, 5);
  EXPECT_EQ(s.routed_notes, 0u);  // the lower zone changed: its routes are freed without note-offs
  EXPECT_TRUE(rig.track(0).ends().empty());
  EXPECT_EQ(rig.track(0).sound_offs, 1);
  EXPECT_EQ(rig.track(1).sound_offs, 1);
  EXPECT_EQ(feed.receiver.channel(12).timbre, 64);  // now an upper member
  EXPECT_EQ(feed.receiver.channel(15).timbre, 0);   // now the upper manager

  // Fifteen members take every other channel, the lower manager's included, so the lower zone is
  // left with none.
  EXPECT_TRUE(feed.send_all(rpn(15, 6, 15)));
  EXPECT_EQ(feed.receiver.status().lower_members, 0);
  EXPECT_EQ(feed.receiver.status().upper_members, 15);
  // The emptied lower zone gets an all-zero expression.
  EXPECT_EQ(rig.track(0).expressions.back(), ChannelExpression{});

  s = feed.receiver.status();
  // Sixteen members cannot exist. The refused message must leave the whole status as it was.
  EXPECT_FALSE(feed.send_all(rpn(15, 6, 16)));
  EXPECT_EQ(feed.receiver.status(), s);
  // Only the two manager channels configure zones.
  EXPECT_FALSE(feed.send_all(rpn(3, 6, 4)));
}

TEST(MpeReceiver, BendRangesAreBoundedAndReapplied) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  // The bend comes before the note and is kept as channel state, so the start already carries the
  // full 48 semitones.
  ASSERT_TRUE(feed.send(pack_mpe_bend(1, 16383)));
  ASSERT_TRUE(feed.send(on(1, 60)));
  EXPECT_EQ(rig.track(0).events.back().values[0], 48.0f);
  // 96 semitones is the largest range, so 97 is refused and the old range stays.
  EXPECT_FALSE(feed.send_all(rpn(1, 0, 97)));
  EXPECT_EQ(feed.receiver.status().lower_member_range, 48);
  EXPECT_TRUE(feed.send_all(rpn(1, 0, 96)));
  EXPECT_EQ(feed.receiver.status().lower_member_range, 96);
  // The routed note hears its new range.
  EXPECT_EQ(rig.track(0).events.back().kind, IdentifiedEvent::Kind::BaseExpression);
  EXPECT_EQ(rig.track(0).events.back().values[0], 96.0f);
  // The manager's range goes to the track.
  ASSERT_TRUE(feed.send(pack_mpe_bend(0, 0)));
  EXPECT_EQ(rig.track(0).expressions.back().pitch, -2.0f);
  EXPECT_TRUE(feed.send_all(rpn(0, 0, 12)));
  EXPECT_EQ(rig.track(0).expressions.back().pitch, -12.0f);
  // The track keeps the expression too, not just the instrument that was told of it.
  EXPECT_EQ(rig.engine->tracks()[0].expression->pitch, -12.0f);  // remembered
  // A non-registered selection or another MSB ignores data entry.
  EXPECT_TRUE(feed.send_all({cc(1, 99, 0), cc(1, 6, 97)}));
  EXPECT_TRUE(feed.send_all({cc(1, 101, 1), cc(1, 100, 0), cc(1, 6, 97)}));
  EXPECT_EQ(feed.receiver.status().lower_member_range, 96);
}

TEST(MpeReceiver, NotesOfOneKeyEndNewestFirst) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0, 3)), rig};
  ASSERT_TRUE(feed.send(on(2, 60, 127)));
  ASSERT_TRUE(feed.send(on(2, 60, 64)));
  const auto starts = rig.track(0).of_kind(IdentifiedEvent::Kind::Start);
  ASSERT_EQ(starts.size(), 2u);
  // The tag's top bit is inverted over the counter.
  EXPECT_EQ(starts[0].identity, (std::uint64_t{0x83} << 56) | 0);
  EXPECT_EQ(starts[1].identity, (std::uint64_t{0x83} << 56) | 1);
  EXPECT_TRUE(feed.send(off(2, 60)));
  EXPECT_TRUE(feed.send(on(2, 60, 0)));  // velocity 0 is a note-off
  const auto ends = rig.track(0).ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].identity, starts[1].identity);
  EXPECT_EQ(ends[1].identity, starts[0].identity);
  // A third note-off for two notes finds no route and nothing to absorb, so it counts as
  // unmatched.
  EXPECT_TRUE(feed.send(off(2, 60)));
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 1u);
}

TEST(MpeReceiver, EndedNotesPassTheirNoteOffsOn) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  NoteLog& log = rig.track(0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(feed.send(on(1, 60)));
  const auto starts = log.of_kind(IdentifiedEvent::Kind::Start);
  const std::uint64_t a = starts[0].identity, b = starts[1].identity, c = starts[2].identity;
  log.end_by_itself(b);
  // Four notes were routed and B is gone, so A, C and the new key 61 remain: three routes.
  ASSERT_TRUE(feed.send(on(1, 61)));  // the sweep frees B and gives C its note-off
  EXPECT_EQ(feed.receiver.status().routed_notes, 3u);
  ASSERT_TRUE(feed.send(off(1, 60)));
  EXPECT_EQ(log.ends().back().identity, c);
  // C carried its own note-off and the one left by B. The first ended C, and the other now waits
  // here to be swallowed.
  EXPECT_EQ(feed.receiver.routes().absorb(1, 60), 1u);
  const std::size_t ends = log.ends().size();
  ASSERT_TRUE(feed.send(off(1, 60)));  // absorbed
  EXPECT_EQ(log.ends().size(), ends);
  ASSERT_TRUE(feed.send(off(1, 60)));
  // Of three note-offs the first ended C, the second was absorbed and the third ends A. None is
  // left over and none hits the wrong note.
  EXPECT_EQ(log.ends().back().identity, a);
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 0u);

  // A lone ended note leaves its note-off to the absorb counter.
  ASSERT_TRUE(feed.send(on(3, 70)));
  log.end_by_itself(log.of_kind(IdentifiedEvent::Kind::Start).back().identity);
  // Any further note starts the sweep. This one is on another channel, so it cannot take over the
  // note-off owed on channel 3.
  ASSERT_TRUE(feed.send(on(4, 70)));
  EXPECT_EQ(feed.receiver.routes().absorb(3, 70), 1u);
  const std::size_t before = log.ends().size();
  ASSERT_TRUE(feed.send(off(3, 70)));
  EXPECT_EQ(log.ends().size(), before);
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 0u);
}

TEST(MpeReceiver, AFullRouteTableStartsOver) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  // Spreads the notes over the 15 member channels, each with a key of its own, until all 128
  // routes are taken.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(feed.send(on(static_cast<std::uint8_t>(1 + i % 15), i % 128)));
  EXPECT_EQ(feed.receiver.status().routed_notes, 128u);
  ASSERT_TRUE(feed.send(on(5, 100)));
  const MpeStatus s = feed.receiver.status();
  // The 129th note is itself rejected. It also clears the table and silences both tracks, but the
  // zones keep their members.
  EXPECT_EQ(s.rejected_notes, 1u);
  EXPECT_EQ(s.routed_notes, 0u);
  EXPECT_EQ(s.lower_members, 15);
  // The rejected note's own note-off is still to come and has to be swallowed.
  EXPECT_EQ(feed.receiver.routes().absorb(5, 100), 1u);
  EXPECT_EQ(rig.track(0).sound_offs, 1);
  EXPECT_EQ(rig.track(1).sound_offs, 1);
  EXPECT_TRUE(rig.track(0).expressions.empty());  // no zero expression, unlike a reset
}

TEST(MpeReceiver, RefusedAndExhaustedNotesAreAbsorbed) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  rig.track(0).refuse_starts = true;
  ASSERT_TRUE(feed.send(on(1, 60)));
  EXPECT_EQ(feed.receiver.status().rejected_notes, 1u);
  // The player will still release the refused key. The counter takes that note-off, so it neither
  // counts as unmatched nor ends another note.
  EXPECT_EQ(feed.receiver.routes().absorb(1, 60), 1u);
  ASSERT_TRUE(feed.send(off(1, 60)));
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 0u);
  rig.track(0).refuse_starts = false;

  // Puts the counter at its limit, so the next note has no identity left to take.
  feed.receiver.set_note_counter(MpeReceiver::kIdentityLimit);
  const std::size_t events = rig.track(0).events.size();
  ASSERT_TRUE(feed.send(on(1, 62)));
  EXPECT_TRUE(feed.receiver.status().identity_exhausted);
  EXPECT_EQ(feed.receiver.status().rejected_notes, 2u);
  // Unlike a refused start, an exhausted one never reaches the instrument, so the log does not
  // grow.
  EXPECT_EQ(rig.track(0).events.size(), events);
  ASSERT_TRUE(feed.send(off(1, 62)));
  EXPECT_EQ(feed.receiver.status().unmatched_note_offs, 0u);
  // The flag holds through a reset.
  auto context = rig.context();
  feed.receiver.reset(context);
  EXPECT_TRUE(feed.receiver.status().identity_exhausted);
  // Reset clears the count of rejected notes but not the exhaustion flag, because the note counter
  // is not set back either.
  EXPECT_EQ(feed.receiver.status().rejected_notes, 0u);
}

TEST(MpeReceiver, ControllersByChannelRole) {
  Rig rig;
  Feed feed{MpeReceiver(zones(15, 0)), rig};
  NoteLog& log = rig.track(0);
  ASSERT_TRUE(feed.send(on(1, 60)));
  ASSERT_TRUE(feed.send(on(1, 64)));
  ASSERT_TRUE(feed.send(on(2, 67)));
  const auto starts = log.of_kind(IdentifiedEvent::Kind::Start);
  EXPECT_EQ(starts[0].values[3], 64.0f / 127.0f);  // member timbre starts at 64

  // Modulation, sustain and controller reset belong to the manager channel. From a member they are
  // refused.
  EXPECT_FALSE(feed.send(cc(1, 1, 10)));
  EXPECT_FALSE(feed.send(cc(1, 64, 127)));
  EXPECT_FALSE(feed.send(cc(1, 121, 0)));
  EXPECT_FALSE(feed.send(cc(1, 7, 100)));  // other controllers

  log.events.clear();
  ASSERT_TRUE(feed.send(cc(1, 74, 127)));
  auto updates = log.of_kind(IdentifiedEvent::Kind::BaseExpression);
  // Only the two notes of channel 1 hear its timbre, in the order they started; the note on
  // channel 2 does not.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].identity, starts[0].identity);
  EXPECT_EQ(updates[1].identity, starts[1].identity);
  EXPECT_EQ(updates[0].values[3], 1.0f);

  log.events.clear();
  ASSERT_TRUE(feed.send(pack_mpe(K::ChannelPressure, 2, 127)));
  updates = log.of_kind(IdentifiedEvent::Kind::BaseExpression);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].values[1], 1.0f);

  // The manager channel speaks to the whole track.
  ASSERT_TRUE(feed.send(cc(0, 1, 127)));
  EXPECT_EQ(log.expressions.back().modulation, 1.0f);
  // Sustain is down from 64 upwards, so 64 and 63 are the two sides of the threshold.
  ASSERT_TRUE(feed.send(cc(0, 64, 64)));
  ASSERT_TRUE(feed.send(cc(0, 64, 63)));
  EXPECT_EQ(log.sustain, (std::vector<bool>{true, false}));

  // 121 on the manager: channel states reset, notes updated, zero expression.
  log.events.clear();
  ASSERT_TRUE(feed.send(cc(0, 121, 0)));
  EXPECT_EQ(feed.receiver.channel(1).timbre, 64);
  EXPECT_EQ(feed.receiver.channel(2).pressure, 0);
  // All three notes are told, including those whose channels had changed just one value.
  EXPECT_EQ(log.of_kind(IdentifiedEvent::Kind::BaseExpression).size(), 3u);
  EXPECT_EQ(log.expressions.back(), ChannelExpression{});

  // 123 on a member ends that channel's notes; on the manager the zone's.
  log.events.clear();
  ASSERT_TRUE(feed.send(cc(1, 123, 0)));
  EXPECT_EQ(log.ends().size(), 2u);
  ASSERT_TRUE(feed.send(cc(0, 123, 0)));
  // Two notes ended on channel 1 and the last one, on channel 2, ends with the zone: 2 + 1 = 3.
  EXPECT_EQ(log.ends().size(), 3u);
  EXPECT_EQ(feed.receiver.status().routed_notes, 0u);
}

TEST(MpeReceiver, ResetSilencesBothZonesAndKeepsTheCounter) {
  Rig rig;
  Feed feed{MpeReceiver(zones(7, 7)), rig};
  ASSERT_TRUE(feed.send(on(1, 60)));
  ASSERT_TRUE(feed.send(on(10, 60)));
  // Narrows the lower zone to 3 members, so the check for 7 below shows that reset returns to the
  // counts given at construction.
  ASSERT_TRUE(feed.send_all(rpn(0, 6, 3)));
  // Leaves one unmatched note-off behind, so that the zero expected after the reset means
  // something.
  ASSERT_TRUE(feed.send(off(2, 61)));
  const std::uint64_t counter = feed.receiver.note_counter();
  auto context = rig.context();
  feed.receiver.reset(context);
  const MpeStatus s = feed.receiver.status();
  EXPECT_EQ(s.lower_members, 7);
  EXPECT_EQ(s.upper_members, 7);
  EXPECT_EQ(s.routed_notes, 0u);
  EXPECT_EQ(s.unmatched_note_offs, 0u);
  // The counter keeps running, so a note after the reset cannot get the identity of one from
  // before it.
  EXPECT_EQ(feed.receiver.note_counter(), counter);
  EXPECT_EQ(rig.track(1).expressions.back(), ChannelExpression{});
  ASSERT_TRUE(rig.engine->tracks()[1].expression.has_value());
  EXPECT_GE(rig.track(1).sound_offs, 1);
}

// ---- through the engine's dispatch -------------------------------------------

EngineCommand mpe(std::uint8_t source, std::uint32_t message) {
  return EngineCommand::make(static_cast<std::uint32_t>(EngineCommandTag::MpeMessage),
                             MpeMessagePayload{message, source});
}
EngineCommand mpe_reset(std::uint8_t source) {
  return EngineCommand::make(static_cast<std::uint32_t>(EngineCommandTag::MpeReset), MpeResetPayload{source});
}

TEST(MpeDispatch, CommandsReachTheirReceiverAndPublishItsStatus) {
  // Each receiver has its own pair of tracks. Channel 12 lies in the second receiver's upper zone,
  // so its note arrives on track 3.
  Rig rig({zones(15, 0, 1),
           {.lower_track = 2, .upper_track = 3, .lower_members = 7, .upper_members = 7, .identity_tag = 2}},
          4);
  const auto& shared = rig.engine->shared();
  // The status can be read before the first command has been handled.
  EXPECT_EQ(shared->mpe_status(0)->lower_members, 15);
  dispatch_command(*rig.engine, mpe(0, on(1, 60)));
  dispatch_command(*rig.engine, mpe(1, on(12, 60)));
  dispatch_command(*rig.engine, mpe(7, on(1, 60)));  // beyond the list: ignored
  EXPECT_EQ(shared->mpe_status(0)->routed_notes, 1u);
  EXPECT_EQ(shared->mpe_status(1)->routed_notes, 1u);
  EXPECT_FALSE(shared->mpe_status(7).has_value());
  const std::uint64_t a = rig.track(0).events.at(0).identity;
  const std::uint64_t b = rig.track(3).events.at(0).identity;
  // Both receivers start counting at 0, so only the tag keeps their first notes apart: tags 1 and
  // 2 give the highest bytes 0x81 and 0x82.
  EXPECT_NE(a, b);
  EXPECT_EQ(a >> 56, 0x81u);
  EXPECT_EQ(b >> 56, 0x82u);
  // Command 11 sends all-sound-off and an all-zero expression to both zone tracks.
  dispatch_command(*rig.engine, mpe_reset(1));
  EXPECT_EQ(rig.track(2).sound_offs, 1);
  EXPECT_EQ(rig.track(3).sound_offs, 1);
  EXPECT_EQ(rig.track(2).expressions.back(), ChannelExpression{});
  EXPECT_EQ(rig.track(3).expressions.back(), ChannelExpression{});
  EXPECT_EQ(shared->mpe_status(1)->routed_notes, 0u);
  // The reset of one receiver leaves the notes of the other routed.
  EXPECT_EQ(shared->mpe_status(0)->routed_notes, 1u);
}

TEST(MpeDispatch, StartsAreAdmittedByTheVoiceCap) {
  Rig rig({zones(15, 0)}, 2, 8);
  for (int i = 0; i < 10; ++i) dispatch_command(*rig.engine, mpe(0, on(1, static_cast<std::uint8_t>(40 + i))));
  const MpeStatus s = *rig.engine->shared()->mpe_status(0);
  // The cap is 8, so the last two of ten notes are turned away. The receiver counts them as
  // rejected and the engine as refused note-ons.
  EXPECT_EQ(s.routed_notes, 8u);
  EXPECT_EQ(s.rejected_notes, 2u);
  EXPECT_EQ(rig.engine->refused_note_ons(), 2u);
}

TEST(MpeDispatch, NoAllocationWhileHandlingMessages) {
  Rig rig({zones(15, 0)});
  // The commands are gathered first because this vector grows. 40 notes also stay well below the
  // 128 routes, so the table does not start over.
  std::vector<EngineCommand> commands;
  for (int i = 0; i < 40; ++i) {
    commands.push_back(mpe(0, on(static_cast<std::uint8_t>(1 + i % 15), static_cast<std::uint8_t>(i))));
    commands.push_back(mpe(0, pack_mpe_bend(static_cast<std::uint8_t>(1 + i % 15), 9000)));
    commands.push_back(mpe(0, cc(static_cast<std::uint8_t>(1 + i % 15), 74, 20)));
  }
  for (int i = 0; i < 40; ++i) commands.push_back(mpe(0, off(static_cast<std::uint8_t>(1 + i % 15), i)));
  commands.push_back(mpe_reset(0));
  // From here on only dispatch and the logs' recording run.
  test::RealtimeGuard guard;
  for (const EngineCommand& c : commands) dispatch_command(*rig.engine, c);
  EXPECT_EQ(guard.allocations(), 0u);
}

}  // namespace
}  // namespace tambrelo
