/*
 * Checks the tuning, amplitudes, decay and hammer noise of the modal piano voice at two levels.
 * Some tests drive a ModalVoice directly through start, render and release, while others send
 * notes and events to a StreamedPiano and read the voice it used through a reference into its
 * pool. Expected values come from formulas, from a second voice started afresh, or from the
 * rendered audio itself. Order matters throughout, because a strike on a sounding voice builds on
 * the amplitudes that earlier strikes and renders left.
 */
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "generated_piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/modal_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

// Frequency of the component near f: the phase of the signal demodulated at f
// over consecutive windows drifts by 2 pi (f' - f) per second.
double component_hz(std::span<const float> x, double rate, double f, std::size_t window) {
  // At least two full windows are needed, since the average below divides by the number of phase
  // steps; a partial window at the end is ignored.
  std::vector<double> phases;
  for (std::size_t start = 0; start + window <= x.size(); start += window) {
    std::complex<double> z;
    for (std::size_t i = start; i < start + window; ++i) {
      // The oscillator's phase follows the absolute index i, not the position in the window, so it
      // runs on unbroken and only the frequency offset moves the phase from window to window.
      z += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
    }
    phases.push_back(std::arg(z));
  }
  double drift = 0.0;
  // Wrapping each step to within half a turn makes the result unambiguous only while the offset is
  // below rate / (2 * window). With 4800 frames at 48 kHz that is 5 Hz; an offset of 0.035 Hz
  // turns the phase by about 0.022 rad per window.
  for (std::size_t k = 1; k < phases.size(); ++k)
    drift += std::remainder(phases[k] - phases[k - 1], 2 * std::numbers::pi);
  const double seconds_per_window = static_cast<double>(window) / rate;
  return f + drift / (static_cast<double>(phases.size() - 1) * seconds_per_window) / (2.0 * std::numbers::pi);
}

TEST(ModalPiano, KeySixtyNineSoundsItsStretchedFirstPartial) {
  const float kn = 69.0f / 127.0f;
  const double stretched = 440.0 * std::sqrt(1.0 + (0.00042 * kn * kn + 0.000035));  // 440.035 Hz
  // Width 0: both rotors of a partial at the same frequency.
  auto piano = piano_test::piano_of({PianoSource::Modal{}}, 4, {.width = 0.0f});
  piano->note_on(69, 0.0f, 0.8f);
  const ModalVoice& voice = *piano->pool().voice(0).as<ModalVoice>();
  EXPECT_NEAR(voice.angle_a(1), 2.0 * std::numbers::pi * stretched / 48000.0, 2e-7);
  EXPECT_EQ(voice.angle_a(1), voice.angle_b(1));

  const piano_test::Rendered out = piano_test::render_frames(*piano, 48000 + 4800);
  // Dropping the first 0.1 s keeps the hammer noise out of the measurement and leaves 48000
  // frames, which is ten windows or nine phase steps.
  const std::span<const float> after_hammer = std::span<const float>(out.left).subspan(4800);
  EXPECT_NEAR(component_hz(after_hammer, 48000.0, 440.0, 4800), stretched, 0.004);
  EXPECT_GT(piano_test::peak(after_hammer), 0.05f);
}

TEST(ModalVoice, PartialsAtOrAboveNearlyHalfTheRateAreSilenced) {
  // Key 84 has its fundamental near 1046.5 Hz, so at 8000 Hz partials 1 to 3 fit and partial 4,
  // near 4186 Hz, passes half the rate: 9 of 12 are silenced. Key 108 starts near 4186 Hz and
  // loses all 12. The 1000 Hz case silences none because the voice runs at 8000 Hz instead, as
  // checked after the loop.
  struct Case {
    float rate;
    std::uint8_t key;
    std::size_t silenced;
  } cases[] = {{8000.0f, 108, 12}, {8000.0f, 84, 9}, {8000.0f, 60, 0}, {48000.0f, 108, 7}, {1000.0f, 60, 0}};
  for (const Case& c : cases) {
    ModalVoice voice(c.rate, PianoTone{});
    voice.start(c.key, 0.0f, 1.0f);
    std::size_t silenced = 0;
    for (std::size_t n = 1; n <= kModalPartials; ++n) {
      if (voice.silenced(n)) {
        ++silenced;
        EXPECT_EQ(voice.amplitude(n), 0.0f);
        EXPECT_EQ(voice.angle_a(n), 0.0f);
      }
    }
    EXPECT_EQ(silenced, c.silenced) << c.rate << " " << int(c.key);
  }
  EXPECT_EQ(ModalVoice(1000.0f, {}).rate(), 8000.0f);
  EXPECT_EQ(ModalVoice(NAN, {}).rate(), 48000.0f);
}

