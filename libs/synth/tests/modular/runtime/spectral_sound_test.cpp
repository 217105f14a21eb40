// Noise and partial patches heard through the engine: pink and physical
// noise, a noise snare, an additive organ chord and a spectral morph sweep.
// Each sound is also written as a WAV file into the build tree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../welch_slope.hpp"
#include "engine_sound.hpp"
#include "support/program_builder.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::by_default;
using test::db;
using test::heard;
using test::hold;
using test::place;
using test::ProgramBuilder;
using test::Rendered;
using test::rms;
using test::stretch;
using test::TimedNote;
using test::wire;

// `slot` on both channels under a flat amplitude envelope.
ModularProgram played(ProgramBuilder& b, std::size_t slot, std::size_t first) {
  return test::played(b, slot, first, {0.5f, 1.0f, 1.0f, 30.0f, 0.0f, 0.4f});
}

const InputSlot kPitch = by_default(InputDefault::VoicePitch);
const InputSlot kGate = by_default(InputDefault::Gate);
const InputSlot kOne = by_default(InputDefault::One);

// Pink (bilinear, 8 sections) and brown-ish physical noise (16 sections at
// -6 dB/oct), each held for three seconds.
TEST(SpectralSounds, PinkAndPhysicalNoise) {
  const struct {
    const char* name;
    NodeKind kind;
    float slope;
  } cases[] = {
      {"pink-noise", K::ColoredNoise{8}, -3.0103f},
      {"physical-noise", K::PhysicalNoise{16}, -6.0f},
  };
  for (const auto& c : cases) {
    ProgramBuilder b;
    place(b, 1, c.kind, {{}, {}, {}, {}, {}, kOne}, 0, {{0, 0.3f}, {1, c.slope}});
    const Rendered out = heard(c.name, played(b, 0, 3), hold(60, 0.0, 3.0), 3.2, 1.0f);
    EXPECT_NEAR(test::welch_spectrum(stretch(out.left, 0.1, 2.9), test::kSoundRate, 4096).slope(100.0, 8000.0), c.slope,
                0.4)
        << c.name;
  }
}

// Noise through a contour: 1 ms attack, 120 ms curved decay to 0, struck four
// times.
TEST(SpectralSounds, ANoiseSnare) {
  ProgramBuilder b;
  place(b, 1, K::ColoredNoise{8}, {{}, {}, {}, {}, {}, kOne}, 0, {{0, 0.8f}, {1, -1.5f}, {6, 1.0f}});
  place(b, 2, K::ContourEnvelope{}, {kGate}, 3, {{1, 1.0f}, {3, 120.0f}, {4, 0.0f}, {5, 60.0f}, {7, -3.0f}, {9, 1.0f}});
  place(b, 3, K::Vca{}, {wire(1), wire(3)}, 4, {{0, 1.0f}});
  std::vector<TimedNote> events;
  for (int hit = 0; hit < 4; ++hit) {
    for (const TimedNote& n : hold(50, 0.5 * hit, 0.5 * hit + 0.2)) events.push_back(n);
  }
  const Rendered out = heard("noise-snare", played(b, 4, 5), events, 2.2, 1.0f);
  for (int hit = 0; hit < 4; ++hit) {
    const double start = 0.5 * hit;
    const double strike = rms(stretch(out.left, start + 0.002, start + 0.012));
    EXPECT_GT(strike, 0.05) << hit;
    EXPECT_LT(rms(stretch(out.left, start + 0.25, start + 0.45)), 1e-3 * strike) << hit;
  }
}

}  // namespace
}  // namespace tambrelo
