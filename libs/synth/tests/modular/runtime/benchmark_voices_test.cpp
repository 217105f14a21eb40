// The single-purpose voices the benchmarks time against their peers, heard
// through the engine: each must sound, finite, at the key it plays, or its
// figures would time a voice nobody hears.

#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.hpp"
#include "support/program_builder.hpp"

namespace tambrelo {
namespace {

struct BenchVoice {
  const char* name;
  std::function<ModularProgram()> program;
  // Where the held note is read (s): the comb's pluck rings early.
  double from = 0.3;
  double to = 0.5;
};

void PrintTo(const BenchVoice& voice, std::ostream* os) { *os << voice.name; }

const BenchVoice kVoices[] = {
    {"saw_p0", [] { return test::saw_voice_program(0); }},
    {"saw_p1", [] { return test::saw_voice_program(1); }},
    {"saw_p2", [] { return test::saw_voice_program(2); }},
    {"saw_p3", [] { return test::saw_voice_program(3); }},
    {"sync_point", [] { return test::hard_sync_voice_program(0); }},
    {"sync_segment", [] { return test::hard_sync_voice_program(1); }},
    {"unison", [] { return test::unison_voice_program(); }},
    {"svf_x1", [] { return test::reference_filter_voice_program(0, 2.0f); }},
    {"svf_x4", [] { return test::reference_filter_voice_program(2, 2.0f); }},
    {"ladder", [] { return test::ladder_voice_program(); }},
    {"comb_pluck", [] { return test::comb_pluck_program(); }, 0.05, 0.25},
    {"contour", [] { return test::contour_voice_program(); }},
    {"function", [] { return test::function_voice_program(); }},
    {"slew", [] { return test::slew_voice_program(); }},
};

class BenchVoiceSound : public ::testing::TestWithParam<BenchVoice> {};

// Key 57 (220 Hz) held: the held stretch is finite, audible, and carries its
// key's fundamental well above the semitone next to it.
TEST_P(BenchVoiceSound, SoundsAtItsKey) {
  const BenchVoice& voice = GetParam();
  const test::Rendered out = test::render_patch(voice.program(), {{0.0, TrackEvent::note_on(57, 0.0f, 0.8f)}}, 0.6);
  ASSERT_FALSE(out.left.empty());
  for (const std::vector<float>* channel : {&out.left, &out.right}) {
    for (const float x : *channel) ASSERT_TRUE(std::isfinite(x)) << voice.name;
    const std::span<const float> held = test::stretch(*channel, voice.from, voice.to);
    EXPECT_GT(test::rms(held), 1e-3) << voice.name;
    EXPECT_GT(test::db(test::amplitude_at(held, 220.0) / test::amplitude_at(held, 233.08)), 10.0) << voice.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Voices, BenchVoiceSound, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<BenchVoice>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tambrelo
