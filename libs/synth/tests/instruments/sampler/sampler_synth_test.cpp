/*
 * Drives SamplerSynth through notes, events and rendered frames, and compares the result with
 * hand-worked values, with the source sample or with a second synth. The samples are made in
 * memory by small builders, so the expected output can be computed from the same data the voices
 * read. Tests that look inside a voice through pool().voice(n) rely on notes taking the voices of
 * an empty pool in order, the first note on voice 0. The last tests run the same synth at several
 * SIMD tiers, where output and voice state must equal the scalar form and playing must not touch
 * the heap.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

// The rate of every synth below; a 48000 Hz sample at its root key therefore moves on exactly one
// frame per output frame.
constexpr float kRate = 48000.0f;

// A stereo sine of `hz` at `rate`, `frames` long; the right channel at half
// the level.
std::shared_ptr<const SamplerSample> sine(double hz, std::uint32_t rate, std::size_t frames) {
  auto s = std::make_shared<SamplerSample>();
  s->sample_rate = rate;
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase is worked out in double and narrowed only at the end, so long samples keep an
    // exact pitch. The left channel peaks at 0.5, the right at 0.25.
    const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    s->left.push_back(v);
    s->right.push_back(0.5f * v);
  }
  return s;
}

// Frames of xorshift noise in -1..1 on both channels.
std::shared_ptr<const SamplerSample> noise(std::uint32_t rate, std::size_t frames) {
  auto s = std::make_shared<SamplerSample>();
  s->sample_rate = rate;
  // Xorshift needs a seed other than zero, since zero would stay zero for ever. The fixed seed
  // gives the same noise on every run.
  std::uint32_t x = 0x12345678u;
  for (std::size_t i = 0; i < frames; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Dividing by 2^31 maps the 32-bit range to 0..2, and the subtraction centres it: 0x80000000
    // becomes 0. The right channel is the negated left, so a read from the wrong channel shows as
    // a wrong sign.
    const float v = static_cast<float>(x) / 2147483648.0f - 1.0f;
    s->left.push_back(v);
    s->right.push_back(-v);
  }
  return s;
}

// Everything else keeps the defaults of SamplerSpec; the test of whole-number increments counts on
// this when it builds its reference envelope from SamplerSpec{}.
SamplerSpec rooted(std::uint8_t root, bool looping = false) {
  SamplerSpec s;
  s.root_key = root;
  s.looping = looping;
  return s;
}

TEST(SamplerSpec, LoopPointsFitTheSample) {
  struct Case {
    std::uint32_t start, end;
    std::size_t frames;
    std::uint32_t kept_start, kept_end;
  };
  // A loop survives if it ends within the sample and is longer than 8 frames: 100..109 stays,
  // 100..108 becomes the whole sample. Reversed points would give a huge length in unsigned
  // arithmetic, and 0xFFFFFFF8 plus 8 wraps to 0 in 32 bits, so both must be caught.
  const Case cases[] = {
      {100, 200, 1000, 100, 200},
      {100, 108, 1000, 0, 1000},
      {100, 109, 1000, 100, 109},
      {0, 1000, 1000, 0, 1000},
      {0, 1001, 1000, 0, 1000},
      {500, 400, 1000, 0, 1000},
      {0xFFFFFFF8u, 0xFFFFFFFFu, 1000, 0, 1000},
      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SamplerSample sample;
    // Only the left channel is filled: the frame count that bounds the loop is the left channel's.
    sample.left.assign(c.frames, 0.0f);
    SamplerSpec spec;
    spec.loop_start = c.start;
    spec.loop_end = c.end;
    const SamplerSpec out = SamplerSpec::sanitize(spec, sample);
    EXPECT_EQ(out.loop_start, c.kept_start) << c.start << ".." << c.end;
    EXPECT_EQ(out.loop_end, c.kept_end) << c.start << ".." << c.end;
  }
  // Out-of-range numbers go to the nearest limit, but NaN passes through an ordinary clamp, so the
  // gain has to fall back to 1 by a separate check.
  SamplerSpec wild;
  wild.tune_cents = 500.0f;
  wild.gain = std::numeric_limits<float>::quiet_NaN();
  wild.root_key = 200;
  wild.envelope.attack_ms = 0.0f;
  const SamplerSpec out = SamplerSpec::sanitize(wild, SamplerSample{});
  EXPECT_EQ(out.tune_cents, 100.0f);
  EXPECT_EQ(out.gain, 1.0f);
  EXPECT_EQ(out.root_key, 127);
  EXPECT_EQ(out.envelope, wild.envelope.sanitized());
}

TEST(SamplerSynth, IncrementFollowsKeyTuneAndTheSamplesRate) {
  struct Case {
    std::uint32_t sample_rate;
    float tune_cents;
    std::uint8_t key;
    double increment;
  };
  // The increment is 2^((key - root + cents / 100) / 12) times sample rate over synth rate. For
  // the last case that is 2^(11/12) * 2, the same as 4 * 2^(-1/12).
  const Case cases[] = {
      {48000, 0.0f, 60, 1.0},
      {48000, 0.0f, 72, 2.0},
      {48000, 0.0f, 48, 0.5},
      {44100, 0.0f, 60, 0.91875},
      {48000, 100.0f, 60, std::exp2(1.0 / 12.0)},
      {48000, 100.0f, 67, std::exp2(8.0 / 12.0)},
      {96000, -100.0f, 72, 4.0 * std::exp2(-1.0 / 12.0)},
  };
  for (const Case& c : cases) {
    SamplerSpec spec = rooted(60);
    spec.tune_cents = c.tune_cents;
    SamplerSynth synth(kRate, 2, sine(440.0, c.sample_rate, 4800), spec);
    synth.note_on(c.key, 0.0f, 1.0f);
    // The tolerance of one part in 10^12 is far below float precision, so the increment has to be
    // computed and kept in double.
    EXPECT_NEAR(synth.pool().voice(0).increment(), c.increment, 1e-12 * c.increment)
        << c.sample_rate << " " << c.tune_cents << " " << int(c.key);
  }
  SamplerSynth synth(kRate, 1, sine(440.0, 44100, 4800), rooted(60));
  // A voice that has not played yet already holds the increment of the root key, here 0.91875.
  EXPECT_EQ(synth.pool().voice(0).increment(), 44100.0 / 48000.0);
  synth.note_on(60, 0.0f, 0.5f);
  // Velocity acts as its square: 0.5 * 0.5 = 0.25.
  EXPECT_EQ(synth.pool().voice(0).velocity_gain(), 0.25f);
}

// At increments of 1 and 2 each read lands on a frame, so interpolation must return that frame
// unchanged and only the envelope scales it. That allows exact comparison.
TEST(SamplerSynth, WholeNumberIncrementsReadTheSamplesOwnValues) {
  const auto sample = noise(48000, 8000);
  for (const std::uint8_t key : {60, 72}) {
    SamplerSynth synth(kRate, 1, sample, rooted(60));
    synth.note_on(key, 0.0f, 1.0f);
    const auto out = render_frames(synth, 3000);
    // A reference envelope with the same settings runs beside the output, started once and ticked
    // once per frame; an extra or missing tick would shift every later level.
    LegacyAdsr envelope(kRate, SamplerSpec{}.envelope);
    envelope.start();
    // Key 72 is an octave above the root and reads every second frame. Its last read is frame 5998
    // of 8000, so the end of the sample plays no part.
    const std::size_t step = key == 72 ? 2 : 1;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
      const float level = std::clamp(envelope.tick(), 0.0f, 1.0f);
      ASSERT_EQ(out.left[i], sample->left[step * i] * level) << int(key) << " " << i;
      ASSERT_EQ(out.right[i], sample->right[step * i] * level) << int(key) << " " << i;
    }
  }
}

TEST(SamplerSynth, AOneShotEndsSilentAndStaysCountedThroughTheRelease) {
  SamplerSynth synth(kRate, 2, noise(48000, 1000), rooted(60));
  synth.note_on(60, 0.0f, 1.0f);
  // At increment 1 the sample's last frame, 999, comes out as frame 999, which leaves 200 frames
  // past the end.
  const auto out = render_frames(synth, 1200);
  EXPECT_NE(out.left[999], 0.0f);
  for (std::size_t i = 1000; i < 1200; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
  const SamplerVoice& voice = synth.pool().voice(0);
  EXPECT_TRUE(voice.ended());
  // Running out of sample moves the envelope to Release but does not free the voice; it counts as
  // active, and its key as sounding, until the release has run down.
  EXPECT_EQ(voice.envelope().stage(), AdsrStage::Release);
  EXPECT_EQ(synth.active_voice_count(), 1u);
  EXPECT_TRUE(synth.is_key_sounding(60));
  (void)render_frames(synth, 48000);
  EXPECT_EQ(synth.active_voice_count(), 0u);
  EXPECT_TRUE(synth.is_silent());
}

// Upward zero crossings, interpolated, over the whole recording.
double crossing_frequency(const std::vector<float>& x, std::size_t first, double rate) {
  // Crossing times are 0 or more, so a negative value marks that none has been found yet.
  double first_crossing = -1.0, last_crossing = 0.0;
  std::size_t periods = 0;
  for (std::size_t i = first + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Straight-line interpolation between the two frames: -0.1 followed by 0.3 crosses a quarter
      // of a frame after the first.
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first_crossing < 0.0) {
        first_crossing = t;
      } else {
        ++periods;
      }
      last_crossing = t;
    }
  }
  // Dividing the count by the whole span spreads the error of the two end crossings over many
  // periods. At least two crossings are needed, as one alone gives 0 / 0.
  return static_cast<double>(periods) * rate / (last_crossing - first_crossing);
}

TEST(SamplerSynth, ALoopOfWholePeriodsSoundsAtTheTransposedFrequency) {
  // 440 Hz at 44 kHz: 100 frames a period, 44 periods in the loop.
  SamplerSpec spec = rooted(69, true);
  // Frames 1000 and 5400 have the same phase, so the jump back continues the sine. A loop with
  // part of a period in it would shift the phase on each pass and pull the measured frequency off.
  spec.loop_start = 1000;
  spec.loop_end = 5400;
  struct Case {
    std::uint8_t key;
    float tune;
  };
  for (const Case c : {Case{69, 0.0f}, Case{76, 0.0f}, Case{57, 0.0f}, Case{64, 37.0f}}) {
    spec.tune_cents = c.tune;
    SamplerSynth synth(kRate, 1, sine(440.0, 44000, 6000), spec);
    synth.note_on(c.key, 0.0f, 1.0f);
    // Three seconds at the root key read 132000 frames and pass the loop end 29 times, enough for
    // a small error at the seam to add up.
    const auto out = render_frames(synth, 3 * 48000);
    // Key 64 with 37 cents, for example, is 4.63 semitones below the root: about 336.7 Hz.
    const double expected = 440.0 * std::exp2((c.key - 69) / 12.0 + c.tune / 1200.0);
    const double found = crossing_frequency(out.left, 4800, kRate);
    EXPECT_NEAR(1200.0 * std::log2(found / expected), 0.0, 1.0) << int(c.key) << " " << c.tune;
    EXPECT_TRUE(synth.pool().voice(0).held());
  }
}

TEST(SamplerSynth, AShortRightChannelIsReadWithinItsOwnBounds) {
  auto sample = std::make_shared<SamplerSample>();
  sample->sample_rate = 48000;
  // Both channels are constant, the right at half the left, so the outputs keep that ratio at any
  // envelope level.
  sample->left.assign(2000, 0.5f);
  sample->right.assign(10, 0.25f);
  SamplerSynth synth(kRate, 1, sample, rooted(60));
  synth.note_on(60, 0.0f, 1.0f);
  const auto out = render_frames(synth, 1500);
  // Past its end the right channel holds its last value.
  for (std::size_t i = 0; i < out.left.size(); i += 50) ASSERT_EQ(out.right[i], 0.5f * out.left[i]) << i;

  // The first synth was given this same sample object, so the channel may be emptied only after
  // its render. An empty right channel plays as silence and is not filled from the left.
  sample->right.clear();
  SamplerSynth mono(kRate, 1, sample, rooted(60));
  mono.note_on(60, 0.0f, 1.0f);
  const auto left_only = render_frames(mono, 1500);
  EXPECT_GT(peak_abs(left_only.left), 0.4f);
  EXPECT_EQ(peak_abs(left_only.right), 0.0f);
}

TEST(SamplerSynth, SamplesWithoutFramesOrRateIgnoreNotes) {
  // The builder returns a pointer to const, so the sample is copied before its rate is cleared.
  auto no_rate = std::make_shared<SamplerSample>(*sine(440.0, 48000, 1000));
  no_rate->sample_rate = 0;
  const std::shared_ptr<const SamplerSample> samples[] = {std::make_shared<SamplerSample>(), nullptr, no_rate};
  for (const auto& sample : samples) {
    SamplerSynth synth(kRate, 4, sample, rooted(60, true));
    EXPECT_TRUE(synth.plays_nothing());
    synth.note_on(60, 0.0f, 1.0f);
    EXPECT_TRUE(synth.is_silent());
    EXPECT_EQ(peak_abs(render_frames(synth, 1024).left), 0.0f);
  }
}

TEST(SamplerSynth, NoteOffReleasesAndAllSoundOffFadesWithin3ms) {
  SamplerSynth synth(kRate, 4, sine(440.0, 48000, 48000), rooted(60, true));
  synth.note_on(60, 0.0f, 1.0f);
  synth.note_on(64, 0.0f, 1.0f);
  (void)render_frames(synth, 4800);
  synth.note_off(64);
  EXPECT_EQ(synth.pool().voice(1).envelope().stage(), AdsrStage::Release);
  EXPECT_TRUE(synth.pool().voice(0).held());
  synth.all_sound_off();
  // 3 ms at 48000 Hz are 144 frames; one more leaves the fade finished for both the held and the
  // released voice.
  const auto fade = render_frames(synth, 145);
  EXPECT_GT(peak_abs(fade.left), 0.0f);
  EXPECT_TRUE(synth.is_silent());
  // A fresh note on a faded voice starts from level 0.
  synth.note_on(60, 0.0f, 1.0f);
  EXPECT_FALSE(synth.pool().voice(0).fading());
  EXPECT_EQ(synth.pool().voice(0).envelope().level(), 0.0f);
}

TEST(SamplerSynth, SettingsEventRetunesEveryVoiceAndOtherKindsAreIgnored) {
  SamplerSynth synth(kRate, 2, sine(440.0, 48000, 4800), rooted(60, true));
  synth.note_on(62, 0.0f, 1.0f);
  SamplerSpec next = rooted(50, true);
  next.tune_cents = 50.0f;
  next.gain = 2.0f;
  next.loop_start = 100;
  next.loop_end = 9999;  // beyond the sample: the whole sample
  // The event's kind decides, not its payload: under the Guitar kind these sampler settings must
  // change nothing.
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Guitar, next));
  EXPECT_EQ(synth.spec().root_key, 60);
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Sampler, next));
  EXPECT_EQ(synth.spec().loop_start, 0u);
  EXPECT_EQ(synth.spec().loop_end, 4800u);
  EXPECT_EQ(synth.gain().target(), 2.0f);
  // Voice 0 plays key 62 against the new root: 62 - 50 plus 50 cents is 12.5 semitones.
  EXPECT_NEAR(synth.pool().voice(0).increment(), std::exp2(12.5 / 12.0), 1e-12);
  // Voice 1 has played nothing and keeps pitch 60, the root it was built with, so it lands 10.5
  // semitones up.
  EXPECT_NEAR(synth.pool().voice(1).increment(), std::exp2((60.0 - 50.0 + 0.5) / 12.0), 1e-12);
}

TEST(SamplerSynth, ResetRepeatsTheFirstRender) {
  SamplerSynth synth(kRate, 4, noise(44100, 20000), rooted(60, true));
  const auto play = [&] {
    synth.note_on(60, 0.0f, 0.9f);
    synth.note_on(67, 30.0f, 0.6f);
    return render_frames(synth, 3000, 100);
  };
  const auto first = play();
  synth.reset();
  EXPECT_TRUE(synth.is_silent());
  // Reset also takes voice 1 back from 67 plus 30 cents to the root's pitch it was built with.
  EXPECT_EQ(synth.pool().voice(1).pitch(), 60.0f);
  EXPECT_EQ(play().left, first.left);
}

// The ASSERT macros return from the function they stand in, so this helper must return void. Idle
// voices are compared too, except for their read positions.
void same_sampler_state(const SamplerSynth& a, const SamplerSynth& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.voice_count(); ++v) {
    const SamplerVoice& x = a.pool().voice(v);
    const SamplerVoice& y = b.pool().voice(v);
    ASSERT_EQ(x.envelope().stage(), y.envelope().stage()) << v;
    ASSERT_EQ(x.envelope().level(), y.envelope().level()) << v;
    ASSERT_EQ(x.fading(), y.fading()) << v;
    // An idle voice's position is never read again (a note starts at 0); the
    // scalar voice reads its run ahead of the envelope.
    if (!x.active()) continue;
    ASSERT_EQ(x.position(), y.position()) << v;
    ASSERT_EQ(x.ended(), y.ended()) << v;
  }
}

// A sample whose right channel holds `right` of the left's frames.
std::shared_ptr<const SamplerSample> lopsided(std::size_t frames, std::size_t right) {
  auto s = std::make_shared<SamplerSample>(*noise(44100, frames));
  s->right.resize(right);
  return s;
}

// The voices four at a time in lanes give the voices' own samples bit for
// bit: the reads, loops, one-shot ends, envelopes and fades of every lane in
// the scalar form's order, and the reads near a channel's ends through it.
TEST(SamplerSynth, LanesMatchTheScalarVoices) {
  struct Case {
    const char* name;
    std::shared_ptr<const SamplerSample> sample;
    std::uint32_t loop_start, loop_end;
    bool looping;
  };
  const Case cases[] = {
      {"loop from the first frame", noise(44100, 3000), 0, 3000, true},
      {"loop inside a long sample", noise(48000, 20000), 1200, 1900, true},
      {"one-shot", sine(441.0, 48000, 2500), 0, 0, false},
      {"right channel shorter", lopsided(5000, 700), 100, 4000, true},
      {"right channel empty, one-shot", lopsided(3000, 0), 0, 0, false},
      {"three frames", noise(48000, 3), 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerSpec spec = rooted(60, c.looping);
    spec.loop_start = c.loop_start;
    spec.loop_end = c.loop_end;
    spec.envelope = {2.0f, 40.0f, 0.6f, 5.0f};
    // The second set of settings flips looping, so the event turns loops into one-shots and
    // one-shots into loops, while pitch, envelope and gain change as well.
    SamplerSpec other = spec;
    other.tune_cents = -37.0f;
    other.looping = !c.looping;
    other.envelope = {0.5f, 10.0f, 0.2f, 2.0f};
    other.gain = 2.0f;
    const auto change = InstrumentEvent::make(InstrumentEventKind::Sampler, other);
    const auto back = InstrumentEvent::make(InstrumentEventKind::Sampler, spec);
    for (SimdTier tier : test::lane_tiers()) {
      // 8 voices fill two groups of four; 13 leave one voice over after three groups.
      for (std::uint64_t voices : {8, 13}) {
        SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices");
        auto lanes = test::built_at<SamplerSynth>(tier, kRate, voices, c.sample, spec);
        auto scalar = test::built_at<SamplerSynth>(SimdTier::Scalar, kRate, voices, c.sample, spec);
        // Without this check a build that fell back to scalar would be compared with itself and
        // pass.
        ASSERT_NE(lanes.simd_tier(), SimdTier::Scalar);
        ASSERT_EQ(scalar.simd_tier(), SimdTier::Scalar);
        test::play_side_by_side<SamplerSynth>(lanes, scalar, test::lane_script(change, back), 0.0f, same_sampler_state);
      }
    }
  }
}

TEST(SamplerSynth, NothingAllocatesWhilePlaying) {
  SamplerSpec next = rooted(55, false);
  // The detected tier may repeat one of the others, depending on the machine. The settings event
  // is part of the run, so applying it must not allocate either.
  for (SimdTier tier : {SimdTier::Scalar, SimdTier::Sse41, detected_simd_tier()}) {
    auto synth = test::built_at<SamplerSynth>(tier, kRate, 4, noise(48000, 4000), rooted(60, true));
    EXPECT_EQ(test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::Sampler, next), 9), 0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
