// Modulation heard through the engine: the simple patch with a 4 Hz LFO
// sweeping its filter's cutoff and its output gain, in binary32 and in
// binary64 (compensated and double-double sums). Each sound is also written
// as a WAV file into the build tree.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/simple_patch.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::rms;
using test::stretch;

constexpr std::size_t kLfoSlot = 6;

ModulationPlan follows_lfo(std::uint64_t parameter, float depth, bool native) {
  ModulationPlan plan;
  plan.targets.push_back({parameter, 0});
  plan.sources.push_back({ModulationTerm{MappingValue::binary32(depth), MappingValue::binary32(0.0f), kLfoSlot}});
  plan.native_mapping = native;
  return plan;
}

// The simple patch with an LFO in slot 6; when `modulated`, the LFO moves the
// cutoff by +-1500 Hz and the output gain by +-0.5.
ModularProgram tremolo_patch(ControlPrecision precision, bool modulated, bool native = false) {
  test::ProgramBuilder b = test::simple_patch_builder(0, precision);
  b.node(6, K::Lfo{}).outputs(NodeId{6}, kLfoSlot, 1).value(NodeId{6}, 0, ParameterValue::binary32(4.0f));
  b.signals(7);
  if (modulated) {
    b.modulation(NodeId{4}, follows_lfo(0, 1500.0f, native));
    b.modulation(NodeId{5}, follows_lfo(0, 0.5f, native));
  }
  return b.build_program().value();
}

// The level of the swept sound against the plain one over 20 ms around `t`.
double level_ratio(const test::Rendered& swept, const test::Rendered& plain, double t) {
  return rms(stretch(swept.left, t - 0.01, t + 0.01)) / rms(stretch(plain.left, t - 0.01, t + 0.01));
}

TEST(ModulationSounds, AnLfoSweepsTheFilterAndTheLevel) {
  struct Case {
    const char* name;
    ControlPrecision precision;
    bool native;
  };
  for (const Case& c : {Case{"modulated-simple-patch", ControlPrecision::Binary32, false},
                        Case{"modulated-simple-patch-binary64", ControlPrecision::Binary64, false},
                        Case{"modulated-simple-patch-binary64-native", ControlPrecision::Binary64, true}}) {
    SCOPED_TRACE(c.name);
    const std::vector<test::TimedNote> events = {{0.0, TrackEvent::note_on(57, 0.0f, 1.0f)},
                                                 {1.4, TrackEvent::note_off(57)}};
    const test::Rendered plain = test::render_patch(tremolo_patch(c.precision, false), events, 1.8);
    const test::Rendered swept = test::render_patch(tremolo_patch(c.precision, true, c.native), events, 1.8);
    test::write_sound(c.name, swept);
    ASSERT_TRUE(test::all_finite(swept.left) && test::all_finite(swept.right));
    EXPECT_EQ(swept.left, swept.right);
    // The LFO's crests (t = 1/16 + k/4 s) raise the gain to 1.5 and the
    // cutoff to 3500 Hz; its troughs lower them to 0.5 and 500 Hz.
    for (int k = 1; k < 5; ++k) {
      const double crest = 0.0625 + 0.25 * k;
      EXPECT_GT(level_ratio(swept, plain, crest), 1.3) << crest;
      EXPECT_LT(level_ratio(swept, plain, crest + 0.125), 0.5) << crest + 0.125;
    }
    // The release still ends the note.
    EXPECT_LT(rms(stretch(swept.left, 1.75, 1.8)), 0.05 * rms(stretch(swept.left, 0.3, 1.3)));
  }
}

}  // namespace
}  // namespace tambrelo
