// The wavetable node on the Moment20 law through the checked dispatch: its
// early errors leave the source unmoved, the sample's work reaches the render
// work, and the output follows the point law at low pitch with less alias
// energy at high pitch.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "support/fp_state_guard.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/synth/modular/nodes/moment_source.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using E = reconstruction::PhaseReconstructionError;

// One Moment20 wavetable on the two-frame table, its resources prepared at
// `resource_rate` and its storage built at `voice_rate`.
ModularProgram moment_program() {
  NodeLaws laws;
  laws.source_law = SourceLaw::Moment20;
  ModularProgram p;
  p.nodes = {test::node_of(K::Wavetable{WavetableId{0}}, ControlPrecision::Binary32, laws)};
  // Id 0 picks the first entry, so the level count and the asset of the same table stand first in
  // their lists.
  p.wavetables = {test::two_frame_wavetable().geometry.level_count};
  p.wavetable_assets = {test::two_frame_wavetable()};
  p.output_layout.shared_kernel = true;
  return p;
}

// Takes one wavetable node through its set-up in order: program, resource plan, prepared
// resources, storage plan, storage. The last two members are optionals because they can only be
// built in the constructor body, once the steps before them have run.
struct MomentRig {
  SharedBlock<ModularProgram> program{std::make_shared<const ModularProgram>(moment_program())};
  std::optional<PreparedResources> resources;
  std::optional<NodeStorage> storage;

  explicit MomentRig(float voice_rate = 48000.0f, float resource_rate = 48000.0f,
                     std::optional<test::FpOverride> preparing_under = std::nullopt) {
    std::unique_ptr<test::FpStateGuard> guard;
    // The override covers planning and preparing alone. It is lifted before the storage is built,
    // so a later error stems from the bank and not from the arithmetic the tick runs in.
    if (preparing_under) guard = std::make_unique<test::FpStateGuard>(*preparing_under);
    auto plan = plan_program_resources(program, resource_rate, program->initial_macro_values());
    EXPECT_TRUE(plan.has_value());
    resources.emplace(prepare_program_resources(*plan, resource_shape(*program), std::nullopt));
    guard.reset();
    const ProgramNode& node = program->nodes.front();
    const auto row = plan_node_storage(node, voice_rate, ControlPrecision::Binary32);
    EXPECT_TRUE(row.has_value());
    storage.emplace(
        build_node_storage(node, voice_rate, 1, node.values, node_resources(*program, *resources, 0), *row));
  }

  MomentSource& source() { return storage->state.boxed_as<MomentWavetableNode>().source; }

  // Inputs: 0 frequency, 3 phase modulation, 4 position offset; controls
  // 3 level, 4 position.
  tl::expected<void, SourceRenderError> tick(float hz, float position, float& out, RenderWork& work,
                                             float rate = 48000.0f) {
    std::vector<float> inputs = {hz, 0.0f, 0.0f, 0.0f, 0.0f};
    storage->controls.values32[3] = 0.8f;
    storage->controls.values32[4] = position;
    std::array<float, 1> taps{};
    auto result = tick_node_binary32(*storage, inputs, false, test::signals32(), false, rate, taps, work);
    out = taps[0];
    return result;
  }
};

// The source's running state, as bytes.
std::vector<unsigned char> bytes_of(MomentSource& s) {
  // Comparing bytes is stricter than comparing floats: a 0 that turned into -0 counts as a change,
  // and an unchanged NaN does not.
  std::vector<unsigned char> b(sizeof(ReconstructedHistory) + sizeof(reconstruction::MomentPathState));
  std::memcpy(b.data(), &s.history(), sizeof(ReconstructedHistory));
  std::memcpy(b.data() + sizeof(ReconstructedHistory), &s.path(), sizeof(reconstruction::MomentPathState));
  return b;
}

TEST(MomentWavetable, ALookupRateNotThirtyTwoTimesTheVoiceRateFailsEverySample) {
  MomentRig rig(44100.0f, 48000.0f);
  const std::vector<unsigned char> before = bytes_of(rig.source());
  // Three samples show that the error is not used up by the first report. A new RenderWork each
  // time keeps the record count at exactly 1.
  for (int n = 0; n < 3; ++n) {
    RenderWork work;
    float out = 0.0f;
    const auto result = rig.tick(440.0f, 0.0f, out, work, 44100.0f);
    ASSERT_FALSE(result.has_value());
    const auto* phase = std::get_if<SourceRenderError::Phase>(&result.error().value);
    ASSERT_NE(phase, nullptr);
    const auto* mismatch = std::get_if<E::LookupRateMismatch>(&phase->error.value);
    ASSERT_NE(mismatch, nullptr);
    // The voice rate sets what is expected, 32 * 44100 = 1411200, and the bank's own rate gives
    // the actual 32 * 48000 = 1536000.
    EXPECT_EQ(mismatch->expected, 32.0 * 44100.0);
    EXPECT_EQ(mismatch->actual, 32.0 * 48000.0);
    // An empty record was added.
    EXPECT_EQ(work.counters[0], 1u);
    for (std::size_t i = 1; i < work.counters.size(); ++i) EXPECT_EQ(work.counters[i], 0u);
  }
  EXPECT_EQ(bytes_of(rig.source()), before);
}

