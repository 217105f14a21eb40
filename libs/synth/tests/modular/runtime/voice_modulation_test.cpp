// Node controls moved by modulation inside whole voices, in both signal
// domains: a constant whose value follows an expression over an LFO's
// output, evaluation by evaluation; the bases back at a note start; twins and
// repeated runs bit for bit; nothing allocated.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "voice_fixture.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::Built;
using test::ProgramBuilder;
using test::steady_amplitude;
using test::wire;

constexpr float kBase = 0.25f;
constexpr std::size_t kLfoSlot = 0;
constexpr std::size_t kConstantSlot = 1;
constexpr std::size_t kConstantRow = 1;

ModulationTerm term(float scale, float offset, std::uint64_t signal = kLfoSlot) {
  return {MappingValue::binary32(scale), MappingValue::binary32(offset), signal};
}

// How the modulated constant is built.
enum class Form : std::uint8_t {
  Binary32,        // a binary32 voice
  Binary64,        // binary64 controls, the compensated sum
  Binary64Native,  // binary64 controls, the double-double sum
  NarrowInWide,    // binary32 controls in a binary64 voice
};

const char* name(Form f) {
  switch (f) {
    case Form::Binary32: return "binary32";
    case Form::Binary64: return "binary64";
    case Form::Binary64Native: return "binary64 native";
    case Form::NarrowInWide: return "binary32 controls in a binary64 voice";
  }
  return "";
}

// A 37 Hz LFO in slot 0; a constant at kBase in slot 1, its value moved by
// `source`; the constant played on both channels.
ModularProgram modulated_constant(Form form, const ModulationExpression& source, std::uint8_t rate_class = 0) {
  const bool wide = form != Form::Binary32;
  ProgramBuilder b(wide ? ControlPrecision::Binary64 : ControlPrecision::Binary32);
  b.node(1, K::Lfo{}).outputs(NodeId{1}, kLfoSlot, 1).value(NodeId{1}, 0, ParameterValue::binary32(37.0f));
  b.node(2, K::Constant{}).outputs(NodeId{2}, kConstantSlot, 1);
  if (form == Form::NarrowInWide) {
    b.laws(NodeId{2}, NodeLaws{}).values(NodeId{2}, ParameterValues{std::vector<float>{kBase}});
  } else {
    b.value(NodeId{2}, 0, ParameterValue::binary32(kBase));
  }
  ModulationPlan plan;
  plan.targets.push_back({0, 0});
  plan.sources.push_back(source);
  plan.native_mapping = form == Form::Binary64Native;
  b.modulation(NodeId{2}, plan);
  b.node(3, K::Output{}).inputs(NodeId{3}, {wire(kConstantSlot), wire(kConstantSlot)}).outputs(NodeId{3}, 2, 2);
  return b.signals(4).oversampling(rate_class).amplitude(steady_amplitude()).build_program().value();
}

// The slot as the voice's nodes last wrote it, in either domain.
double slot(const ModularVoice& v, std::size_t index) {
  return v.carrier ? v.carrier->signals[index] : static_cast<double>(v.signals[index]);
}

ModularVoice started(const Built& set) {
  ModularVoice v = set.voice();
  v.start(60, 0.0f, 1.0f);
  return v;
}

