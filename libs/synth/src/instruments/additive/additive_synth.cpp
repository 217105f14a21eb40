#include "tambrelo/synth/instruments/additive/additive_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

std::vector<AdditiveVoice> make_voices(float sample_rate, std::uint64_t voices, const AdditiveSpec& spec) {
  return std::vector<AdditiveVoice>(model_voice_count(voices), AdditiveVoice(sample_rate, spec));
}

}  // namespace

AdditiveSynth::AdditiveSynth(float sample_rate, std::uint64_t voices, const AdditiveSpec& spec)
    : PolyphonicModel(make_voices(model_sample_rate(sample_rate), voices, AdditiveSpec::sanitize(spec)),
                      model_sample_rate(sample_rate), AdditiveSpec::sanitize(spec).gain),
      spec_(AdditiveSpec::sanitize(spec)) {}

void AdditiveSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Additive)) return;
  const AdditiveSpec s = AdditiveSpec::sanitize(event.read<AdditiveSpec>());
  output_.gain().set_target(s.gain);
  pool_.apply_settings(s);
  spec_ = s;
}

void AdditiveSynth::reset() noexcept {
  reset_voices(spec_.gain);
}

}  // namespace tambrelo
