/*
 * Runs a pool of plucked-string voices from one sanitized spec; a Pluck event passes its new spec
 * to the output gain, the voices and spec_ together, and reset uses the gain of the latest spec.
 */
#include "tambrelo/synth/instruments/pluck/pluck_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

// The base is built before spec_, so its arguments sanitize the parameter themselves.
PluckSynth::PluckSynth(float sample_rate, std::uint64_t voices, const PluckSpec& spec)
    : PolyphonicModel(make_model_voices<PluckVoice>(model_sample_rate(sample_rate), voices, PluckSpec::sanitize(spec)),
                      model_sample_rate(sample_rate), PluckSpec::sanitize(spec).gain),
      spec_(PluckSpec::sanitize(spec)) {}

void PluckSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Pluck)) return;
  const PluckSpec s = PluckSpec::sanitize(event.read<PluckSpec>());
  output_.gain().set_target(s.gain);
  pool_.apply_settings(s);
  spec_ = s;
}

void PluckSynth::reset() noexcept { reset_voices(spec_.gain); }

}  // namespace tambrelo