// The constant holds its base plus the expression over the LFO's output of
// the same evaluation, clamped to the value's bounds; controls of binary32
// width round the sum once.
TEST(VoiceModulation, AModulatedControlMovesAsItsExpressionSays) {
  struct Case {
    const char* what;
    ModulationExpression source;
    double (*value)(double lfo);
  };
  const std::vector<Case> cases = {
      {"one term", {term(0.5f, 0.125f)}, [](double x) { return 0.125 + 0.5 * x; }},
      {"a sum",
       {std::vector<ModulationTerm>{term(0.25f, 0.0f), term(0.0f, 0.125f)}},
       [](double x) { return 0.25 * x + 0.125; }},
      {"clamped", {term(1e7f, 0.0f)}, [](double x) { return 1e7 * x; }},
      {"an empty sum", {std::vector<ModulationTerm>{}}, [](double) { return 0.0; }},
  };
  for (const Form form : {Form::Binary32, Form::Binary64, Form::Binary64Native, Form::NarrowInWide}) {
    for (const Case& c : cases) {
      for (const std::uint8_t rate_class : {0, 2}) {
        SCOPED_TRACE(std::string(name(form)) + ", " + c.what + ", rate class " + std::to_string(rate_class));
        const Built set(modulated_constant(form, c.source, rate_class));
        // The LFO runs before the constant reads it.
        ASSERT_EQ(set.program->evaluation_order, (std::vector<std::size_t>{0, 1, 2}));
        ModularVoice v = started(set);
        double lowest = 1.0, highest = -1.0;
        // Beyond one period of the LFO.
        for (int frame = 0; frame < 1400; ++frame) {
          std::array<float, 1> left{}, right{};
          v.render(left, right);
          const double lfo = slot(v, kLfoSlot);
          lowest = std::min(lowest, lfo);
          highest = std::max(highest, lfo);
          const double sum = std::clamp(static_cast<double>(kBase) + c.value(lfo), -1e6, 1e6);
          const bool narrow = form == Form::Binary32 || form == Form::NarrowInWide;
          const double expected = narrow ? static_cast<double>(static_cast<float>(sum)) : sum;
          if (form == Form::Binary64Native) {
            ASSERT_DOUBLE_EQ(slot(v, kConstantSlot), expected) << frame;
          } else {
            ASSERT_EQ(slot(v, kConstantSlot), expected) << frame;
          }
        }
        EXPECT_LT(lowest, -0.9);
        EXPECT_GT(highest, 0.9);
      }
    }
  }
}

// The control a note start leaves: the unmodulated base, in both widths, on
// a voice that was still sounding (so nothing snaps) and after a reset.
TEST(VoiceModulation, ANoteStartWritesTheBasesBack) {
  for (const Form form : {Form::Binary32, Form::Binary64, Form::Binary64Native, Form::NarrowInWide}) {
    SCOPED_TRACE(name(form));
    const Built set(modulated_constant(form, {term(0.5f, 0.125f)}));
    ModularVoice v = started(set);
    std::array<float, 16> left{}, right{};
    v.render(left, right);
    NodeStorage& row = v.nodes[kConstantRow];
    ASSERT_TRUE(row.overlay && row.overlay->pending_bases);
    ASSERT_NE(row.controls.values32[0], kBase);
    ASSERT_TRUE(v.sounds());
    v.start(64, 0.0f, 1.0f);
    EXPECT_FALSE(row.overlay->pending_bases);
    EXPECT_EQ(row.controls.values32[0], kBase);
    if (row.controls.values64) {
      EXPECT_EQ((*row.controls.values64)[0], static_cast<double>(kBase));
    }

    v.render(left, right);
    ASSERT_TRUE(row.overlay->pending_bases);
    v.reset();
    EXPECT_FALSE(row.overlay->pending_bases);
    EXPECT_EQ(row.controls.values32[0], kBase);
  }
}

// Two voices of one program play the same bits, through restarts; a twin
// that takes a voice's state mid-note, overlays with pending bases included,
// plays on with it; none of it allocates.
TEST(VoiceModulation, TwinsAndRepeatedRunsPlayTheSameBitsWithoutAllocating) {
  for (const Form form : {Form::Binary32, Form::Binary64, Form::Binary64Native, Form::NarrowInWide}) {
    SCOPED_TRACE(name(form));
    const Built set(modulated_constant(form, {std::vector<ModulationTerm>{term(0.5f, 0.125f), term(0.25f, 0.0f)}}, 1));
    ModularVoice a = set.voice();
    ModularVoice b = set.voice();
    ModularVoice twin = set.voice();
    std::vector<float> la(256), ra(256), lb(256), rb(256), lt(256), rt(256);
    // What the audio thread does, under the guard.
    std::uint64_t heap = 0;
    const auto audio = [&heap](auto&& f) {
      test::RealtimeGuard guard;
      f();
      guard.disarm();
      heap += guard.allocations() + guard.frees();
    };
    for (int block = 0; block < 6; ++block) {
      audio([&] {
        if (block == 0 || block == 3) {
          a.start(60 + block, 0.0f, 0.8f);
          b.start(60 + block, 0.0f, 0.8f);
          if (block == 3) twin.start(60 + block, 0.0f, 0.8f);
        }
        if (block == 2) {
          EXPECT_FALSE(twin.copy_state_from(a));
        }
      });
      if (block == 2) {
        ASSERT_TRUE(a.nodes[kConstantRow].overlay->pending_bases);
        test::expect_same_state(twin, a);
      }
      std::fill(la.begin(), la.end(), 0.0f);
      std::fill(lb.begin(), lb.end(), 0.0f);
      std::fill(lt.begin(), lt.end(), 0.0f);
      audio([&] {
        a.render(la, ra);
        b.render(lb, rb);
        if (block >= 2) twin.render(lt, rt);
      });
      for (std::size_t i = 0; i < la.size(); ++i) {
        ASSERT_TRUE(same_bits(la[i], lb[i])) << block << " " << i;
        if (block >= 2) {
          ASSERT_TRUE(same_bits(la[i], lt[i])) << block << " " << i;
        }
      }
    }
    EXPECT_EQ(heap, 0u);
  }
}