TEST(ModalPiano, ReStrikesAddUpToEachPartialsCap) {
  auto piano = piano_test::piano_of({PianoSource::Modal{}}, 4);
  EXPECT_TRUE(piano->restrike_without_admission());
  piano->note_on(60, 0.0f, 1.0f);
  const ModalVoice& voice = *piano->pool().voice(0).as<ModalVoice>();
  EXPECT_EQ(voice.amplitude(1), 1.0f);
  // Nothing is rendered between these strikes, so no decay intervenes: the first partial goes from
  // 1.0 straight to its cap of 1.35 and the third strike cannot raise it.
  piano->note_on(60, 0.0f, 1.0f);
  piano->note_on(60, 0.0f, 1.0f);
  EXPECT_EQ(piano->pool().active_count(), 1u);  // the sounding voice is struck again
  for (std::size_t n = 1; n <= kModalPartials; ++n) {
    const float cap = 1.35f / std::pow(static_cast<float>(n), 1.05f);
    EXPECT_LE(voice.amplitude(n), cap) << n;
  }
  EXPECT_EQ(voice.amplitude(1), 1.35f);
  EXPECT_EQ(voice.amplitude(2), 1.35f / std::pow(2.0f, 1.05f));
  EXPECT_EQ(voice.strike_counter(), 3u);
  // A soft re-strike after some decay adds without passing the cap.
  piano_test::render_frames(*piano, 24000);
  const float decayed = voice.amplitude(1);
  piano->note_on(60, 0.0f, 0.3f);
  // The added 0.09 is the velocity squared, 0.3 * 0.3; the min covers a partial that has decayed
  // by less than that.
  EXPECT_NEAR(voice.amplitude(1), std::min(1.35f, decayed + 0.09f), 1e-6f);
}

// A re-strike keeps the tuning only for the same key and cents; its
// partials then sound as if the voice had been tuned again.
TEST(ModalVoice, ReStrikesRetuneForOtherCentsOrKeys) {
  const PianoTone tone{.width = 0.0f};
  struct Case {
    const char* what;
    std::uint8_t key;
    float cents;
  } cases[] = {{"same note", 69, 0.0f},
               {"100 cents up", 69, 100.0f},
               {"-0 cents", 69, -0.0f},
               {"other key", 70, 0.0f},
               {"cents out of range", 69, 5000.0f}};
  // Rendering 480 frames first makes the second start a re-strike of a sounding voice. Both voices
  // get the same key and cents, so the out-of-range case only requires that they treat 5000 cents
  // alike. Amplitudes are left out of the comparison because a re-strike adds to what still
  // sounds.
  for (const Case& c : cases) {
    ModalVoice voice(48000.0f, tone);
    VoiceFade fade(48000.0f);
    std::vector<float> left(480), right(480);
    voice.start(69, 0.0f, 0.8f);
    voice.render(left, right, 480, fade);
    voice.start(c.key, c.cents, 0.6f);
    // A fresh voice at the new note, for the frequencies and decays.
    ModalVoice fresh(48000.0f, tone);
    fresh.start(c.key, c.cents, 0.6f);
    for (std::size_t n = 1; n <= kModalPartials; ++n) {
      EXPECT_EQ(voice.angle_a(n), fresh.angle_a(n)) << c.what << " " << n;
      EXPECT_EQ(voice.angle_b(n), fresh.angle_b(n)) << c.what << " " << n;
      EXPECT_EQ(voice.held_decay(n), fresh.held_decay(n)) << c.what << " " << n;
      EXPECT_EQ(voice.released_decay(n), fresh.released_decay(n)) << c.what << " " << n;
      EXPECT_EQ(voice.silenced(n), fresh.silenced(n)) << c.what << " " << n;
    }
    EXPECT_EQ(voice.pan_left(), fresh.pan_left()) << c.what;
    EXPECT_EQ(voice.pan_right(), fresh.pan_right()) << c.what;
  }
}

