/*
 * Plays one middle C on a piano that streams its samples from a bank, rendering blocks in a loop,
 * and reports whether it sounded as expected. probe_streamed_piano first checks the bank's
 * mapping, then strikes the key, measures the resident prefix, the streamed tail and the release,
 * and finally judges pitch and stream counters. Problems found before the piano starts return a
 * short report, while later ones are added to the full set of measurements. audio_smoke_report
 * supplies the probe to the shared piano smoke routine, and run_audio_smoke prints the result.
 */
#include "smoke/audio.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kProbeKey = 60;
constexpr std::uint8_t kProbeVelocity = 99;
// The strike takes a fraction while the layer lookup takes the integer 99, so this has to change
// together with kProbeVelocity.
constexpr float kProbeVelocityValue = 99.0f / 127.0f;
constexpr float kRequiredTuneCents = -6.0f;
constexpr Duration kPauseAfterStrike = 80ms;
// Leaves the decode worker time between blocks; without it the loop could ask for frames faster
// than they are decoded.
constexpr Duration kPauseAfterBlock = 4ms;
constexpr std::uint64_t kMainRenderFrames = 60000;
// Frames in this gap after the prefix count towards neither energy, which keeps the changeover out
// of both sums.
constexpr std::uint64_t kTailGuardFrames = 1024;
// At the 48000 Hz passed to estimate_pitch, the window runs from 0.2 s to 1.2 s, exactly one
// second of sound. It has to end within kMainRenderFrames to be filled.
constexpr std::uint64_t kPitchWindowStart = 9600;
constexpr std::uint64_t kPitchWindowEnd = 57600;  // exclusive
constexpr std::size_t kReleaseBlocks = 93;
// Blocks 0 to 19 sound with the key up and the pedal still down; the remaining 73 follow the
// pedal's release.
constexpr std::size_t kPedalUpReleaseBlock = 20;
constexpr double kPitchToleranceHz = 5.0;
constexpr PitchSettings kPitchSettings{240.0, 285.0, 0.001, 0.0, 65536};