TEST(MomentWavetable, AnOffDefaultArithmeticStateRefusesTheSampleUnchanged) {
  MomentRig rig;
  float out = 0.0f;
  RenderWork warm;
  // Warming up first gives the source a running history to compare. The records go to their own
  // RenderWork, so the later counts start from 0.
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(rig.tick(440.0f, 0.5f, out, warm).has_value());
  for (const test::FpOverride mode :
       {test::FpOverride::FlushToZero, test::FpOverride::DenormalsAreZero, test::FpOverride::RoundTowardZero}) {
    const std::vector<unsigned char> before = bytes_of(rig.source());
    RenderWork work;
    // result lives outside the block so that the guard covers the tick alone and the checks run in
    // the default arithmetic again.
    tl::expected<void, SourceRenderError> result;
    {
      test::FpStateGuard guard(mode);
      result = rig.tick(440.0f, 0.5f, out, work);
    }
    ASSERT_FALSE(result.has_value());
    const auto* phase = std::get_if<SourceRenderError::Phase>(&result.error().value);
    ASSERT_NE(phase, nullptr);
    EXPECT_TRUE(std::holds_alternative<E::UnsupportedArithmetic>(phase->error.value));
    EXPECT_EQ(work.counters[0], 1u);
    EXPECT_EQ(bytes_of(rig.source()), before);
  }
}

TEST(MomentWavetable, ARefusedBankReportsItsPreparationCode) {
  // Construction goes through although the bank was refused: the failure travels with the
  // resources and comes out at the tick. It arrives as the WavetablePreparation alternative, which
  // tells it from the Phase error of a bad arithmetic state at render time.
  MomentRig rig(48000.0f, 48000.0f, test::FpOverride::FlushToZero);
  RenderWork work;
  float out = 0.0f;
  const auto result = rig.tick(440.0f, 0.0f, out, work);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (SourceRenderError{SourceRenderError::WavetablePreparation{
                                reconstruction::WavetablePreparationFailure::UnsupportedArithmetic}}));
}

TEST(MomentWavetable, TheUncheckedDispatchRefusesTheMomentLaw) {
  MomentRig rig;
  std::vector<float> inputs(5, 0.0f);
  std::array<float, 1> taps{};
  // This call takes no RenderWork and, for a node on this law, must stop the process instead of
  // producing a sample.
  EXPECT_DEATH(tick_node_binary32_unchecked(*rig.storage, inputs, false, test::signals32(), false, 48000.0f, taps),
               "Moment20 uses checked graph rendering");
}

// Against the point law over the same bank: close at a low pitch (the moment
// source runs late by nine samples plus its decimator, so the levels are
// compared), and far less alias energy at a high one.
TEST(MomentWavetable, TheMomentLawFollowsThePointLawAndAliasesLess) {
  constexpr std::size_t kN = 4096;
  const auto render = [&](bool moment, float hz, float position) {
    MomentRig rig;
    WavetableSourceNode point = WavetableSourceNode::make(*test::two_frame_wavetable().bank, 0.0f);
    std::vector<double> out;
    RenderWork work;
    // The first 256 samples are run but dropped, which takes the start-up and the moment source's
    // delay out of the measured window.
    for (std::size_t n = 0; n < kN + 256; ++n) {
      float y = 0.0f;
      if (moment) {
        const auto ticked = rig.tick(hz, position, y, work);
        EXPECT_TRUE(ticked.has_value()) << n;
      } else {
        // Controls 3 and 4 repeat the level and position that the rig writes, so the two renders
        // differ in the law and not in loudness.
        y = point.tick(std::vector<float>{hz, 0.0f, 0.0f, 0.0f, 0.0f},
                       std::vector<float>{1.0f, 0.0f, 0.0f, 0.8f, position, 0.0f, 0.0f, 1.0f}, 48000.0f);
      }
      if (n >= 256) out.push_back(y);
    }
    if (moment) {
      // Every sample's record reached the render work.
      EXPECT_EQ(work.counters[0], kN + 256);
      EXPECT_GT(work.counters[1] + work.counters[2] + work.counters[3], 0u);
    }
    return out;
  };
  const auto rms = [](const std::vector<double>& x) {
    double sum = 0.0;
    for (const double v : x) sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
  };
  // A low saw, ten whole periods: the same level.
  const auto low = static_cast<float>(48000.0 * 10 / kN);
  // The pitch is 48000 * 10 / 4096 = 117.1875 Hz. With whole periods in the window the RMS does
  // not depend on where the window starts, so the delay needs no correction.
  const double low_point = rms(render(false, low, 1.0f));
  const double low_moment = rms(render(true, low, 1.0f));
  std::printf("117 Hz saw RMS: point %.5f, moment %.5f\n", low_point, low_moment);
  EXPECT_NEAR(low_moment / low_point, 1.0, 0.01);
  // A high saw, coherent at bin 300 of 4096 (3515.6 Hz).
  const auto hz = static_cast<float>(48000.0 * 300 / kN);
  // The harmonics lie on multiples of bin 300, up to the sixth at 1800. The seventh, at 2100,
  // passes the Nyquist bin 2048 and folds to 4096 - 2100 = 1996, which is no multiple of 300, so
  // its alias lands away from the harmonics.
  const double point_figure = test::tone_figure(render(false, hz, 1.0f), 300);
  const double moment_figure = test::tone_figure(render(true, hz, 1.0f), 300);
  std::printf("3516 Hz saw, off-harmonic level below the fundamental: point %.1f dB, moment %.1f dB\n", point_figure,
              moment_figure);
  // The figure counts dB below the fundamental, so the larger one is the cleaner; the test asks
  // for the order and sets no margin.
  EXPECT_GT(moment_figure, point_figure);
}

}  // namespace
}  // namespace tambrelo
