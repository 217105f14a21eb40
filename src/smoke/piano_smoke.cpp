/*
 * Supplies the common frame of the bank-dependent smokes: piano_smoke_report discovers a bank,
 * hands it to the mode's probe and wraps the probe's JSON in the report. The other functions are
 * tools for a probe: a source sharing the bank, rendering and measuring a block, and judging the
 * stream counters.
 */
#include "smoke/piano_smoke.hpp"

#include <cmath>
#include <variant>

#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {

PianoSmokeServices piano_smoke_services() {
  PianoSmokeServices services;
  services.discover = uncancellable_piano_discovery();
  services.start_piano = [](const PianoSource& source) -> tl::expected<std::unique_ptr<Instrument>, PcmError> {
    // map converts the owning pointer to the Instrument base on success; a PcmError passes through
    // unchanged.
    return start_piano_streaming(kSmokeSampleRate, kSmokeMainVoices, source, kSmokePianoTone)
        .map([](std::unique_ptr<StreamedPiano> piano) { return std::unique_ptr<Instrument>(std::move(piano)); });
  };
  services.clock = SmokeClock::steady();
  services.write_progress = standard_error_writer();
  return services;
}

ModeOutcome piano_smoke_report(const PianoSmokeServices& services, std::string_view prefix, const char* schema,
                               const BankProbe& probe) {
  ProbeOutcome probed;
  bool source_ready = false;
  {
    DiscoveredPiano discovered = services.discover(progress_lines(std::string(prefix), services.write_progress));
    source_ready = ready_from_external_manifest(discovered.status);
    if (const auto* streamed = std::get_if<PianoSource::Streamed>(&discovered.piano.value);
        streamed != nullptr && streamed->bank != nullptr) {
      probed = probe(streamed->bank);
    } else {
      // probed.pass keeps its false default here, so the report is unhealthy.
      probed.smoke = nlohmann::json{{"error", kBankNotReadyText}};
    }
    // The bank copy goes here, before the report is written.
  }

  // A bank that did not come through its manifest is still probed, so "sourceReady" can be false
  // beside a successful smoke object.
  const bool healthy = source_ready && probed.pass;
  nlohmann::json report = nlohmann::json::object();
  report["healthy"] = healthy;
  report["schema"] = schema;
  report["smoke"] = std::move(probed.smoke);
  report["sourceReady"] = source_ready;
  return {healthy, std::move(report)};
}

PianoSource streamed_source(const std::shared_ptr<const PianoBank>& bank) {
  PianoSource::Streamed streamed;
  streamed.bank = bank;
  return PianoSource{std::move(streamed)};
}

nlohmann::json construction_error(const PcmError& error) {
  return nlohmann::json{{"error", std::string(kCannotConstructPianoText) + display(error)}};
}

void SmokeBlock::render(Instrument& piano) noexcept {
  // Without clearing, samples of the previous block would be measured again wherever the
  // instrument adds to its buffers or leaves frames untouched.
  left.fill(0.0f);
  right.fill(0.0f);
  piano.render(left, right);
}

double SmokeBlock::absolute_sum() const noexcept {
  double sum = 0.0;
  for (std::size_t j = 0; j < kSmokeBlockFrames; ++j) {
    // A constant 0.5 in both channels adds 1.0 per frame, so 256 per block.
    sum += static_cast<double>(std::fabs(right[j])) + static_cast<double>(std::fabs(left[j]));
  }
  return sum;
}

void SmokeBlock::raise_peak(float& peak) const noexcept {
  for (std::size_t j = 0; j < kSmokeBlockFrames; ++j) {
    const float l = std::fabs(left[j]);
    const float r = std::fabs(right[j]);
    // A comparison with NaN is false, so `peak` then keeps its value.
    if (l > peak) peak = l;
    if (r > peak) peak = r;
  }
}

bool stream_counters_clean(const PianoStreamCounters& counters) noexcept {
  // The nonzero packet count matters: a run that streamed nothing would leave the failure counters
  // at zero too.
  return counters.worker_decode_packets != 0 && counters.non_worker_decode_attempts == 0 &&
         counters.decode_errors == 0 && counters.underrun_frames == 0 && counters.dropped_starts == 0 &&
         counters.dropped_cancels == 0;
}

std::string last_decode_error_name(const PianoStreamCounters& counters) {
  return std::string(fmt_stream_failure(static_cast<StreamFailure>(counters.last_decode_error)));
}

}  // namespace tambrelo
