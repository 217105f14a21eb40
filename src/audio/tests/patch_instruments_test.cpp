/*
 * Checks the table of four patches and the track specs built from it, first as data and then as
 * sound. collect_patch_instruments turns the table and a piano library into one track per patch,
 * and the early tests compare those specs value by value. The later ones pass the specs to
 * build_instrument, play a note and examine the rendered samples. Tracks are found by table
 * position throughout, which relies on the table being in id order.
 */
#include "audio/actor_audio/patch_instruments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace tambrelo {
namespace {

// A library without a sample set: the default PianoSource has kind 0, the built-in modal piano, so
// the tests need no files.
PianoLibrary built_in_library() {
  return PianoLibrary(
      BankDiscovery::Loaded{PianoSource{}, "built-in piano", BankStatus{BankStatus::Ready{BankSource::built_in()}}});
}

TEST(Patches, TheTableHoldsTheFourPatchesInIdOrder) {
  struct Row {
    const char* name;
    const char* category;
    const char* description;
    const char* character;
  };
  const Row rows[] = {
      {"Studio Grand", "Acoustic", "Balanced body, clear attack and a natural playing curve.", "Balanced"},
      {"Felt Room", "Intimate", "Soft transient and close, warm tone for quiet practice.", "Warm"},
      {"Classic EP", "Electric", "Velocity-responsive tine body from the tonewell FM engine.", "Dynamic"},
      {"Glass Piano", "Creative", "Bright stretched partials with a long, shimmering tail.", "Luminous"},
  };
  // Checked fatally, because the loop below indexes rows with the table's own size.
  ASSERT_EQ(PATCHES.size(), 4u);
  for (std::size_t i = 0; i < PATCHES.size(); ++i) {
    EXPECT_EQ(PATCHES[i].name, rows[i].name);
    EXPECT_EQ(PATCHES[i].category, rows[i].category);
    EXPECT_EQ(PATCHES[i].description, rows[i].description);
    EXPECT_EQ(PATCHES[i].character, rows[i].character);
    // Ties id and position together. The pitch test depends on it when it looks up a patch's track
    // with patch_index.
    EXPECT_EQ(patch_index(PATCHES[i].id), i);
  }
}

TEST(Patches, FourTracksInTableOrderWithOnlyTheSelectedOneHeard) {
  const PianoLibrary library = built_in_library();
  // Goes through the ids by number, which works because they run from 0 without gaps. With
  // selected = 2 the gains have to be 0, 0, 1, 0: all four instruments are present each time, and
  // the selection shows only in the gain.
  for (std::uint8_t selected = 0; selected < kPatchCount; ++selected) {
    const std::vector<TrackSpec> tracks = collect_patch_instruments(PATCHES, library, static_cast<PatchId>(selected));
    ASSERT_EQ(tracks.size(), 4u);
    // Kind numbers by track: 0 is a piano, 6 the FM instrument and 5 the additive one, the same
    // alternatives the next test reads with std::get.
    const std::uint8_t kinds[] = {0, 0, 6, 5};
    for (std::uint8_t t = 0; t < 4; ++t) {
      EXPECT_EQ(tracks[t].instrument.kind(), kinds[t]) << int(selected) << " track " << int(t);
      EXPECT_EQ(tracks[t].gain, t == selected ? 1.0f : 0.0f) << int(selected) << " track " << int(t);
      EXPECT_FALSE(tracks[t].sequence.has_value());
    }
  }
}

TEST(Patches, EachPatchCarriesItsExactInstrument) {
  // The library is a temporary that is gone after this statement, so the specs have to hold
  // whatever they need from it themselves.
  const std::vector<TrackSpec> tracks = collect_patch_instruments(PATCHES, built_in_library(), PatchId::ClassicEp);

  // The two pianos: the library's built-in modal piano, 48 voices, their tones.
  const auto& grand = std::get<InstrumentSpec::Piano>(tracks[0].instrument.value);
  EXPECT_EQ(grand.source.kind(), 0);
  EXPECT_EQ(grand.polyphony, 48u);
  EXPECT_EQ(grand.tone, (PianoTone{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f}));
  const auto& felt = std::get<InstrumentSpec::Piano>(tracks[1].instrument.value);
  EXPECT_EQ(felt.source.kind(), 0);
  EXPECT_EQ(felt.polyphony, 48u);
  EXPECT_EQ(felt.tone, (PianoTone{0.31f, 0.20f, 0.76f, 0.62f, 980.0f, 0.0f, 0.96f}));

  // Classic EP: 32 voices of four operators, then 0.0, gain 1.0, algorithm 2.
  const auto& ep = std::get<InstrumentSpec::Fm>(tracks[2].instrument.value);
  EXPECT_EQ(ep.polyphony, 32u);
  const FmOperator operators[] = {
      {1.0f, 1500.0f, 0.0f, 300.0f, 1.0f, 0.0f, 1.0f, 0.25f},
      {1.0f, 120.0f, 0.0f, 120.0f, 14.0f, 0.0f, 0.12f, 0.7f},
      {1.0f, 1800.0f, 0.0f, 300.0f, 1.0f, 4.0f, 0.8f, 0.25f},
      {1.0f, 400.0f, 0.0f, 200.0f, 1.0f, 0.0f, 0.35f, 0.7f},
  };
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(ep.patch.operators[k], operators[k]) << "operator " << k + 1;
  EXPECT_EQ(ep.patch.feedback, 0.0f);
  EXPECT_EQ(ep.patch.gain, 1.0f);
  EXPECT_EQ(static_cast<std::uint8_t>(ep.patch.algorithm), 2);

  // Glass Piano: 24 voices of the additive series.
  const auto& glass = std::get<InstrumentSpec::Additive>(tracks[3].instrument.value);
  EXPECT_EQ(glass.polyphony, 24u);
  EXPECT_EQ(glass.spec.attack_ms, 1.0f);
  EXPECT_EQ(glass.spec.decay_ms, 3000.0f);
  EXPECT_EQ(glass.spec.sustain, 0.0f);
  EXPECT_EQ(glass.spec.release_ms, 1500.0f);
  EXPECT_EQ(glass.spec.tilt_db_per_octave, -4.0f);
  EXPECT_EQ(glass.spec.even_balance, 0.3f);
  EXPECT_EQ(glass.spec.inharmonicity, 0.008f);
  EXPECT_EQ(glass.spec.partial_damping, 0.85f);
  EXPECT_EQ(glass.spec.gain, 1.0f);
  EXPECT_EQ(glass.spec.partials, 12);

  // Every value lies inside the factory's ranges: sanitising changes nothing.
  EXPECT_EQ(FmPatch::sanitized(ep.patch), ep.patch);
  EXPECT_EQ(AdditiveSpec::sanitize(glass.spec), glass.spec);
  // The voice count has to follow from each spec's polyphony, whichever kind of instrument it
  // holds.
  EXPECT_EQ(instrument_voice_count(tracks[0].instrument), 48u);
  EXPECT_EQ(instrument_voice_count(tracks[2].instrument), 32u);
  EXPECT_EQ(instrument_voice_count(tracks[3].instrument), 24u);
}

TEST(Patches, BothPianoTracksShareTheLibrarysSourceTables) {
  auto routing = std::make_shared<const std::vector<std::uint16_t>>(16384, std::uint16_t{0});
  const PianoLibrary library(BankDiscovery::Loaded{PianoSource{PianoSource::Resident{nullptr, routing}}, "resident",
                                                   BankStatus{BankStatus::Ready{BankSource::built_in()}}});
  // Taken after the library is built, so its own references are already in the base count and only
  // those added by the tracks show up later.
  const long before = routing.use_count();
  const std::vector<TrackSpec> tracks = collect_patch_instruments(PATCHES, library, PatchId::FeltRoom);
  for (std::size_t t : {0u, 1u}) {
    const auto& piano = std::get<InstrumentSpec::Piano>(tracks[t].instrument.value);
    ASSERT_EQ(piano.source.kind(), 1);
    // Compares addresses, not contents: an equal copy of the table would pass a comparison by
    // value but cost its memory once per track.
    EXPECT_EQ(std::get<PianoSource::Resident>(piano.source.value).routing.get(), routing.get());
  }
  EXPECT_EQ(routing.use_count(), before + 2);  // one more reference per track, no copy
  // The other two patches never touch the library.
  EXPECT_EQ(instrument_spec_for_patch(PatchId::ClassicEp, library).kind(), 6);
  EXPECT_EQ(instrument_spec_for_patch(PatchId::GlassPiano, library).kind(), 5);
  EXPECT_EQ(routing.use_count(), before + 2);
}

TEST(Patches, EveryPatchSoundsAtThePlayedPitch) {
  const std::vector<TrackSpec> tracks = collect_patch_instruments(PATCHES, built_in_library(), PatchId::StudioGrand);
  struct Case {
    PatchId patch;
    std::uint8_t key;
    double hz;
  };
  // Glass Piano's stretched series puts even its fundamental at f0 x sqrt(1 + B).
  const double stretch = std::sqrt(1.008);
  const Case cases[] = {
      // No sample set installed: both pianos play the built-in modal piano.
      {PatchId::StudioGrand, 48, test::key_frequency(48)},
      {PatchId::StudioGrand, 69, 440.0},
      {PatchId::StudioGrand, 76, test::key_frequency(76)},
      {PatchId::FeltRoom, 48, test::key_frequency(48)},
      {PatchId::FeltRoom, 69, 440.0},
      {PatchId::FeltRoom, 76, test::key_frequency(76)},
      {PatchId::ClassicEp, 57, test::key_frequency(57)},
      {PatchId::ClassicEp, 69, 440.0},
      {PatchId::ClassicEp, 76, test::key_frequency(76)},
      {PatchId::GlassPiano, 48, test::key_frequency(48) * stretch},
      {PatchId::GlassPiano, 69, 440.0 * stretch},
      {PatchId::GlassPiano, 84, test::key_frequency(84) * stretch},
  };
  for (const Case& c : cases) {
    // Builds a new instrument for each case, so no voice from an earlier note can disturb the
    // measured pitch. The reference below points into built and is valid for this pass of the loop
    // only.
    auto built = build_instrument(48000.0f, tracks[patch_index(c.patch)].instrument, nullptr, false);
    ASSERT_TRUE(built.has_value());
    Instrument& instrument = **built;
    instrument.note_on(c.key, 0.0f, 0.8f);
    const test::Rendered out = test::render_frames(instrument, 20480);
    EXPECT_TRUE(test::all_finite(out.left));
    // The lower bound keeps the pitch check from running on near silence; the upper one requires
    // that a single note stays within full scale.
    EXPECT_GT(test::peak_abs(out.left), 0.05f) << int(c.key);
    EXPECT_LE(test::peak_abs(out.left), 1.0f) << int(c.key);
    // Within 0.5 % (under 9 cents), once the attack has passed.
    const std::span<const float> tail = std::span<const float>(out.left).subspan(8192, 8192);
    EXPECT_NEAR(test::peak_frequency(tail, 48000.0, 2500.0), c.hz, c.hz * 0.005)
        << patch_name(c.patch) << " key " << int(c.key);
  }
}

TEST(Patches, TheTwoPianoPatchesSoundDifferentOnTheSameSource) {
  const std::vector<TrackSpec> tracks = collect_patch_instruments(PATCHES, built_in_library(), PatchId::StudioGrand);
  // Key, velocity, sample rate and length are the same for both tracks, and so is the piano
  // source, which leaves the tone settings as the difference between the specs. 9600 frames are
  // 0.2 s.
  std::vector<float> played[2];
  for (std::size_t t : {0u, 1u}) {
    auto built = build_instrument(48000.0f, tracks[t].instrument, nullptr, false);
    ASSERT_TRUE(built.has_value());
    (*built)->note_on(60, 0.0f, 0.7f);
    played[t] = test::render_frames(**built, 9600).left;
  }
  EXPECT_NE(played[0], played[1]);  // each track carries its own tone
}

}  // namespace
}  // namespace tambrelo