// Returns null when no layer matches. Otherwise the pointer leads into the bank's own layers, so
// the bank has to stay alive while it is used.
const PianoLayer* c4_layer(const PianoBank& bank) {
  for (const PianoLayer& layer : bank.layers()) {
    if (layer.key_low <= kProbeKey && kProbeKey <= layer.key_high && layer.velocity_low <= kProbeVelocity &&
        kProbeVelocity <= layer.velocity_high) {
      return &layer;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json pitch_report(const PitchEstimate& estimate, double expected_frequency_hz) {
  return nlohmann::json{{"cents", json_number(estimate.cents)},
                        {"confidence", json_number(estimate.confidence)},
                        {"expectedFrequencyHz", json_number(expected_frequency_hz)},
                        {"frequencyHz", json_number(estimate.frequency_hz)},
                        {"note", estimate.note}};
}

ProbeOutcome probe_streamed_piano(const std::shared_ptr<const PianoBank>& bank, const StreamedPianoFactory& start_piano,
                                  const SmokeClock& clock) {
  // The C4 layer: the first in bank order covering key 60 at velocity 99.
  const PianoLayer* layer = c4_layer(*bank);
  if (layer == nullptr) {
    return {false, nlohmann::json{{"error", "no C4 layer covers the default velocity 99"}}};
  }

  // Its mapping must keep the recorded middle C: root 60, tuned -6 cents.
  const float offset =
      static_cast<float>((static_cast<int>(kProbeKey) - static_cast<int>(layer->root_key)) * 100) + layer->tune;
  // The root is checked separately because the offset alone could hide a wrong one: root 59 tuned
  // by -106 also gives 100 - 106 = -6. Near 6, neighbouring floats lie further apart than epsilon,
  // so in effect only exactly -6 passes. Writing the test as a negated `<=` also rejects a NaN
  // tune.
  if (layer->root_key != kProbeKey ||
      !(std::fabs(offset - kRequiredTuneCents) <= std::numeric_limits<float>::epsilon())) {
    return {false, nlohmann::json{{"error", "C4 sample mapping does not preserve the recorded middle-C pitch"},
                                  {"layerTuneCents", json_number(layer->tune)},
                                  {"note", kProbeKey},
                                  {"pitchOffsetCents", json_number(offset)},
                                  {"rootPitch", layer->root_key}}};
  }

  // The streamed tail is probed after the prefix and a guard.
  const std::uint64_t attack_frames = bank->assets()[layer->asset].prefix->frames();
  // A saturating sum keeps a huge prefix length from wrapping round to a small frame number and
  // passing the next check. To pass, the prefix must be shorter than 60000 - 1024 = 58976 frames.
  const std::uint64_t tail_probe_frame = saturating_add(attack_frames, kTailGuardFrames);
  if (!(tail_probe_frame < kMainRenderFrames)) {
    return {false, nlohmann::json{{"attackFrames", attack_frames},
                                  {"error", "resident attack prefix leaves no streamed-tail probe window"},
                                  {"mainRenderFrames", kMainRenderFrames}}};
  }

  // The piano, and a second handle on the bank's counters.
  auto built = start_piano(streamed_source(bank));
  if (!built) {
    return {false, construction_error(built.error())};
  }
  std::unique_ptr<Instrument> piano = std::move(*built);
  std::shared_ptr<PianoStreamStats> stats = bank->stats();

  std::vector<float> pitch_window;
  pitch_window.reserve(kPitchWindowEnd - kPitchWindowStart);

  // Strike with the pedal down and give the worker a head start.
  piano->note_on(kProbeKey, 0.0f, kProbeVelocityValue);
  piano->set_sustain(true);
  clock.sleep(kPauseAfterStrike);

  // Main phase.
  SmokeBlock block;
  double prefix_energy = 0.0;
  double tail_energy = 0.0;
  float peak = 0.0f;
  std::uint64_t rendered = 0;
  // Advances by whole blocks, so the reported total can exceed kMainRenderFrames if the block size
  // does not divide it.
  while (rendered < kMainRenderFrames) {
    block.render(*piano);
    for (std::size_t j = 0; j < kSmokeBlockFrames; ++j) {
      const std::uint64_t i = rendered + j;
      // Energy here is the sum of absolute samples over both channels, not of squares. With a
      // prefix of 10000 frames, frames 0 to 9999 count as prefix, 10000 to 11023 are left out, and
      // the tail starts at 11024.
      const double a = static_cast<double>(std::fabs(block.left[j])) + static_cast<double>(std::fabs(block.right[j]));
      if (i < attack_frames) {
        prefix_energy += a;
      } else if (i >= tail_probe_frame) {
        tail_energy += a;
      }
      if (i >= kPitchWindowStart && i < kPitchWindowEnd) {
        pitch_window.push_back(block.left[j]);
      }
    }
    block.raise_peak(peak);
    rendered += kSmokeBlockFrames;
    clock.sleep(kPauseAfterBlock);
  }

  // Release phase: the key first, the pedal before block 20.
  piano->note_off(kProbeKey);
  double release_energy = 0.0;
  std::uint64_t release_rendered = 0;
  for (std::size_t b = 0; b < kReleaseBlocks; ++b) {
    if (b == kPedalUpReleaseBlock) {
      piano->set_sustain(false);
    }
    block.render(*piano);
    release_energy += block.absolute_sum();
    release_rendered += kSmokeBlockFrames;
    clock.sleep(kPauseAfterBlock);
  }
  piano->all_sound_off();

  // Pitch and counters.
  const std::optional<PitchEstimate> estimate = estimate_pitch(pitch_window, 48000, kPitchSettings);
  // has_value() comes first so that the estimate is not dereferenced when there is none. Both the
  // note name and the distance from the expected frequency have to agree.
  const bool pitch_ok = estimate.has_value() && estimate->note == "C4" &&
                        std::fabs(estimate->frequency_hz - kExpectedMiddleCHz) <= kPitchToleranceHz;
  const PianoStreamCounters counters = read_stream_counters(*stats);
  // The first condition that fails is the report's reason.
  std::optional<std::string> reason;
  // The order matters: the pitch message reads `estimate`, which the branch before it has shown to
  // exist. Limits are inclusive on the failing side, so an energy of exactly 1.0 still fails.
  if (prefix_energy <= 1.0) {
    reason = "the resident attack prefix did not sound";
  } else if (tail_energy <= 1.0) {
    reason = "the streamed tail did not sound";
  } else if (!estimate) {
    reason = "no pitch could be estimated from the rendered middle C";
  } else if (!pitch_ok) {
    reason = fmt::format("the estimated pitch {} at {:.2f} Hz is not middle C within {} Hz", estimate->note,
                         estimate->frequency_hz, kPitchToleranceHz);
  } else if (peak <= 0.001f) {
    reason = "the rendered peak stayed at or below 0.001";
  } else if (release_energy <= 0.1) {
    reason = "the release did not sound";
  } else if (!stream_counters_clean(counters)) {
    reason = kStreamCountersNotCleanText;
  }
  const bool pass = !reason.has_value();

  // Filled whether or not the probe passed, so a failing report still shows every measurement;
  // estimatedPitch is null when there was no estimate.
  nlohmann::json smoke{
      {"attackFrames", attack_frames},
      {"decodeErrors", counters.decode_errors},
      {"droppedCancels", counters.dropped_cancels},
      {"droppedStarts", counters.dropped_starts},
      {"estimatedPitch", estimate ? pitch_report(*estimate, kExpectedMiddleCHz) : nlohmann::json(nullptr)},
      {"lastDecodeError", last_decode_error_name(counters)},
      {"layerTuneCents", json_number(layer->tune)},
      {"mainRenderedFrames", rendered},
      {"nonWorkerDecodeAttempts", counters.non_worker_decode_attempts},
      {"note", kProbeKey},
      {"peak", json_number(peak)},
      {"pitchOffsetCents", json_number(offset)},
      {"prefixAbsoluteEnergy", json_number(prefix_energy)},
      {"releaseAbsoluteEnergy", json_number(release_energy)},
      // The frames the release phase rendered.
      {"releaseRenderedFrames", release_rendered},
      {"rootPitch", layer->root_key},
      {"streamedTailAbsoluteEnergy", json_number(tail_energy)},
      {"tailProbeFrame", tail_probe_frame},
      {"underrunFrames", counters.underrun_frames},
      {"velocity", kProbeVelocity},
      {"workerDecodePackets", counters.worker_decode_packets},
  };
  if (reason) smoke["error"] = *reason;

  // The piano (and its decode worker) goes before the counters' handle.
  piano.reset();
  stats.reset();
  return {pass, std::move(smoke)};
}

ModeOutcome audio_smoke_report(const PianoSmokeServices& services) {
  // The callback holds `services` by reference, so it must run before this function's caller lets
  // go of them.
  return piano_smoke_report(services, kAudioSmokePrefix, kAudioSmokeSchema,
                            [&services](const std::shared_ptr<const PianoBank>& bank) {
                              return probe_streamed_piano(bank, services.start_piano, services.clock);
                            });
}

// The report is printed on failure too; the return value alone carries the verdict.
bool run_audio_smoke() {
  ModeOutcome outcome = audio_smoke_report(piano_smoke_services());
  print_report(outcome.report, "audio smoke report is serializable");
  return outcome.pass;
}

}  // namespace tambrelo
