// The synthesised kinds as a listener hears them: a phrase through the
// factory and the engine, rendered offline at 48 kHz and written as a WAV
// file into the build tree, then measured for pitch, level, silence and
// repeatability.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/runtime_rig.hpp"
#include "support/instrument_probe.hpp"
#include "support/model_specs.hpp"
#include "support/wav_file.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 256;

// Times are in seconds from the start of the render. render_through_engine takes events from the
// front and stops at the first one not yet due, so a list has to be in time order or later entries
// are held up.
struct Timed {
  double seconds;
  TrackEvent event;
};

// The left channel of the engine's output (the models are mono) for the
// events, each applied at the start of the block nearest its time.
std::vector<float> render_through_engine(const InstrumentSpec& instrument, const std::vector<Timed>& events,
                                         double seconds) {
  EngineConfig config;
  config.tracks.push_back(TrackSpec{instrument, std::nullopt, 0, 1.0f});
  auto engine = build_engine(static_cast<float>(kRate), std::move(config), nullptr);
  EXPECT_TRUE(engine.has_value());
  if (!engine) return {};
  test::Runtime runtime = test::make_runtime(std::move(*engine));
  // The cast drops a part block: 4.6 s is 862.5 blocks and renders 862, or 220672 frames. An event
  // whose block lies past the last one is not sent.
  const std::size_t blocks = static_cast<std::size_t>(seconds * kRate / kBlock);
  std::vector<float> out;
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t next = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    // lround takes halves up: an event at 0.6 s falls at 112.5 blocks and is sent before block
    // 113, 128 frames late. The loop lets several events share one block, as the notes of the
    // chord do.
    while (next < events.size() && std::lround(events[next].seconds * kRate / kBlock) <= static_cast<long>(b)) {
      EXPECT_TRUE(runtime.owner().try_send(EngineCommand::track_event(0, events[next].event)));
      ++next;
    }
    runtime.audio().render_stereo(left, right);
    out.insert(out.end(), left.begin(), left.end());
  }
  return out;
}

void write_wav(const std::string& path, const std::vector<float>& samples) {
  ASSERT_TRUE(test::write_float_wav(path, std::vector<double>(samples.begin(), samples.end()), kRate)) << path;
}

constexpr double kNoteStep = 0.6, kNoteLength = 0.5, kChordStart = 2.4, kChordEnd = 3.4;

// Four notes one after another, then (for the polyphonic kinds) the four
// together, released.
struct Phrase {
  std::array<std::uint8_t, 4> keys;
  bool chord;

  std::vector<Timed> events(float velocity) const {
    std::vector<Timed> out;
    for (std::size_t i = 0; i < 4; ++i) {
      out.push_back({kNoteStep * static_cast<double>(i), TrackEvent::note_on(keys[i], 0.0f, velocity)});
      out.push_back({kNoteStep * static_cast<double>(i) + kNoteLength, TrackEvent::note_off(keys[i])});
    }
    if (!chord) return out;
    // The single notes end at 1.8 + 0.5 = 2.3 s, ahead of the chord at 2.4 s, so appending keeps
    // the list in time order.
    for (std::uint8_t key : keys) out.push_back({kChordStart, TrackEvent::note_on(key, 0.0f, velocity)});
    for (std::uint8_t key : keys) out.push_back({kChordEnd, TrackEvent::note_off(key)});
    return out;
  }
  // Leaves 1.2 s after the chord's release, or 0.7 s after the last single note's, and the silence
  // check reads the last 0.3 s of it. A kind with a longer release needs more time here.
  double seconds() const { return chord ? 4.6 : 3.0; }
};

// C4, E4, G4, C5.
constexpr Phrase kMajorChord{{60, 64, 67, 72}, true};

