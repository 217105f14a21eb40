/*
 * Plays a fixed schedule of strikes, releases and one pedal lift through a streamed piano and
 * judges the result by loudness, voice count and stream counters. probe_chord applies the events
 * due before each block, renders it, accumulates the measurements and sleeps briefly, then turns
 * them into a verdict and JSON. polyphony_smoke_report runs that probe inside the shared bank
 * report, and run_polyphony_smoke prints it.
 */
#include "smoke/polyphony.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// 390 blocks of 256 frames are 99840 frames, 2.08 s at 48 kHz.
constexpr std::size_t kBlocks = 390;
constexpr std::size_t kPedalUpBlock = 260;
constexpr std::size_t kPostPrefixBlock = 70;
constexpr std::size_t kFirstStrikeCount = 8;
// The strike and release ranges are tied to the size of kSmokeChord: 8 keys at block 0 plus 16 at
// blocks 3, 5, ... 33 make 24, and blocks 120, 122, ... 166 release 24. Changing one bound alone
// would skip keys or index past the chord.
constexpr std::size_t kStagedStrikeFirstBlock = 3;
constexpr std::size_t kStagedStrikeLastBlock = 33;
constexpr std::size_t kReleaseFirstBlock = 120;
constexpr std::size_t kReleaseLastBlock = 166;
// A block lasts about 5.33 ms at 48 kHz, so this pause keeps the offline render near real time and
// gives the decode worker time to refill the streams.
constexpr Duration kPauseAfterBlock = 5ms;

// The chord's events before block `b`.
void apply_schedule(Instrument& piano, std::size_t b) {
  if (b == 0) {
    for (std::size_t j = 0; j < kFirstStrikeCount; ++j) {
      piano.note_on(kSmokeChord[j], 0.0f, chord_velocity(j));
    }
  }
  if (b >= kStagedStrikeFirstBlock && b <= kStagedStrikeLastBlock && (b - kStagedStrikeFirstBlock) % 2 == 0) {
    // Block 3 strikes index 8, block 5 index 9, and block 33 index 23, the last key.
    const std::size_t index = kFirstStrikeCount + (b - kStagedStrikeFirstBlock) / 2;
    piano.note_on(kSmokeChord[index], 0.0f, chord_velocity(index));
  }
  if (b >= kReleaseFirstBlock && b <= kReleaseLastBlock && (b - kReleaseFirstBlock) % 2 == 0) {
    piano.note_off(kSmokeChord[(b - kReleaseFirstBlock) / 2]);
  }
  if (b == kPedalUpBlock) {
    piano.set_sustain(false);
  }
}

}  // namespace

float chord_velocity(std::size_t index) noexcept {
  if (index < kFirstStrikeCount) {
    return 0.48f + 0.055f * static_cast<float>(index);
  }
  // Later strikes repeat a ramp of eight: index 8 gives 0.55, index 15 gives 0.935, and index 16
  // starts again at 0.55.
  const std::size_t k = index - kFirstStrikeCount;
  return 0.55f + 0.055f * static_cast<float>(k % 8);
}

ProbeOutcome probe_chord(const std::shared_ptr<const PianoBank>& bank, const StreamedPianoFactory& start_piano,
                         const SmokeClock& clock) {
  auto built = start_piano(streamed_source(bank));
  if (!built) {
    return {false, construction_error(built.error())};
  }
  std::unique_ptr<Instrument> piano = std::move(*built);
  std::shared_ptr<PianoStreamStats> stats = bank->stats();

  // The pedal must be down before the first strike, as the releases from block 120 rely on it to
  // hold the notes until block 260.
  piano->set_sustain(true);
  SmokeBlock block;
  double absolute_energy = 0.0;
  double post_prefix_energy = 0.0;
  float peak = 0.0f;
  std::uint64_t max_active_voices = 0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    apply_schedule(*piano, b);
    block.render(*piano);
    // Sampled after each render, so the maximum counts voices sounding together, not voices
    // started in total.
    max_active_voices = std::max(max_active_voices, piano->active_voice_count());
    const double sum = block.absolute_sum();
    block.raise_peak(peak);
    // Block 70 begins 37 blocks after the last strike. The 320 blocks from there on are summed
    // separately to show that sound continues beyond the attacks.
    if (b >= kPostPrefixBlock) {
      post_prefix_energy += sum;
    }
    absolute_energy += sum;
    clock.sleep(kPauseAfterBlock);
  }
  piano->all_sound_off();

  const PianoStreamCounters counters = read_stream_counters(*stats);
  // The first condition that fails is the report's reason.
  std::optional<std::string> reason;
  // Values exactly at a limit fail. Sound is tested before voices and counters, so a silent run is
  // reported as silent even if its counters are bad as well.
  if (peak <= 0.001f || absolute_energy <= 10.0) {
    reason = "the chord did not sound";
  } else if (post_prefix_energy <= 1.0) {
    reason = "the chord fell silent after its attack prefixes";
  } else if (max_active_voices < kSmokeChord.size()) {
    reason = fmt::format("at most {} of the chord's {} voices sounded at once", max_active_voices, kSmokeChord.size());
  } else if (!stream_counters_clean(counters)) {
    reason = kStreamCountersNotCleanText;
  }
  const bool pass = !reason.has_value();

  nlohmann::json smoke{
      {"absoluteEnergy", json_number(absolute_energy)},
      {"decodeErrors", counters.decode_errors},
      {"droppedCancels", counters.dropped_cancels},
      {"droppedStarts", counters.dropped_starts},
      {"lastDecodeError", last_decode_error_name(counters)},
      {"maxActiveVoices", max_active_voices},
      {"nonWorkerDecodeAttempts", counters.non_worker_decode_attempts},
      {"notes", static_cast<std::uint64_t>(kSmokeChord.size())},
      {"peak", json_number(peak)},
      {"pedalUpBlock", static_cast<std::uint64_t>(kPedalUpBlock)},
      {"postPrefixEnergy", json_number(post_prefix_energy)},
      {"renderedBlocks", static_cast<std::uint64_t>(kBlocks)},
      {"renderedFrames", static_cast<std::uint64_t>(kBlocks * kSmokeBlockFrames)},
      {"underrunFrames", counters.underrun_frames},
      {"workerDecodePackets", counters.worker_decode_packets},
  };
  // The key is present only on failure.
  if (reason) smoke["error"] = *reason;

  // The piano is released before the statistics handle, and both before control returns to the
  // caller that still holds the bank.
  piano.reset();
  stats.reset();
  return {pass, std::move(smoke)};
}

ModeOutcome polyphony_smoke_report(const PianoSmokeServices& services) {
  return piano_smoke_report(services, kPolyphonySmokePrefix, kPolyphonySmokeSchema,
                            [&services](const std::shared_ptr<const PianoBank>& bank) {
                              return probe_chord(bank, services.start_piano, services.clock);
                            });
}

bool run_polyphony_smoke() {
  ModeOutcome outcome = polyphony_smoke_report(piano_smoke_services());
  print_report(outcome.report, "polyphony smoke report is serializable");
  return outcome.pass;
}

}  // namespace tambrelo
