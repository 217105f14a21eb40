/*
 * Tests resident piano playback from the interpolated sample read up to whole notes. The read is
 * checked against hand-worked values, then the builder of a resident source is given layers and
 * routings it must refuse. The remaining tests share a fixture that builds one valid source, wraps
 * it in a small piano and inspects the pool's voices between note events and renders. Pool slots
 * are read by index, so the expectations depend on the order in which notes are struck.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "generated_piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

TEST(CatmullRomRead, ExactAtIntegerPositionsAndClampedAtTheEnds) {
  const std::vector<float> s{1.0f, 4.0f, -2.0f, 8.0f, 5.0f};
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(catmull_rom_read(s, static_cast<double>(i)), s[i]) << i;

  // Results are compared with EXPECT_EQ, so the terms keep this order: regrouping the float
  // arithmetic could change the last bit.
  const auto formula = [](float p0, float p1, float p2, float p3, float t) {
    return (((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
            (0.5f * p2 - 0.5f * p0)) *
               t +
           p1;
  };
  struct Case {
    double x;
    float expected;
  } cases[] = {
      {0.5, formula(1, 1, 4, -2, 0.5f)},  // sample 0 stands in for the one before it
      {1.25, formula(1, 4, -2, 8, 0.25f)},
      {3.5, formula(-2, 8, 5, 5, 0.5f)},  // the last sample is repeated
      {4.75, formula(8, 5, 5, 5, 0.75f)},
      {-3.0, 1.0f},
      {1e30, 5.0f},
      {-1e30, 1.0f},
  };
  // The curve does not stop at the last index: at 4.75 the points 8, 5, 5, 5 still give about
  // 4.93, while positions far outside return the end sample.
  for (const Case& c : cases) EXPECT_EQ(catmull_rom_read(s, c.x), c.expected) << c.x;

  const std::vector<float> pulse{0, 0, 1, 0, 0};
  // Halfway between 0 and 1 with zeros outside: ((-1.5 * 0.5 + 2) * 0.5 + 0.5) * 0.5 = 0.5625.
  EXPECT_EQ(catmull_rom_read(pulse, 1.5), 0.5625f);
  EXPECT_EQ(catmull_rom_read(std::vector<float>{7.0f}, 3.3), 7.0f);
  EXPECT_EQ(catmull_rom_read(std::span<const float>{}, 2.0), 0.0f);
  // Converting a double this large to an integer index is undefined in C++, so the position has to
  // be limited before any conversion.
  EXPECT_EQ(catmull_rom_read(s, std::numeric_limits<double>::max()), 5.0f);
}

std::shared_ptr<const ResidentSample> sample_of(std::size_t frames, float value, std::size_t right_frames) {
  return std::make_shared<const ResidentSample>(
      ResidentSample{std::vector<float>(frames, value), std::vector<float>(right_frames, value), 48000});
}

// The default of 16384 entries is 128 keys times 128 velocity columns, indexed as key * 128 +
// column.
std::shared_ptr<const std::vector<std::uint16_t>> routing_of(std::uint16_t fill, std::size_t entries = 16384) {
  return std::make_shared<const std::vector<std::uint16_t>>(entries, fill);
}

TEST(MakeResidentSource, RefusesWhatTheVoicesCannotPlay) {
  auto one = std::make_shared<const std::vector<ResidentLayer>>(
      std::vector<ResidentLayer>{{sample_of(10, 0.1f, 10), 0, 1, 60}});
  // The layer without a sample comes second, so the message has to name index 1 and not just the
  // first layer.
  auto no_sample = std::make_shared<const std::vector<ResidentLayer>>(
      std::vector<ResidentLayer>{{sample_of(10, 0.1f, 10), 0, 1, 60}, {nullptr, 0, 1, 60}});
  auto rate_zero = std::make_shared<const std::vector<ResidentLayer>>(
      std::vector<ResidentLayer>{{std::make_shared<const ResidentSample>(ResidentSample{{0.1f}, {}, 0}), 0, 1, 60}});
  // Entry 300 is key 2, column 44; index 1 is one past the single layer of `one`.
  auto bad_entry = std::make_shared<std::vector<std::uint16_t>>(16384, 0);
  (*bad_entry)[300] = 1;
  struct Case {
    std::shared_ptr<const std::vector<ResidentLayer>> layers;
    std::shared_ptr<const std::vector<std::uint16_t>> routing;
    const char* message;
  } cases[] = {
      {nullptr, routing_of(0), "resident piano source must contain at least one layer"},
      {std::make_shared<const std::vector<ResidentLayer>>(), routing_of(0),
       "resident piano source must contain at least one layer"},
      {no_sample, routing_of(0), "resident piano layer 1 has no sample"},
      {rate_zero, routing_of(0), "resident piano layer 0 has sample rate 0"},
      {one, routing_of(0, 16383), "resident piano routing has 16383 entries; 16384 are required"},
      {one, nullptr, "resident piano routing has 0 entries; 16384 are required"},
      {one, bad_entry, "resident piano routing entry 300 references missing layer 1"},
  };
  for (const Case& c : cases) {
    auto made = make_resident_source(c.layers, c.routing);
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error(), PcmError::invalid_input(c.message));
    // The piano refuses such a source too, instead of playing it.
    auto piano = start_piano_streaming(48000.0f, 4, {PianoSource::Resident{c.layers, c.routing}}, {});
    ASSERT_FALSE(piano);
    EXPECT_EQ(piano.error(), PcmError::invalid_input(c.message));
  }
  // A routing longer than 16384 entries is accepted, so the size is a minimum.
  EXPECT_TRUE(make_resident_source(one, routing_of(0, 20000)));
}

class ResidentPianoTest : public ::testing::Test {
 protected:
  // Layer 0: 1000 frames of 0.5 with a right channel of 400; layer 1 a long
  // one. Velocity column 64 routes to layer 1.
  ResidentPianoTest() {
    auto layers = std::make_shared<const std::vector<ResidentLayer>>(
        std::vector<ResidentLayer>{{sample_of(1000, 0.5f, 400), 0, 1, 60}, {sample_of(48000, 0.25f, 48000), 0, 2, 60}});
    auto routing = std::make_shared<std::vector<std::uint16_t>>(16384, 0);
    for (std::size_t key = 0; key < 128; ++key) (*routing)[key * 128 + 64] = 1;
    source_ = *make_resident_source(layers, routing);
  }

  std::unique_ptr<StreamedPiano> piano(PianoTone tone = {}, std::uint64_t voices = 4) {
    return piano_test::piano_of({source_}, voices, tone);
  }
  // The slot must already hold a ResidentVoice. The reference points into the piano's pool and is
  // valid only while the piano lives.
  static const ResidentVoice& voice(const StreamedPiano& piano, std::size_t i) {
    return *piano.pool().voice(i).as<ResidentVoice>();
  }

  PianoSource::Resident source_;
};

TEST_F(ResidentPianoTest, VelocityGivesTheSquareAndTheRoutingColumn) {
  auto p = piano();
  p->note_on(60, 0.0f, 0.5f);
  EXPECT_EQ(voice(*p, 0).velocity_gain(), 0.25f);
  EXPECT_EQ(voice(*p, 0).layer(), 1u);
  p->note_on(62, 0.0f, 1.0f);
  EXPECT_EQ(voice(*p, 1).layer(), 0u);
  // Key 62 lies two semitones above the root 60, so each output frame advances about 1.1225 source
  // frames.
  EXPECT_NEAR(voice(*p, 1).step(), std::exp2(2.0 / 12.0), 1e-12);
  EXPECT_FALSE(p->restrike_without_admission());
  p->note_on(62, 0.0f, 1.0f);
  EXPECT_EQ(p->pool().active_count(), 3u);  // a new voice for the same key
}

TEST_F(ResidentPianoTest, EndOfTheSampleSilencesAtOnceWithoutRelease) {
  auto p = piano();
  p->note_on(60, 0.0f, 1.0f);
  // At step 1 this plays frames 0 to 998 of 1000, leaving exactly one frame for the next render.
  piano_test::Rendered out = piano_test::render_frames(*p, 999);
  EXPECT_TRUE(voice(*p, 0).active());
  EXPECT_GT(out.left[998], 0.1f);
  EXPECT_TRUE(std::isfinite(out.right[998]));  // past the short right channel
  out = piano_test::render_frames(*p, 256);
  EXPECT_GT(out.left[0], 0.1f);
  EXPECT_EQ(piano_test::peak(std::span<const float>(out.left).subspan(1)), 0.0f);
  EXPECT_FALSE(voice(*p, 0).active());
  EXPECT_TRUE(p->is_silent());
}

TEST_F(ResidentPianoTest, RestartedVoiceAttacksFromItsCurrentLevel) {
  auto p = piano({.release_ms = 2000.0f}, 1);  // one voice: the note takes it over
  // Velocity 0.5 selects the 48000-frame layer; the 1000-frame one would run out before the
  // release is measured.
  p->note_on(60, 0.0f, 0.5f);
  piano_test::render_frames(*p, 256);
  p->note_off(60);
  piano_test::render_frames(*p, 4800);
  // The envelope is held by reference and shows the state after the restart, whereas `level` is a
  // copy from before it.
  const LegacyAdsr& envelope = voice(*p, 0).shape().envelope();
  const float level = envelope.level();
  EXPECT_EQ(envelope.stage(), AdsrStage::Release);
  EXPECT_LT(level, 0.99f);
  EXPECT_GT(level, 0.5f);
  p->note_on(64, 0.0f, 0.5f);
  EXPECT_EQ(envelope.stage(), AdsrStage::Attack);
  EXPECT_EQ(envelope.level(), level);
  EXPECT_EQ(voice(*p, 0).key(), 64);
  EXPECT_EQ(voice(*p, 0).position(), 0.0);
}

}  // namespace
}  // namespace tambrelo
