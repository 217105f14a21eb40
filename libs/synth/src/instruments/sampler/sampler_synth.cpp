#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

std::shared_ptr<const SamplerSample> sample_or_empty(std::shared_ptr<const SamplerSample> sample) {
  return sample ? std::move(sample) : std::make_shared<const SamplerSample>();
}

// Every voice holds its own reference to the sample.
std::vector<SamplerVoice> make_voices(float sample_rate, std::uint64_t voices,
                                      const std::shared_ptr<const SamplerSample>& sample, const SamplerSpec& spec) {
  return std::vector<SamplerVoice>(model_voice_count(voices), SamplerVoice(sample_rate, sample, spec));
}

}  // namespace

SamplerSynth::SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
                           const SamplerSpec& spec)
    : SamplerSynth(model_sample_rate(sample_rate), voices, sample_or_empty(std::move(sample)), spec, HeldSample{}) {}

SamplerSynth::SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
                           const SamplerSpec& spec, HeldSample)
    : PolyphonicModel(make_voices(sample_rate, voices, sample, SamplerSpec::sanitize(spec, *sample)), sample_rate,
                      SamplerSpec::sanitize(spec, *sample).gain),
      sample_(std::move(sample)),
      spec_(SamplerSpec::sanitize(spec, *sample_)) {}

void SamplerSynth::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  if (plays_nothing()) return;
  PolyphonicModel::note_on(key, cents, velocity);
}

void SamplerSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Sampler)) return;
  const SamplerSpec s = SamplerSpec::sanitize(event.read<SamplerSpec>(), *sample_);
  output_.gain().set_target(s.gain);
  for (SamplerVoice& voice : pool_.voices()) voice.apply_spec(s);
  spec_ = s;
}

void SamplerSynth::reset() noexcept {
  reset_voices(spec_.gain);
}

}  // namespace tambrelo
