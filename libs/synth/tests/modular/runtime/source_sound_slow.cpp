// The sources' heavy sounds: the Moment20 sweep and the staged zoo through
// the engine's staged pass, each written as a WAV file into the build tree.

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "source_sounds.hpp"
#include "support/program_builder.hpp"

namespace tambrelo {
namespace {

using test::Rendered;
using test::stretch;

// The same sweep on the Moment20 law, which the engine plays through its
// staged pass.
TEST(WavetableSounds, ASweepFromSineToSawOnTheMomentLaw) {
  test::hear_sweep(SourceLaw::Moment20, "wavetable-sweep-moment-law", "moment law");
}

// The staged zoo, every built kind with a Moment20 wavetable among them,
// plays a chord through the engine's staged pass at each rate class.
TEST(WavetableSounds, TheStagedZooPlaysThroughTheEngine) {
  for (const std::uint8_t rate_class : {0, 1}) {
    const Rendered out = test::render_patch(test::staged_zoo_program(rate_class),
                                            {{0.0, TrackEvent::note_on(57, 0.0f, 0.8f)},
                                             {0.0, TrackEvent::note_on(64, 0.0f, 0.6f)},
                                             {0.6, TrackEvent::note_off(57)},
                                             {0.6, TrackEvent::note_off(64)}},
                                            1.0);
    test::write_sound("staged-zoo-rate-class-" + std::to_string(rate_class), out);
    for (const float v : out.left) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(test::rms(stretch(out.left, 0.1, 0.5)), 0.01) << int(rate_class);
  }
}

}  // namespace
}  // namespace tambrelo