TEST(ModalVoice, ZeroVelocityOnlyMarksAnActiveVoiceReleased) {
  ModalVoice voice(48000.0f, {});
  voice.start(60, 0.0f, 0.0f);
  EXPECT_FALSE(voice.active());
  voice.start(60, 0.0f, 0.7f);
  const float amplitude = voice.amplitude(1);
  // A NaN velocity must behave like zero: the voice starts releasing, with its amplitude and
  // strike count untouched. The count of 1 below also shows that the zero-velocity start on the
  // idle voice was not counted.
  voice.start(60, 0.0f, NAN);
  EXPECT_TRUE(voice.active());
  EXPECT_TRUE(voice.releasing());
  EXPECT_EQ(voice.amplitude(1), amplitude);
  EXPECT_EQ(voice.strike_counter(), 1u);
}

TEST(ModalVoice, StopsByItselfOnceEveryPartialHasDecayed) {
  ModalVoice voice(48000.0f, {.body = 0.0f});  // 100 dB over 1.44 s at the top key
  VoiceFade fade(48000.0f);
  std::vector<float> left(48000), right(48000);
  voice.start(127, 0.0f, 1.0f);
  // One second is short of the 1.44 s decay, so the voice must still be active here; the next
  // 28800 frames carry it past that point.
  voice.render(left, right, 48000, fade);
  EXPECT_TRUE(voice.active());
  EXPECT_GT(piano_test::peak(std::span<const float>(left).subspan(0, 4800)), 0.01f);
  std::fill(left.begin(), left.end(), 0.0f);
  voice.render(left, right, 28800, fade);  // to 1.6 s
  EXPECT_FALSE(voice.active());

  // The damper is much quicker: 20 ms of release time.
  ModalVoice damped(48000.0f, {.release_ms = 20.0f});
  damped.start(60, 0.0f, 1.0f);
  damped.render(left, right, 480, fade);
  damped.release();
  EXPECT_LT(damped.released_decay(1), damped.held_decay(1));
  // 9600 frames are 200 ms, ten times the release time, which leaves ample room for the damped
  // partials to die.
  damped.render(left, right, 9600, fade);
  EXPECT_FALSE(damped.active());
}

// The partials of a fresh strike are the same every time; only the hammer
// noise, seeded by the strike count and key, differs between strikes.
TEST(ModalVoice, HammerNoiseDependsOnStrikeCountAndKeyOnly) {
  const auto strike = [](int strikes, std::uint8_t key) {
    ModalVoice voice(48000.0f, {.hammer = 1.0f});
    VoiceFade fade(48000.0f);
    // The earlier strikes are reset without being rendered, so the last one starts from clean
    // partials and differs only in its strike count.
    for (int i = 1; i < strikes; ++i) {
      voice.start(key, 0.0f, 1.0f);
      voice.reset();
    }
    voice.start(key, 0.0f, 1.0f);
    std::vector<float> left(600, 0.0f), right(600, 0.0f);
    voice.render(left, right, 600, fade);
    return std::make_pair(left, voice.noise_length());
  };
  const auto [first, length] = strike(1, 60);
  const auto second = strike(2, 60).first;
  EXPECT_EQ(length, 288u);  // (0.0035 + 0.0025) x 48000
  EXPECT_EQ(strike(2, 60).first, second);
  EXPECT_NE(std::vector<float>(first.begin(), first.begin() + length),
            std::vector<float>(second.begin(), second.begin() + length));
  // Past the noise the two outputs must be equal sample for sample, which fails if anything but
  // the noise depends on the strike count.
  EXPECT_EQ(std::vector<float>(first.begin() + length, first.end()),
            std::vector<float>(second.begin() + length, second.end()));
  EXPECT_NE(strike(1, 61).first, strike(1, 60).first);
}

TEST(ModalPiano, ToneChangesRetuneSoundingVoices) {
  auto piano = piano_test::piano_of({PianoSource::Modal{}}, 2, {.width = 0.0f});
  piano->note_on(69, 0.0f, 0.8f);
  const ModalVoice& voice = *piano->pool().voice(0).as<ModalVoice>();
  // Copied by value, since the reference shows the retuned angle once the event is applied. Width
  // stays 0 in both tones, so 100 cents alone must scale the angle by 2^(1/12), about 1.0595.
  const float before = voice.angle_a(1);
  piano->apply_event(
      InstrumentEvent::make(InstrumentEventKind::Piano, PianoTone{.width = 0.0f, .detune_cents = 100.0f}));
  EXPECT_NEAR(voice.angle_a(1) / before, std::exp2(1.0f / 12.0f), 1e-5f);
  EXPECT_GT(voice.pan_left(), 0.0f);
}

}  // namespace
}  // namespace tambrelo
