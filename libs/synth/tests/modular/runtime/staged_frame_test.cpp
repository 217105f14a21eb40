#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::by_default;
using test::ProgramBuilder;
using test::wire;

enum class Variant { Plain, Glide, Timed };

// Saw and pulse into a mixer with noise and a unit-delayed feedback of the
// low-pass filter after it, a musical clock, and an output of the filter and
// the mixer (the timed form reads the mixer three substeps late).
ModularProgram rich_patch(std::uint8_t rate_class, Variant variant,
                          ControlPrecision precision = ControlPrecision::Binary32) {
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  ProgramBuilder b(precision);
  b.node(1, K::Oscillator{Waveform::Saw}).inputs(NodeId{1}, {pitch, {}, {}, {}}).outputs(NodeId{1}, 0, 1);
  b.node(2, K::Oscillator{Waveform::Pulse}).inputs(NodeId{2}, {pitch, {}, {}, {}}).outputs(NodeId{2}, 1, 1);
  b.node(3, K::Mixer{}).inputs(NodeId{3}, {wire(0), wire(1), wire(3, 0.1f), wire(4, 0.25f)}).outputs(NodeId{3}, 2, 1);
  b.node(4, K::Noise{}).outputs(NodeId{4}, 3, 1);
  b.node(5, K::UnitDelay{}).inputs(NodeId{5}, {wire(5)}).outputs(NodeId{5}, 4, 1);
  b.node(6, K::Filter{FilterMode::Lowpass}).inputs(NodeId{6}, {wire(2), {}, {}}).outputs(NodeId{6}, 5, 1);
  b.node(7, K::MusicalClock{}).outputs(NodeId{7}, 6, kMusicalClockOutputs);
  const bool timed = variant == Variant::Timed;
  const InputSlot right = timed ? wire(2, 0.5f, 0.0f, 3, 0) : wire(2, 0.5f);
  b.node(8, K::Output{}).inputs(NodeId{8}, {wire(5), right}).outputs(NodeId{8}, 12, 2);
  b.signals(14).oversampling(rate_class);
  if (timed) b.timing(TimingPlan{8, 8, std::nullopt}).history_records(NodeId{3}, {HistoryRecord{2, 0}});
  if (variant == Variant::Glide) b.mono(MonoSettings{kGlideLawLinear});
  return b.build_program().value();
}

// Same program, same voice index, same events: twins that differ in nothing.
struct Twins {
  Built set;
  ModularVoice staged;
  ModularVoice block;

  explicit Twins(ModularProgram program) : set(std::move(program)), staged(set.voice(1)), block(set.voice(1)) {
    staged.start(57, 0.0f, 0.8f);
    block.start(57, 0.0f, 0.8f);
  }
};

// The two hold the same state, field by field, and go on rendering bit for
// bit alike.
void expect_same_state_and_future(ModularVoice& a, ModularVoice& b, const std::string& where) {
  SCOPED_TRACE(where);
  test::expect_same_state(a, b);
  std::vector<float> la(64, 0.0f), ra(64, 0.0f), lb(64, 0.0f), rb(64, 0.0f);
  a.render(la, ra);
  b.render(lb, rb);
  for (std::size_t i = 0; i < la.size(); ++i) {
    EXPECT_TRUE(same_bits(la[i], lb[i]) && same_bits(ra[i], rb[i])) << " frame " << i;
  }
}

constexpr ControlPrecision kPrecisions[] = {ControlPrecision::Binary32, ControlPrecision::Binary64};

TEST(StagedFrame, ASilentVoiceLeavesItsCells) {
  for (const ControlPrecision precision : kPrecisions) {
    const Built set(rich_patch(0, Variant::Plain, precision));
    ModularVoice v = set.voice();
    float left = 0.0f;
    float right = 0.0f;
    RenderWork work;
    const StagedFrameResult result = v.render_staged_frame(left, right, work);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rendered, 0);
    EXPECT_TRUE(same_bits(left, 0.0f) && same_bits(right, 0.0f));
    EXPECT_EQ(work, RenderWork{});
    EXPECT_FALSE(v.sounds());
  }
}

