/*
 * Checks the base instrument's default answers and the small value types around it: velocity and
 * key conversion, channel expression, the transport's frame and beat count, and typed event
 * payloads. The last test checks the scripted instrument itself, whose call trace and positions
 * serve as evidence for how an engine drives its tracks.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/quiet_instrument.hpp"
#include "support/realtime_guard.hpp"
#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {
namespace {

// Implements only the operations every instrument must implement.
class MinimalInstrument final : public test::QuietInstrument {};

TEST(Instrument, DefaultSlotsAnswerAsRefusalsAndNeutralValues) {
  MinimalInstrument instrument;
  Instrument& i = instrument;
  EXPECT_EQ(i.performance_settings(), nullptr);
  EXPECT_FALSE(i.admit_staged_storage());
  auto retention = i.check_layout_retention();
  // Two answers are nested here: the outer one says that the question could be asked, the inner
  // one that the layout is not retained.
  ASSERT_TRUE(retention);
  EXPECT_FALSE(*retention);
  EXPECT_EQ(i.as_staged(), nullptr);
  const ParameterQuery query;
  ParameterAnswer answer;
  auto wide = i.probe_parameter_wide(query, answer);
  ASSERT_FALSE(wide);
  // A refused probe carries the value 0 as its error, in the wide and the compact form alike.
  EXPECT_EQ(wide.error(), 0);
  CompactParameterAnswer compact_answer;
  auto compact = i.probe_parameter(query, compact_answer);
  ASSERT_FALSE(compact);
  EXPECT_EQ(compact.error(), 0);
  EXPECT_EQ(i.describe(), std::nullopt);
  // The mapping record is defined by the modular host; the defaults never
  // touch it, so any address serves.
  alignas(16) std::byte scratch[64]{};
  auto& mapping = *reinterpret_cast<MappingContinuation*>(scratch);
  auto preflight = i.preflight_mapping(mapping);
  ASSERT_FALSE(preflight);
  EXPECT_EQ(preflight.error().kind, ReplacementError::Kind::UnsupportedInstrument);
  EXPECT_EQ(display(preflight.error()), "mapping continuation requires a modular instrument");
  EXPECT_FALSE(i.install_mapping(mapping));
  EXPECT_FALSE(i.accepts_parameter_events());
  EXPECT_FALSE(i.set_expression({1, 0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(i.accepts_identified_notes());
  EXPECT_FALSE(i.identified_event(IdentifiedEvent::make_end(7)));
  EXPECT_FALSE(i.identified_key_held(7));
  EXPECT_EQ(i.latency_frames(), 0.0f);
  EXPECT_FALSE(i.handles_sustain());
  EXPECT_FALSE(i.mono_voice_active());
  // The one default among the yes-or-no slots here that answers yes.
  EXPECT_TRUE(i.restrike_without_admission());
  i.set_sustain(true);  // default does nothing
  i.sync_transport(Transport{});
}

TEST(Instrument, VelocityByteRule) {
  struct Case {
    float velocity;
    std::uint8_t byte;
  } cases[] = {
      {0.0f, 0},   {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 0}, {-0.5f, 0}, {0.003f, 0},
      {0.004f, 1}, {0.5f, 64},  // 63.5 rounds away from zero
      {1.0f, 127}, {7.0f, 127},
  };
  // The velocity is scaled by 127 and rounded: 0.003 gives 0.381 and so 0, while 0.004 gives 0.508
  // and so 1. Finite values above 1 clamp to 127, but infinity gives 0, so it has to be sorted out
  // before the clamp.
  for (const Case& c : cases) EXPECT_EQ(velocity_byte(c.velocity), c.byte) << c.velocity;
  EXPECT_EQ(clamp_key(200), 127);
  EXPECT_EQ(clamp_key(127), 127);
  EXPECT_EQ(clamp_key(21), 21);
}

TEST(Instrument, ChannelExpressionIsSanitisedFieldByField) {
  // A bad field is repaired without touching its neighbours: values out of range go to the nearer
  // limit, and NaN becomes 0.
  ChannelExpression e{200.0f, -1.0f, 2.0f, std::nanf("")};
  EXPECT_EQ(e.sanitized(), (ChannelExpression{120.0f, 0.0f, 1.0f, 0.0f}));
  // Negative infinity ends at 0, and the three valid fields pass through unchanged.
  ChannelExpression f{-std::numeric_limits<float>::infinity(), 0.25f, 0.5f, 0.75f};
  EXPECT_EQ(f.sanitized(), (ChannelExpression{0.0f, 0.25f, 0.5f, 0.75f}));
}

TEST(Transport, StoppedTransportKeepsItsBeat) {
  Transport t;
  t.advance(48000);
  EXPECT_DOUBLE_EQ(t.beat_position(), 2.0);  // one second at 120 BPM
  t.running = 0;
  t.advance(48000);
  EXPECT_DOUBLE_EQ(t.beat_position(), 2.0);
  // The frame count stands still as well: the second 48000 frames were not added.
  EXPECT_EQ(t.frames_low, 48000u);

  // The frame count is 128-bit, low word first.
  t.running = 1;
  t.frames_low = std::numeric_limits<std::uint64_t>::max();
  t.advance(2);
  // Adding 2 to 2^64 - 1 gives 2^64 + 1, so the low word wraps to 1 and carries 1 into the high
  // word.
  EXPECT_EQ(t.frames_low, 1u);
  EXPECT_EQ(t.frames_high, 1u);
}

TEST(InstrumentEvent, PayloadRoundTripsAndKindsAddressFamilies) {
  struct Tone {
    float brightness;
    float release_ms;
    std::uint8_t flag;
  };
  InstrumentEvent e = InstrumentEvent::make(InstrumentEventKind::Piano, Tone{0.5f, 250.0f, 1});
  EXPECT_TRUE(e.is(InstrumentEventKind::Piano));
  EXPECT_FALSE(e.is(InstrumentEventKind::Fm));
  // The kind tag names the family, not the payload's type, so the reader has to ask for the type
  // that was stored.
  Tone back = e.read<Tone>();
  EXPECT_EQ(back.brightness, 0.5f);
  EXPECT_EQ(back.release_ms, 250.0f);
  EXPECT_EQ(back.flag, 1);
}

TEST(ScriptedInstrument, RecordsCallsAtTheirPositionsWithoutAllocating) {
  test::ScriptedInstrument instrument;
  float left[64]{};
  float right[64]{};
  // Armed after the instrument and buffers exist, so only the calls under test are counted.
  test::RealtimeGuard guard;
  instrument.note_on(200, 0.0f, 1.0f);  // key 127
  instrument.render(left, right);
  instrument.note_on(60, 0.0f, 0.003f);  // velocity byte 0: a note-off
  instrument.note_off(127);
  instrument.render(left, right);
  // Disarmed before trace() is compared, since building that text may allocate.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  // The trace shows the key as it was passed, 200, although the note sounds as key 127; that is
  // why note_off(127) releases it.
  EXPECT_EQ(instrument.trace(), "on 200, render 64, on 60, off 127, render 64");
  EXPECT_EQ(instrument.calls()[2].position, 64u);
  // The second render finds nothing sounding and leaves the first one's samples in the buffer.
  EXPECT_FLOAT_EQ(left[0], 0.25f);
  EXPECT_TRUE(instrument.is_silent());
}

}  // namespace
}  // namespace tambrelo
