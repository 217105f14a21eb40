/*
 * Tests the byte layout of control events and the arithmetic of the transport record. The first
 * test turns events into instrument events, then reads one back as raw bytes and another through
 * the typed decoder. The others check the sample-rate rule, the block advance and the change of
 * rate, where frames already counted move into the anchor beat so that the musical position
 * survives.
 */
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/control_event.hpp"
#include "tambrelo/synth/modular/instrument_transport.hpp"

namespace tambrelo {
namespace {

// The engine reads a channel expression straight after the u64 sub-kind; the
// record must sit where it looks.
TEST(ControlEvent, CrossesAnInstrumentEventAsSent) {
  const ChannelExpression expression{3.0f, 0.25f, 0.5f, 0.75f};
  const InstrumentEvent event = ControlEvent::make(ControlEvent::Kind::Expression, expression).as_instrument_event();
  EXPECT_TRUE(event.is(InstrumentEventKind::Modular));
  std::uint64_t sub_kind = 0;
  std::memcpy(&sub_kind, event.payload.data(), sizeof(sub_kind));
  EXPECT_EQ(sub_kind, kControlEventChannelExpression);
  ChannelExpression read;
  std::memcpy(&read, event.payload.data() + sizeof(sub_kind), sizeof(read));
  EXPECT_EQ(read, expression);

  // The node id needs all 32 bits and the code 0x1F2 needs more than one byte, so a field cut
  // short on the way would show.
  const NodeParameter64 parameter{0.125, ParameterReference::of(NodeId{0xABCD1234u}, 0x1F2)};
  const ControlEvent back =
      ControlEvent::from(ControlEvent::make(ControlEvent::Kind::Parameter64, parameter).as_instrument_event());
  EXPECT_EQ(back.kind_number(), 3u);
  const auto got = back.read<NodeParameter64>();
  EXPECT_EQ(got.value, 0.125);
  EXPECT_EQ(got.reference.node().value, 0xABCD1234u);
  EXPECT_EQ(got.reference.code(), 0x1F2);
}

TEST(InstrumentTransport, RateRule) {
  struct Case {
    float raw;
    double rate;
  };
  // NaN and minus infinity become 48000; the finite rates are clamped to 8000..384000 and made
  // whole, so 22050.5 goes up to 22051.
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 48'000.0},
                        {-std::numeric_limits<float>::infinity(), 48'000.0},
                        {7'000.0f, 8'000.0},
                        {500'000.0f, 384'000.0},
                        {44'100.4f, 44'100.0},
                        {22'050.5f, 22'051.0}};
  for (const Case& c : cases) EXPECT_EQ(instrument_sample_rate(c.raw), c.rate) << c.raw;
}

TEST(InstrumentTransport, BlockAdvanceFoldsAnOverflow) {
  using Frames = Transport::Frames;
  const Frames most = ~Frames{0};
  struct Case {
    const char* name;
    Frames before;
    std::uint8_t running;
    Frames after;
    double beats;
  };
  // From most - 95, adding 96 passes the largest count by one. The old frames are then turned into
  // beats at 120 per minute and 48000 Hz and added to the anchor, and the count restarts at this
  // block's 96.
  const Case cases[] = {
      {"plain", 1000, 1, 1096, 1.0},
      {"stopped", 1000, 0, 1000, 1.0},
      {"exactly the largest", most - 96, 1, most, 1.0},
      {"overflow", most - 95, 1, 96, 1.0 + static_cast<double>(most - 95) * 120.0 / (60.0 * 48'000.0)},
  };
  for (const Case& c : cases) {
    Transport t;
    t.set_frames(c.before);
    t.anchor_beat = 1.0;
    t.running = c.running;
    advance_transport_folding(t, 96);
    EXPECT_TRUE(t.frames() == c.after) << c.name;
    EXPECT_EQ(t.anchor_beat, c.beats) << c.name;
  }
}

// 44100 frames at 44100 Hz and 120 beats per minute are two beats.
TEST(InstrumentTransport, ForeignRateIsRebasedInPlace) {
  Transport record;
  record.sample_rate = 44'100.0;
  record.set_frames(44'100);
  record.anchor_beat = 0.5;
  align_transport_rate(record, 48'000.0f);
  EXPECT_EQ(record.anchor_beat, 2.5);
  EXPECT_TRUE(record.frames() == 0);
  EXPECT_EQ(record.sample_rate, 48'000.0);

  Transport same;
  same.set_frames(44'100);
  // Equal rates must leave both the frames and the anchor alone.
  align_transport_rate(same, 48'000.0f);
  EXPECT_TRUE(same.frames() == 44'100);
  EXPECT_EQ(same.anchor_beat, 0.0);

  Transport unknown;
  unknown.sample_rate = std::numeric_limits<double>::quiet_NaN();
  align_transport_rate(unknown, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(unknown.sample_rate, 48'000.0);
  EXPECT_TRUE(unknown.frames() == 0);
}

}  // namespace
}  // namespace tambrelo