// Two staged frames store what a two-frame block adds, and leave the voice as
// the block leaves it, at every rate class and in every binary32 variant; the
// caller's work record keeps what it held, as no kernel here counts work.
// Binary64 voices run their frames' substeps as epochs of their carriers, a
// glide and a history in the carrier.
TEST(StagedFrame, TwoFramesAreATwoFrameBlock) {
  for (const ControlPrecision precision : kPrecisions) {
    for (std::uint8_t rate_class : {0, 1, 2}) {
      for (const Variant variant : {Variant::Plain, Variant::Glide, Variant::Timed}) {
        Twins t(rich_patch(rate_class, variant, precision));
        const bool wide = precision == ControlPrecision::Binary64;
        ASSERT_EQ(t.staged.carrier != nullptr, wide);
        const bool glides = wide ? t.staged.carrier->pitch.glide.has_value() : t.staged.glide != nullptr;
        const bool timed = wide ? t.staged.carrier->history.has_value() : t.staged.timing32.has_value();
        ASSERT_EQ(glides, variant == Variant::Glide);
        ASSERT_EQ(timed, variant == Variant::Timed);
        // Minus zero plus x is x, bit for bit.
        std::array<float, 2> left{-0.0f, -0.0f}, right{-0.0f, -0.0f};
        t.block.render(left, right);
        RenderWork work;
        work.counters[3] = 7;
        const RenderWork before = work;
        for (std::size_t i = 0; i < 2; ++i) {
          float l = 0.5f;
          float r = 0.5f;
          const StagedFrameResult result = t.staged.render_staged_frame(l, r, work);
          ASSERT_TRUE(result);
          EXPECT_EQ(result->rendered, 1);
          EXPECT_TRUE(same_bits(l, left[i]) && same_bits(r, right[i])) << int(rate_class) << " " << i;
        }
        EXPECT_NE(left[1], 0.0f) << int(rate_class);
        EXPECT_EQ(work, before);
        expect_same_state_and_future(t.staged, t.block,
                                     "precision " + std::to_string(static_cast<int>(precision)) + " class " +
                                         std::to_string(rate_class) + " variant " +
                                         std::to_string(static_cast<int>(variant)));
      }
    }
  }
}

// The fade's last frame is stored, and the voice is silent after it.
TEST(StagedFrame, TheLastFrameOfAFadeIsStored) {
  for (const ControlPrecision precision : kPrecisions) {
    Twins t(rich_patch(1, Variant::Plain, precision));
    t.staged.start_fading();
    t.block.start_fading();
    std::vector<float> left(200, -0.0f), right(200, -0.0f);
    t.block.render(left, right);
    RenderWork work;
    for (std::size_t i = 0; i < 200; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      const bool sounding = t.staged.sounds();
      ASSERT_EQ(t.staged.render_staged_frame(l, r, work)->rendered, sounding ? 1 : 0) << i;
      EXPECT_TRUE(sounding ? same_bits(l, left[i]) : left[i] == 0.0f) << i;
    }
    EXPECT_FALSE(t.staged.sounds());
  }
}

using Production = ModularInstrument<ModularRuntime>;

Production playing(const SharedBlock<ModularProgram>& patch, bool staged) {
  Production instrument = build_modular_instrument<ModularRuntime>(48'000.0f, 4, patch);
  if (staged) {
    EXPECT_TRUE(instrument.reserve_staged_storage());
  }
  instrument.note_on(57, 0.0f, 0.8f);
  instrument.note_on(64, 0.0f, 0.5f);
  return instrument;
}

// The instrument's staged render, by the engine's frame protocol and as a
// staged block, gives what its block render gives.
TEST(StagedFrame, TheInstrumentsStagedRenderIsItsBlockRender) {
  for (const ControlPrecision precision : kPrecisions) {
    for (std::uint8_t rate_class : {0, 2}) {
      const SharedBlock<ModularProgram> patch = test::shared(rich_patch(rate_class, Variant::Plain, precision));
      Production plain = playing(patch, false);
      std::vector<float> left(600, 0.0f), right(600, 0.0f);
      plain.render(left, right);
      ASSERT_GT(*std::max_element(left.begin(), left.end()), 0.01f);

      Production protocol = playing(patch, true);
      protocol.begin(protocol.transport(), 256);
      for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(protocol.attempt_frame().ok) << i;
        protocol.accept_frame();
      }
      const StagedOutput out = protocol.output();
      ASSERT_EQ(out.left.size(), 256u);
      for (std::size_t i = 0; i < out.left.size(); ++i) {
        EXPECT_TRUE(same_bits(out.left[i], left[i]) && same_bits(out.right[i], right[i]))
            << int(rate_class) << " " << i;
      }
      protocol.finish();

      Production block = playing(patch, true);
      std::vector<float> staged_left(600, 0.0f), staged_right(600, 0.0f);
      const StagedBlockResult result = block.render_staged_block(staged_left, staged_right);
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(result.frames, 600u);
      for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_TRUE(same_bits(staged_left[i], left[i]) && same_bits(staged_right[i], right[i]))
            << int(rate_class) << " " << i;
      }
    }
  }
}

TEST(StagedFrame, FramesAllocateNothing) {
  for (const ControlPrecision precision : kPrecisions) {
    for (const Variant variant : {Variant::Plain, Variant::Glide, Variant::Timed}) {
      const Built set(rich_patch(2, variant, precision));
      ModularVoice v = set.voice();
      v.start(60, 0.0f, 1.0f);
      RenderWork work;
      test::RealtimeGuard guard;
      for (int i = 0; i < 300; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        if (i == 100) v.start_fading();
        (void)v.render_staged_frame(l, r, work);
      }
      guard.disarm();
      EXPECT_EQ(guard.allocations(), 0u);
      EXPECT_EQ(guard.frees(), 0u);
      EXPECT_FALSE(v.sounds());
    }
  }
}

}  // namespace
}  // namespace tambrelo
