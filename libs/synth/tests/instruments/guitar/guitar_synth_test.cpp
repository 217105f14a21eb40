/*
 * Drives a guitar synth through notes, settings events and renders, and compares what comes out
 * with closed forms, with reference renders and with a second synth built another way. Settings
 * pass through GuitarSpec::sanitize, then reach the pool of voices, where a plucked
 * WaveguideString feeds a GuitarBody and the mono mix is spread by smoothed pan gains. The tests
 * look into string, body and smoother state as well as at the audio. Exact comparisons are used
 * where two paths must run the same operations, tolerances where a formula or another summing
 * order is the reference. Block and lane forms are held against the frame-by-frame and scalar
 * ones.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Root mean square of a window, summed in double so that long windows of small samples lose
// little. The window must lie inside x and count must not be zero, since neither is checked.
double rms(const std::vector<float>& x, std::size_t first, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = first; i < first + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(count));
}

GuitarSpec with_pan(float pan) {
  GuitarSpec s;
  s.pan = pan;
  return s;
}

TEST(GuitarSpec, SanitisingRules) {
  // The first two specs lie outside the range in nearly every field and must land on its limits: a
  // first field of 0 rises to 0.05 and one of 30 falls to 20. The seed is not clamped: 0 is
  // replaced, 7 passes through.
  const GuitarSpec low = GuitarSpec::sanitize({0.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -2.0f, -1.0f, 0});
  EXPECT_EQ(low, (GuitarSpec{0.05f, 0.0f, 0.0f, 0.02f, 0.1f, 20.0f, 0.0f, 0.7f, -1.0f, 0.0f, kGuitarDefaultSeed}));
  const GuitarSpec high = GuitarSpec::sanitize({30.0f, 2.0f, 2.0f, 1.0f, 9.0f, 900.0f, 2.0f, 2.0f, 2.0f, 9.0f, 7});
  EXPECT_EQ(high, (GuitarSpec{20.0f, 1.0f, 1.0f, 0.48f, 8.0f, 500.0f, 1.0f, 1.4f, 1.0f, 4.0f, 7}));
  const GuitarSpec broken = GuitarSpec::sanitize({kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0});
  GuitarSpec defaults;
  // The broken spec carries seed 0, which sanitising replaces by kGuitarDefaultSeed, so the
  // expected spec has to name that value. The NaN fields fall back to their defaults, not to a
  // limit.
  defaults.seed = kGuitarDefaultSeed;
  EXPECT_EQ(broken, defaults);
}

TEST(GuitarSynth, PanLawPlacesTheMonoMix) {
  struct Case {
    float pan, left, right;
  };
  // The law keeps the power constant: left squared plus right squared is 2 in each case, 1 + 1 in
  // the centre and 0 + 2 at the ends. Because the centre gains are exactly 1, a centred render is
  // the plain mono mix.
  const Case cases[] = {
      {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, std::numbers::sqrt2_v<float>}, {-1.0f, std::numbers::sqrt2_v<float>, 0.0f}};
  GuitarSynth centre(kRate, 2, with_pan(0.0f));
  centre.note_on(57, 0.0f, 0.9f);
  const auto mono = render_frames(centre, 2048);
  ASSERT_GT(peak_abs(mono.left), 0.01f);
  EXPECT_EQ(mono.left, mono.right);
  for (const Case& c : cases) {
    // The gains are read before the first render, so a new synth must start at its pan position
    // and not glide there from the centre.
    GuitarSynth synth(kRate, 2, with_pan(c.pan));
    EXPECT_EQ(synth.pan_left().current(), c.left) << c.pan;
    EXPECT_EQ(synth.pan_right().current(), c.right) << c.pan;
    synth.note_on(57, 0.0f, 0.9f);
    const auto out = render_frames(synth, 2048);
    // A stride of 97 checks 22 of the 2048 frames, which keeps a failing run readable.
    for (std::size_t i = 0; i < out.left.size(); i += 97) {
      EXPECT_NEAR(out.left[i], c.left * mono.left[i], 1e-6f) << c.pan << " " << i;
      EXPECT_NEAR(out.right[i], c.right * mono.left[i], 1e-6f) << c.pan << " " << i;
    }
  }
}

// Svf's closed form: g = tan(pi fc / rate), a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2.
void expect_closed_form(const Svf& filter, double cutoff, double q, double rate) {
  // The tolerances are relative because the coefficients differ by orders of magnitude between
  // filters.
  EXPECT_NEAR(filter.cutoff, cutoff, cutoff * 1e-6);
  const double g = std::tan(std::numbers::pi * cutoff / rate);
  const double k = 1.0 / q;
  const double a1 = 1.0 / (1.0 + g * (g + k));
  EXPECT_NEAR(filter.k, k, 1e-6);
  EXPECT_NEAR(filter.a1, a1, 1e-5 * a1);
  EXPECT_NEAR(filter.a2, g * a1, 1e-5 * g * a1);
  // For the 48 Hz highpass at 48000 Hz, g is about 0.00314 and a3 about 1e-5, so the relative
  // allowance shrinks to about 1e-10. The added 1e-9 keeps such tiny values from failing on float
  // rounding.
  EXPECT_NEAR(filter.a3, g * g * a1, 1e-5 * g * g * a1 + 1e-9);
}

TEST(GuitarBody, FiltersSitWhereTheBodyScaleAndRatePutThem) {
  struct Case {
    float rate, scale;
    double lowpass;
  };
  // The lowpass sits at 8500 Hz unless the rate is too low for it. In the last case 5120 is 0.32
  // of 16000 Hz; at 48000 Hz the same fraction would be 15360, above 8500, so it has no effect
  // there.
  const Case cases[] = {{48000.0f, 1.0f, 8500.0}, {48000.0f, 1.4f, 8500.0}, {16000.0f, 0.7f, 5120.0}};
  for (const Case& c : cases) {
    GuitarSpec spec;
    spec.body_scale = c.scale;
    const GuitarSynth synth(c.rate, 1, spec);
    const GuitarBody& body = synth.pool().voice(0).body();
    // The body scale divides the resonance frequencies, so a larger body sounds lower: 110 / 1.4
    // is about 78.6 Hz. The highpass and lowpass do not move with it.
    expect_closed_form(body.resonance(0), 110.0 / c.scale, 6.5, c.rate);
    expect_closed_form(body.resonance(1), 205.0 / c.scale, 8.5, c.rate);
    expect_closed_form(body.resonance(2), 435.0 / c.scale, 7.0, c.rate);
    expect_closed_form(body.highpass(), 48.0, 0.7, c.rate);
    expect_closed_form(body.lowpass(), c.lowpass, 0.7, c.rate);
  }
  // A settings event retunes the resonances of every voice.
  GuitarSynth synth(kRate, 2, {});
  GuitarSpec scaled;
  scaled.body_scale = 1.4f;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Guitar, scaled));
  // Voice 1 is read, not voice 0, so that an event that stopped at the first voice would be
  // noticed.
  expect_closed_form(synth.pool().voice(1).body().resonance(0), 110.0 / 1.4, 6.5, kRate);
  expect_closed_form(synth.pool().voice(1).body().resonance(2), 435.0 / 1.4, 7.0, kRate);
}

TEST(GuitarSynth, ABodyResonanceRingsAtItsFrequency) {
  // An impulse through the body with the string path at a small weight: the
  // first resonance dominates what rings on.
  GuitarBody body(kRate, 1.4f);
  std::vector<float> out(48000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = body.process(i == 0 ? 1.0f : 0.0f, 1.0f);
  // The first 2400 frames, 50 ms, are skipped so that the impulse and the faster decaying parts do
  // not count. A window of 32768 frames at 48000 Hz resolves about 1.5 Hz, which fits the
  // tolerance of 2 Hz.
  const double hz = test::peak_frequency(std::span<const float>(out).subspan(2400, 32768), kRate, 1000.0);
  EXPECT_NEAR(hz, 110.0 / 1.4, 2.0);
}

// The body a block at a time from its responses follows the body frame by
// frame within rounding (the same filter, summed in another order), and
// every tier's form gives the same bits. The input is a plucked string's
// output; the mixes include none and the most, the rates the lowest.
TEST(GuitarBody, BlocksFollowTheFrameByFrameBody) {
  struct Case {
    float rate, scale, mix;
  };
  const Case cases[] = {
      {48000.0f, 1.0f, 0.65f}, {48000.0f, 1.4f, 1.0f}, {48000.0f, 0.7f, 0.0f}, {8000.0f, 1.0f, 0.65f}};
  constexpr std::size_t kFrames = GuitarBodyBlock::kFrames;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, scale " + std::to_string(c.scale) + ", mix " + std::to_string(c.mix));
    WaveguideString string(c.rate, 20.0f, 7);
    string.excite(98.0f, 1.0f, 0.8f, 0.2f);
    // A whole number of blocks, so the loop that steps by kFrames below has no remainder to
    // handle.
    std::vector<float> input(kFrames * 600);
    for (float& v : input) v = string.tick();
    GuitarBody frames(c.rate, c.scale);
    std::vector<float> expected(input.size());
    double peak = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      expected[i] = frames.process(input[i], c.mix);
      peak = std::max(peak, std::fabs(static_cast<double>(expected[i])));
    }
    GuitarBodyBlock block;
    // The block gets its coefficients from a body of the same rate and scale, with the mix folded
    // in at design time. The filter states are not part of it: the caller passes them to the step
    // separately.
    GuitarBody(c.rate, c.scale).design_block(block, c.mix);
    EXPECT_EQ(block.mix, c.mix);
    std::vector<SimdTier> tiers = test::lane_tiers();
    // Scalar goes first, so its output becomes the one that the later tiers must equal bit for
    // bit.
    tiers.insert(tiers.begin(), SimdTier::Scalar);
    std::vector<float> first_tier;
    for (SimdTier tier : tiers) {
      const GuitarBodyBlockStep step = guitar_body_block_step(tier);
      // The states start at zero, like those of a new body, and the step carries them from one
      // block to the next. They must therefore be declared per tier, outside the block loop.
      alignas(64) float states[kFrames] = {};
      std::vector<float> out(input.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < input.size(); i += kFrames) {
        step(block, input.data() + i, states, out.data() + i);
        for (std::size_t k = 0; k < kFrames; ++k)
          worst = std::max(worst, std::fabs(double{out[i + k]} - expected[i + k]));
      }
      // The error is measured against the loudest expected sample, since rounding grows with the
      // level of the signal.
      EXPECT_LT(worst, 2e-6 * peak) << simd_tier_name(tier);
      // The states after the last block are the filters' own.
      float body_states[kGuitarBodyStates];
      frames.save_states(body_states);
      for (std::size_t s = 0; s < kGuitarBodyStates; ++s) EXPECT_NEAR(states[s], body_states[s], 2e-5 * peak) << s;
      if (first_tier.empty()) {
        first_tier = out;
      } else {
        EXPECT_EQ(out, first_tier) << simd_tier_name(tier);
      }
    }
  }
}

TEST(GuitarSynth, VelocityZeroPlucksNothing) {
  GuitarSynth synth(kRate, 4, {});
  synth.note_on(60, 0.0f, 0.0f);
  // A NaN velocity must count as no pluck, just like zero. If it reached the string it would
  // circulate in the delay line and spoil the output.
  synth.note_on(62, 0.0f, kNaN);
  EXPECT_TRUE(synth.is_silent());
  EXPECT_EQ(synth.active_voice_count(), 0u);
  EXPECT_EQ(peak_abs(render_frames(synth, 1024).left), 0.0f);
}

TEST(GuitarSynth, RestrikeAddsToTheRingingStringAndAnotherKeyClearsIt) {
  // With one voice, a second key has no free voice to go to and must take over the ringing one.
  GuitarSynth synth(kRate, 1, {});
  synth.note_on(60, 0.0f, 0.8f);
  (void)render_frames(synth, 2000);
  const GuitarVoice& voice = synth.pool().voice(0);
  // The pick's fade-in has to be over before the restrike; otherwise an unchanged ramp would prove
  // nothing.
  ASSERT_EQ(voice.pick_ramp(), 1.0f);
  const float ringing = voice.string().energy();
  synth.note_on(60, 0.0f, 0.8f);
  EXPECT_EQ(voice.pick_ramp(), 1.0f);  // no new fade-in
  EXPECT_GE(voice.string().energy(), ringing);

  // A fresh voice plucking 64 gives the burst that another key on a ringing
  // voice must give: the string is cleared first.
  GuitarSynth fresh(kRate, 1, {});
  fresh.note_on(64, 0.0f, 0.8f);
  synth.note_on(64, 0.0f, 0.8f);
  EXPECT_EQ(voice.pick_ramp(), 0.0f);
  const WaveguideString& a = voice.string();
  const WaveguideString& b = fresh.pool().voice(0).string();
  // The delay line is a ring, and the played string has moved its write index. Reading it from
  // that index on lines it up with the fresh string, whose slots are read from 0.
  for (std::size_t j = 0; j < a.size(); ++j) ASSERT_EQ(a.slot((a.write_index() + j) % a.size()), b.slot(j)) << j;
}

TEST(GuitarSynth, ReleaseDecaysOverTheReleaseTime) {
  struct Case {
    float release_ms, seconds;
  };
  // The release time in milliseconds becomes the string's decay time in seconds, with a floor of
  // 0.05: both 30 ms and 20 ms give 0.05, while 110 ms gives 0.11.
  for (const Case& c : {Case{110.0f, 0.11f}, Case{30.0f, 0.05f}, Case{20.0f, 0.05f}, Case{400.0f, 0.4f}}) {
    GuitarSpec spec;
    spec.release_ms = c.release_ms;
    GuitarSynth synth(kRate, 1, spec);
    synth.note_on(57, 0.0f, 1.0f);
    synth.note_off(57);
    EXPECT_TRUE(synth.pool().voice(0).releasing());
    EXPECT_EQ(synth.pool().voice(0).string().decay_seconds(), c.seconds) << c.release_ms;
  }
  // The 60 dB fall measured between 10 and 50 ms after the note-off, with
  // the body resonances out of the way.
  GuitarSpec spec;
  spec.body_mix = 0.0f;
  GuitarSynth synth(kRate, 1, spec);
  synth.note_on(57, 0.0f, 1.0f);
  (void)render_frames(synth, 4800);
  synth.note_off(57);
  const auto out = render_frames(synth, 9600);
  // The windows start 480 and 2400 frames after the note-off, 1920 frames or 0.04 s apart. A fall
  // of 60 dB in 0.11 s means about 21.8 dB between them, and 60 / (21.8 / 0.04) gives back 0.11.
  // The tolerance is 10 percent.
  const double db = 20.0 * std::log10(rms(out.left, 480, 480) / rms(out.left, 2400, 480));
  EXPECT_NEAR(60.0 / (db / 0.04), 0.11, 0.011);
  (void)render_frames(synth, 48000);
  EXPECT_TRUE(synth.is_silent());
}

TEST(GuitarSynth, SeedZeroIsTheDefaultSeedAndVoicesDifferByIndex) {
  GuitarSpec zero, named;
  named.seed = kGuitarDefaultSeed;
  GuitarSynth a(kRate, 3, zero), b(kRate, 3, named);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.pool().voice(i).string().seed(), b.pool().voice(i).string().seed());
    // The product wraps at 32 bits, so the index is cast before it is multiplied. For the third
    // voice 3 * 0x9E3779B9 wraps to 0xDAA66D2B, which is then combined with the seed.
    EXPECT_EQ(a.pool().voice(i).string().seed(),
              (0x9E3779B9u * static_cast<std::uint32_t>(i + 1)) ^ kGuitarDefaultSeed);
  }
  EXPECT_NE(a.pool().voice(0).string().seed(), a.pool().voice(1).string().seed());
  for (GuitarSynth* s : {&a, &b}) {
    s->note_on(48, 0.0f, 0.8f);
    s->note_on(55, 0.0f, 0.8f);
  }
  EXPECT_EQ(render_frames(a, 4096).left, render_frames(b, 4096).left);
  // A seed whose product term cancels it becomes the waveguide's default.
  EXPECT_EQ(guitar_string_seed(0, 0x9E3779B9u), kWaveguideDefaultSeed);
}

TEST(GuitarSynth, SettingsEventReachesEveryVoiceAndOtherKindsAreIgnored) {
  GuitarSynth synth(kRate, 2, {});
  synth.note_on(60, 0.0f, 1.0f);
  synth.note_on(64, 0.0f, 1.0f);
  // One voice is left held and the other releasing, because a new decay time must reach the first
  // and leave the second alone.
  synth.note_off(64);
  const float ringing = synth.pool().voice(0).string().energy();
  GuitarSpec next;
  next.decay_seconds = 2.0f;
  next.damping = 1.0f;
  next.pick_attack_ms = 2.0f;
  next.pan = 1.0f;
  next.gain = 2.0f;
  next.seed = 99;
  // The payload is a complete guitar spec, so the event's kind alone must make the synth ignore
  // it.
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Pluck, next));
  EXPECT_EQ(synth.spec(), GuitarSpec::sanitize({}));
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Guitar, next));
  EXPECT_EQ(synth.spec(), next);
  // The targets change at once; the smoothers' current values follow during rendering.
  EXPECT_EQ(synth.gain().target(), 2.0f);
  EXPECT_EQ(synth.pan_left().target(), 0.0f);
  EXPECT_EQ(synth.pan_right().target(), std::numbers::sqrt2_v<float>);
  const GuitarVoice& held = synth.pool().voice(0);
  const GuitarVoice& released = synth.pool().voice(1);
  // The string does not take the spec's damping as it stands: 1.0 arrives there as 0.6.
  EXPECT_EQ(held.string().damping(), 0.6f);
  EXPECT_EQ(held.string().decay_seconds(), 2.0f);
  EXPECT_EQ(released.string().decay_seconds(), 0.11f);  // stays on its release
  EXPECT_EQ(held.string().seed(), guitar_string_seed(0, 99));
  EXPECT_EQ(released.string().seed(), guitar_string_seed(1, 99));
  EXPECT_EQ(held.string().energy(), ringing);  // reseeded, not silenced
  // An attack of 2 ms at 48000 Hz is 96 frames, so the ramp rises by 1/96 per frame.
  EXPECT_EQ(held.pick_ramp_step(), 1.0f / 96.0f);
}

TEST(GuitarSynth, AllSoundOffFadesEveryVoiceWithin3ms) {
  GuitarSynth synth(kRate, 8, {});
  for (std::uint8_t key : {40, 45, 50, 55, 59, 64}) synth.note_on(key, 0.0f, 1.0f);
  (void)render_frames(synth, 1000);
  EXPECT_EQ(synth.active_voice_count(), 6u);
  synth.all_sound_off();
  // 3 ms at 48000 Hz are 144 frames; one more lets the voices be found finished. The fade must
  // still be audible at its start, as a hard cut would click.
  const auto fade = render_frames(synth, 145);
  EXPECT_GT(peak_abs(fade.left), 0.0f);
  EXPECT_TRUE(synth.is_silent());
  EXPECT_EQ(peak_abs(render_frames(synth, 512).left), 0.0f);
  synth.note_on(60, 0.0f, 1.0f);
  // A voice that was faded out must come back with its fade cleared and its pick ramp at 0, or the
  // new note would start half muted or with a jump.
  EXPECT_FALSE(synth.pool().voice(0).fading());
  EXPECT_EQ(synth.pool().voice(0).pick_ramp(), 0.0f);
}

TEST(GuitarSynth, SilentRendersOnlyMoveTheSmoothers) {
  GuitarSynth synth(kRate, 2, {});
  GuitarSpec next;
  next.gain = 0.0f;
  next.pan = 1.0f;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Guitar, next));
  // The buffers are filled beforehand to show that a silent render leaves their content alone: had
  // it overwritten them with zeros, the peak would be 0 and not 0.5.
  std::vector<float> left(48000, 0.5f), right(48000, 0.5f);
  synth.render(left, right);
  EXPECT_EQ(peak_abs(left), 0.5f);
  // Gains must keep gliding while no voice sounds. Otherwise the next note would begin at the old
  // gain and slide audibly to the new one.
  EXPECT_LT(synth.gain().current(), 1e-6f);
  EXPECT_LT(synth.pan_left().current(), 1e-6f);
  EXPECT_NEAR(synth.pan_right().current(), std::numbers::sqrt2_v<float>, 1e-5f);
}

TEST(GuitarSynth, ResetRepeatsTheFirstRender) {
  GuitarSynth synth(kRate, 4, {});
  const auto play = [&] {
    synth.note_on(52, 0.0f, 0.9f);
    synth.note_on(59, 0.0f, 0.6f);
    return render_frames(synth, 3000, 100);
  };
  const auto first = play();
  synth.reset();
  EXPECT_TRUE(synth.is_silent());
  // Equality is exact, so any string, body or smoother state that survived the reset would show up
  // here.
  EXPECT_EQ(play().left, first.left);
}

// Compares two synths voice by voice without tolerance, as the lanes promise equal bits. The
// function returns void because the ASSERT macros need that, and they leave this function only,
// not the calling test.
void same_guitar_state(const GuitarSynth& a, const GuitarSynth& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.voice_count(); ++v) {
    const GuitarVoice& x = a.pool().voice(v);
    const GuitarVoice& y = b.pool().voice(v);
    ASSERT_EQ(x.active(), y.active()) << v;
    ASSERT_EQ(x.fading(), y.fading()) << v;
    ASSERT_EQ(x.output_energy(), y.output_energy()) << v;
    ASSERT_EQ(x.pick_ramp(), y.pick_ramp()) << v;
    ASSERT_EQ(x.string().energy(), y.string().energy()) << v;
    ASSERT_EQ(x.string().write_index(), y.string().write_index()) << v;
    for (int n = 0; n < 3; ++n) ASSERT_EQ(x.body().resonance(n).ic1eq, y.body().resonance(n).ic1eq) << v;
    ASSERT_EQ(x.body().highpass().ic2eq, y.body().highpass().ic2eq) << v;
    ASSERT_EQ(x.body().lowpass().ic2eq, y.body().lowpass().ic2eq) << v;
  }
}

// The voices side by side in lanes give the scalar voices' samples bit for
// bit: the same operations in the same order, no transcendental function.
// A chord of 21 notes first fills more than one block of every tier and is
// released; the script's key 127 plays at rate / 8, whose short delay cuts
// the string's runs short, and its short decays end voices inside blocks.
TEST(GuitarSynth, LanesMatchTheScalarVoices) {
  // A release of 20 ms and a decay of 0.3 s make voices end often within the script, which is
  // where lanes and scalar voices could most easily part.
  GuitarSpec quick;
  quick.release_ms = 20.0f;
  quick.decay_seconds = 0.3f;
  GuitarSpec other = quick;
  other.body_scale = 1.3f;
  other.body_mix = 1.0f;
  other.pan = -0.5f;
  other.pick_attack_ms = 8.0f;
  const auto change = InstrumentEvent::make(InstrumentEventKind::Guitar, other);
  const auto back = InstrumentEvent::make(InstrumentEventKind::Guitar, quick);
  std::vector<test::Step> chord;
  const auto strike = [&chord] {
    // The keys run from 30 to 90 in steps of 3. Pools of 8 and 13 voices are too small for the 21
    // notes, so these also exercise voice stealing; 24 voices hold them together.
    for (std::uint8_t k = 0; k < 21; ++k) chord.push_back(test::On{static_cast<std::uint8_t>(30 + 3 * k), 0.9f});
  };
  strike();
  chord.push_back(test::Render{700});
  chord.push_back(test::NotesOff{});
  for (int i = 0; i < 10; ++i) chord.push_back(test::Render{290});
  // Strings that die away by themselves, in short renders, so that the
  // states are compared while strings have fallen silent under bodies that
  // still ring.
  strike();
  // 800 renders of 29 frames are 23200 frames, about 0.48 s, longer than the decay of 0.3 s.
  for (int i = 0; i < 800; ++i) chord.push_back(test::Render{29});
  const std::vector<test::Step> script = test::lane_script(change, back);
  chord.insert(chord.end(), script.begin(), script.end());
  for (SimdTier tier : test::lane_tiers()) {
    // 13 voices cannot fill blocks of an even lane count, so the last block runs with unused
    // lanes.
    for (std::uint64_t voices : {8, 13, 24}) {
      auto lanes = test::built_at<GuitarSynth>(tier, kRate, voices, quick);
      auto scalar = test::built_at<GuitarSynth>(SimdTier::Scalar, kRate, voices, quick);
      // Without this check a tier that fell back to scalar would compare the scalar code with
      // itself and pass.
      ASSERT_NE(lanes.simd_tier(), SimdTier::Scalar);
      ASSERT_EQ(scalar.simd_tier(), SimdTier::Scalar);
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices");
      test::play_side_by_side<GuitarSynth>(lanes, scalar, chord, 0.0f, same_guitar_state);
    }
  }
}

TEST(GuitarSynth, NothingAllocatesWhilePlaying) {
  GuitarSpec next;
  // A new seed and a new body scale make the settings event reseed the strings and retune the
  // bodies, work that must not touch the heap either.
  next.seed = 5;
  next.body_scale = 1.2f;
  std::vector<SimdTier> tiers = test::lane_tiers();
  tiers.push_back(SimdTier::Scalar);
  for (SimdTier tier : tiers) {
    auto synth = test::built_at<GuitarSynth>(tier, kRate, 4, GuitarSpec{});
    EXPECT_EQ(test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::Guitar, next), 9), 0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