// Two staged frames store what a two-frame block adds and leave the voice,
// overlays included, as the block leaves it.
TEST(VoiceModulation, StagedFramesAreTheBlockRender) {
  for (const Form form : {Form::Binary32, Form::Binary64, Form::Binary64Native, Form::NarrowInWide}) {
    SCOPED_TRACE(name(form));
    const Built set(modulated_constant(form, {term(0.5f, 0.125f)}, 1));
    ModularVoice staged = started(set);
    ModularVoice block = started(set);
    std::vector<float> warm(300);
    staged.render(warm, warm);
    block.render(warm, warm);
    std::array<float, 2> left{}, right{};
    block.render(left, right);
    RenderWork work;
    for (std::size_t i = 0; i < 2; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      const StagedFrameResult result = staged.render_staged_frame(l, r, work);
      ASSERT_TRUE(result && result->rendered == 1);
      EXPECT_TRUE(same_bits(l, left[i]) && same_bits(r, right[i])) << i;
    }
    test::expect_same_state(staged, block);
  }
}

// Plans of scattered targets and a run sharing an offset table, in both
// domains: a voice's storage holds exactly what its plan counts.
TEST(VoiceModulation, AModulatedVoiceAllocatesExactlyItsPlan) {
  for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
    ProgramBuilder b(precision);
    b.node(1, K::Lfo{}).outputs(NodeId{1}, kLfoSlot, 1);
    b.node(2, K::Mixer{}).inputs(NodeId{2}, {wire(0), wire(0), wire(0), wire(0)}).outputs(NodeId{2}, 1, 1);
    ModulationPlan plan;
    plan.targets.push_back({3, 1});
    plan.dense_runs.push_back({{0, 0, 1}, 0});
    plan.sources.push_back({term(0.5f, 0.0f)});
    plan.sources.push_back({std::vector<ModulationTerm>{term(0.25f, 0.0f), term(0.25f, 0.5f)}});
    b.modulation(NodeId{2}, plan);
    b.node(3, K::Output{}).inputs(NodeId{3}, {wire(1), wire(1)}).outputs(NodeId{3}, 2, 2);
    const Built set(b.signals(4).build_program().value(), 3);
    test::RealtimeGuard guard;
    {
      const std::vector<ModularVoice> voices = build_modular_voices(3, set.program, *set.resources, set.plan);
      guard.disarm();
      const EffectiveOverlay& overlay = *voices[0].nodes[1].overlay;
      ASSERT_TRUE(overlay.offsets.has_value());
      EXPECT_EQ(overlay.offsets->size(), 2u);
      EXPECT_EQ(overlay.bounds.size(), 4u);
    }
    EXPECT_EQ(guard.bytes(), set.plan.voice.bytes * 3 + sizeof(ModularVoice) * 3);
    EXPECT_EQ(guard.allocations(), set.plan.voice.allocations * 3 + 1);
  }
}

// A twin with an overlay missing, or of another domain, is not a twin.
TEST(VoiceModulationDeathTest, TwinsCarryTheSameOverlays) {
  const Built set(modulated_constant(Form::Binary64, {term(0.5f, 0.125f)}));
  ModularVoice source = started(set);
  ModularVoice missing = set.voice();
  missing.nodes[kConstantRow].overlay.reset();
  EXPECT_DEATH(static_cast<void>(missing.copy_state_from(source)), "checkpoint construction shape");
  ModularVoice narrow = set.voice();
  narrow.nodes[kConstantRow].overlay->wide_bases.reset();
  EXPECT_DEATH(static_cast<void>(narrow.copy_state_from(source)), "checkpoint modulation parameter domain");
}

}  // namespace
}  // namespace tambrelo
