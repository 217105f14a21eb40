#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

// Successive voices' noise seeds step by the golden-ratio constant, lowest bit set.
std::vector<SubtractiveVoice> make_voices(float sample_rate, std::uint64_t voices, const SubtractiveSpec& spec) {
  std::vector<SubtractiveVoice> out;
  const std::size_t count = model_voice_count(voices);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t seed = (0x9E3779B9u * static_cast<std::uint32_t>(i + 1)) | 1u;
    out.emplace_back(sample_rate, spec, seed);
  }
  return out;
}

}  // namespace

SubtractiveSynth::SubtractiveSynth(float sample_rate, std::uint64_t voices, const SubtractiveSpec& spec)
    : PolyphonicModel(make_voices(model_sample_rate(sample_rate), voices,
                                  SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate))),
                      model_sample_rate(sample_rate),
                      SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate)).gain),
      spec_(SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate))),
      sample_rate_(model_sample_rate(sample_rate)) {}

void SubtractiveSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Subtractive)) return;
  const SubtractiveSpec s = SubtractiveSpec::sanitize(event.read<SubtractiveSpec>(), sample_rate_);
  output_.gain().set_target(s.gain);
  for (SubtractiveVoice& voice : pool_.voices()) voice.apply_spec(s);
  spec_ = s;
}

void SubtractiveSynth::reset() noexcept {
  reset_voices(spec_.gain);
}

}  // namespace tambrelo
