// The spectral morph node on three hand-made frames of four partials: the
// frame a scan position reads, the interpolation between two frames in
// polar and Cartesian form, the restart of the phases on the tick after a
// note start, and the stop on a frame too short for the partials.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kHz = 100.0f;

// Frame f, partial k: ratio k + 1 + 0.1 f, magnitude 1 / (k + 1 + f), phase
// 0.1 (f + k), and a phase step of 1.1 cycles (unwrapped), so the step and a
// blend of the stored phases differ.
SpectralBank three_frames(std::size_t short_frame_partials = 4) {
  SpectralBank bank;
  for (std::size_t f = 0; f < 3; ++f) {
    std::vector<SpectralPartial> frame;
    const std::size_t partials = f == 2 ? short_frame_partials : 4;
    for (std::size_t k = 0; k < partials; ++k) {
      SpectralPartial p;
      p.ratio = static_cast<float>(static_cast<double>(k) + 1.0 + 0.1 * static_cast<double>(f));
      p.magnitude = 1.0f / static_cast<float>(k + 1 + f);
      p.phase = 0.1 * static_cast<double>(f + k);
      p.phase_f32 = static_cast<float>(p.phase);
      p.phase_step = 1.1;
      p.x = 0.5 / static_cast<double>(k + 1 + f);
      p.y = -0.25 * static_cast<double>(f + 1);
      frame.push_back(p);
    }
    bank.frames.push_back(std::move(frame));
  }
  return bank;
}

std::vector<float> controls(float scan_start, float start_phase = 0.0f) {
  std::vector<float> c;
  for (const ParameterDescriptor& row : parameter_descriptors(NodeKind::SpectralMorph{4})) {
    c.push_back(row.default_value);
  }
  c[5] = start_phase;
  c[9] = scan_start;  // with morph 0 the scan position is the scan start
  return c;
}

SpectralMorphNode node_of(MorphInterpolation law, const std::vector<float>& c, SpectralBank bank = three_frames()) {
  return SpectralMorphNode(4, c, static_cast<float>(kRate), true,
                           SharedBlock<SpectralBank>(std::make_shared<const SpectralBank>(std::move(bank))), law);
}

// What the node should give: frames i and i + 1 at `frac`, phases from 0.
struct Expected {
  const SpectralBank& bank;
  std::size_t i;
  double frac;
  MorphInterpolation law;

  std::vector<double> samples(std::size_t n) const {
    const auto& a = bank.frames[i];
    const auto& b = bank.frames[std::min<std::size_t>(i + 1, 2)];
    std::vector<double> out(n, 0.0);
    for (std::size_t k = 0; k < 4; ++k) {
      const double ratio = a[k].ratio * (1.0 - frac) + b[k].ratio * frac;
      const double magnitude = a[k].magnitude * (1.0 - frac) + b[k].magnitude * frac;
      const double phase = frac == 0.0 ? a[k].phase_f32 : a[k].phase + frac * a[k].phase_step;
      const double x = a[k].x * (1.0 - frac) + b[k].x * frac;
      const double y = a[k].y * (1.0 - frac) + b[k].y * frac;
      for (std::size_t t = 0; t < n; ++t) {
        const double p = std::fmod(static_cast<double>(t) * kHz * ratio / kRate, 1.0);
        if (law == MorphInterpolation::Polar) {
          out[t] += magnitude * std::sin(kTwoPi * (p + phase));
        } else {
          out[t] += x * std::sin(kTwoPi * p) + y * std::cos(kTwoPi * p);
        }
      }
    }
    return out;
  }
};

std::vector<float> run(SpectralMorphNode& node, const std::vector<float>& c, std::size_t n) {
  const std::vector<float> inputs = {kHz, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<float> out;
  for (std::size_t t = 0; t < n; ++t) out.push_back(node.tick(inputs, c, t == 0));
  return out;
}

TEST(SpectralMorphNode, ScanPositionsReadFramesAndTheirMidpoints) {
  const SpectralBank bank = three_frames();
  const struct {
    const char* what;
    float scan;
    std::size_t frame;
    double frac;
  } cases[] = {
      {"scan 0.5 reads frame 1 exactly", 0.5f, 1, 0.0},
      {"scan 0.75 lies half-way between frames 1 and 2", 0.75f, 1, 0.5},
      {"scan 0 reads frame 0", 0.0f, 0, 0.0},
      {"scan 0.25 lies half-way between frames 0 and 1", 0.25f, 0, 0.5},
  };
  for (const MorphInterpolation law : {MorphInterpolation::Polar, MorphInterpolation::Cartesian}) {
    for (const auto& c : cases) {
      const std::vector<float> values = controls(c.scan);
      SpectralMorphNode node = node_of(law, values);
      const std::vector<float> got = run(node, values, 400);
      const std::vector<double> want = Expected{bank, c.frame, c.frac, law}.samples(400);
      for (std::size_t t = 0; t < got.size(); ++t) {
        ASSERT_NEAR(got[t], want[t], 2e-6)
            << c.what << (law == MorphInterpolation::Polar ? " polar" : " cartesian") << " sample " << t;
      }
    }
  }
}

TEST(SpectralMorphNode, PolarPhaseFollowsTheStepNotABlend) {
  const SpectralBank bank = three_frames();
  const std::vector<float> values = controls(0.75f);
  SpectralMorphNode node = node_of(MorphInterpolation::Polar, values);
  const std::vector<float> got = run(node, values, 1);
  // Partial k: frame 1's phase 0.1 (1 + k) plus half a step of 1.1 cycles.
  double by_step = 0.0;
  double blended = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const double magnitude = 0.5 * (bank.frames[1][k].magnitude + bank.frames[2][k].magnitude);
    by_step += magnitude * std::sin(kTwoPi * (bank.frames[1][k].phase + 0.55));
    blended += magnitude * std::sin(kTwoPi * 0.5 * (bank.frames[1][k].phase + bank.frames[2][k].phase));
  }
  EXPECT_NEAR(got[0], by_step, 1e-6);
  EXPECT_GT(std::abs(by_step - blended), 0.1);
}

TEST(SpectralMorphNode, APendingRestartTakesTheInterpolatedRatiosOnTheNextTick) {
  const SpectralBank bank = three_frames();
  std::vector<float> values = controls(0.75f, 0.25f);
  SpectralMorphNode node = node_of(MorphInterpolation::Polar, values);
  for (PartialState& s : node.partials.states) s.phase = 0.9;
  EXPECT_EQ(node.restart_pending, 1u);
  run(node, values, 1);
  EXPECT_EQ(node.restart_pending, 0u);
  for (std::size_t k = 0; k < 4; ++k) {
    const double ratio = 0.5 * (static_cast<double>(bank.frames[1][k].ratio) + bank.frames[2][k].ratio);
    const double start = std::fmod(ratio * 0.25, 1.0);
    EXPECT_NEAR(node.partials.states[k].phase, std::fmod(start + kHz * ratio / kRate, 1.0), 1e-15) << k;
  }
  // A later restart waits for the next tick again.
  node.restart_phases(values);
  EXPECT_EQ(node.restart_pending, 1u);
}

TEST(SpectralMorphNodeDeathTest, AFrameShorterThanThePartialsStops) {
  const std::vector<float> values = controls(1.0f);
  SpectralMorphNode node = node_of(MorphInterpolation::Polar, values, three_frames(3));
  EXPECT_DEATH(run(node, values, 1), "compiled spectral bank matches partial controls");
}

}  // namespace
}  // namespace tambrelo