// The sum is of squares, so 10 * log10 of its mean gives the level of the amplitude. The range
// must lie inside x, and a stretch of zeros gives minus infinity.
double rms_db(const std::vector<float>& x, std::size_t first, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = first; i < first + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

struct KindCase {
  const char* name;
  InstrumentSpec spec;
  Phrase phrase = kMajorChord;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ModelPhrase : public ::testing::TestWithParam<KindCase> {};

TEST_P(ModelPhrase, SoundsAtThePlayedPitchesAndEndsInSilence) {
  const KindCase& c = GetParam();
  const double seconds = c.phrase.seconds();
  const std::vector<float> out = render_through_engine(c.spec, c.phrase.events(0.8f), seconds);
  write_wav(std::string(TAMBRELO_SYNTH_SOUND_DIR) + "/" + c.name + "_phrase.wav", out);
  ASSERT_TRUE(test::all_finite(out));
  const double peak_db = 20.0 * std::log10(test::peak_abs(out));
  EXPECT_GT(peak_db, -30.0);
  EXPECT_LT(peak_db, 0.0);

  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t key = c.phrase.keys[i];
    const double hz = test::key_frequency(key);
    // Starts 50 ms into the note, and 8192 frames take it to about 0.22 s, well before the release
    // at 0.5 s.
    const std::size_t first = static_cast<std::size_t>((kNoteStep * static_cast<double>(i) + 0.05) * kRate);
    const std::span<const float> stretch(out.data() + first, 8192);
    // The first two limits lie just under three semitones either side of the expected pitch. The
    // nearest other note in both phrases is three semitones off, so it falls outside them.
    const auto found = estimate_pitch(stretch, kRate, {hz * 0.85, hz * 1.18, 1e-4, 0.0, 16384});
    ASSERT_TRUE(found.has_value()) << "key " << int(key);
    EXPECT_NEAR(1200.0 * std::log2(found->frequency_hz / hz), 0.0, 5.0) << "key " << int(key);
  }
  // Silence once the chord's release has ended.
  const std::size_t tail = static_cast<std::size_t>((seconds - 0.3) * kRate);
  EXPECT_EQ(test::peak_abs(std::span<const float>(out).subspan(tail)), 0.0f);

  // A second engine, built afresh, must give equal samples, so state left over from an earlier run
  // or an unseeded random source would show here.
  EXPECT_EQ(render_through_engine(c.spec, c.phrase.events(0.8f), seconds), out);
}

// Kinds whose timbre does not depend on velocity.
class VelocityBlindModel : public ::testing::TestWithParam<KindCase> {};

TEST_P(VelocityBlindModel, HalfVelocityIsTwelveDecibelsDown) {
  const KindCase& c = GetParam();
  const auto note = [&](float velocity) {
    return render_through_engine(c.spec, {{0.0, TrackEvent::note_on(69, 0.0f, velocity)}}, 0.5);
  };
  const std::vector<float> full = note(1.0f), half = note(0.5f);
  ASSERT_LT(test::peak_abs(full), 0.5f);  // below the output's soft clip
  const std::size_t first = 2400, count = 14400;
  // 20 * log10(4) is 12.04, so halving the velocity has to quarter the amplitude: the gain follows
  // velocity squared. The window from 0.05 s to 0.35 s lies within the held note, as no note-off
  // is sent.
  EXPECT_NEAR(rms_db(full, first, count) - rms_db(half, first, count), 12.04, 0.1);
}

// A low E string played from its fifth fret up to its seventeenth.
constexpr Phrase kFretRun{{45, 48, 52, 57}, false};

// GoogleTest wants letters, digits and underscores in these suffixes, so a KindCase name must keep
// to them. The same name also goes into the WAV file's name.
const auto kName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Kinds, ModelPhrase,
                         ::testing::Values(KindCase{"pluck", test::phrase_pluck()},
                                           KindCase{"subtractive", test::phrase_subtractive()},
                                           KindCase{"guitar", test::guitar_spec(0.3f)},
                                           KindCase{"single_string", test::low_e_string_spec(0.4f), kFretRun},
                                           KindCase{"sampler", test::looped_sine_sampler_spec(0.3f, 150.0f)}),
                         kName);
INSTANTIATE_TEST_SUITE_P(Kinds, VelocityBlindModel,
                         ::testing::Values(KindCase{"pluck", test::phrase_pluck()},
                                           KindCase{"subtractive", test::phrase_subtractive()},
                                           KindCase{"sampler", test::looped_sine_sampler_spec(0.3f, 150.0f)}),
                         kName);

}  // namespace
}  // namespace tambrelo
